/*
 * Turns the TONEWICK_AUDIO request and, when nothing is forced, PipeWire's answer into one stack,
 * then takes both capture run and device list from it.
 */
#include "sound_linux.h"

#include <cstdio>
#include <cstdlib>

#include "pipewire.h"
#include "pipewire_devices.h"
#include "pipewire_graph.h"
#include "pulse.h"
#include "pulse_devices.h"

namespace tonewick {

linuxSound chooseSound(deviceHandlers handlers) {
  const stackRequest request = readStackRequest(std::getenv("TONEWICK_AUDIO"));
  if (!request.problem.empty()) std::fprintf(stderr, "Tonewick: %s\n", request.problem.c_str());
  linuxSound sound;
  // A forced choice skips the PipeWire probe: chooseStack then gets false, whether or not PipeWire
  // runs.
  sound.stack = chooseStack(request, !request.forced && pipewireAnswers());
  if (sound.stack == soundStack::pipewire) {
    sound.capture = capturePipewire;
    sound.devices = std::make_unique<pipewireDevices>(handlers);
  } else {
    sound.capture = capturePulse;
    sound.devices = std::make_unique<pulseDevices>(handlers);
  }
  return sound;
}

}  // namespace tonewick
