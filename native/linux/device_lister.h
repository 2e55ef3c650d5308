// The picker's source of recording devices on Linux, whichever sound stack serves
// them: one listing at a time, and word of changes while watched. UI thread.
#pragma once

#include <vector>

#include "devices.h"

namespace tonewick {

// Called on the GTK main thread: listed with a listing's devices (empty when the
// server could not be asked), changed when the sources changed while watched.
struct deviceHandlers {
  void (*listed)(void* context, std::vector<deviceInfo> devices) = nullptr;
  void (*changed)(void* context) = nullptr;
  void* context = nullptr;
};

class deviceLister {
 public:
  virtual ~deviceLister() = default;
  // Starts one listing; false when none could be started.
  virtual bool list() = 0;
  // Changes of the sources are told from on until off.
  virtual void watch(bool on) = 0;
};

}  // namespace tonewick
