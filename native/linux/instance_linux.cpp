#include "instance_linux.h"

#include "stream.h"

namespace tonewick {
namespace {

// The action a later launch activates on the running program, with its text.
constexpr char actionName[] = "link";

}  // namespace

singleInstance::~singleInstance() {
  if (app_ != nullptr) g_object_unref(app_);
}

bool singleInstance::claim(std::string_view profile, std::string_view defaultProfile,
                           std::string_view text, arrivalHandler arrived, void* self) {
  arrived_ = arrived;
  self_ = self;
  const std::string id = applicationId(profile, defaultProfile);
  if (!g_application_id_is_valid(id.c_str())) return true;
  app_ = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (app_ == nullptr) return true;
  GSimpleAction* action = g_simple_action_new(actionName, G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(linked), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  g_object_unref(action);
  // Another program (gapplication, a desktop) may activate us plainly.
  g_signal_connect(app_, "activate", G_CALLBACK(activated), this);

  // With no session bus GLib registers the application as a lone one.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    if (error != nullptr) g_error_free(error);
    return true;
  }
  if (!g_application_get_is_remote(G_APPLICATION(app_))) return true;

  // Our own decision, as one string; the call is on its way once flushed.
  const std::string link(text);
  g_action_group_activate_action(G_ACTION_GROUP(app_), actionName,
                                 g_variant_new_string(link.c_str()));
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_)))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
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
