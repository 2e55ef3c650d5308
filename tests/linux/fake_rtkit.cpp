// A stand-in for RealtimeKit on a private bus (the one in DBUS_SYSTEM_BUS_ADDRESS):
// it owns org.freedesktop.RealtimeKit1, answers the requests a client makes, and
// writes one line per request on standard output, so a test sees what was asked:
// the method, the thread, the value, the process's rttime, the answer, and for a
// WithPID request the process named.
//   fake_rtkit grant | refuse-realtime | refuse
// "grant" does what the service does (SCHED_RR with reset-on-fork at the asked
// priority, or the asked nice level, for the thread) and refuses when that fails
// or when the caller's process has no RLIMIT_RTTIME; "refuse-realtime" refuses
// real time and grants a raised priority; "refuse" refuses both. It prints
// "ready" once it owns the name.
#include <gio/gio.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr char name[] = "org.freedesktop.RealtimeKit1";
constexpr char introspection[] =
    "<node><interface name='org.freedesktop.RealtimeKit1'>"
    "<method name='MakeThreadRealtime'><arg type='t' direction='in'/>"
    "<arg type='u' direction='in'/></method>"
    "<method name='MakeThreadHighPriority'><arg type='t' direction='in'/>"
    "<arg type='i' direction='in'/></method>"
    "<method name='MakeThreadRealtimeWithPID'><arg type='t' direction='in'/>"
    "<arg type='t' direction='in'/><arg type='u' direction='in'/></method>"
    "<method name='MakeThreadHighPriorityWithPID'><arg type='t' direction='in'/>"
    "<arg type='t' direction='in'/><arg type='i' direction='in'/></method>"
    "<property name='MaxRealtimePriority' type='i' access='read'/>"
    "<property name='MinNiceLevel' type='i' access='read'/>"
    "<property name='RTTimeUSecMax' type='x' access='read'/>"
    "</interface></node>";

std::string mode;

// The soft RLIMIT_RTTIME of the thread's process as /proc shows it ("unlimited"
// or microseconds), "gone" when there is no such thread.
std::string rttime(guint64 thread) {
  std::ifstream limits("/proc/" + std::to_string(thread) + "/limits");
  if (!limits) return "gone";
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max realtime timeout", 0) != 0) continue;
    char soft[64] = "";
    std::sscanf(line.c_str() + std::strlen("Max realtime timeout"), "%63s", soft);
    return soft;
  }
  return "unknown";
}

void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
          GVariant* arguments, GDBusMethodInvocation* invocation, gpointer) {
  guint64 thread = 0, process = 0;
  bool granted = false;
  std::string value;
  const bool withPid = std::strstr(method, "WithPID") != nullptr;
  if (std::strncmp(method, "MakeThreadRealtime", std::strlen("MakeThreadRealtime")) == 0) {
    guint32 priority = 0;
    if (withPid)
      g_variant_get(arguments, "(ttu)", &process, &thread, &priority);
    else
      g_variant_get(arguments, "(tu)", &thread, &priority);
    value = std::to_string(priority);
    if (mode == "grant" && rttime(thread) != "unlimited") {
      sched_param p{};
      p.sched_priority = static_cast<int>(priority);
      granted =
          sched_setscheduler(static_cast<pid_t>(thread), SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0;
    }
  } else {
    gint32 nice = 0;
    if (withPid)
      g_variant_get(arguments, "(tti)", &process, &thread, &nice);
    else
      g_variant_get(arguments, "(ti)", &thread, &nice);
    value = std::to_string(nice);
    if (mode != "refuse") granted = setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0;
  }
  std::printf("%s %llu %s rttime=%s %s", method, static_cast<unsigned long long>(thread),
              value.c_str(), rttime(thread).c_str(), granted ? "granted" : "refused");
  if (withPid) std::printf(" %llu", static_cast<unsigned long long>(process));
  std::printf("\n");
  std::fflush(stdout);
  if (granted) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.AccessDenied", "refused");
  }
}

GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* which,
                   GError**, gpointer) {
  if (std::strcmp(which, "MaxRealtimePriority") == 0) return g_variant_new_int32(20);
  if (std::strcmp(which, "MinNiceLevel") == 0) return g_variant_new_int32(-15);
  return g_variant_new_int64(200000);
}

const GDBusInterfaceVTable vtable = {call, property, nullptr, {}};

void acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void lost(GDBusConnection*, const gchar*, gpointer loop) {
  std::fprintf(stderr, "fake_rtkit: no bus, or the name is taken\n");
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

void bus(GDBusConnection* connection, const gchar*, gpointer) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
  g_dbus_connection_register_object(connection, "/org/freedesktop/RealtimeKit1",
                                    info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(info);
}

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "grant";
  if (mode != "grant" && mode != "refuse-realtime" && mode != "refuse") {
    std::fprintf(stderr, "usage: fake_rtkit grant | refuse-realtime | refuse\n");
    return 2;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const guint owner = g_bus_own_name(G_BUS_TYPE_SYSTEM, name, G_BUS_NAME_OWNER_FLAGS_NONE, bus,
                                     acquired, lost, loop, nullptr);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  return 1;
}
