// The Core Audio binding of the capture run: each device call is one platform
// call with the arguments the run needs, and nothing here decides anything.
// MinGW-w64's import libraries lack the Core Audio class and interface ids:
// initguid.h, first, has the headers below define them here (as selectany).
#include <initguid.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <chrono>
#include <string>

#include "com.h"
#include "coreaudio.h"
#include "realtime_windows.h"

namespace tonewick {

namespace {

static_assert(sizeof(WAVEFORMATEX) == plainFormatSize);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == extensibleFormatSize);

// A reference handed back with a success code is taken only when it is there.
template <class I>
bool took(HRESULT result, const com<I>& object) noexcept {
  return !failed(result) && object;
}

// A waitable timer of the high-resolution kind (Windows 10, version 1803 on):
// the ordinary kind keeps to the system's tick, far coarser than a block.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// The privacy settings' refusal of the microphone.
constexpr HRESULT accessDeniedResult = static_cast<HRESULT>(0x80070005);
// AUDCLNT_E_DEVICE_INVALIDATED: the endpoint went away (unplugged, disabled).
constexpr HRESULT deviceInvalidatedResult = static_cast<HRESULT>(0x88890004);

// UTF-16 to UTF-8 for an endpoint id; empty when it cannot be converted.
std::string narrow(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// UTF-8 to UTF-16 for an endpoint id; empty when the text is not UTF-8.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

// Capture thread only: the Core Audio objects of one run. The run releases each
// through its own call, in reverse order; the members only hold them meanwhile.
class coreAudio final : public device {
 public:
  coreAudio() = default;
  coreAudio(const coreAudio&) = delete;
  coreAudio& operator=(const coreAudio&) = delete;
  ~coreAudio() override {
    if (timer_ != nullptr) CloseHandle(timer_);
  }

  bool joinApartment() override { return !failed(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
  void leaveApartment() override { CoUninitialize(); }

  bool createEnumerator() override {
    return took(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IMMDeviceEnumerator, enumerator_.putVoid()),
                enumerator_);
  }
  void releaseEnumerator() override { enumerator_.release(); }

  bool defaultEndpoint() override {
    return took(enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, endpoint_.put()),
                endpoint_);
  }
  bool endpointById(std::string_view id) override {
    const std::wstring name = wide(id);
    if (name.empty() || !took(enumerator_->GetDevice(name.c_str(), endpoint_.put()), endpoint_))
      return false;
    // Only an active capture endpoint: an unplugged one, or a render one, is no
    // recording device.
    DWORD state = 0;
    com<IMMEndpoint> endpoint;
    EDataFlow flow = eRender;
    return !failed(endpoint_->GetState(&state)) && state == DEVICE_STATE_ACTIVE &&
           took(endpoint_->QueryInterface(IID_IMMEndpoint, endpoint.putVoid()), endpoint) &&
           !failed(endpoint->GetDataFlow(&flow)) && flow == eCapture;
  }
  void releaseEndpoint() override { endpoint_.release(); }
  std::string endpointId() override {
    LPWSTR id = nullptr;
    if (!endpoint_ || failed(endpoint_->GetId(&id)) || id == nullptr) return {};
    std::string out = narrow(id);
    CoTaskMemFree(id);
    return out;
  }
  bool endpointActive() override {
    DWORD state = 0;
    return !endpoint_ || (!failed(endpoint_->GetState(&state)) && state == DEVICE_STATE_ACTIVE);
  }
  bool invalidated() const noexcept override { return invalidated_; }

  bool activateClient() override {
    invalidated_ = false;
    return took(judged(endpoint_->Activate(IID_IAudioClient, CLSCTX_INPROC_SERVER, nullptr,
                                           client_.putVoid())),
                client_);
  }
  void releaseClient() override { client_.release(); }

  std::span<const std::uint8_t> mixFormat() override {
    WAVEFORMATEX* block = nullptr;
    if (failed(client_->GetMixFormat(&block)) || block == nullptr) return {};
    format_ = block;
    // The block is the record plus cbSize bytes of extension.
    return {reinterpret_cast<const std::uint8_t*>(block), sizeof(WAVEFORMATEX) + block->cbSize};
  }
  void freeMixFormat() override {
    CoTaskMemFree(format_);
    format_ = nullptr;
  }

  bool createEvent() override {
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event_ != nullptr;
  }
  void closeEvent() override {
    CloseHandle(event_);
    event_ = nullptr;
  }

  bool queryLowLatencyClient() override {
    return took(client_->QueryInterface(IID_IAudioClient3, client3_.putVoid()), client3_);
  }
  void releaseLowLatencyClient() override { client3_.release(); }

  std::optional<std::uint32_t> minimumPeriod() override {
    UINT32 defaultPeriod = 0, fundamental = 0, minimum = 0, maximum = 0;
    if (failed(client3_->GetSharedModeEnginePeriod(format_, &defaultPeriod, &fundamental, &minimum,
                                                   &maximum))) {
      return std::nullopt;
    }
    return minimum;
  }
  bool initializeSharedStream(std::uint32_t periodFrames) override {
    return !failed(judged(client3_->InitializeSharedAudioStream(AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                                                periodFrames, format_, nullptr)));
  }
  bool initialize() override {
    return !failed(judged(client_->Initialize(
        AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, format_, nullptr)));
  }
  bool initializeConverted(std::uint32_t channels) override {
    WAVEFORMATEX wanted{};
    wanted.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    wanted.nChannels = static_cast<WORD>(channels);
    wanted.nSamplesPerSec = sampleRate;
    wanted.wBitsPerSample = 32;
    wanted.nBlockAlign = static_cast<WORD>(channels * 4);
    wanted.nAvgBytesPerSec = sampleRate * wanted.nBlockAlign;
    wanted.cbSize = 0;
    return !failed(judged(client_->Initialize(
        AUDCLNT_SHAREMODE_SHARED,
        AUDCLNT_STREAMFLAGS_EVENTCALLBACK | streamAutoConvert | streamDefaultQuality, 0, 0, &wanted,
        nullptr)));
  }
  bool accessDenied() const noexcept override { return denied_; }
  bool setEventHandle() override { return !failed(client_->SetEventHandle(event_)); }

  bool captureService() override {
    return took(client_->GetService(IID_IAudioCaptureClient, captureClient_.putVoid()),
                captureClient_);
  }
  void releaseCaptureService() override { captureClient_.release(); }

  bool start() override { return !failed(streamCall(client_->Start())); }
  void stop() override { client_->Stop(); }

  waitResult wait(std::uint32_t milliseconds) override {
    switch (WaitForSingleObject(event_, milliseconds)) {
      case WAIT_OBJECT_0:
        return waitResult::signalled;
      case WAIT_TIMEOUT:
        return waitResult::timeout;
      case WAIT_FAILED:
        return waitResult::failed;
      default:
        return waitResult::other;
    }
  }

  void restUntil(std::chrono::steady_clock::time_point until) override {
    // Made at the first rest; a system without the fine timer never rests.
    if (timer_ == nullptr && !timerRefused_) {
      timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
      timerRefused_ = timer_ == nullptr;
    }
    if (timer_ == nullptr) return;
    const auto left = until - std::chrono::steady_clock::now();
    const auto ticks =
        std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>>(left)
            .count();
    if (ticks <= 0) return;
    LARGE_INTEGER due{};
    due.QuadPart = -ticks;  // relative, in 100 ns
    if (!SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) return;
    // Bounded all the same: a rest is never longer than a block.
    WaitForSingleObject(timer_, 10);
  }

  std::optional<std::uint32_t> nextPacketSize() override {
    UINT32 frames = 0;
    if (failed(streamCall(captureClient_->GetNextPacketSize(&frames)))) return std::nullopt;
    // Wine's GetNextPacketSize answers 0 for a stream whose device is gone (its
    // PulseAudio source unloaded) while the event keeps coming; GetCurrentPadding
    // tells it (AUDCLNT_E_DEVICE_INVALIDATED), as Windows' GetNextPacketSize
    // itself does. Asked only once the buffers are drained.
    if (frames == 0) {
      UINT32 padding = 0;
      if (failed(streamCall(client_->GetCurrentPadding(&padding)))) return std::nullopt;
    }
    return frames;
  }
  std::optional<deviceBuffer> getBuffer() override {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    if (failed(streamCall(captureClient_->GetBuffer(&data, &frames, &flags, nullptr, nullptr)))) {
      return std::nullopt;
    }
    // The shared-mode buffer holds the mix format's 32-bit floats, suitably aligned.
    return deviceBuffer{reinterpret_cast<const float*>(data), frames, flags};
  }
  bool releaseBuffer(std::uint32_t frames) override {
    return !failed(streamCall(captureClient_->ReleaseBuffer(frames)));
  }

 private:
  // Notes whether a refused Activate or Initialize was refused for privacy.
  HRESULT judged(HRESULT result) noexcept {
    if (failed(result)) denied_ = result == accessDeniedResult;
    return result;
  }

  // Notes whether a call of the running stream failed because the device went away.
  HRESULT streamCall(HRESULT result) noexcept {
    if (result == deviceInvalidatedResult) invalidated_ = true;
    return result;
  }

  bool denied_ = false;
  bool invalidated_ = false;
  com<IMMDeviceEnumerator> enumerator_;
  com<IMMDevice> endpoint_;
  com<IAudioClient> client_;
  WAVEFORMATEX* format_ = nullptr;
  HANDLE event_ = nullptr;
  HANDLE timer_ = nullptr;  // the rests' timer, closed with this object
  bool timerRefused_ = false;
  com<IAudioClient3> client3_;
  com<IAudioCaptureClient> captureClient_;
};

}  // namespace

// Named for the default device it once only knew; it takes the session's device.
std::optional<word> captureDefault(session& s, std::int64_t channel) {
  // For the whole run, given back after the device is released.
  const mmcssThread scheduled;
  coreAudio dev;
  return captureOn(s, channel, dev);
}

std::unique_ptr<device> coreAudioDevice() {
  return std::make_unique<coreAudio>();
}

}  // namespace tonewick
