// The capture engine: one capture run from the default recording device into a
// session, written against an audio-device interface so that it runs on Core
// Audio (capture_windows.cpp) and on a simulated device alike; and the mix-format
// acceptance test, which reads the raw format block and needs nothing of Windows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "session.h"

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

// --- The audio device --------------------------------------------------------

// What a 60 ms wait for the buffer-ready event gave.
enum class waitResult { signalled, timeout, failed, other };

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
  virtual void releaseEndpoint() = 0;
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
  virtual bool setEventHandle() = 0;
  virtual bool captureService() = 0;  // GetService for IAudioCaptureClient
  virtual void releaseCaptureService() = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  // WaitForSingleObject on the event.
  virtual waitResult wait(std::uint32_t milliseconds) = 0;
  // GetNextPacketSize: frames in the next packet; nothing when the call failed.
  virtual std::optional<std::uint32_t> nextPacketSize() = 0;
  // GetBuffer; nothing when the call failed. A buffer of 0 frames needs no release.
  virtual std::optional<deviceBuffer> getBuffer() = 0;
  virtual bool releaseBuffer(std::uint32_t frames) = 0;
};

// The event wait, and how many of them in a row may time out (about 1.26 s).
inline constexpr std::uint32_t waitMilliseconds = 60;
inline constexpr int toleratedTimeouts = 20;

// One capture run of channel (counted from 0) of dev into s: opens the device,
// accepts its format, queues "ready", waits to be armed, then streams packets
// with s.offer until the session ends. Gives empty text when the session ended,
// otherwise "device", "format" or "channel". Every acquisition is released on
// every way out, in reverse order, Stop first. Capture thread only.
std::string capture(session& s, std::int64_t channel, device& dev);

// The run on the Windows default recording device through Core Audio; the body
// of the capture task (captureRun). Defined by the Windows layer only.
std::string captureDefault(session& s, std::int64_t channel);

// The Core Audio device that captureDefault runs on, for tests that watch its
// calls. Defined by the Windows layer only. Capture thread only.
std::unique_ptr<device> coreAudioDevice();

}  // namespace tonewick
