// The recording devices of the sound server for the page's picker: one listing at
// a time of its sources (sink monitors left out), and word of changes to them
// while watched. A connection of its own on a libpulse thread, so neither a
// listing nor a slow server ever holds the GTK main thread. UI thread, but for
// what the class says runs on its thread.
#pragma once

#include <glib.h>
#include <pulse/pulseaudio.h>

#include <mutex>
#include <string>
#include <vector>

#include "device_lister.h"
#include "devices.h"

namespace tonewick {

class pulseDevices final : public deviceLister {
 public:
  using handlers = deviceHandlers;
  explicit pulseDevices(handlers h) noexcept : handlers_(h) {}
  pulseDevices(const pulseDevices&) = delete;
  pulseDevices& operator=(const pulseDevices&) = delete;
  // Stops the thread and lets go of the connection.
  ~pulseDevices() override;

  // Starts one listing; false when none could be started (no loop).
  bool list() override;
  // Changes of the sources are told from on until off.
  void watch(bool on) override;

 private:
  // Runs on the libpulse thread, which holds the loop's lock.
  static void stateChanged(pa_context* c, void* self);
  static void serverInfo(pa_context* c, const pa_server_info* info, void* self);
  static void sourceInfo(pa_context* c, const pa_source_info* info, int eol, void* self);
  static void event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index,
                    void* self);
  void ask();
  void subscribe();
  void finish(bool answered);
  // Calls fn(data) on the GTK main thread, from its loop; free, when given,
  // frees data after the call or when it is taken back. Any thread.
  void later(GSourceFunc fn, gpointer data, GDestroyNotify free);
  // A call made by later has run: it is no longer to be taken back. GTK main
  // thread, from inside the call.
  void ran();
  // The listing has not ended within listingLimit: it ends with nothing found.
  static void timedOut(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* self);
  void stopTimer();
  // The query in flight is let go: its answers, should they still come, are not
  // taken for a later listing's.
  void dropQuery();
  // The query in flight has ended (called from its answer): only our reference
  // goes.
  void letGo();
  static gboolean deliverListed(gpointer call);
  static gboolean deliverChanged(gpointer self);
  // A context that is connecting or ready; makes one when there is none.
  bool connect();
  void disconnect();

  handlers handlers_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // Under the loop's lock: a listing was asked for, its query runs, the sources
  // found so far and the default's name, and whether changes are watched.
  bool wanted_ = false;
  bool asking_ = false;
  std::vector<deviceInfo> found_;
  std::string defaultName_;
  bool watching_ = false;
  pa_time_event* timer_ = nullptr;
  pa_operation* query_ = nullptr;
  // The ids of the calls later queued and not yet run.
  std::mutex idleLock_;
  std::vector<guint> idles_;
};

}  // namespace tonewick
