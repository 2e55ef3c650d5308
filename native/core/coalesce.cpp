#include "coalesce.h"

#include <algorithm>

#include "encoder.h"

namespace tonewick {

namespace {
constexpr auto block = static_cast<std::uint32_t>(blockFrames);
}  // namespace

void wakePlan::handed(std::uint32_t frames, bool discontinuity) noexcept {
  if (discontinuity) fill_ = 0;
  fill_ = static_cast<std::uint32_t>((std::uint64_t{fill_} + frames) % block);
  sinceWait_ += frames;
}

std::optional<wakePlan::clock::time_point> wakePlan::beforeWait(clock::time_point now) noexcept {
  if (sinceWait_ > 0) {
    // What one wake on the source read, when no rest came before it: a piece.
    // After a rest, more than the rest was meant to gather: the pieces have
    // grown (or the thread came late, which the next wakes put right).
    if (!rested_ || sinceWait_ > gathered_) piece_ = sinceWait_;
    lastRead_ = now;
  }
  sinceWait_ = 0;
  rested_ = false;
  const std::uint32_t rest = block - fill_;  // a whole block when one just ended
  if (piece_ == 0 || rest <= piece_) return std::nullopt;

  // Until half a piece after the last but one is due, counted from the last
  // reading (which took what had come by then): a piece may come up to half a
  // piece early or late and still be read by the one wake meant for it.
  const std::uint64_t pieces = (rest + piece_ - 1) / piece_;  // the last completes the block
  gathered_ = static_cast<std::uint32_t>((pieces - 1) * piece_);
  // Never past the block's own end, whatever the pieces turn out to be.
  const std::uint64_t halves = std::min((2 * pieces - 1) * piece_, 2 * std::uint64_t{rest} - 1);
  const auto due = std::chrono::duration_cast<clock::duration>(
      std::chrono::nanoseconds(halves * 500'000'000u / sampleRate));
  const clock::time_point until = lastRead_ + due;
  if (until <= now) return std::nullopt;
  rested_ = true;
  return until;
}

}  // namespace tonewick
