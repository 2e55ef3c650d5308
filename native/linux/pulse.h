// The core's audio source on the sound server's default recording source through
// libpulse (PipeWire's Pulse server serves it the same way), and the source's
// format check. The source runs its own main loop on the capture thread: capture
// thread only, but for acceptSourceFormat (any thread).
#pragma once

#include <cstdint>
#include <optional>

#include "capture.h"

namespace tonewick {

// The frames of one fragment the program asks the server for: one encoder block.
inline constexpr std::uint32_t fragmentFrames = 128;

// The channel count (1 to maxChannels) when a source of rate and channels can be
// recorded as it is at 48 kHz, nothing otherwise ("format"). The server converts
// the sample format losslessly to float; it is not asked to resample, as Windows'
// shared mode never is. Any thread.
std::optional<std::int64_t> acceptSourceFormat(std::uint32_t rate, std::uint32_t channels) noexcept;

// The run on the default recording source; the body of the capture task
// (captureRun). Capture thread only.
std::optional<word> capturePulse(session& s, std::int64_t channel);

}  // namespace tonewick
