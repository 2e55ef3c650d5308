/*
 * Refuses a zero rate or a channel count outside 1 to maxChannels; 44100 Hz with 1 channel gives
 * 1.
 */
#include "encoder.h"
#include "pulse.h"

namespace tonewick {

std::optional<std::int64_t> acceptSourceFormat(std::uint32_t rate,
                                               std::uint32_t channels) noexcept {
  if (rate == 0) return std::nullopt;
  if (channels < 1 || channels > static_cast<std::uint32_t>(maxChannels)) return std::nullopt;
  return static_cast<std::int64_t>(channels);
}

}  // namespace tonewick
