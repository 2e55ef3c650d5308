// The program's web process extension: WebKit loads it into each web process.
// It gives the main frame's documents, and only those, the page port and the page
// script; hands each shell text to the port through the function the port left
// with it (no script compiled per text); passes each page message to the program
// with its length; and turns away
// a main-frame document request the navigation guard refuses (turned into an
// address nothing serves), so that a navigation WebKit let start for what may
// have been a subframe reaches no host.
// The web process's main thread throughout.
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "channel.h"
#include "descriptor.h"
#include "links.h"
#include "permissions.h"
#include "port_protocol.h"
#include "wire.h"

namespace tonewick {
namespace {

// The scripts and the limit from the program's start-up data.
struct startData {
  std::string shim, page;
  guint limit = 0;
};
startData* start = nullptr;

// One per web page (the program has one): the deliver function of the main
// frame's current document, when it has the port, and this page's ends of the
// texts' channel and of the stream's once the program has given them.
struct pageState {
  WebKitWebPage* page = nullptr;
  JSCValue* deliver = nullptr;  // owned
  descriptor channel;
  guint channelSource = 0;
  descriptor stream;  // "pcm" in, their acknowledgements out: the capture thread's
  guint streamSource = 0;
  bool channelAsked = false;
  ~pageState() {
    if (streamSource != 0) g_source_remove(streamSource);
    if (channelSource != 0) g_source_remove(channelSource);
    if (deliver != nullptr) g_object_unref(deliver);
  }
};

// Whether a page text is an acknowledgement, read as the program reads it: those
// go back the stream's way, to the thread that sent the "pcm". The main thread's.
bool acknowledgement(std::string_view text) {
  static message read;
  return text.size() <= messageLimit && decodeMessage(text, read) && read.Op == op::ack;
}

// One shell text read from the channel, and its terminating NUL. The main
// thread's alone.
std::array<char, channel::recordLimit + 1> shellRecord;

void freeState(gpointer state) {
  delete static_cast<pageState*>(state);
}

pageState* stateOf(WebKitWebPage* page) {
  return static_cast<pageState*>(g_object_get_data(G_OBJECT(page), "tonewick-port"));
}

// What the port's sender holds of its page: a weak reference, since the script
// keeps the sender for as long as it likes and calls it while the page goes
// (its "stop" on pagehide), after the page and its state are gone.
GWeakRef* senderData(WebKitWebPage* page) {
  auto* weak = g_new0(GWeakRef, 1);
  g_weak_ref_init(weak, page);
  return weak;
}

void freeSenderData(gpointer data) {
  auto* weak = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(weak);
  g_free(weak);
}

// Holds a strong reference taken from a weak one for as long as it is used.
class heldPage {
 public:
  explicit heldPage(GWeakRef* weak) noexcept
      : page_(static_cast<WebKitWebPage*>(g_weak_ref_get(weak))) {}
  heldPage(const heldPage&) = delete;
  heldPage& operator=(const heldPage&) = delete;
  ~heldPage() {
    if (page_ != nullptr) g_object_unref(page_);
  }
  WebKitWebPage* get() const noexcept { return page_; }

 private:
  WebKitWebPage* page_;
};

// The port's sender: a text of the main frame's current document to the program.
// A page already gone sends nothing.
void sendText(JSCValue* text, gpointer data) {
  const heldPage page(static_cast<GWeakRef*>(data));
  pageState* state = page.get() != nullptr ? stateOf(page.get()) : nullptr;
  if (state == nullptr || !jsc_value_is_string(text)) return;
  GBytes* bytes = jsc_value_to_string_as_bytes(text);
  if (bytes == nullptr) return;
  // The shim drops longer texts already; the program checks again.
  gsize size = 0;
  const auto* chars = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const std::string_view message(chars != nullptr ? chars : "", size);
  // An acknowledgement whose way is full or gone takes the channel: the program
  // hands it on to its stream.
  const bool sent =
      size <= start->limit && ((state->stream.valid() && acknowledgement(message) &&
                                channel::send(state->stream.get(), port::recordMessage, message)) ||
                               (state->channel.valid() &&
                                channel::send(state->channel.get(), port::recordMessage, message)));
  if (!sent && size <= start->limit) {
    GVariant* body = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
    webkit_web_page_send_message_to_view(
        state->page, webkit_user_message_new(port::messageName, body), nullptr, nullptr, nullptr);
  }
  g_bytes_unref(bytes);
}

// Logs an exception the scripts raised and clears it; whether there was one.
bool raised(JSCContext* context) {
  JSCException* exception = jsc_context_get_exception(context);
  if (exception == nullptr) return false;
  g_warning("tonewick: %s", jsc_exception_get_message(exception));
  jsc_context_clear_exception(context);
  return true;
}

void channelGiven(GObject* source, GAsyncResult* result, gpointer);

// A frame of another origin inside the application may not ask for the
// microphone, the camera or notifications: WebKit does not tell the program
// which frame a request comes from, and lets a frame ask that the application
// delegated to (allow="microphone"). Its document finds the asking functions
// refusing before any script of its own runs; they cannot be put back, and a
// frame it makes is another frame of the same kind.
constexpr std::string_view refuseAsking = R"((() => {
  "use strict";
  const denied = () => new DOMException("Permission denied", "NotAllowedError");
  const fixed = (target, name, value) => {
    if (target && name in target)
      Object.defineProperty(target, name, { value, writable: false, configurable: false });
  };
  const refuse = function () { return Promise.reject(denied()); };
  if (typeof MediaDevices === "function") {
    fixed(MediaDevices.prototype, "getUserMedia", refuse);
    fixed(MediaDevices.prototype, "getDisplayMedia", refuse);
  }
  for (const old of ["getUserMedia", "webkitGetUserMedia"])
    fixed(Navigator.prototype, old, function (constraints, success, failure) {
      if (typeof failure === "function") failure(denied());
    });
  if (typeof Notification === "function")
    fixed(Notification, "requestPermission", function (callback) {
      if (typeof callback === "function") callback("denied");
      return Promise.resolve("denied");
    });
})();)";

