/*
 * Checks a mix format's raw bytes and walks a device through opening, stream setup, packet reads
 * and teardown. Each acquisition that succeeds is recorded at once, so open and prepare can return
 * at any failure and leave the undoing to close. What open learns (the channel count, whether
 * conversion is needed) steers prepare, which must follow it. The endpoint id kept from the first
 * open serves later opens and gone.
 */
#include "coreaudio.h"

#include <algorithm>

namespace tonewick {

namespace {

std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at) noexcept {
  // No bounds check here: callers test the block's size first. Low byte first, so 0x80, 0xBB gives
  // 0xBB80, which is 48000.
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
  return static_cast<std::uint32_t>(read16(b, at)) |
         (static_cast<std::uint32_t>(read16(b, at + 2)) << 16);
}

}  // namespace

std::optional<std::int64_t> acceptFormat(std::span<const std::uint8_t> block) noexcept {
  if (block.size() < plainFormatSize) return std::nullopt;
  const std::uint16_t tag = read16(block, 0);
  const std::uint16_t channels = read16(block, 2);
  if (read16(block, 14) != 32) return std::nullopt;
  if (read32(block, 4) != sampleRate) return std::nullopt;
  if (channels < 1 || channels > maxChannels) return std::nullopt;
  // A frame must be tightly packed 4-byte samples: 2 channels need a block align of 8.
  if (read16(block, 12) != channels * 4) return std::nullopt;
  if (tag == waveFormatIEEEFloat) return channels;
  // 22 extension bytes after the 18-byte record make the 40 that hold the sub-format at offsets 24
  // to 39. The claimed cbSize and the real block size are both checked, since either could fall
  // short.
  if (tag != waveFormatExtensible || read16(block, 16) < 22) return std::nullopt;
  if (block.size() < extensibleFormatSize) return std::nullopt;
  if (!std::equal(block.begin() + 24, block.begin() + 40, std::begin(subtypeIEEEFloat))) {
    return std::nullopt;
  }
  return channels;
}

// Looser than acceptFormat: sample width, block align and sub-format are not looked at, so the
// engine can still refuse the stream in prepare.
std::optional<std::int64_t> convertibleFormat(std::span<const std::uint8_t> block) noexcept {
  if (block.size() < plainFormatSize) return std::nullopt;
  const std::uint16_t tag = read16(block, 0);
  const std::uint16_t channels = read16(block, 2);
  if (read32(block, 4) == 0) return std::nullopt;
  if (channels < 1 || channels > maxChannels) return std::nullopt;
  constexpr std::uint16_t waveFormatPCM = 0x0001;
  if (tag == waveFormatPCM || tag == waveFormatIEEEFloat) return channels;
  if (tag == waveFormatExtensible && read16(block, 16) >= 22 &&
      block.size() >= extensibleFormatSize)
    return channels;
  return std::nullopt;
}

openResult coreAudioSource::open() {
  const openResult unreachable{0, word::device};
  if (!dev_.joinApartment()) return unreachable;
  acquired(&device::leaveApartment);
  if (!dev_.createEnumerator()) return unreachable;
  acquired(&device::releaseEnumerator);
  // An id that names no active capture endpoint (unplugged since it was listed)
  // is a device that cannot be reached.
  if (reopening_) {
    if (!dev_.endpointById(pinned_)) return unreachable;
  } else if (!(id_.empty() ? dev_.defaultEndpoint() : dev_.endpointById(id_))) {
    return unreachable;
  }
  acquired(&device::releaseEndpoint);
  // Read only once the endpoint is held. The id may come back empty, and gone then answers false.
  if (!reopening_) pinned_ = id_.empty() ? dev_.endpointId() : std::string(id_);
  if (!dev_.activateClient()) return {0, dev_.accessDenied() ? word::privacy : word::device};
  acquired(&device::releaseClient);

  const openResult refused{0, word::format};
  const std::span<const std::uint8_t> format = dev_.mixFormat();
  if (format.data() == nullptr) return refused;
  // Recorded only after the null test, as a null span leaves nothing to free. The block stays
  // allocated until close because prepare's initialize calls still pass it.
  acquired(&device::freeMixFormat);
  std::optional<std::int64_t> channels = acceptFormat(format);
  if (!channels) {
    // Not 48 kHz float: the engine's own converter, when it can convert it.
    channels = convertibleFormat(format);
    if (!channels) return refused;
    converted_ = true;
  }
  channels_ = static_cast<std::uint32_t>(*channels);
  return {*channels, std::nullopt};
}

bool coreAudioSource::prepare() {
  if (!dev_.createEvent()) return false;
  acquired(&device::closeEvent);
  if (converted_) {
    if (!dev_.initializeConverted(channels_)) return false;
    if (!dev_.setEventHandle()) return false;
    if (!dev_.captureService()) return false;
    acquired(&device::releaseCaptureService);
    return true;
  }
  lowLatency_ = dev_.queryLowLatencyClient();
  if (lowLatency_) acquired(&device::releaseLowLatencyClient);
  // The low-latency shared stream with the engine's smallest period when the
  // device offers one, else the engine's own choice.
  bool initialized = false;
  if (lowLatency_) {
    const std::optional<std::uint32_t> period = dev_.minimumPeriod();
    // A missing or zero period, or a refused low-latency stream, leaves this false, and the plain
    // initialize below is tried.
    initialized = period && *period != 0 && dev_.initializeSharedStream(*period);
  }
  if (!initialized && !dev_.initialize()) return false;
  // The event handle can only be set on an initialized client, and an event-driven stream needs it
  // before start.
  if (!dev_.setEventHandle()) return false;
  if (!dev_.captureService()) return false;
  acquired(&device::releaseCaptureService);
  return true;
}

// Nothing means a device call failed; an empty buffer means no packet is waiting, and getBuffer is
// then not called.
std::optional<audioBuffer> coreAudioSource::next() {
  const std::optional<std::uint32_t> size = dev_.nextPacketSize();
  if (!size) return std::nullopt;
  if (*size == 0) return audioBuffer{};
  const std::optional<deviceBuffer> buf = dev_.getBuffer();
  if (!buf) return std::nullopt;
  const audioBuffer out{buf->data, buf->frames, (buf->flags & bufferSilent) != 0,
                        (buf->flags & bufferDiscontinuity) != 0};
  // Feeds the plan that wait consults to decide whether to rest first.
  plan_.handed(out.frames, out.discontinuity);
  return out;
}

// After a successful open alone, count_ is 5: the format block is freed first and the apartment
// left last, once no COM object remains. Counting down to 0 makes a second close, such as the
// destructor's, release nothing.
void coreAudioSource::close() {
  while (count_ > 0) (dev_.*undo_[--count_])();
  lowLatency_ = false;
  converted_ = false;
  // A later open is a reopen of the same endpoint.
  reopening_ = true;
}

// Must be asked before close, which empties the undo list and so turns the answer to false.
bool coreAudioSource::gone() {
  if (pinned_.empty() || count_ == 0) return false;
  return dev_.invalidated() || !dev_.endpointActive();
}

std::optional<word> captureOn(session& s, std::int64_t channel, device& dev, captureClock& clock) {
  coreAudioSource src(dev, s.Device);
  return capture(s, channel, src, clock);
}

}  // namespace tonewick
