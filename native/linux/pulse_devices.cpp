// The sources of the sound server as the picker's devices, through a threaded
// libpulse loop: every callback below runs on its thread with the loop's lock
// held, and hands its result to the GTK main thread through an idle call.
#include "pulse_devices.h"

#include <glib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

namespace tonewick {
namespace {

struct listedCall {
  pulseDevices* from;
  std::vector<deviceInfo> devices;
};

void freeListed(gpointer p) {
  delete static_cast<listedCall*>(p);
}

}  // namespace

gboolean pulseDevices::deliverListed(gpointer p) {
  auto* call = static_cast<listedCall*>(p);
  call->from->ran();
  const handlers& to = call->from->handlers_;
  to.listed(to.context, std::move(call->devices));
  return G_SOURCE_REMOVE;
}

gboolean pulseDevices::deliverChanged(gpointer p) {
  auto* me = static_cast<pulseDevices*>(p);
  me->ran();
  me->handlers_.changed(me->handlers_.context);
  return G_SOURCE_REMOVE;
}

void pulseDevices::later(GSourceFunc fn, gpointer data, GDestroyNotify free) {
  // Held across the add, so that the call, should it run at once, finds its id.
  const std::lock_guard held(idleLock_);
  idles_.push_back(g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, fn, data, free));
}

void pulseDevices::ran() {
  const guint id = g_source_get_id(g_main_current_source());
  const std::lock_guard held(idleLock_);
  std::erase(idles_, id);
}

// The libpulse thread is stopped first, so that nothing more is queued; then the
// calls still queued for the GTK main thread are taken back, since they refer
// to this object.
pulseDevices::~pulseDevices() {
  if (loop_ != nullptr) {
    pa_threaded_mainloop_stop(loop_);
    disconnect();
    pa_threaded_mainloop_free(loop_);
  }
  const std::lock_guard held(idleLock_);
  for (const guint id : idles_) g_source_remove(id);
  idles_.clear();
}

bool pulseDevices::list() {
  if (loop_ == nullptr) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
      return false;
    }
  }
  pa_threaded_mainloop_lock(loop_);
  wanted_ = true;
  if (!connect()) {
    finish(false);
  } else {
    if (timer_ == nullptr) {
      pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
      timeval due{};
      pa_timeval_add(
          pa_gettimeofday(&due),
          static_cast<pa_usec_t>(
              std::chrono::duration_cast<std::chrono::microseconds>(listingLimit).count()));
      timer_ = api->time_new(api, &due, timedOut, this);
    }
    // otherwise stateChanged asks once the context is ready
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) ask();
  }
  pa_threaded_mainloop_unlock(loop_);
  return true;
}

void pulseDevices::watch(bool on) {
  // Without a loop there is no other thread yet: the first listing's connection
  // subscribes once it is ready.
  if (loop_ == nullptr) {
    watching_ = on;
    return;
  }
  pa_threaded_mainloop_lock(loop_);
  watching_ = on;
  if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) subscribe();
  pa_threaded_mainloop_unlock(loop_);
}

bool pulseDevices::connect() {
  if (context_ != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return true;
  // A context that failed (the server went) is made afresh.
  disconnect();
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tonewick devices");
  if (context_ == nullptr) return false;
  pa_context_set_state_callback(context_, stateChanged, this);
  pa_context_set_subscribe_callback(context_, event, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    disconnect();
    return false;
  }
  return true;
}

void pulseDevices::timedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* me = static_cast<pulseDevices*>(self);
  me->stopTimer();
  me->dropQuery();
  me->asking_ = false;
  if (me->wanted_) me->finish(false);
}

void pulseDevices::stopTimer() {
  if (timer_ == nullptr) return;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  api->time_free(timer_);
  timer_ = nullptr;
}

void pulseDevices::dropQuery() {
  if (query_ == nullptr) return;
  if (pa_operation_get_state(query_) == PA_OPERATION_RUNNING) pa_operation_cancel(query_);
  pa_operation_unref(query_);
  query_ = nullptr;
}

void pulseDevices::letGo() {
  if (query_ == nullptr) return;
  pa_operation_unref(query_);
  query_ = nullptr;
}

void pulseDevices::disconnect() {
  dropQuery();
  if (context_ == nullptr) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  asking_ = false;
}

void pulseDevices::stateChanged(pa_context* c, void* self) {
  auto* me = static_cast<pulseDevices*>(self);
  const pa_context_state_t state = pa_context_get_state(c);
  if (state == PA_CONTEXT_READY) {
    if (me->wanted_) me->ask();
    if (me->watching_) me->subscribe();
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    me->asking_ = false;
    if (me->wanted_) me->finish(false);
  }
}

void pulseDevices::ask() {
  if (asking_) return;
  asking_ = true;
  found_.clear();
  defaultName_.clear();
  dropQuery();
  query_ = pa_context_get_server_info(context_, serverInfo, this);
  if (query_ == nullptr) return finish(false);
}

void pulseDevices::serverInfo(pa_context* c, const pa_server_info* info, void* self) {
  auto* me = static_cast<pulseDevices*>(self);
  if (info != nullptr && info->default_source_name != nullptr)
    me->defaultName_ = info->default_source_name;
  // The server's answer ends its query; the sources' query follows it.
  me->letGo();
  me->query_ = pa_context_get_source_info_list(c, sourceInfo, self);
  if (me->query_ == nullptr) return me->finish(false);
}

void pulseDevices::sourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
  auto* me = static_cast<pulseDevices*>(self);
  if (eol < 0) return me->finish(false);
  if (eol > 0) return me->finish(true);
  // A sink's monitor records what the program plays, not an input.
  if (info == nullptr || info->name == nullptr || info->monitor_of_sink != PA_INVALID_INDEX) return;
  deviceInfo d;
  d.id = info->name;
  d.name = info->description != nullptr ? info->description : info->name;
  d.channels = info->sample_spec.channels;
  d.isDefault = d.id == me->defaultName_;
  me->found_.push_back(std::move(d));
}

void pulseDevices::subscribe() {
  const auto mask = watching_ ? static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                    PA_SUBSCRIPTION_MASK_SERVER)
                              : PA_SUBSCRIPTION_MASK_NULL;
  pa_operation* op = pa_context_subscribe(context_, mask, nullptr, nullptr);
  if (op != nullptr) pa_operation_unref(op);
}

void pulseDevices::event(pa_context*, pa_subscription_event_type_t type, std::uint32_t,
                         void* self) {
  auto* me = static_cast<pulseDevices*>(self);
  if (!me->watching_ || me->handlers_.changed == nullptr) return;
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  // A source came or went, or the server changed (its default source among its
  // settings); a source's volume or state changes nothing of the list.
  if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_CHANGE) return;
  me->later(deliverChanged, me, nullptr);
}

void pulseDevices::finish(bool answered) {
  asking_ = false;
  stopTimer();
  // From the query's own last answer, or its failure: it ends with it.
  letGo();
  if (!wanted_) return;
  wanted_ = false;
  std::vector<deviceInfo> devices = answered ? std::move(found_) : std::vector<deviceInfo>{};
  found_.clear();
  if (handlers_.listed == nullptr) return;
  later(deliverListed, new listedCall{this, std::move(devices)}, freeListed);
}

}  // namespace tonewick
