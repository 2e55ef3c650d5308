#include "capture.h"

#include <algorithm>

namespace tonewick {

namespace {

std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at) noexcept {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
  return static_cast<std::uint32_t>(read16(b, at)) |
         (static_cast<std::uint32_t>(read16(b, at + 2)) << 16);
}

// Undoes one acquisition when it goes, if the acquisition succeeded. Declared
// right after each acquiring call, so leaving the run releases in reverse order.
class undo {
 public:
  undo(device& d, void (device::*release)(), bool acquired = true) noexcept
      : d_(acquired ? &d : nullptr), release_(release) {}
  undo(const undo&) = delete;
  undo& operator=(const undo&) = delete;
  ~undo() {
    if (d_ != nullptr) (d_->*release_)();
  }

 private:
  device* d_;
  void (device::*release_)();
};

// The low-latency shared stream with the engine's smallest period when the
// device offers one, else the engine's own choice. The low-latency client, once
// given, stays held by the caller to the end of the run.
bool initializeStream(device& dev, bool lowLatency) {
  if (lowLatency) {
    const std::optional<std::uint32_t> period = dev.minimumPeriod();
    if (period && *period != 0 && dev.initializeSharedStream(*period)) return true;
  }
  return dev.initialize();
}

// Once the stream runs: every buffer-ready event drains every packet available.
// Allocates nothing and waits only on the event.
std::string stream(session& s, std::int64_t channel, std::int64_t channels, device& dev) {
  encoder enc{};
  int timeouts = 0;
  const auto offer = [&s](const packet& p) { s.offer(p); };
  while (!s.stopped()) {
    switch (dev.wait(waitMilliseconds)) {
      case waitResult::signalled:
        break;
      case waitResult::timeout:
        if (++timeouts > toleratedTimeouts) return "device";
        continue;
      case waitResult::failed:
      case waitResult::other:
        return "device";
    }
    while (!s.stopped()) {
      const std::optional<std::uint32_t> size = dev.nextPacketSize();
      if (!size) return "device";
      if (*size == 0) break;
      const std::optional<deviceBuffer> buf = dev.getBuffer();
      if (!buf) return "device";
      if (buf->frames == 0) break;
      const bool silent = (buf->flags & bufferSilent) != 0;
      // An empty view for a buffer the encoder must refuse (too large, or no data
      // without the silent flag): it is still released before the run fails.
      std::span<const float> view;
      if (buf->data != nullptr && buf->frames <= maxBufferFrames && !silent) {
        view = {buf->data,
                static_cast<std::size_t>(buf->frames) * static_cast<std::size_t>(channels)};
      }
      const bool taken = enc.push(view, buf->frames, channels, channel, silent,
                                  (buf->flags & bufferDiscontinuity) != 0, offer);
      const bool released = dev.releaseBuffer(buf->frames);
      if (!released || !taken) return "device";
    }
    timeouts = 0;
  }
  return "";
}

}  // namespace

std::optional<std::int64_t> acceptFormat(std::span<const std::uint8_t> block) noexcept {
  if (block.size() < plainFormatSize) return std::nullopt;
  const std::uint16_t tag = read16(block, 0);
  const std::uint16_t channels = read16(block, 2);
  if (read16(block, 14) != 32) return std::nullopt;
  if (read32(block, 4) != 48000) return std::nullopt;
  if (channels < 1 || channels > 64) return std::nullopt;
  if (read16(block, 12) != channels * 4) return std::nullopt;
  if (tag == waveFormatIEEEFloat) return channels;
  if (tag != waveFormatExtensible || read16(block, 16) < 22) return std::nullopt;
  if (block.size() < extensibleFormatSize) return std::nullopt;
  if (!std::equal(block.begin() + 24, block.begin() + 40, std::begin(subtypeIEEEFloat))) {
    return std::nullopt;
  }
  return channels;
}

std::string capture(session& s, std::int64_t channel, device& dev) {
  // A std::thread is one operating-system thread for its whole life, so the run
  // is pinned already.
  if (!dev.joinApartment()) return "device";
  const undo apartment(dev, &device::leaveApartment);
  if (!dev.createEnumerator()) return "device";
  const undo enumerator(dev, &device::releaseEnumerator);
  if (!dev.defaultEndpoint()) return "device";
  const undo endpoint(dev, &device::releaseEndpoint);
  if (!dev.activateClient()) return "device";
  const undo client(dev, &device::releaseClient);

  const std::span<const std::uint8_t> format = dev.mixFormat();
  if (format.data() == nullptr) return "format";
  const undo formatBlock(dev, &device::freeMixFormat);
  const std::optional<std::int64_t> channels = acceptFormat(format);
  if (!channels) return "format";
  // Below 0 cannot come from a session (its channel is 1 to 64); it names no
  // channel all the same.
  if (channel < 0 || channel >= *channels) return "channel";

  if (!dev.createEvent()) return "device";
  const undo event(dev, &device::closeEvent);
  const bool lowLatency = dev.queryLowLatencyClient();
  const undo lowLatencyClient(dev, &device::releaseLowLatencyClient, lowLatency);
  if (!initializeStream(dev, lowLatency)) return "device";
  if (!dev.setEventHandle()) return "device";
  if (!dev.captureService()) return "device";
  const undo captureClient(dev, &device::releaseCaptureService);

  if (s.stopped()) return "";
  s.signal("ready");
  // done wins a tie in awaitArm; stopped is asked again all the same, since the
  // session may end between the wake-up and here.
  if (s.awaitArm() == woke::done || s.stopped()) return "";

  if (!dev.start()) return "device";
  const undo running(dev, &device::stop);
  return stream(s, channel, *channels, dev);
}

}  // namespace tonewick
