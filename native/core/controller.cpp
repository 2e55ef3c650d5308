#include "controller.h"

#include <array>
#include <optional>
#include <span>

#include "texts.h"

namespace tonewick {

namespace {
constexpr std::string_view wrongThread = "controller used from a second thread";
}  // namespace

void controller::accept(std::string_view text) {
  if (!decodeMessage(text, incoming_)) return;
  const message& m = incoming_;
  if (!idPattern(m.Token)) return;

  if (m.Op == op::open) {
    if (activeSession || m.Channel < 1 || m.Channel > maxChannels) return;
    activeSession = std::make_shared<session>(m, wake_);
    out.askConsent();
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
      if (s->pending > 0) --s->pending;
      return;
    case op::stop:
      stop();
      return;
    case op::open:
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
    } else {
      send(*s, shellOp::closed, text(*w));
      stopIf(s);
    }
    return;
  }

  std::array<packet, packetRing::capacity> batch;
  std::size_t n = 0;
  while (n < batch.size() && s->data.take(batch[n])) ++n;
  // At ackLimit unacknowledged batches the packets just taken are dropped.
  if (n == 0 || s->pending >= ackLimit) return;
  ++s->pending;
  composeBatch(pcmText_, s->Token, std::span<const packet>(batch.data(), n));
  postFor(*s, pcmText_);
}

void controller::consent() {
  ui_(wrongThread);
  // Held across the box, which may end this session and start another.
  const std::shared_ptr<session> s = activeSession;
  if (!s || s->prompted) return;
  // Makes any later msgConsent for this session do nothing: one box per session.
  s->prompted = true;

  const bool yes = out.ask(promptText(s->Locale, s->Channel));
  // Ended while the box was open: nothing is sent and nothing started.
  if (activeSession != s) return;

  if (yes && firstParty(out.source())) {
    if (out.startTasks(s)) return;
    // Without its tasks the session could never deliver audio or time out.
    send(*s, shellOp::closed, text(word::device));
    stopIf(s);
    return;
  }
  send(*s, shellOp::closed, text(word::cancel));
  stopIf(s);
}

}  // namespace tonewick
