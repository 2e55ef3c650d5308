// The session controller: every decision about the one current instrument
// session (page messages, the pump to the page, the consent prompt, ending),
// made against a small shell interface that each platform implements. UI thread
// only; debug builds check it.
#pragma once

#include <chrono>
#include <concepts>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "delivery.h"
#include "devices.h"
#include "links.h"
#include "outlet.h"
#include "session.h"
#include "texts.h"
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
  // Starts one listing of the active recording devices off the UI thread; the
  // layer then calls controller::listed on the UI thread with what it found (an
  // empty list when it could not list them). False when none could be started.
  virtual bool listDevices() { return false; }
  // From on until off, the layer calls controller::devicesChanged on the UI
  // thread whenever the set of recording devices changes.
  virtual void watchDevices(bool on) { static_cast<void>(on); }
  // A way to the current page that the capture thread may write and read itself
  // (outlet.h), for a session about to start; none where the platform's page
  // must be posted to from this thread (the UI thread's pump serves it then).
  virtual std::unique_ptr<outlet> streamOutlet() { return nullptr; }
};

// Tokens that may wait for one listing of the devices at once; a further one
// replaces the oldest (a page has one picker, and each asks afresh).
inline constexpr std::size_t deviceAskLimit = 4;

// ackStallLimit and clockSource (the controller's clock, and a served
// session's) are in outlet.h.

// UI thread only: the current session and every decision about it. The platform
// layer owns one and calls it from the web-message handler, the navigation guard
// and the window's message handling.
class controller {
 public:
  // texts gives the consent question its platform's wording.
  controller(shell& effects, waker wake, clockSource now = {},
             const platformTexts& texts = windowsTexts) noexcept
      : out(effects), wake_(wake), now_(now), texts_(texts) {}
  controller(const controller&) = delete;
  controller& operator=(const controller&) = delete;

  // A page message: the sending document's address and the message text, each
  // empty when unreadable. Anything not acceptable is ignored silently.
  void incoming(std::string_view source, std::string_view text) {
    incoming(source, [text] { return text; });
  }
  // The same with the text read by readText, which is called only when the sender
  // is the application's main document: nothing of an ignored message is read.
  // A text longer than messageLimit is refused unread.
  template <std::invocable ReadText>
  void incoming(std::string_view source, ReadText&& readText) {
    ui_("controller used from a second thread");
    if (firstParty(source)) accept(readText());
  }
  // The same for a platform that learns a message's length before its text: a
  // length over messageLimit is refused before readText is called.
  template <std::invocable ReadText>
  void incoming(std::string_view source, std::size_t length, ReadText&& readText) {
    ui_("controller used from a second thread");
    if (length <= messageLimit && firstParty(source)) accept(readText());
  }
  // Ends the current session, if there is one.
  void stop();
  // Ends the current session, if there is one, telling the page first: "closed"
  // with reason.
  void end(word reason);
  // A navigation has started: the current session ends and its page hears
  // "cancel", since the document may stay when the navigation is cancelled.
  void navigationStarting() {
    unwatch();
    end(word::cancel);
  }
  // A browser process failed (any kind): the current session ends.
  void processFailed() { end(word::device); }
  // A post the shell made earlier (text, as posted) was found later not to have
  // reached the page: the session it was for ends, if it is still the current one.
  void postFailed(std::string_view text);
  // Posts op:token:body for s when s is current and the web view exists; a failed
  // post ends the session.
  void send(const session& s, shellOp o, std::string_view body);
  // Moves one state word, or the packets queued, from the current session: with
  // nothing unacknowledged they go at once; otherwise only as full batches. Ends
  // the session with "timeout" once the window has stayed full for ackStallLimit.
  // A session that the capture thread serves (an outlet) has only its state
  // words moved here: its packets and the stall limit are the capture thread's.
  // That needs no timer of its own: while the window is full each drain still
  // empties the ring, so every packet the capture thread offers after a drain
  // began brings another msgDrain (one for all those offered before the next
  // drain), and a capture that stops offering ends with "device" by itself.
  void drain();
  // The consent prompt for the current session (one box per session, and one box
  // at a time).
  void consent();
  // A listing that listDevices started has ended with devices (in the system's
  // order): every token that asked while it ran hears "devices" with the picker
  // list, whether or not a session is current. A session whose "open" named a
  // device and came before the listing started is then asked about when the
  // device is in the list, and ends with "device", without a box, when not.
  void listed(std::span<const deviceInfo> devices);
  // The set of devices changed while watched: the picker that waits hears a
  // fresh list for its token.
  void devicesChanged();

  shell& out;
  std::shared_ptr<session> activeSession;

 private:
  // A page message from the application's main document.
  void accept(std::string_view text);
  // Ends s only while it is still the current session.
  void stopIf(const std::shared_ptr<session>& s);
  // Moves packets from s's ring into its batch and sends every batch the window
  // allows (delivery.h).
  void pump(session& s);
  // Posts a composed text for s as send does.
  void postFor(const session& s, std::string_view text);
  // A "devices" request: its token waits for the listing that runs, or starts one.
  void askDevices(const std::string& token);
  void startListing();
  // The picker that asked last no longer waits for changes.
  void unwatch();
  // An "open" that names a device: the session waits for a listing begun after
  // it, so that only a device listed now is opened.
  void lookUp(const std::shared_ptr<session>& s);
  // The listing the lookup waited for has ended: the box, or "device".
  void resolveLookup();
  waker wake_;
  clockSource now_;
  const platformTexts& texts_;
  // A consent box is showing: its loop may dispatch another "open", which must
  // not show a second box inside it.
  bool asking_ = false;
  threadCheck ui_;
  // Reused for every page message and every "pcm" text: after the first of each,
  // neither allocates.
  message incoming_;
  std::string pcmText_;
  // The device listing: tokens waiting for the one that runs, whether one runs,
  // whether a change came while it ran (so its answer may be old), the token of
  // the picker watching for changes (empty for none), and the last list.
  std::vector<std::string> deviceAsks_;
  bool listing_ = false;
  bool relist_ = false;
  std::string watched_;
  std::vector<deviceInfo> devices_;
  // The session whose device is being looked up (none when none is), and whether
  // the listing that runs began before its "open" and so cannot answer it.
  std::shared_ptr<session> lookup_;
  bool lookupStale_ = false;
};

}  // namespace tonewick
