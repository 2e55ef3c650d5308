// Which sound stack the Linux program records through, and what it tells of the
// audio graph's period: a native PipeWire client when PipeWire answers (its Pulse
// server rounds every Pulse client up to its own floor of 256 frames), libpulse
// otherwise, unless the user forces one (TONEWICK_AUDIO). Plain functions: any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tonewick {

enum class soundStack { pulse, pipewire };

// What TONEWICK_AUDIO asks for: a stack forced, or none (unset or empty: chosen
// at run time). An unknown value is named in problem and forces nothing.
struct stackRequest {
  std::optional<soundStack> forced;
  std::string problem;  // empty when the value was understood
};
stackRequest readStackRequest(const char* value);

// The stack to use: the forced one, else PipeWire when it answered.
soundStack chooseStack(const stackRequest& request, bool pipewireAnswers) noexcept;

// The name of a stack as the user writes it.
std::string_view stackName(soundStack stack) noexcept;

// The period the program asks of PipeWire, in frames at 48 kHz: one encoder block.
inline constexpr std::uint32_t wantedQuantum = 128;

// The graph's settings that can hold the period above what a client asks
// (PipeWire's "settings" metadata), and whether PipeWire's virtual-machine
// overrides apply (they raise clock.min-quantum to 1024 in its stock settings).
struct graphSettings {
  std::uint32_t minQuantum = 0;    // clock.min-quantum, 0 when not known
  std::uint32_t forceQuantum = 0;  // clock.force-quantum, 0 when not set
  bool virtualMachine = false;
};

// The line to log once when the graph runs at a larger period than asked for
// (quantum frames at rate Hz), naming the setting that caused it when the
// settings show one; nothing when the period is the one asked for, or smaller,
// or not known (0).
std::optional<std::string> quantumNote(std::uint32_t quantum, std::uint32_t rate,
                                       const graphSettings& settings);

}  // namespace tonewick
