// Wake-ups coalesced: a source that hands over its audio in pieces smaller than
// an encoder block (some USB and virtual devices, a pipe, a short engine
// period) would wake the capture thread for every piece, though a packet leaves
// only once per block. The plan lets the thread rest until all but the block's
// last piece has come (half a piece after the last but one is due), and then
// wait on the source as before, so the last piece is taken the moment it comes:
// about two wakes per block instead of one per piece, with no audio held back.
// Pieces of a block or more never rest. Capture thread only; one plan per
// capture run, kept by the source.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tonewick {

class wakePlan {
 public:
  using clock = std::chrono::steady_clock;

  // Each buffer the source hands to the encoder, in order: its frames, and
  // whether frames were lost before it (the encoder then starts a new block).
  void handed(std::uint32_t frames, bool discontinuity) noexcept;
  // At the start of each wait on the source, at now: the time to rest until
  // before waiting; nothing to wait at once. Pieces are learnt from the wakes on
  // the source that followed no rest (those read one piece, or what came while
  // the thread was kept from reading), and from a rest that gathered more than
  // it was meant to (the pieces have grown).
  std::optional<clock::time_point> beforeWait(clock::time_point now) noexcept;

  // The frames of the last piece learnt (0 before the first), and of the
  // current block read so far.
  std::uint32_t piece() const noexcept { return piece_; }
  std::uint32_t fill() const noexcept { return fill_; }

 private:
  std::uint32_t fill_ = 0;       // frames of the block the encoder is filling
  std::uint32_t sinceWait_ = 0;  // frames handed since the last wait began
  std::uint32_t piece_ = 0;
  bool rested_ = false;         // the wait now ending began with a rest
  std::uint32_t gathered_ = 0;  // the frames that rest was to let come
  clock::time_point lastRead_{};
};

}  // namespace tonewick
