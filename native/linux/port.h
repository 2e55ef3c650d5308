// The program's side of the page port: the web process extension that carries
// it (found, and handed WebKit with the scripts), the shell's texts to the main
// frame's document and the page's messages to the session controller. UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "controller.h"
#include "descriptor.h"

namespace tonewick {

// The folder of the web process extension: "web-extension" beside the program
// (the build tree), else the folder it is installed in; nothing when neither
// holds it.
std::optional<std::string> extensionFolder();

class pagePort {
 public:
  // source gives the address of the web view's current document.
  pagePort(controller& sessions, std::string (*source)(void*), void* context) noexcept
      : sessions_(sessions), source_(source), context_(context) {}
  pagePort(const pagePort&) = delete;
  pagePort& operator=(const pagePort&) = delete;
  ~pagePort() { closeChannel(); }

  // Has WebKit load the extension from folder into each web process, with the
  // complete shim and page script; before the first web view of context.
  void prepare(WebKitWebContext* context, const std::string& folder, std::string_view shim,
               std::string_view page);
  // Takes view's messages from the extension, until detach.
  void attach(WebKitWebView* view);
  void detach(WebKitWebView* view);
  // Hands text to the main frame's current document; false when it cannot even be
  // sent. A document without the port says so later (the controller's postFailed).
  bool post(WebKitWebView* view, std::string_view text);
  // The capture thread's own way to the current page's stream pair; none before
  // the page has its channels (the window's thread then serves the stream).
  std::unique_ptr<outlet> streamOutlet() noexcept;

 private:
  static gboolean received(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  // A new web page's hello: a new channel, its end in the reply. The newest page's
  // channel is the one used; an older one is closed.
  void openChannel(WebKitUserMessage* hello);
  void closeChannel() noexcept;
  static gboolean readable(gint fd, GIOCondition condition, gpointer self);
  // One text or failure from the page, by either way.
  void fromPage(std::string_view text, std::size_t length);
  void failedInPage(std::string_view text);
  // A text buffer for one message in flight, given back when WebKit lets the
  // message go: the texts are written into these, not allocated per message.
  struct buffer {
    std::string text;
    std::atomic<bool> busy{false};  // WebKit may let the message go on another thread
  };
  static void released(gpointer slot);

  controller& sessions_;
  std::string (*source_)(void*);
  void* context_;
  std::array<buffer, 8> buffers_;
  descriptor channel_;
  descriptor stream_;  // the program's end of the page's stream pair
  guint channelSource_ = 0;
  // One record from the page: its kind, the longest text the shell reads, and a
  // byte more to tell a longer one.
  std::array<char, 1 + messageLimit + 1> record_{};
};

}  // namespace tonewick
