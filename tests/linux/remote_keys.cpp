// Test helper: key presses into a headless mutter through its remote-desktop
// service (org.gnome.Mutter.RemoteDesktop) on the session bus of
// DBUS_SESSION_BUS_ADDRESS. The session lives as long as this process (mutter
// ends it when its caller leaves the bus). Prints "ready" once the session has
// started; then each line of standard input is a chord of X keysyms in hex,
// joined by "+" (e.g. "ffe9+79" for Alt+Y): pressed in order, released in
// reverse, answered with "ok" (or "failed: why").
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr char service[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char sessionInterface[] = "org.gnome.Mutter.RemoteDesktop.Session";

GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* args, std::string& problem) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, service, path, interface, method, args, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) {
    problem = error != nullptr ? error->message : "no reply";
    if (error != nullptr) g_error_free(error);
  }
  return reply;
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::printf("failed: %s\n", error != nullptr ? error->message : "no session bus");
    return 1;
  }
  std::string problem;
  GVariant* made =
      call(bus, "/org/gnome/Mutter/RemoteDesktop", service, "CreateSession", nullptr, problem);
  if (made == nullptr) {
    std::printf("failed: %s\n", problem.c_str());
    return 1;
  }
  const char* path = nullptr;
  g_variant_get(made, "(&o)", &path);
  const std::string session = path;
  g_variant_unref(made);
  GVariant* started = call(bus, session.c_str(), sessionInterface, "Start", nullptr, problem);
  if (started == nullptr) {
    std::printf("failed: %s\n", problem.c_str());
    return 1;
  }
  g_variant_unref(started);
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<unsigned> keys;
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t plus = line.find('+', at);
      const std::string part = line.substr(at, plus == std::string::npos ? plus : plus - at);
      keys.push_back(static_cast<unsigned>(std::strtoul(part.c_str(), nullptr, 16)));
      at = plus == std::string::npos ? line.size() : plus + 1;
    }
    bool ok = !keys.empty();
    const auto send = [&](unsigned key, bool down) {
      GVariant* r = call(bus, session.c_str(), sessionInterface, "NotifyKeyboardKeysym",
                         g_variant_new("(ub)", key, down ? TRUE : FALSE), problem);
      if (r == nullptr) ok = false;
      if (r != nullptr) g_variant_unref(r);
    };
    for (unsigned k : keys) send(k, true);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) send(*k, false);
    if (ok)
      std::printf("ok\n");
    else
      std::printf("failed: %s\n", problem.c_str());
    std::fflush(stdout);
  }
  GVariant* stopped = call(bus, session.c_str(), sessionInterface, "Stop", nullptr, problem);
  if (stopped != nullptr) g_variant_unref(stopped);
  g_object_unref(bus);
  return 0;
}
