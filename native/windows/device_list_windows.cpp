// The recording devices for the page's picker through Core Audio: the active
// capture endpoints with their ids, friendly names and the channel counts of
// their shared mix formats. Each call is one platform call; the list's rules are
// the core's (pickerList). Runs on a thread of its own, in the multithreaded
// apartment as capture does.
// initguid.h first: the property key and the ids are defined here (selectany).
#include <initguid.h>

#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <propidl.h>

#include <atomic>
#include <string>

#include "com.h"
#include "coreaudio.h"
#include "endpoint_watch.h"
#include "texts.h"

namespace tonewick {
namespace {

// A text Core Audio allocated, freed with CoTaskMemFree.
struct taskText {
  LPWSTR p = nullptr;
  taskText() = default;
  taskText(const taskText&) = delete;
  taskText& operator=(const taskText&) = delete;
  ~taskText() { CoTaskMemFree(p); }
  std::string utf8Text() const {
    return p != nullptr ? utf8(std::u16string_view(reinterpret_cast<const char16_t*>(p))) : "";
  }
};

struct propVariant {
  PROPVARIANT v;
  propVariant() noexcept { PropVariantInit(&v); }
  propVariant(const propVariant&) = delete;
  propVariant& operator=(const propVariant&) = delete;
  ~propVariant() { PropVariantClear(&v); }
};

std::string friendlyName(IMMDevice* device) {
  com<IPropertyStore> store;
  if (failed(device->OpenPropertyStore(STGM_READ, store.put())) || !store) return {};
  propVariant name;
  if (failed(store->GetValue(PKEY_Device_FriendlyName, &name.v)) || name.v.vt != VT_LPWSTR ||
      name.v.pwszVal == nullptr)
    return {};
  return utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name.v.pwszVal)));
}

// The shared mix format's channel count; 0 when it cannot be read.
std::int64_t channelsOf(IMMDevice* device) {
  com<IAudioClient> client;
  if (failed(device->Activate(IID_IAudioClient, CLSCTX_INPROC_SERVER, nullptr, client.putVoid())) ||
      !client)
    return 0;
  WAVEFORMATEX* format = nullptr;
  if (failed(client->GetMixFormat(&format)) || format == nullptr) return 0;
  const std::int64_t channels = format->nChannels;
  CoTaskMemFree(format);
  return channels;
}

struct apartment {
  const bool joined = !failed(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  apartment() = default;
  apartment(const apartment&) = delete;
  apartment& operator=(const apartment&) = delete;
  ~apartment() {
    if (joined) CoUninitialize();
  }
};

}  // namespace

std::vector<deviceInfo> listCaptureDevices() {
  std::vector<deviceInfo> out;
  const apartment mta;
  if (!mta.joined) return out;
  com<IMMDeviceEnumerator> enumerator;
  if (failed(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IMMDeviceEnumerator, enumerator.putVoid())) ||
      !enumerator)
    return out;
  std::string defaultId;
  {
    com<IMMDevice> device;
    taskText id;
    if (!failed(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, device.put())) && device &&
        !failed(device->GetId(&id.p)))
      defaultId = id.utf8Text();
  }
  com<IMMDeviceCollection> all;
  UINT count = 0;
  if (failed(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, all.put())) || !all ||
      failed(all->GetCount(&count)))
    return out;
  for (UINT i = 0; i < count; ++i) {
    com<IMMDevice> device;
    taskText id;
    if (failed(all->Item(i, device.put())) || !device || failed(device->GetId(&id.p))) continue;
    deviceInfo d;
    d.id = id.utf8Text();
    d.name = friendlyName(device.get());
    d.channels = channelsOf(device.get());
    d.isDefault = !d.id.empty() && d.id == defaultId;
    out.push_back(std::move(d));
  }
  return out;
}

// --- The watch ---------------------------------------------------------------

namespace {

// The notification object Core Audio calls on its own threads: each change of
// the capture endpoints calls changed, which only posts.
// Core Audio's interface has no virtual destructor: the object is only ever
// released through Release, which deletes it as what it is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class changeClient final : public IMMNotificationClient {
 public:
  changeClient(endpointWatch::callback changed, void* context) noexcept
      : changed_(changed), context_(context) {}
  changeClient(const changeClient&) = delete;
  changeClient& operator=(const changeClient&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMMNotificationClient)) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return tell(); }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return tell(); }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return tell(); }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    return flow == eCapture && role == eConsole ? tell() : S_OK;
  }
  // A name or format changing is not a change of the set.
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    return S_OK;
  }

  // After this no call reaches changed, even one already on its way in.
  void silence() noexcept { on_.store(false); }

 private:
  ~changeClient() = default;
  HRESULT tell() noexcept {
    if (on_.load()) changed_(context_);
    return S_OK;
  }

  endpointWatch::callback changed_;
  void* context_;
  std::atomic<ULONG> references_{1};
  std::atomic<bool> on_{true};
};
#pragma GCC diagnostic pop

}  // namespace

struct endpointWatch::state {
  com<IMMDeviceEnumerator> enumerator;
  changeClient* client = nullptr;  // one reference held here
};

endpointWatch::endpointWatch(callback changed, void* context) noexcept
    : changed_(changed), context_(context) {}

endpointWatch::~endpointWatch() {
  stop();
}

bool endpointWatch::start() {
  if (state_) return true;
  auto made = std::make_unique<state>();
  if (failed(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IMMDeviceEnumerator, made->enumerator.putVoid())) ||
      !made->enumerator)
    return false;
  made->client = new changeClient(changed_, context_);
  if (failed(made->enumerator->RegisterEndpointNotificationCallback(made->client))) {
    made->client->Release();
    return false;
  }
  state_ = std::move(made);
  return true;
}

void endpointWatch::stop() noexcept {
  if (!state_) return;
  state_->client->silence();
  state_->enumerator->UnregisterEndpointNotificationCallback(state_->client);
  state_->client->Release();
  state_.reset();
}

}  // namespace tonewick
