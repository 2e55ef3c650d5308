/*
 * Reads the user's choice of sound stack, settles which stack to use, and words the log line for a
 * graph period larger than wanted. readStackRequest makes the request that chooseStack weighs
 * against PipeWire's answer; quantumNote works alone from the figures it is given.
 */
#include "sound_stack.h"

#include <cstdio>

namespace tonewick {

stackRequest readStackRequest(const char* value) {
  // std::getenv gives null for an unset variable, and a string_view must not be built from null.
  const std::string_view v = value != nullptr ? value : "";
  if (v.empty()) return {};
  if (v == "pulse") return {soundStack::pulse, {}};
  if (v == "pipewire") return {soundStack::pipewire, {}};
  std::string problem = "TONEWICK_AUDIO=";
  // The value as given, but only printable ASCII of it, so that no terminal
  // control reaches the log.
  for (const char c : v.substr(0, 64)) problem += (c >= 0x20 && c < 0x7f) ? c : '?';
  problem += " is neither \"pulse\" nor \"pipewire\": the sound stack is chosen as usual";
  return {std::nullopt, std::move(problem)};
}

soundStack chooseStack(const stackRequest& request, bool pipewireAnswers) noexcept {
  if (request.forced) return *request.forced;
  return pipewireAnswers ? soundStack::pipewire : soundStack::pulse;
}

std::string_view stackName(soundStack stack) noexcept {
  return stack == soundStack::pipewire ? "pipewire" : "pulse";
}

std::optional<std::string> quantumNote(std::uint32_t quantum, std::uint32_t rate,
                                       const graphSettings& settings) {
  if (quantum <= wantedQuantum || rate == 0) return std::nullopt;
  // A setting is blamed only when it explains the period seen: with a minimum of 1024, a quantum
  // of 1024 is put down to it, but one of 2048 goes to the last branch.
  std::string cause;
  if (settings.forceQuantum != 0 && settings.forceQuantum == quantum) {
    cause = "clock.force-quantum = " + std::to_string(settings.forceQuantum);
  } else if (settings.minQuantum > wantedQuantum && settings.minQuantum >= quantum) {
    cause = "clock.min-quantum = " + std::to_string(settings.minQuantum);
    if (settings.virtualMachine) cause += ", from vm.overrides (a virtual machine)";
  } else {
    cause = "another node's latency or the driver's period";
  }
  char figures[96];
  // 1024 frames at 48000 Hz give "21.33 ms"; a rate of 0 has already returned above.
  std::snprintf(figures, sizeof figures, "%u frames at %u Hz (%.2f ms)", quantum, rate,
                1000.0 * quantum / rate);
  return "Tonewick: the audio graph runs at " + std::string(figures) + ", not " +
         std::to_string(wantedQuantum) + " frames: set by " + cause;
}

}  // namespace tonewick
