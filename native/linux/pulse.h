// The core's audio source on the sound server's default recording source, or the
// one the session names, through libpulse (PipeWire's Pulse server serves it the same way), and the
// source's format check. The source runs its own main loop on the capture thread: capture thread
// only, but for acceptSourceFormat (any thread).
#pragma once

#include <cstdint>
#include <optional>

#include "capture.h"

namespace tonewick {

// The frames of one fragment the program asks the server for: one encoder block.
inline constexpr std::uint32_t fragmentFrames = 128;

// The channel count (1 to maxChannels) when a source of rate and channels can be
// recorded at 48 kHz float, nothing otherwise ("format"). The server converts the
// sample format to float and resamples any rate it runs (not 0) to 48 kHz: the
// conversion is the audio system's. Any thread.
std::optional<std::int64_t> acceptSourceFormat(std::uint32_t rate, std::uint32_t channels) noexcept;

// The run on the session's source (its Device, a source name; the default source
// when empty); the body of the capture task (captureRun). A name that no longer
// names a source ends the run with "device", as does a source that goes away
// during it. Capture thread only.
std::optional<word> capturePulse(session& s, std::int64_t channel);

}  // namespace tonewick
