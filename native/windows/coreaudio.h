// The Core Audio call sequence of one capture run, kept free of Windows headers
// so that a simulated device tests it on any system: the device interface (one
// method per Core Audio call), the mix-format check, and the audio source that
// drives the calls in their order for the core's capture run. The real device
// is in capture_windows.cpp. Capture thread only, but for acceptFormat (any
// thread).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture.h"
#include "coalesce.h"
#include "devices.h"

namespace tonewick {

// --- Mix-format acceptance -------------------------------------------------

// The format block's tags and the float sub-format, as Windows publishes them.
inline constexpr std::uint16_t waveFormatIEEEFloat = 0x0003;
inline constexpr std::uint16_t waveFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 00000003-0000-0010-8000-00AA00389B71, in the byte
// layout of a GUID in memory.
inline constexpr std::uint8_t subtypeIEEEFloat[16] = {
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The size of the plain format record (up to and including cbSize) and of the
// extensible one (up to the end of SubFormat).
inline constexpr std::size_t plainFormatSize = 18;
inline constexpr std::size_t extensibleFormatSize = 40;

// The channel count (1 to 64) when the block is a 48 kHz, 32-bit float format the
// engine takes, nothing otherwise. Reads little-endian fields at their fixed
// offsets and never beyond the block: a block too short for a field it must read
// is refused. Any thread.
std::optional<std::int64_t> acceptFormat(std::span<const std::uint8_t> block) noexcept;

// The channel count (1 to 64) of a block the engine can convert to 48 kHz float
// (AUTOCONVERTPCM): integer PCM, float or extensible, any rate but 0; nothing for
// any other block. Any thread.
std::optional<std::int64_t> convertibleFormat(std::span<const std::uint8_t> block) noexcept;

// The flags of a converted stream: AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM and
// AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY, beside the event callback.
inline constexpr std::uint32_t streamAutoConvert = 0x80000000;
inline constexpr std::uint32_t streamDefaultQuality = 0x08000000;

// --- The audio device --------------------------------------------------------

// GetBuffer's flags that the engine reads (AUDCLNT_BUFFERFLAGS_*); others are ignored.
inline constexpr std::uint32_t bufferDiscontinuity = 0x1;
inline constexpr std::uint32_t bufferSilent = 0x2;

// One buffer as GetBuffer gave it: interleaved float frames of every channel.
struct deviceBuffer {
  const float* data = nullptr;
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
};

// The platform calls of one capture run, in the order the run first makes them.
// Each acquiring call that succeeded is undone by its release call, which the run
// makes exactly once, in reverse order of acquisition; results of the releases
// are not looked at. The device keeps the objects it acquired between calls.
// Capture thread only: one object serves one run.
class device {
 public:
  virtual ~device() = default;

  virtual bool joinApartment() = 0;     // CoInitializeEx, multithreaded apartment
  virtual void leaveApartment() = 0;    // CoUninitialize
  virtual bool createEnumerator() = 0;  // CoCreateInstance of the device enumerator
  virtual void releaseEnumerator() = 0;
  virtual bool defaultEndpoint() = 0;  // GetDefaultAudioEndpoint(eCapture, eConsole)
  // IMMDeviceEnumerator::GetDevice of an id (UTF-8), then that it is an active
  // capture endpoint; released by releaseEndpoint as the default one.
  virtual bool endpointById(std::string_view id) = 0;
  virtual void releaseEndpoint() = 0;
  // IMMDevice::GetId of the endpoint held: what a reopen after an unplug asks
  // for, so that it never reaches another device; empty when unreadable.
  virtual std::string endpointId() { return {}; }
  // IMMDevice::GetState of the endpoint held is DEVICE_STATE_ACTIVE.
  virtual bool endpointActive() { return true; }
  // Whether a call of the stream failed with AUDCLNT_E_DEVICE_INVALIDATED since
  // the client was activated: the device went away.
  virtual bool invalidated() const noexcept { return false; }
  virtual bool activateClient() = 0;  // Activate IAudioClient
  virtual void releaseClient() = 0;
  // GetMixFormat: the block in task memory, its size from cbSize; a null span when
  // the call failed or gave no block (nothing then to free).
  virtual std::span<const std::uint8_t> mixFormat() = 0;
  virtual void freeMixFormat() = 0;          // CoTaskMemFree
  virtual bool createEvent() = 0;            // CreateEventW: auto-reset, not signalled, unnamed
  virtual void closeEvent() = 0;             // CloseHandle
  virtual bool queryLowLatencyClient() = 0;  // QueryInterface for IAudioClient3
  virtual void releaseLowLatencyClient() = 0;
  // GetSharedModeEnginePeriod for the mix format: the minimum period in frames.
  virtual std::optional<std::uint32_t> minimumPeriod() = 0;
  // InitializeSharedAudioStream: event callback, the period, the mix format.
  virtual bool initializeSharedStream(std::uint32_t periodFrames) = 0;
  // Initialize: shared mode, event callback, durations 0, the mix format.
  virtual bool initialize() = 0;
  // Initialize: shared mode, event callback with streamAutoConvert and
  // streamDefaultQuality, durations 0, 48 kHz 32-bit float of channels.
  virtual bool initializeConverted(std::uint32_t channels) = 0;
  // Whether the last Activate or Initialize call that failed was refused with
  // E_ACCESSDENIED (0x80070005): the system's privacy settings block the microphone.
  virtual bool accessDenied() const noexcept = 0;
  virtual bool setEventHandle() = 0;
  virtual bool captureService() = 0;  // GetService for IAudioCaptureClient
  virtual void releaseCaptureService() = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  // WaitForSingleObject on the event.
  virtual waitResult wait(std::uint32_t milliseconds) = 0;
  // Sleeps until then on a timer finer than the period, before the next wait;
  // a device without one does not rest (it wakes at every period as before).
  virtual void restUntil(std::chrono::steady_clock::time_point until) { static_cast<void>(until); }
  // GetNextPacketSize: frames in the next packet; nothing when the call failed.
  virtual std::optional<std::uint32_t> nextPacketSize() = 0;
  // GetBuffer; nothing when the call failed. A buffer of 0 frames needs no release.
  virtual std::optional<deviceBuffer> getBuffer() = 0;
  virtual bool releaseBuffer(std::uint32_t frames) = 0;
};

// The core's audio source on a Core Audio device: open is the apartment, the
// enumerator, the capture endpoint (the default one, or the one of an id), the
// audio client and its mix format; prepare is the event, the low-latency client
// when there is one, the stream, the event handle and the capture service. A mix
// format other than 48 kHz float that the engine can convert gets a converted
// stream (48 kHz float of the device's channels) without the low-latency client.
// E_ACCESSDENIED at Activate or Initialize ends the run with privacy. close
// releases what succeeded, in reverse order, and open may then run again: it
// reaches the endpoint of the first open by its id. Capture thread only.
class coreAudioSource final : public source {
 public:
  // id: the endpoint's id; empty for the default capture endpoint.
  explicit coreAudioSource(device& dev, std::string_view id = {}) noexcept : dev_(dev), id_(id) {}
  coreAudioSource(const coreAudioSource&) = delete;
  coreAudioSource& operator=(const coreAudioSource&) = delete;
  ~coreAudioSource() override { close(); }

  openResult open() override;
  bool prepare() override;
  word prepareFailure() override { return dev_.accessDenied() ? word::privacy : word::device; }
  bool start() override { return dev_.start(); }
  void stop() override { dev_.stop(); }
  // An engine period shorter than a block is read about once a block.
  waitResult wait(std::uint32_t milliseconds) override {
    if (const auto until = plan_.beforeWait(std::chrono::steady_clock::now()))
      dev_.restUntil(*until);
    return dev_.wait(milliseconds);
  }
  std::optional<audioBuffer> next() override;
  bool release(std::uint32_t frames) override { return dev_.releaseBuffer(frames); }
  void close() override;
  // Invalidated, or the endpoint no longer active, and its id known for the reopen.
  bool gone() override;

 private:
  using releaseCall = void (device::*)();
  // Records a release to make at close, after the acquisition succeeded.
  void acquired(releaseCall undo) noexcept { undo_[count_++] = undo; }

  device& dev_;
  std::string_view id_;
  // The endpoint the first open reached (the default one's id read back): every
  // reopen asks for it by id.
  std::string pinned_;
  bool reopening_ = false;
  // The most acquisitions one run makes: open's five and prepare's three.
  std::array<releaseCall, 8> undo_{};
  std::size_t count_ = 0;
  bool lowLatency_ = false;
  bool converted_ = false;
  std::uint32_t channels_ = 0;
  wakePlan plan_;
};

// One capture run of channel (counted from 0) of s's device (its Device id, the
// default when empty) through dev into s.
std::optional<word> captureOn(session& s, std::int64_t channel, device& dev,
                              captureClock& clock = systemClock());

// The run on the session's recording device (the default one when it names none)
// through Core Audio; the body of the capture task (captureRun). Defined by the Windows program
// only.
std::optional<word> captureDefault(session& s, std::int64_t channel);

// The active capture endpoints in the system's order: their ids (GetId), friendly
// names (PKEY_Device_FriendlyName) and the channel counts of their shared mix
// formats, the default one marked; empty when they cannot be listed. Joins the
// multithreaded apartment for the call: a thread of its own, never the UI thread.
// Defined by the Windows program only.
std::vector<deviceInfo> listCaptureDevices();

// The Core Audio device that captureDefault runs on, for tests that watch its
// calls. Defined by the Windows program only. Capture thread only.
std::unique_ptr<device> coreAudioDevice();

}  // namespace tonewick
