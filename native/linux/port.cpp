#include "port.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "channel.h"
#include "port_protocol.h"
#include "realtime.h"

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

void pagePort::detach(WebKitWebView* view) {
  g_signal_handlers_disconnect_by_data(view, this);
}

void pagePort::released(gpointer slot) {
  static_cast<buffer*>(slot)->busy.store(false, std::memory_order_release);
}

bool pagePort::post(WebKitWebView* view, std::string_view text) {
  if (view == nullptr) return false;
  if (channel_.valid()) {
    if (channel::send(channel_.get(), 0, text)) return true;
    // A page whose process has gone says so on the channel's source too; a page
    // that has not read its queue, or a text too long for a record, takes
    // WebKit's way, which queues without limit.
    if (channel::gone()) closeChannel();
  }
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

void pagePort::fromPage(std::string_view text, std::size_t length) {
  // The length first: the controller refuses a long text before it is read. The
  // sender is the document the web view shows as the text arrives (the main
  // frame's: only its documents have the port).
  sessions_.incoming(source_(context_), length, [text] { return text; });
}

void pagePort::failedInPage(std::string_view text) {
  sessions_.postFailed(text);
}

gboolean pagePort::received(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* me = static_cast<pagePort*>(self);
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, port::helloName) == 0) {
    me->openChannel(message);
    return TRUE;
  }
  GVariant* body = webkit_user_message_get_parameters(message);
  if (body == nullptr) return FALSE;
  if (g_strcmp0(name, port::messageName) == 0 &&
      g_variant_is_of_type(body, G_VARIANT_TYPE(port::messageType))) {
    gsize length = 0;
    const void* data = g_variant_get_fixed_array(body, &length, 1);
    me->fromPage(std::string_view(static_cast<const char*>(data), length), length);
    return TRUE;
  }
  if (g_strcmp0(name, port::failedName) == 0 && g_variant_is_of_type(body, G_VARIANT_TYPE_STRING)) {
    gsize length = 0;
    const char* text = g_variant_get_string(body, &length);
    me->failedInPage(std::string_view(text, length));
    return TRUE;
  }
  return FALSE;
}

void pagePort::openChannel(WebKitUserMessage* hello) {
  GVariant* body = webkit_user_message_get_parameters(hello);
  if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE(port::helloType))) {
    gint32 process = 0, thread = 0;
    g_variant_get(body, port::helloType, &process, &thread);
    // Only a child of ours is noted, and it is checked again before it is raised.
    notePageThread(process, thread);
  }
  descriptor mine, theirs, streamMine, streamTheirs;
  // Without a channel the page keeps to WebKit's messages: an empty reply. The
  // stream's pair goes second; without it the window's thread serves streams.
  GUnixFDList* list = g_unix_fd_list_new();
  if (channel::makePair(mine, theirs) && g_unix_fd_list_append(list, theirs.get(), nullptr) >= 0) {
    closeChannel();
    channel_.reset(mine.release());
    if (channel::makePair(streamMine, streamTheirs) &&
        g_unix_fd_list_append(list, streamTheirs.get(), nullptr) >= 0)
      stream_.reset(streamMine.release());
    // Served first, as the capture's wake is: an acknowledgement read late holds
    // the stream back.
    channelSource_ = g_unix_fd_add_full(G_PRIORITY_HIGH, channel_.get(),
                                        static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                        readable, this, nullptr);
  }
  // The list holds its own copy of the page's end; theirs closes here.
  webkit_user_message_send_reply(
      hello, webkit_user_message_new_with_fd_list(port::helloName, nullptr, list));
  g_object_unref(list);
}

void pagePort::closeChannel() noexcept {
  if (channelSource_ != 0) g_source_remove(channelSource_);
  channelSource_ = 0;
  channel_.reset();
  // A session's outlet keeps a descriptor of its own.
  stream_.reset();
}

std::unique_ptr<outlet> pagePort::streamOutlet() noexcept {
  return channel::outletOn(stream_.get());
}

gboolean pagePort::readable(gint fd, GIOCondition, gpointer self) {
  auto* me = static_cast<pagePort*>(self);
  // Every record waiting, but a bounded number per turn so the window stays live.
  for (int i = 0; i < 64; ++i) {
    const ssize_t got = channel::receive(fd, me->record_.data(), me->record_.size());
    if (got == channel::none) return G_SOURCE_CONTINUE;
    if (got == channel::failed) {
      // The page's process has gone: texts take WebKit's way until a new hello.
      me->channelSource_ = 0;
      me->channel_.reset();
      me->stream_.reset();
      return G_SOURCE_REMOVE;
    }
    const auto length = static_cast<std::size_t>(got) - 1;
    const std::string_view text(me->record_.data() + 1, std::min(length, me->record_.size() - 1));
    switch (me->record_[0]) {
      case port::recordMessage:
        me->fromPage(text, length);
        break;
      case port::recordFailed:
        // Only its op and token are read; a long one may be cut short here.
        me->failedInPage(text);
        break;
      default:
        break;
    }
    // What the text led to may have closed this channel.
    if (me->channel_.get() != fd) return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace tonewick