void refuseAskingIn(WebKitFrame* frame, WebKitScriptWorld* world) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* done = jsc_context_evaluate_with_source_uri(context, refuseAsking.data(),
                                                        static_cast<gssize>(refuseAsking.size()),
                                                        "tonewick:frame-permissions.js", 1);
  raised(context);
  g_object_unref(done);
  g_object_unref(context);
}

// A new document of the main frame: the port first, then the page script.
void windowCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (world != webkit_script_world_get_default()) return;
  if (!webkit_frame_is_main_frame(frame)) {
    const char* address = webkit_frame_get_uri(frame);
    if (!sameOrigin(address != nullptr ? address : "")) refuseAskingIn(frame, world);
    return;
  }
  pageState* state = stateOf(page);
  if (state == nullptr) return;
  if (state->deliver != nullptr) g_object_unref(state->deliver);
  state->deliver = nullptr;
  // Only the application's documents: no other page (the offline page among
  // them) gets the port or any script of ours.
  const char* address = webkit_frame_get_uri(frame);
  if (address == nullptr || !allowedNavigation(address)) return;

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* shim = jsc_context_evaluate_with_source_uri(
      context, start->shim.data(), static_cast<gssize>(start->shim.size()), "tonewick:shim.js", 1);
  JSCValue* sender =
      jsc_value_new_function(context, nullptr, G_CALLBACK(sendText), senderData(page),
                             freeSenderData, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue* deliver = nullptr;
  if (!raised(context) && jsc_value_is_function(shim)) {
    deliver = jsc_value_function_call(shim, JSC_TYPE_VALUE, sender, G_TYPE_UINT, start->limit,
                                      G_TYPE_NONE);
    if (raised(context) || !jsc_value_is_function(deliver)) g_clear_object(&deliver);
  }
  g_object_unref(sender);
  g_object_unref(shim);
  state->deliver = deliver;
  // The texts' channel, asked for once for the page's life, by its first document
  // with the port: a page that is not yet the web view's own (one made for a
  // navigation to another site) is not heard by the program before then.
  if (deliver != nullptr && !state->channelAsked) {
    state->channelAsked = true;
    webkit_web_page_send_message_to_view(
        page,
        webkit_user_message_new(port::helloName,
                                g_variant_new(port::helloType, static_cast<gint32>(getpid()),
                                              static_cast<gint32>(gettid()))),
        nullptr, channelGiven, nullptr);
  }
  // Without the port the page script would only fail.
  if (deliver != nullptr) {
    JSCValue* done = jsc_context_evaluate_with_source_uri(context, start->page.data(),
                                                          static_cast<gssize>(start->page.size()),
                                                          "tonewick:page.js", 1);
    raised(context);
    g_object_unref(done);
  }
  g_object_unref(context);
}

// Hands one shell text to the port; false when there is no port or it failed.
bool deliverText(pageState* state, const char* text) {
  if (state->deliver == nullptr) return false;
  JSCValue* result = jsc_value_function_call(state->deliver, G_TYPE_STRING, text, G_TYPE_NONE);
  const bool failed = raised(jsc_value_get_context(state->deliver));
  if (result != nullptr) g_object_unref(result);
  return !failed;
}

// A shell text that reached no port goes back to the program, by the channel
// when it can.
void reportFailed(pageState* state, const char* text, std::size_t length) {
  if (state->channel.valid() &&
      channel::send(state->channel.get(), port::recordFailed, std::string_view(text, length)))
    return;
  webkit_web_page_send_message_to_view(
      state->page,
      webkit_user_message_new(port::failedName,
                              g_variant_new_string(std::string(text, length).c_str())),
      nullptr, nullptr, nullptr);
}

