// RealtimeKit over GDBus on a connection of our own to the system bus, made and
// closed within the call so that no bus connection outlives the request.
#include "realtime.h"

#include <gio/gio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "web_process.h"

namespace tonewick {
namespace {

constexpr char serviceName[] = "org.freedesktop.RealtimeKit1";
constexpr char servicePath[] = "/org/freedesktop/RealtimeKit1";
// A service that has not answered by then is taken as absent. The bus may start
// it on the first request, as a desktop starts RealtimeKit: that is in the limit.
constexpr int callMilliseconds = 2000;

// The owners of what GLib hands out.
struct unref {
  void operator()(GDBusConnection* c) const noexcept {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
  void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};
template <class T>
using owned = std::unique_ptr<T, unref>;

// The service, for one thread: the calling thread by default; a thread of
// another process is asked for by its process too (the service's WithPID calls).
class rtkit final : public scheduler {
 public:
  explicit rtkit(pid_t process = getpid(), pid_t thread = gettid())
      : process_(static_cast<std::uint64_t>(process)),
        thread_(static_cast<std::uint64_t>(thread)),
        ours_(process == getpid()) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (address == nullptr) return;
    bus_.reset(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    g_free(address);
  }

  std::optional<std::int64_t> maxRealtimePriority() override {
    return property("MaxRealtimePriority");
  }
  std::optional<std::int64_t> minNice() override { return property("MinNiceLevel"); }
  std::optional<std::int64_t> maxRealtimeBudget() override { return property("RTTimeUSecMax"); }

  std::uint64_t realtimeBudgetLimit() override {
    rlimit now{};
    if (getrlimit(RLIMIT_RTTIME, &now) != 0) return RLIM_INFINITY;
    return now.rlim_max;
  }
  std::uint64_t unlimited() override { return RLIM_INFINITY; }
  bool limitRealtimeBudget(std::uint64_t microseconds) override {
    const rlimit wanted{microseconds, microseconds};
    return setrlimit(RLIMIT_RTTIME, &wanted) == 0;
  }

  bool askRealtime(std::int64_t priority) override {
    if (!ours_)
      return call("MakeThreadRealtimeWithPID",
                  g_variant_new("(ttu)", process_, thread_, static_cast<guint32>(priority)));
    return call("MakeThreadRealtime",
                g_variant_new("(tu)", thread_, static_cast<guint32>(priority)));
  }
  bool askHighPriority(std::int64_t nice) override {
    if (!ours_)
      return call("MakeThreadHighPriorityWithPID",
                  g_variant_new("(tti)", process_, thread_, static_cast<gint32>(nice)));
    return call("MakeThreadHighPriority",
                g_variant_new("(ti)", thread_, static_cast<gint32>(nice)));
  }
  bool setNice(std::int64_t nice) override {
    // On Linux a nice level belongs to the thread named by its id.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(thread_), static_cast<int>(nice)) == 0;
  }

 private:
  // The service's answer to a call, nothing when there is no bus or it refused.
  owned<GVariant> ask(const char* interface, const char* method, GVariant* arguments,
                      const GVariantType* reply) {
    if (!bus_) {
      g_variant_unref(g_variant_ref_sink(arguments));
      return nullptr;
    }
    GError* error = nullptr;
    owned<GVariant> answer(g_dbus_connection_call_sync(
        bus_.get(), serviceName, servicePath, interface, method, arguments, reply,
        G_DBUS_CALL_FLAGS_NONE, callMilliseconds, nullptr, &error));
    if (error != nullptr) {
      // A service that is not there, or does not answer, is not asked again: the
      // run would otherwise wait the limit once per request.
      if (!g_dbus_error_is_remote_error(error) || absent(error)) bus_.reset();
      g_error_free(error);
    }
    return answer;
  }
  static bool absent(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
  }
  bool call(const char* method, GVariant* arguments) {
    return ask(serviceName, method, arguments, G_VARIANT_TYPE_UNIT) != nullptr;
  }
  std::optional<std::int64_t> property(const char* name) {
    const owned<GVariant> got =
        ask("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", serviceName, name),
            G_VARIANT_TYPE("(v)"));
    if (!got) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(got.get(), "(v)", &boxed);
    const owned<GVariant> value(boxed);
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32))
      return g_variant_get_int32(value.get());
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT64))
      return g_variant_get_int64(value.get());
    return std::nullopt;
  }

  std::uint64_t process_, thread_;
  bool ours_;
  owned<GDBusConnection> bus_;
};

// The noted hand-off threads: the window's and the current page's, with the
// page's process's stamp when noted.
struct handOff {
  pid_t process = 0, thread = 0;
  bool raised = false;
  processStamp stamp;
};
std::mutex handOffLock;
std::array<handOff, 2> handOffs;  // [0] this process's, [1] another's
constexpr std::size_t pageSlot = 1;

// The stamp of process, read now, when thread is one of its threads and it is a
// child of this program.
std::optional<processStamp> childStamp(pid_t process, pid_t thread) noexcept {
  if (process <= 0 || thread <= 0 || process == getpid()) return std::nullopt;
  const std::string folder = "/proc/" + std::to_string(process);
  gchar* text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents((folder + "/stat").c_str(), &text, &size, nullptr)) return std::nullopt;
  const std::optional<processStamp> stamp = parseStat(std::string_view(text, size));
  g_free(text);
  if (!stamp || stamp->parent != getpid()) return std::nullopt;
  if (::access((folder + "/task/" + std::to_string(thread)).c_str(), F_OK) != 0)
    return std::nullopt;
  return stamp;
}

}  // namespace

void noteHandOffThread(pid_t process, pid_t thread) noexcept {
  const std::lock_guard held(handOffLock);
  handOff& slot = handOffs[process == getpid() ? 0 : pageSlot];
  if (slot.process == process && slot.thread == thread) return;
  slot = {process, thread, false, {}};
}

bool notePageThread(pid_t process, pid_t thread) noexcept {
  const std::optional<processStamp> stamp = childStamp(process, thread);
  if (!stamp) return false;
  const std::lock_guard held(handOffLock);
  handOff& slot = handOffs[pageSlot];
  if (slot.process == process && slot.thread == thread && slot.stamp == *stamp) return true;
  slot = {process, thread, false, *stamp};
  return true;
}

void forgetPageThread() noexcept {
  const std::lock_guard held(handOffLock);
  handOffs[pageSlot] = {};
}

void raiseHandOffThreads() noexcept {
  for (std::size_t i = 0; i < handOffs.size(); ++i) {
    handOff target;
    {
      const std::lock_guard held(handOffLock);
      if (handOffs[i].thread == 0 || handOffs[i].raised) continue;
      target = handOffs[i];
    }
    // The page's process may have ended since its hello and its number gone to
    // another: asked only while it is still the child that said hello.
    if (i == pageSlot && childStamp(target.process, target.thread) != target.stamp) {
      const std::lock_guard held(handOffLock);
      if (handOffs[i].process == target.process && handOffs[i].thread == target.thread)
        handOffs[i] = {};
      continue;
    }
    {
      const std::lock_guard held(handOffLock);
      // Forgotten or replaced meanwhile.
      if (handOffs[i].process != target.process || handOffs[i].thread != target.thread ||
          handOffs[i].raised)
        continue;
      // Asked once: a refusal is not asked again at every session.
      handOffs[i].raised = true;
    }
    rtkit service(target.process, target.thread);
    raiseHandOffThread(service);
  }
}

scheduling raiseCaptureThread() noexcept {
  rtkit service;
  return raiseThread(service);
}

}  // namespace tonewick
