// The recording devices of PipeWire for the page's picker, from its registry: a
// connection of its own on a PipeWire thread loop, so neither a listing nor a slow
// server ever holds the GTK main thread. UI thread, but for what the class says
// runs on its thread.
#pragma once

#include <pipewire/thread-loop.h>

#include <memory>
#include <vector>

#include "device_lister.h"
#include "pipewire_graph.h"

namespace tonewick {

class pipewireDevices final : public deviceLister {
 public:
  explicit pipewireDevices(deviceHandlers h) noexcept : handlers_(h) {}
  pipewireDevices(const pipewireDevices&) = delete;
  pipewireDevices& operator=(const pipewireDevices&) = delete;
  // Stops the thread and lets go of the connection.
  ~pipewireDevices() override;

  bool list() override;
  void watch(bool on) override;

 private:
  // On the loop's thread, under its lock.
  static void changed(void* self);
  static void settled(void* self);
  bool connect();
  void disconnect();
  void finish(bool answered);

  deviceHandlers handlers_;
  pw_thread_loop* loop_ = nullptr;
  // Under the loop's lock.
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  std::unique_ptr<pipewireGraph> graph_;
  bool wanted_ = false;  // a listing was asked for
  bool primed_ = false;  // the first round trip ended: later arrivals are changes
  bool watching_ = false;
};

}  // namespace tonewick
