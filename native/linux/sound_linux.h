// The sound stack the Linux program records through, chosen once at start-up
// (the rule is the core's, sound_stack.h): its capture run and the picker's
// device list. UI thread.
#pragma once

#include <memory>

#include "device_lister.h"
#include "sound_stack.h"
#include "tasks.h"

namespace tonewick {

struct linuxSound {
  soundStack stack = soundStack::pulse;
  captureRun capture;
  std::unique_ptr<deviceLister> devices;
};

// Reads TONEWICK_AUDIO (an unknown value is reported on standard error and
// forces nothing), asks PipeWire whether it answers unless a stack is forced, and
// makes that stack's capture run and device list.
linuxSound chooseSound(deviceHandlers handlers);

}  // namespace tonewick
