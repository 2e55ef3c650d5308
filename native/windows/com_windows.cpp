#include "com.h"

#include <deque>

#include "stream.h"

namespace tonewick {

void checkPlace(int place) noexcept {
  if (place < 0 || place >= tableSize) fatal("bad method place");
}

wide::wide(std::string_view text) {
  // The platform's strings end at the first NUL: refuse rather than cut short.
  if (text.find('\0') != std::string_view::npos) return;
  std::wstring out;
  if (!text.empty()) {
    const int size = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    out.resize(static_cast<std::size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), units);
  }
  text_ = std::move(out);
}

std::string utf8(const wchar_t* text, std::size_t units) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), units));
}

namespace {

// Gives a block back however the function is left.
struct block {
  LPWSTR text;
  blockFree release;
  ~block() { release(text); }
};

}  // namespace

std::string stringPropertyAt(void* object, int place, blockFree release) {
  checkPlace(place);
  LPWSTR text = nullptr;
  const HRESULT result = invokeAt<HRESULT, LPWSTR*>(object, place, &text);
  if (failed(result) || text == nullptr) return {};
  const block owned{text, release};
  const int length = lstrlenW(text);
  if (length > propertyLimit) return {};
  return utf8(text, static_cast<std::size_t>(length));
}

namespace {

HRESULT STDMETHODCALLTYPE handlerQueryInterface(callback* self, const IID* id,
                                                void** out) noexcept {
  if (out != nullptr) *out = nullptr;
  switch (answer(self->iid, reinterpret_cast<const std::uint8_t*>(id), out != nullptr)) {
    case query::self:
      *out = self;
      return S_OK;
    case query::none:
      return E_NOINTERFACE;
    case query::badPointer:
      break;
  }
  return E_POINTER;
}

// No count exists: the objects live until the process ends.
ULONG STDMETHODCALLTYPE handlerAddRef(callback*) noexcept {
  return 2;
}
ULONG STDMETHODCALLTYPE handlerRelease(callback*) noexcept {
  return 1;
}

// A handler whose object has gone answers as if it had run: there is nobody left
// to tell.
HRESULT STDMETHODCALLTYPE handlerInvoke(callback* self, std::uintptr_t first,
                                        void* second) noexcept {
  if (self->context != nullptr) self->invoke(self->context, first, second);
  return S_OK;
}

// Every handler object ever made, never read: the component may call any of them
// at any time, even after main has returned and static objects are gone, so none
// may go and the list itself is never destroyed. A deque never moves what it
// holds. UI thread only.
std::deque<callback>& callbacks = *new std::deque<callback>;

}  // namespace

const callbackMethods callbackTable = {handlerQueryInterface, handlerAddRef, handlerRelease,
                                       handlerInvoke};

callback* handler(std::string_view id, body fn, void* context) {
  return &callbacks.emplace_back(callback{&callbackTable, iid(id), fn, context});
}

void forgetHandlers(const void* context) noexcept {
  if (context == nullptr) return;
  for (callback& c : callbacks)
    if (c.context == context) c.context = nullptr;
}

}  // namespace tonewick
