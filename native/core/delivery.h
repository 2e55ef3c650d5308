// The rules that hold a session's stream to the page, the same whichever thread
// serves it (the UI thread's pump, or the capture thread through an outlet):
// packets move from the data ring into one batch; with nothing unacknowledged a
// batch goes at once, otherwise only full batches go, and at most ackLimit "pcm"
// are unacknowledged (48 ms of audio); while the window is full, newer audio
// replaces the batch (the page sees the gap); and a window that has stayed full
// for ackStallLimit means the page has stopped listening. One thread at a time
// serves a session: the one that owns its pending, batch and windowFullSince.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "outlet.h"
#include "session.h"
#include "wire.h"

namespace tonewick {

// Whether s's batch may go now: at once with nothing unacknowledged, as a full
// batch with room in the window. Full batches only once the page lags, so that
// ackLimit messages always hold ackLimit batches' worth of audio whatever the
// device's period.
inline bool sendable(const session& s) noexcept {
  if (s.batch.empty() || s.pending >= ackLimit) return false;
  return s.pending == 0 || s.batch.full();
}

// Whether the window has stayed full for ackStallLimit at now.
inline bool stalled(const session& s, std::chrono::steady_clock::time_point now) noexcept {
  return s.pending >= ackLimit && now - s.windowFullSince >= ackStallLimit;
}

// One acknowledgement: a place in the window is free again; never below 0.
inline void acknowledged(session& s) noexcept {
  if (s.pending > 0) --s.pending;
}

// Moves packets from s's ring into its batch and posts every batch the window
// allows, each composed into text (its storage reused: no allocation once it has
// held a six-packet text). post(std::string_view) gives a posted; the pump stops
// at the first that failed. At most one ring's worth is taken per call: a
// producer that keeps up with this loop must not keep it going, nor fill the
// window within one call, before the page could answer.
template <class Post>
void pumpBatches(session& s, std::string& text, std::chrono::steady_clock::time_point now,
                 Post&& post) {
  packet p;
  std::size_t budget = packetRing::capacity;
  for (;;) {
    // The ring is emptied into the batch as far as it has room, so the capture
    // thread's six slots are free again for the next device buffer.
    while (!s.batch.full() && budget > 0 && s.data.take(p)) {
      s.batch.push(p);
      --budget;
    }
    if (sendable(s)) {
      composeBatch(text, s.Token, s.batch.packets());
      s.batch.clear();
      const posted result = post(std::string_view(text));
      if (result == posted::failed) return;
      if (result == posted::sent && ++s.pending == ackLimit) s.windowFullSince = now;
      continue;
    }
    // The window is full and so is the batch: newer audio replaces it, which
    // keeps the delay bounded.
    if (!s.batch.full() || budget == 0 || !s.data.take(p)) return;
    --budget;
    s.batch.clear();
    s.batch.push(p);
  }
}

}  // namespace tonewick
