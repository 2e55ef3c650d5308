// The session controller: every decision about the one current instrument
// session (page messages, the pump to the page, the consent prompt, ending),
// made against a small shell interface that each platform implements. UI thread
// only; debug builds check it.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>

#include "links.h"
#include "session.h"
#include "thread_check.h"
#include "wire.h"

namespace tonewick {

// The outward effects of the controller, implemented by each platform's layer
// and faked by tests. UI thread only.
struct shell {
  virtual ~shell() = default;
  // Whether the browser's web view exists (after setup, before the window is gone).
  virtual bool hasWebview() = 0;
  // Posts one text to the page; false when it failed, including text that cannot
  // be converted for the platform.
  virtual bool post(std::string_view text) = 0;
  // Has consent() called soon on the UI thread, from its own message loop.
  virtual void askConsent() = 0;
  // The address of the web view's current document; empty when unreadable.
  virtual std::string source() = 0;
  // Asks the user a yes/no question in a modal box owned by the main window, No
  // the default; false when no box could be shown. May re-enter the controller
  // (incoming, drain, stop, consent) before it returns.
  virtual bool ask(std::string_view text) = 0;
  // Tells the user something that needs no answer, in a modal box.
  virtual void notify(std::string_view text) = 0;
  // Starts runCapture(s) and then watchArming(s), each as a task of its own;
  // false when they could not be started.
  virtual bool startTasks(std::shared_ptr<session> s) = 0;
};

// UI thread only: the current session and every decision about it. The platform
// layer owns one and calls it from the web-message handler, the navigation guard
// and the window's message handling.
class controller {
 public:
  controller(shell& effects, waker wake) noexcept : out(effects), wake_(wake) {}
  controller(const controller&) = delete;
  controller& operator=(const controller&) = delete;

  // A page message: the sending document's address and the message text, each
  // empty when unreadable. Anything not acceptable is ignored silently.
  void incoming(std::string_view source, std::string_view text) {
    incoming(source, [text] { return text; });
  }
  // The same with the text read by readText, which is called only when the sender
  // is the application's main document: nothing of an ignored message is read.
  template <std::invocable ReadText>
  void incoming(std::string_view source, ReadText&& readText) {
    ui_("controller used from a second thread");
    if (firstParty(source)) accept(readText());
  }
  // Ends the current session, if there is one.
  void stop();
  // Posts op:token:body for s when s is current and the web view exists; a failed
  // post ends the session.
  void send(const session& s, shellOp o, std::string_view body);
  // Moves one state word, or one batch of packets, from the current session.
  void drain();
  // The consent prompt for the current session (one box per session).
  void consent();

  shell& out;
  std::shared_ptr<session> activeSession;

 private:
  // A page message from the application's main document.
  void accept(std::string_view text);
  // Ends s only while it is still the current session.
  void stopIf(const std::shared_ptr<session>& s);
  // Posts a composed text for s as send does.
  void postFor(const session& s, std::string_view text);
  waker wake_;
  threadCheck ui_;
  // Reused for every page message and every "pcm" text: after the first of each,
  // neither allocates.
  message incoming_;
  std::string pcmText_;
};

}  // namespace tonewick
