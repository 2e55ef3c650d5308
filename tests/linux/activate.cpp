// activate: what any process on the session bus can do to the running program of
// a profile, fast: hands it links as later launches do (the "link" action), each
// with the plain activation a later launch sends beside it, over one connection
// so that they arrive in order.
//
//   activate --profile DATA --default USUAL [--plain] [--first K] LINK...|--count N
//     LINK...    the texts to hand over, in order
//     --count N  N links instead: tonewick://join/ and the numbers K..K+N-1 (K is
//                1 unless --first says) as 32 hexadecimal digits
//     --plain    a plain activation after each link
//   prints {"sent":N,"ms":T}: how many links and how long sending them took
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream.h"

namespace {

std::string room(unsigned long long n) {
  std::string id(32, '0');
  for (int i = 31; i >= 0 && n > 0; --i, n /= 16)
    id[static_cast<std::size_t>(i)] = "0123456789abcdef"[n % 16];
  return id;
}

// GApplication's object path for an id: "/" and the id with "." as "/", "-" as "_".
std::string objectPath(const std::string& id) {
  std::string path = "/" + id;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

void send(GDBusConnection* bus, const std::string& id, const std::string& path,
          const char* interface, const char* method, GVariant* parameters) {
  GDBusMessage* message =
      g_dbus_message_new_method_call(id.c_str(), path.c_str(), interface, method);
  g_dbus_message_set_body(message, parameters);
  g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  g_dbus_connection_send_message(bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(message);
}

}  // namespace

int main(int argc, char** argv) {
  std::string profile, usual;
  bool plain = false;
  unsigned long long first = 1, count = 0;
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--profile" && i + 1 < argc) {
      profile = argv[++i];
    } else if (a == "--default" && i + 1 < argc) {
      usual = argv[++i];
    } else if (a == "--plain") {
      plain = true;
    } else if (a == "--first" && i + 1 < argc) {
      first = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--count" && i + 1 < argc) {
      count = std::strtoull(argv[++i], nullptr, 10);
    } else {
      links.push_back(a);
    }
  }
  for (unsigned long long n = 0; n < count; ++n)
    links.push_back("tonewick://join/" + room(first + n));
  if (profile.empty()) {
    std::fprintf(stderr, "activate: --profile is needed\n");
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "activate: no session bus: %s\n", error != nullptr ? error->message : "");
    return 1;
  }
  const std::string id = tonewick::applicationId(profile, usual);
  const std::string path = objectPath(id);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  gboolean has = FALSE;
  if (owned != nullptr) {
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
  }
  if (has == FALSE) {
    std::fprintf(stderr, "activate: no program runs as %s\n", id.c_str());
    return 1;
  }
  const auto begun = std::chrono::steady_clock::now();
  for (const std::string& link : links) {
    GVariantBuilder parameter;
    g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameter, "v", g_variant_new_string(link.c_str()));
    send(bus, id, path, "org.gtk.Actions", "Activate",
         g_variant_new("(sava{sv})", "link", &parameter, nullptr));
    if (plain)
      send(bus, id, path, "org.gtk.Application", "Activate", g_variant_new("(a{sv})", nullptr));
  }
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - begun)
                      .count();
  std::printf("{\"sent\":%zu,\"ms\":%lld}\n", links.size(), static_cast<long long>(ms));
  g_object_unref(bus);
  return 0;
}
