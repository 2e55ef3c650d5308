#include "instance_linux.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "activation.h"
#include "stream.h"

namespace tonewick {
namespace {

// The action a later launch activates on the running program, with its text.
constexpr char actionName[] = "link";

// How long registering may take: a running program that does not answer (a
// later launch asks it for its actions) is given up on, and this launch ends
// well within 5 seconds.
constexpr auto registerLimit = std::chrono::seconds(3);

// g_application_register, cancelled once registerLimit has passed; the error's
// code says which.
bool registerWithin(GApplication* app, GError** error) {
  GCancellable* cancel = g_cancellable_new();
  std::mutex m;
  std::condition_variable changed;
  bool done = false;
  std::thread timer([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!changed.wait_for(lock, registerLimit, [&] { return done; })) g_cancellable_cancel(cancel);
  });
  const bool registered = g_application_register(app, cancel, error) != FALSE;
  {
    const std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  changed.notify_one();
  timer.join();
  g_object_unref(cancel);
  return registered;
}

// The application class: GtkApplication, but a later launch also forwards a
// Wayland launcher's activation token (XDG_ACTIVATION_TOKEN) as the startup id
// GTK forwards from X11's DESKTOP_STARTUP_ID, and the running program's GTK
// then presents its window with it. GDK takes DESKTOP_STARTUP_ID in a library
// constructor, before main: the platform data is the place to add it.
struct application {
  GtkApplication parent;
};
struct applicationClass {
  GtkApplicationClass parent;
};
GApplicationClass* applicationParent = nullptr;

// A variable of the environment the process was started with: GDK takes
// DESKTOP_STARTUP_ID out of the environment itself once it has read it.
std::string launchVariable(std::string_view name) {
  std::ifstream environ("/proc/self/environ", std::ios::binary);
  std::string entry;
  while (std::getline(environ, entry, '\0'))
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  return {};
}

void addPlatformData(GApplication* app, GVariantBuilder* builder) {
  applicationParent->add_platform_data(app, builder);
  const char* activation = g_getenv("XDG_ACTIVATION_TOKEN");
  const std::optional<std::string> token =
      startupToken(launchVariable("DESKTOP_STARTUP_ID"), activation != nullptr ? activation : "");
  if (token)
    g_variant_builder_add(builder, "{sv}", "desktop-startup-id",
                          g_variant_new_string(token->c_str()));
}

void applicationClassInit(gpointer type, gpointer) {
  applicationParent = G_APPLICATION_CLASS(g_type_class_peek_parent(type));
  G_APPLICATION_CLASS(type)->add_platform_data = addPlatformData;
}

GType applicationType() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_APPLICATION, "TonewickApplication", sizeof(applicationClass), applicationClassInit,
      sizeof(application), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

singleInstance::~singleInstance() {
  if (app_ == nullptr) return;
  // The bus keeps the application while it is exported: no later call reaches
  // this object.
  if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(app_), actionName))
    g_signal_handlers_disconnect_by_data(action, this);
  g_signal_handlers_disconnect_by_data(app_, this);
  g_object_unref(app_);
}

bool singleInstance::claim(std::string_view profile, std::string_view defaultProfile,
                           std::string_view text, arrivalHandler arrived, void* self) {
  arrived_ = arrived;
  self_ = self;
  const std::string id = applicationId(profile, defaultProfile);
  if (!g_application_id_is_valid(id.c_str())) return true;
  app_ = GTK_APPLICATION(g_object_new(applicationType(), "application-id", id.c_str(), "flags",
                                      G_APPLICATION_DEFAULT_FLAGS, nullptr));
  if (app_ == nullptr) return true;
  GSimpleAction* action = g_simple_action_new(actionName, G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(linked), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  g_object_unref(action);
  // Another program (gapplication, a desktop) may activate us plainly.
  g_signal_connect(app_, "activate", G_CALLBACK(activated), this);

  // With no session bus GLib registers the application as a lone one. A
  // running program that does not answer in time keeps the profile: this
  // launch ends. Any other failure leaves the profile to this program.
  GError* error = nullptr;
  if (!registerWithin(G_APPLICATION(app_), &error)) {
    const bool timedOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error != nullptr) g_error_free(error);
    return !timedOut;
  }
  if (!g_application_get_is_remote(G_APPLICATION(app_))) return true;

  // Our own decision, as one string. Then GLib's own end of a registration (the
  // calls flushed, the registration let go); with no arguments given it also
  // activates the running program, which only brings its window up.
  const std::string link(text);
  g_action_group_activate_action(G_ACTION_GROUP(app_), actionName,
                                 g_variant_new_string(link.c_str()));
  g_application_run(G_APPLICATION(app_), 0, nullptr);
  return false;
}

void singleInstance::linked(GSimpleAction*, GVariant* parameter, gpointer me) {
  auto* instance = static_cast<singleInstance*>(me);
  if (parameter == nullptr || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
  gsize length = 0;
  const char* text = g_variant_get_string(parameter, &length);
  // Anyone on the session bus can call: beyond the limit it is not a link of ours.
  if (length > forwardLimit) return;
  instance->arrived_(instance->self_, std::string_view(text, length));
}

void singleInstance::activated(GApplication*, gpointer me) {
  auto* instance = static_cast<singleInstance*>(me);
  instance->arrived_(instance->self_, "");
}

}  // namespace tonewick
