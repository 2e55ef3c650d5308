// The core's audio source as a native PipeWire client: a pw_stream on the session's
// source (its Device, a node's name) or the default one, in 32-bit float at 48 kHz
// with the source's own channels (PipeWire's adapter converts any rate), asking
// the graph for a period of one encoder block. Capture thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "capture.h"

namespace tonewick {

// The run on the session's source; the body of the capture task (captureRun), as
// capturePulse is on libpulse. A name that names no source ends the run with
// "device"; a source that goes away during it is waited for under its node name.
std::optional<word> capturePipewire(session& s, std::int64_t channel);

}  // namespace tonewick
