// A scripted audio device for the capture run: it records every call by name in
// the order made, fails any one chosen call, gives any mix-format block, any
// sequence of wait results and buffers, and ends the session after any call.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "coreaudio.h"
#include "session.h"

namespace tonewick::test {

// A little-endian plain WAVEFORMATEX (18 bytes, cbSize 0).
inline std::vector<std::uint8_t> plainFormat(std::uint16_t tag, std::uint16_t channels,
                                             std::uint32_t rate = 48000, std::uint16_t bits = 32,
                                             std::size_t size = plainFormatSize) {
  std::vector<std::uint8_t> b(size, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
  };
  const auto align = static_cast<std::uint16_t>(channels * (bits / 8));
  put16(0, tag);
  put16(2, channels);
  put32(4, rate);
  put32(8, rate * align);
  put16(12, align);
  put16(14, bits);
  return b;
}

// A 48 kHz 32-bit IEEE float format, as plain WAVE_FORMAT_IEEE_FLOAT.
inline std::vector<std::uint8_t> floatFormat(std::uint16_t channels) {
  return plainFormat(waveFormatIEEEFloat, channels);
}

// KSDATAFORMAT_SUBTYPE_PCM (integer samples), 00000001-0000-0010-8000-00AA00389B71.
inline constexpr std::uint8_t subtypePCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// WAVEFORMATEXTENSIBLE as Windows hands it back: 18 + cbSize bytes.
inline std::vector<std::uint8_t> extensibleFormat(std::uint16_t channels,
                                                  const std::uint8_t (&subtype)[16],
                                                  std::uint16_t cbSize = 22,
                                                  std::uint32_t rate = 48000) {
  // Sized once: growing an 18-byte block trips a false array-bounds warning in GCC 12.
  std::vector<std::uint8_t> b =
      plainFormat(waveFormatExtensible, channels, rate, 32, plainFormatSize + cbSize);
  b[16] = static_cast<std::uint8_t>(cbSize);
  b[17] = static_cast<std::uint8_t>(cbSize >> 8);
  if (b.size() >= 20) b[18] = 32;  // wValidBitsPerSample
  if (b.size() >= extensibleFormatSize) std::copy(subtype, subtype + 16, b.begin() + 24);
  return b;
}

// One buffer GetBuffer hands out.
struct simBuffer {
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
  // Interleaved samples; frames x channels values unless nullData.
  std::vector<float> samples;
  bool nullData = false;
  // What GetNextPacketSize announces for it; its frame count by default.
  std::optional<std::uint32_t> announced;
};

// A buffer of frames whose every value of channel c is values[c].
inline simBuffer constantBuffer(std::uint32_t frames, std::vector<float> values,
                                std::uint32_t flags = 0) {
  simBuffer b{frames, flags, {}, false, std::nullopt};
  b.samples.reserve(frames * values.size());
  for (std::uint32_t i = 0; i < frames; ++i) {
    b.samples.insert(b.samples.end(), values.begin(), values.end());
  }
  return b;
}

// One wait: its result and, when signalled, the buffers then available.
struct simWait {
  waitResult result = waitResult::signalled;
  std::vector<simBuffer> buffers;
  // How long a signalled wait took; a timed-out one takes the whole wait.
  std::uint32_t afterMilliseconds = 10;
};

// The run's clock: it moves only by the simulated waits and pauses.
class simClock final : public captureClock {
 public:
  steadyTime now() noexcept override { return t_; }
  void pause(session&, std::chrono::milliseconds d) override { t_ += d; }
  void advance(std::chrono::milliseconds d) { t_ += d; }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t_ - steadyTime{});
  }

 private:
  steadyTime t_{};
};

// The id the simulated default endpoint reads back.
inline constexpr std::string_view simDefaultId = "{0.0.1.00000000}.{sim-default}";

// One test thread (the run's).
class simDevice final : public device {
 public:
  explicit simDevice(session& s) : s_(s) { log.reserve(256); }

  // --- The script ---
  std::vector<std::uint8_t> format = floatFormat(2);
  bool nullFormat = false;        // GetMixFormat succeeds with no block
  bool hasLowLatency = true;      // QueryInterface gives IAudioClient3
  std::uint32_t minPeriod = 144;  // GetSharedModeEnginePeriod's minimum
  std::vector<simWait> waits;     // when used up, the session ends and waits time out
  std::string_view failAt;        // the call that fails (its failOccurrence-th time)
  int failOccurrence = 1;
  std::string_view failAlso;  // a call that fails every time
  std::string_view denyAt;    // a call that fails as E_ACCESSDENIED does
  std::string_view endAt;     // the call after which the session ends
  int endOccurrence = 1;
  std::function<void(std::string_view)> onCall;  // after every call, with its name
  bool logging = true;
  // The failAt call fails as AUDCLNT_E_DEVICE_INVALIDATED does: the device went away.
  bool failGone = false;
  bool endpointActiveNow = true;  // IMMDevice::GetState gives DEVICE_STATE_ACTIVE
  // Once gone, how many GetDevice calls fail before the device is back; the
  // format it comes back with (the same when empty).
  int absentLooks = 0;
  std::vector<std::uint8_t> returnFormat;
  simClock clock;

  // --- What happened ---
  std::vector<std::string_view> log;
  std::uint32_t sharedPeriod = 0;       // the period InitializeSharedAudioStream was given
  std::uint32_t convertedChannels = 0;  // the channels of the converted stream
  std::string openedId;                 // the id GetDevice was given
  bool releasedOther = false;           // a ReleaseBuffer count unlike GetBuffer's
  int rests = 0;                        // rests asked for before a wait (not logged)