// The program's texts on either channel, each handed to the port as it comes.
// At most records per turn, so the page stays live.
gboolean readable(gint fd, pageState* state, descriptor& end, guint& source, int records) {
  for (int i = 0; i < records; ++i) {
    const ssize_t got = channel::receive(fd, shellRecord.data(), channel::recordLimit);
    if (got == channel::none) return G_SOURCE_CONTINUE;
    if (got == channel::failed) {
      // The program has gone; nothing more will come.
      source = 0;
      end.reset();
      return G_SOURCE_REMOVE;
    }
    // The program sends no longer record; one would be cut short, so it is dropped.
    if (static_cast<std::size_t>(got) > channel::recordLimit) continue;
    shellRecord[static_cast<std::size_t>(got)] = '\0';
    if (!deliverText(state, shellRecord.data()))
      reportFailed(state, shellRecord.data(), static_cast<std::size_t>(got));
  }
  return G_SOURCE_CONTINUE;
}

gboolean channelReadable(gint fd, GIOCondition, gpointer data) {
  auto* state = static_cast<pageState*>(data);
  return readable(fd, state, state->channel, state->channelSource, 64);
}

gboolean streamReadable(gint fd, GIOCondition, gpointer data) {
  auto* state = static_cast<pageState*>(data);
  // One "pcm" per turn: at most three are ever on their way, and the loop's next
  // poll finds another at once, where a second read would mostly find none.
  return readable(fd, state, state->stream, state->streamSource, 1);
}

// The program's reply to this page's hello: the page's end of the channel.
void channelGiven(GObject* source, GAsyncResult* result, gpointer) {
  auto* page = WEBKIT_WEB_PAGE(source);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, nullptr);
  if (reply == nullptr) return;
  pageState* state = stateOf(page);
  GUnixFDList* list = webkit_user_message_get_fd_list(reply);
  const gint given = list != nullptr ? g_unix_fd_list_get_length(list) : 0;
  if (state != nullptr && (given == 1 || given == 2) && !state->channel.valid()) {
    // Copies of our own: the list's descriptors go with the reply.
    const gint fd = g_unix_fd_list_get(list, 0, nullptr);
    if (fd < 0) {
      g_object_unref(reply);
      return;
    }
    const auto watched = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);
    state->channel.reset(fd);
    state->channelSource = g_unix_fd_add_full(G_PRIORITY_HIGH, state->channel.get(), watched,
                                              channelReadable, state, nullptr);
    // The stream's pair, when the program made one.
    const gint streamFd = given == 2 ? g_unix_fd_list_get(list, 1, nullptr) : -1;
    if (streamFd >= 0) {
      state->stream.reset(streamFd);
      state->streamSource = g_unix_fd_add_full(G_PRIORITY_HIGH, state->stream.get(), watched,
                                               streamReadable, state, nullptr);
    }
  }
  g_object_unref(reply);
}

gboolean messageReceived(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), port::deliverName) != 0) return FALSE;
  GVariant* body = webkit_user_message_get_parameters(message);
  pageState* state = stateOf(page);
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE_STRING) || state == nullptr)
    return TRUE;
  gsize length = 0;
  const char* text = g_variant_get_string(body, &length);
  if (!deliverText(state, text)) reportFailed(state, text, length);
  return TRUE;
}

// A request the page is about to send. WebKit names the main frame's document
// (the page's address follows its provisional load) but not the frame of a
// request, so the core tells the main frame's document requests from the rest.
gboolean sendRequest(WebKitWebPage* page, WebKitURIRequest* request,
                     WebKitURIResponse* redirectedResponse, gpointer) {
  const char* pageAddress = webkit_web_page_get_uri(page);
  const char* address = webkit_uri_request_get_uri(request);
  const char* from =
      redirectedResponse != nullptr ? webkit_uri_response_get_uri(redirectedResponse) : nullptr;
  if (pageAddress == nullptr || address == nullptr) return FALSE;
  if (!mainDocumentRequest(pageAddress, address, from != nullptr ? from : "")) return FALSE;
  if (allowedNavigation(address)) return FALSE;
  gchar* escaped = g_uri_escape_string(address, nullptr, FALSE);
  const std::string refused = std::string(port::refusedPrefix) + escaped;
  g_free(escaped);
  webkit_uri_request_set_uri(request, refused.c_str());
  return FALSE;
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  auto* state = new pageState;
  state->page = page;
  g_object_set_data_full(G_OBJECT(page), "tonewick-port", state, freeState);
  g_signal_connect(page, "user-message-received", G_CALLBACK(messageReceived), nullptr);
  g_signal_connect(page, "send-request", G_CALLBACK(sendRequest), nullptr);
}

}  // namespace
}  // namespace tonewick

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  using namespace tonewick;
  auto* value = const_cast<GVariant*>(data);
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE(port::startType))) {
    g_warning("tonewick: the web extension was started without its data");
    return;
  }
  const char* shim = nullptr;
  const char* page = nullptr;
  guint limit = 0;
  g_variant_get(value, "(&s&su)", &shim, &page, &limit);
  start = new startData{shim, page, limit};  // for the process's life
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(windowCleared), nullptr);
}
