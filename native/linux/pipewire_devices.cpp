// PipeWire's sources as the picker's devices: the registry's view on a thread loop,
// whose callbacks run with its lock held and hand their results to the GTK main
// thread through idle calls.
#include "pipewire_devices.h"

#include <glib.h>

#include <utility>

namespace tonewick {
namespace {

struct listedCall {
  deviceHandlers to;
  std::vector<deviceInfo> devices;
};

gboolean deliverListed(gpointer p) {
  const std::unique_ptr<listedCall> call(static_cast<listedCall*>(p));
  call->to.listed(call->to.context, std::move(call->devices));
  return G_SOURCE_REMOVE;
}

gboolean deliverChanged(gpointer p) {
  const auto* to = static_cast<const deviceHandlers*>(p);
  to->changed(to->context);
  return G_SOURCE_REMOVE;
}

}  // namespace

// Idle calls still queued refer to this object: it lives as long as the GTK main
// loop runs (the program's shell owns it), so none is dispatched after it goes.
pipewireDevices::~pipewireDevices() {
  if (loop_ == nullptr) return;
  pw_thread_loop_stop(loop_);
  disconnect();
  pw_thread_loop_destroy(loop_);
}

bool pipewireDevices::list() {
  if (loop_ == nullptr) {
    usePipewire();
    loop_ = pw_thread_loop_new("tonewick-devices", nullptr);
    if (loop_ == nullptr) return false;
    if (pw_thread_loop_start(loop_) < 0) {
      pw_thread_loop_destroy(loop_);
      loop_ = nullptr;
      return false;
    }
  }
  pw_thread_loop_lock(loop_);
  wanted_ = true;
  if (!connect()) {
    finish(false);
  } else {
    graph_->settle();  // settled lists once every source is described
  }
  pw_thread_loop_unlock(loop_);
  return true;
}

void pipewireDevices::watch(bool on) {
  if (loop_ == nullptr) {
    watching_ = on;
    return;
  }
  pw_thread_loop_lock(loop_);
  watching_ = on;
  pw_thread_loop_unlock(loop_);
}

bool pipewireDevices::connect() {
  if (graph_ != nullptr && !graph_->broken()) return true;
  // A connection that broke (the server went) is made afresh.
  disconnect();
  context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                            pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf", PW_KEY_APP_NAME,
                                              "Tonewick devices", nullptr),
                            0);
  if (context_ == nullptr) return false;
  core_ = pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) {
    disconnect();
    return false;
  }
  primed_ = false;
  graph_ = std::make_unique<pipewireGraph>(core_, pipewireGraph::handlers{changed, settled, this});
  return true;
}

void pipewireDevices::disconnect() {
  graph_.reset();
  if (core_ != nullptr) pw_core_disconnect(core_);
  core_ = nullptr;
  if (context_ != nullptr) pw_context_destroy(context_);
  context_ = nullptr;
}

void pipewireDevices::changed(void* self) {
  auto* me = static_cast<pipewireDevices*>(self);
  if (me->graph_ != nullptr && me->graph_->broken()) {
    if (me->wanted_) me->finish(false);
  }
  // The registry's first announcements are the listing, not changes.
  if (!me->primed_ || !me->watching_ || me->handlers_.changed == nullptr) return;
  g_idle_add(deliverChanged, &me->handlers_);
}

void pipewireDevices::settled(void* self) {
  auto* me = static_cast<pipewireDevices*>(self);
  me->primed_ = true;
  if (me->wanted_) me->finish(true);
}

void pipewireDevices::finish(bool answered) {
  if (!wanted_) return;
  wanted_ = false;
  auto* call = new listedCall{
      handlers_, answered && graph_ != nullptr ? graph_->devices() : std::vector<deviceInfo>{}};
  if (handlers_.listed == nullptr) {
    delete call;
    return;
  }
  g_idle_add(deliverListed, call);
}

}  // namespace tonewick
