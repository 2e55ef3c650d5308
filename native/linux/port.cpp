#include "port.h"

#include <unistd.h>

#include "port_protocol.h"

#ifndef TONEWICK_EXTENSION_FROM_PROGRAM
#error "TONEWICK_EXTENSION_FROM_PROGRAM names the installed extension's folder"
#endif

namespace tonewick {

namespace {

bool holdsExtension(const std::string& folder) {
  const std::string file = folder + "/" + port::extensionFile;
  return ::access(file.c_str(), R_OK) == 0;
}

}  // namespace

std::optional<std::string> extensionFolder() {
  gchar* program = g_file_read_link("/proc/self/exe", nullptr);
  if (program == nullptr) return std::nullopt;
  gchar* folder = g_path_get_dirname(program);
  const std::string here(folder);
  g_free(folder);
  g_free(program);
  for (const std::string& candidate :
       {here + "/web-extension", here + "/" + TONEWICK_EXTENSION_FROM_PROGRAM}) {
    if (holdsExtension(candidate)) return candidate;
  }
  return std::nullopt;
}

void pagePort::prepare(WebKitWebContext* context, const std::string& folder, std::string_view shim,
                       std::string_view page) {
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  const std::string shimText(shim), pageText(page);
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(port::startType, shimText.c_str(), pageText.c_str(),
                             static_cast<guint32>(messageLimit)));
}

void pagePort::attach(WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(received), this);
}

void pagePort::released(gpointer slot) {
  static_cast<buffer*>(slot)->busy.store(false, std::memory_order_release);
}

bool pagePort::post(WebKitWebView* view, std::string_view text) {
  if (view == nullptr) return false;
  GVariant* body = nullptr;
  for (buffer& b : buffers_) {
    if (b.busy.load(std::memory_order_acquire)) continue;
    // Its storage is kept from message to message; the GVariant refers to it
    // until WebKit has sent the message.
    b.text.assign(text);
    b.busy = true;
    body = g_variant_new_from_data(G_VARIANT_TYPE_STRING, b.text.c_str(), b.text.size() + 1, TRUE,
                                   released, &b);
    break;
  }
  // Every buffer still in flight: this one text is copied.
  if (body == nullptr) body = g_variant_new_string(std::string(text).c_str());
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(port::deliverName, body),
                                       nullptr, nullptr, nullptr);
  return true;
}

gboolean pagePort::received(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* me = static_cast<pagePort*>(self);
  const char* name = webkit_user_message_get_name(message);
  GVariant* body = webkit_user_message_get_parameters(message);
  if (body == nullptr) return FALSE;
  if (g_strcmp0(name, port::messageName) == 0 &&
      g_variant_is_of_type(body, G_VARIANT_TYPE(port::messageType))) {
    // The length first: the controller refuses a long text before it is read.
    gsize length = 0;
    const void* data = g_variant_get_fixed_array(body, &length, 1);
    // The sender is the document the web view shows as the message arrives (the
    // main frame's: only its documents have the port).
    me->sessions_.incoming(me->source_(me->context_), length, [&] {
      return std::string_view(static_cast<const char*>(data), length);
    });
    return TRUE;
  }
  if (g_strcmp0(name, port::failedName) == 0 && g_variant_is_of_type(body, G_VARIANT_TYPE_STRING)) {
    gsize length = 0;
    const char* text = g_variant_get_string(body, &length);
    me->sessions_.postFailed(std::string_view(text, length));
    return TRUE;
  }
  return FALSE;
}

}  // namespace tonewick
