#include "controller.h"

#include <algorithm>
#include <optional>
#include <string>

#include "texts.h"

namespace tonewick {

namespace {
constexpr std::string_view wrongThread = "controller used from a second thread";
}  // namespace

void controller::accept(std::string_view text) {
  if (text.size() > messageLimit || !decodeMessage(text, incoming_)) return;
  const message& m = incoming_;
  if (!idPattern(m.Token)) return;

  if (m.Op == op::devices) {
    askDevices(m.Token);
    return;
  }
  // The picker that watched the devices has been answered or closed.
  if ((m.Op == op::open || m.Op == op::stop) && m.Token == watched_) unwatch();

  if (m.Op == op::open) {
    if (activeSession || m.Channel < 1 || m.Channel > maxChannels ||
        m.Device.size() > deviceIdLimit)
      return;
    if (asking_) {
      // One box at a time: the box's own loop brought this "open" in after the
      // box's session ended. The page hears at once that it will not run; there
      // is no session to end if the post fails.
      if (out.hasWebview())
        out.post(compose(shellOp::closed, m.Token, tonewick::text(word::cancel)));
      return;
    }
    activeSession = std::make_shared<session>(m, wake_);
    // Without an id it is the default device, which the question names as such.
    if (m.Device.empty()) {
      out.askConsent();
    } else {
      lookUp(activeSession);
    }
    return;
  }
  // The other ops concern only the current session, named by its token.
  const std::shared_ptr<session> s = activeSession;
  if (!s || s->Token != m.Token) return;
  switch (m.Op) {
    case op::start:
      if (s->armed) return;
      s->armed = true;
      s->arm.set();
      return;
    case op::ack:
      // The capture thread keeps the window of a session it serves.
      if (s->served()) {
        s->acknowledgedElsewhere();
        return;
      }
      acknowledged(*s);
      // The room just made may let the batch being formed go.
      pump(*s);
      return;
    case op::stop:
      stop();
      return;
    case op::open:
    case op::devices:
    case op::other:
      return;
  }
}

void controller::stop() {
  ui_(wrongThread);
  if (!activeSession) return;
  // Held until done is set: when no task holds the session, letting it go as the
  // current one frees it.
  const std::shared_ptr<session> s = std::move(activeSession);
  s->done.set();
}

void controller::end(word reason) {
  ui_(wrongThread);
  const std::shared_ptr<session> s = activeSession;
  if (!s) return;
  send(*s, shellOp::closed, text(reason));
  // A failed post has ended it already.
  stopIf(s);
}

void controller::postFailed(std::string_view text) {
  ui_(wrongThread);
  // Every text the shell posts is op:token:body; the token names the session.
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return;
  const std::string_view rest = text.substr(first + 1);
  const std::string_view token = rest.substr(0, rest.find(':'));
  if (activeSession && activeSession->Token == token) stop();
}

void controller::stopIf(const std::shared_ptr<session>& s) {
  if (activeSession == s) stop();
}

void controller::send(const session& s, shellOp o, std::string_view body) {
  ui_(wrongThread);
  postFor(s, compose(o, s.Token, body));
}

void controller::postFor(const session& s, std::string_view text) {
  if (activeSession.get() != &s || !out.hasWebview()) return;
  if (!out.post(text)) stop();
}

void controller::drain() {
  ui_(wrongThread);
  // Held here so the session outlives a stop on the way.
  const std::shared_ptr<session> s = activeSession;
  if (!s) return;

  if (const std::optional<word> w = s->state.take()) {
    if (*w == word::ready) {
      send(*s, shellOp::ready, "");
    } else if (*w == word::gone || *w == word::back) {
      // The device went away, or came back: the session goes on either way.
      send(*s, shellOp::input, text(*w));
    } else {
      send(*s, shellOp::closed, text(*w));
      stopIf(s);
    }
    // The wake this drain answered may have been the packets': those still in the
    // ring keep a wake of their own.
    if (activeSession == s && s->wakeOwed()) wake_();
    return;
  }
  // The capture thread moves the packets of a session it serves.
  if (s->served()) return;
  // From here every packet offered wakes the pump again.
  s->woken();

  // The page has left three "pcm" unanswered for too long: it is not listening,
  // and the device must not stay open for nobody.
  if (stalled(*s, now_())) {
    send(*s, shellOp::closed, text(word::timeout));
    stopIf(s);
    return;
  }
  pump(*s);
}

void controller::pump(session& s) {
  if (activeSession.get() != &s) return;
  // Written straight from the packets into the one text this controller reuses;
  // stops when s ends on the way (a failed post).
  pumpBatches(s, pcmText_, now_(), [this, &s](std::string_view text) {
    postFor(s, text);
    return activeSession.get() == &s ? posted::sent : posted::failed;
  });
}

void controller::consent() {
  ui_(wrongThread);
  // Held across the box, which may end this session and start another.
  const std::shared_ptr<session> s = activeSession;
  // A call left from an earlier session may come while this one's device is
  // still being looked up: its box waits for the lookup.
  if (!s || s->prompted || (!s->Device.empty() && !s->deviceListed)) return;
  // Makes any later msgConsent for this session do nothing: one box per session.
  s->prompted = true;

  asking_ = true;
  const bool yes = out.ask(promptText(s->Locale, s->Channel, texts_, s->shownName));
  asking_ = false;
  // Ended while the box was open: nothing is sent and nothing started.
  if (activeSession != s) return;

  if (yes && firstParty(out.source())) {
    // Before the tasks exist: from then on the outlet is the capture thread's.
    s->serveFrom(out.streamOutlet(), now_);
    if (out.startTasks(s)) return;
    // Without its tasks the session could never deliver audio or time out.
    send(*s, shellOp::closed, text(word::device));
    stopIf(s);
    return;
  }
  send(*s, shellOp::closed, text(word::cancel));
  stopIf(s);
}

void controller::askDevices(const std::string& token) {
  if (std::find(deviceAsks_.begin(), deviceAsks_.end(), token) == deviceAsks_.end()) {
    if (deviceAsks_.size() == deviceAskLimit) deviceAsks_.erase(deviceAsks_.begin());
    deviceAsks_.push_back(token);
  }
  if (watched_ != token) {
    if (watched_.empty()) out.watchDevices(true);
    watched_ = token;
  }
  // A request while a listing runs is answered by that one.
  if (!listing_) startListing();
}

void controller::startListing() {
  listing_ = true;
  if (!out.listDevices()) listed({});
}

void controller::unwatch() {
  if (watched_.empty()) return;
  watched_.clear();
  relist_ = false;
  out.watchDevices(false);
}

void controller::listed(std::span<const deviceInfo> devices) {
  ui_(wrongThread);
  if (!listing_) return;
  listing_ = false;
  devices_ = pickerList(devices);
  const std::string body = devicesJSON(devices_);
  const std::vector<std::string> asks = std::move(deviceAsks_);
  deviceAsks_.clear();
  // Not a session's message: a failed post ends nothing.
  if (out.hasWebview())
    for (const std::string& token : asks) out.post(compose(shellOp::devices, token, body));
  const bool stale = lookupStale_;
  lookupStale_ = false;
  // The set changed while this one ran: the watching picker gets a list of after it.
  if (relist_) {
    relist_ = false;
    if (!watched_.empty()) askDevices(watched_);
  }
  // This listing began before the "open" it would answer: one more, begun after.
  // (One that could not start has answered it already, empty.)
  if (stale) {
    if (!listing_) startListing();
    return;
  }
  resolveLookup();
}

void controller::lookUp(const std::shared_ptr<session>& s) {
  lookup_ = s;
  if (listing_) {
    lookupStale_ = true;
    return;
  }
  startListing();
}

void controller::resolveLookup() {
  if (!lookup_) return;
  const std::shared_ptr<session> s = std::move(lookup_);
  lookup_.reset();
  // Ended while it was looked up: nothing to say.
  if (activeSession != s) return;
  std::optional<std::string> name = chosenDeviceName(devices_, s->Device);
  if (!name) {
    // No recording device of that id now: nothing is asked and nothing opened.
    send(*s, shellOp::closed, text(word::device));
    stopIf(s);
    return;
  }
  s->deviceListed = true;
  s->shownName = std::move(*name);
  out.askConsent();
}

void controller::devicesChanged() {
  ui_(wrongThread);
  if (watched_.empty()) return;
  if (listing_) {
    relist_ = true;
    return;
  }
  askDevices(watched_);
}

}  // namespace tonewick