  bool joinApartment() override { return call("CoInitializeEx"); }
  void leaveApartment() override { call("CoUninitialize"); }
  bool createEnumerator() override { return call("CoCreateInstance"); }
  void releaseEnumerator() override { call("Release IMMDeviceEnumerator"); }
  bool defaultEndpoint() override { return call("GetDefaultAudioEndpoint"); }
  bool endpointById(std::string_view id) override {
    openedId = id;
    if (!call("GetDevice")) return false;
    if (!gone_ && endpointActiveNow) return true;
    if (looks_++ < absentLooks) return false;
    gone_ = false;
    endpointActiveNow = true;
    if (!returnFormat.empty()) format = returnFormat;
    return true;
  }
  void releaseEndpoint() override { call("Release IMMDevice"); }
  // Queries that acquire nothing: not logged, so the call sequences stay those
  // that acquire and release.
  std::string endpointId() override { return std::string(simDefaultId); }
  bool endpointActive() override { return endpointActiveNow; }
  bool invalidated() const noexcept override { return gone_; }
  bool activateClient() override { return call("Activate"); }
  void releaseClient() override { call("Release IAudioClient"); }
  std::span<const std::uint8_t> mixFormat() override {
    if (!call("GetMixFormat") || nullFormat) return {};
    // A non-null pointer even for an empty block: it was allocated all the same.
    static const std::uint8_t none = 0;
    return format.empty() ? std::span<const std::uint8_t>(&none, 0)
                          : std::span<const std::uint8_t>(format);
  }
  void freeMixFormat() override { call("CoTaskMemFree"); }
  bool createEvent() override { return call("CreateEventW"); }
  void closeEvent() override { call("CloseHandle"); }
  bool queryLowLatencyClient() override { return call("QueryInterface") && hasLowLatency; }
  void releaseLowLatencyClient() override { call("Release IAudioClient3"); }
  std::optional<std::uint32_t> minimumPeriod() override {
    if (!call("GetSharedModeEnginePeriod")) return std::nullopt;
    return minPeriod;
  }
  bool initializeSharedStream(std::uint32_t periodFrames) override {
    sharedPeriod = periodFrames;
    return call("InitializeSharedAudioStream");
  }
  bool initialize() override { return call("Initialize"); }
  bool initializeConverted(std::uint32_t channels) override {
    convertedChannels = channels;
    return call("Initialize converted");
  }
  bool accessDenied() const noexcept override { return denied_; }
  bool setEventHandle() override { return call("SetEventHandle"); }
  bool captureService() override { return call("GetService"); }
  void releaseCaptureService() override { call("Release IAudioCaptureClient"); }
  bool start() override { return call("Start"); }
  void stop() override { call("Stop"); }

  void restUntil(std::chrono::steady_clock::time_point) override { ++rests; }
  waitResult wait(std::uint32_t milliseconds) override {
    waitedFor_ = milliseconds;
    if (!call("WaitForSingleObject")) return waitResult::failed;
    if (nextWait_ == waits.size()) {
      s_.done.set();
      burst_ = nullptr;
      return waitResult::signalled;
    }
    const simWait& w = waits[nextWait_++];
    clock.advance(std::chrono::milliseconds(w.result == waitResult::timeout ? milliseconds
                                                                            : w.afterMilliseconds));
    burst_ = w.result == waitResult::signalled ? &w.buffers : nullptr;
    nextBuffer_ = 0;
    return w.result;
  }
  std::optional<std::uint32_t> nextPacketSize() override {
    if (!call("GetNextPacketSize")) return std::nullopt;
    if (burst_ == nullptr || nextBuffer_ == burst_->size()) return 0;
    const simBuffer& b = (*burst_)[nextBuffer_];
    return b.announced.value_or(b.frames);
  }
  std::optional<deviceBuffer> getBuffer() override {
    if (!call("GetBuffer")) return std::nullopt;
    if (burst_ == nullptr || nextBuffer_ == burst_->size()) return deviceBuffer{};
    const simBuffer& b = (*burst_)[nextBuffer_++];
    held_ = b.frames;
    return deviceBuffer{b.nullData ? nullptr : b.samples.data(), b.frames, b.flags};
  }
  bool releaseBuffer(std::uint32_t frames) override {
    if (frames != held_) releasedOther = true;
    return call("ReleaseBuffer");
  }

  std::uint32_t waitedFor() const { return waitedFor_; }

  // How often the log holds name.
  std::ptrdiff_t count(std::string_view name) const {
    return std::count(log.begin(), log.end(), name);
  }

 private:
  // Records the call; false when it is the one to fail. Ends the session after
  // the chosen call.
  bool call(std::string_view name) {
    if (logging) log.push_back(name);
    const bool denied = name == denyAt;
    if (denied) denied_ = true;
    const bool fails =
        (name == failAt && ++failSeen_ == failOccurrence) || name == failAlso || denied;
    if (fails && failGone && name == failAt) gone_ = true;
    if (name == endAt && ++endSeen_ == endOccurrence) s_.done.set();
    if (onCall) onCall(name);
    return !fails;
  }

  session& s_;
  const std::vector<simBuffer>* burst_ = nullptr;
  std::size_t nextWait_ = 0, nextBuffer_ = 0;
  std::uint32_t held_ = 0, waitedFor_ = 0;
  int failSeen_ = 0, endSeen_ = 0;
  bool denied_ = false;
  bool gone_ = false;
  int looks_ = 0;
};

// The capture run on the simulated device through the Core Audio sequence, its
// reason word as text ("" when the session ended).
inline std::string capture(session& s, std::int64_t channel, simDevice& dev) {
  const std::optional<word> reason = captureOn(s, channel, dev, dev.clock);
  return reason ? std::string(text(*reason)) : std::string();
}

}  // namespace tonewick::test
