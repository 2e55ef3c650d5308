// The COM building blocks every Windows part goes through: owned interface
// references with calls by method-table place, the result test, UTF-16 text for
// the platform, component-allocated string properties, and the handler objects
// the browser control calls back.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "iid.h"

namespace tonewick {

static_assert(sizeof(void*) == 8, "the method-table places are those of 64-bit Windows");

// A method table is seen as 46 entries, places 0 to 45: as far as the last place
// called (ICoreWebView2's add_NewWindowRequested, 44) and its pair.
inline constexpr int tableSize = 46;

// One method of interface I at a fixed place of its table, with its signature
// after the interface pointer. The place is checked when the program is built.
template <class I, int Place, class Sig>
struct method;
template <class I, int Place, class R, class... A>
struct method<I, Place, R(A...)> {
  static_assert(Place >= 0 && Place < tableSize, "a method place lies in 0..45");
  static constexpr int place = Place;
};

// A place that is only known at run time; outside 0..45 the program stops.
void checkPlace(int place) noexcept;

// Calls the method at place of object's table with the COM calling convention.
template <class R, class... A>
R invokeAt(void* object, int place, A... args) {
  using slot = void (*)();
  using fn = R(STDMETHODCALLTYPE*)(void*, A...);
  const slot* table = *static_cast<const slot* const*>(object);
  return reinterpret_cast<fn>(table[place])(object, args...);
}

// The method m on a borrowed pointer (one that is not ours to release).
template <class I, int Place, class R, class... A, class... Args>
R call(I* object, method<I, Place, R(A...)>, Args&&... args) {
  return invokeAt<R, A...>(object, Place, std::forward<Args>(args)...);
}

// IUnknown's Release through the table; the result is of no use to anyone.
inline void releaseObject(void* object) noexcept {
  invokeAt<ULONG>(object, 2);
}
inline void addRefObject(void* object) noexcept {
  invokeAt<ULONG>(object, 1);
}

// Owns one reference to a COM interface of type I (released when it goes), or
// none. Move-only. Used only on the thread of the apartment the pointer lives in.
template <class I>
class com {
 public:
  com() noexcept = default;
  // Takes over a reference the caller already holds.
  explicit com(I* owned) noexcept : p_(owned) {}
  // Adds a reference of its own to a borrowed pointer.
  static com share(I* borrowed) noexcept {
    if (borrowed != nullptr) addRefObject(borrowed);
    return com(borrowed);
  }
  com(com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  com& operator=(com&& other) noexcept {
    if (this != &other) {
      release();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  com(const com&) = delete;
  com& operator=(const com&) = delete;
  ~com() { release(); }

  // Releases the reference, if any, and holds none.
  void release() noexcept {
    if (I* p = std::exchange(p_, nullptr)) releaseObject(p);
  }
  // The slot for an out-parameter that hands over a reference; drops the old one.
  I** put() noexcept {
    release();
    return &p_;
  }
  void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }

  I* get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // The method m with the given arguments; its result as the table gives it.
  template <int Place, class R, class... A, class... Args>
  R call(method<I, Place, R(A...)>, Args&&... args) const {
    return invokeAt<R, A...>(p_, Place, std::forward<Args>(args)...);
  }
  // The same for a place known only at run time.
  template <class R, class... A>
  R callAt(int place, A... args) const {
    checkPlace(place);
    return invokeAt<R, A...>(p_, place, args...);
  }

 private:
  I* p_ = nullptr;
};

// True when the low 32 bits, read as a signed number, are negative. Takes a
// machine word because handler objects receive result codes as one.
// An HRESULT converts to it unchanged in its low 32 bits.
constexpr bool failed(std::uintptr_t result) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(result)) < 0;
}

// A NUL-terminated UTF-16 copy of a UTF-8 text, kept alive by this object; get()
// is null when the text holds a NUL. Used on one thread.
class wide {
 public:
  explicit wide(std::string_view text);
  const wchar_t* get() const noexcept { return text_ ? text_->c_str() : nullptr; }
  explicit operator bool() const noexcept { return text_.has_value(); }

 private:
  std::optional<std::wstring> text_;
};

// units UTF-16 code units from the platform as UTF-8; an unpaired surrogate
// becomes U+FFFD.
std::string utf8(const wchar_t* text, std::size_t units);

// The longest string property taken, in UTF-16 code units.
inline constexpr int propertyLimit = 2048;

// How a component-allocated block is given back; CoTaskMemFree in the program.
using blockFree = void(WINAPI*)(void*);

// Calls the getter at place (HRESULT(LPWSTR*)) and gives its text as UTF-8; empty
// when it failed, gave null or gave more than propertyLimit units. A block that
// came back is freed on every way out.
std::string stringPropertyAt(void* object, int place, blockFree release = CoTaskMemFree);

template <class I, int Place>
std::string stringProperty(I* object, method<I, Place, HRESULT(LPWSTR*)>,
                           blockFree release = CoTaskMemFree) {
  return stringPropertyAt(object, Place, release);
}
template <class I, int Place>
std::string stringProperty(const com<I>& object, method<I, Place, HRESULT(LPWSTR*)>,
                           blockFree release = CoTaskMemFree) {
  return stringPropertyAt(object.get(), Place, release);
}

// A handler body: the object the handler serves, then the two values Invoke
// brings (result code or sender as a machine word, and the borrowed object or
// event arguments).
using body = void (*)(void* context, std::uintptr_t first, void* second);

struct callback;

// The one method table every handler object shares: IUnknown's three, then Invoke.
struct callbackMethods {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(callback* self, const IID* id, void** out);
  ULONG(STDMETHODCALLTYPE* AddRef)(callback* self);
  ULONG(STDMETHODCALLTYPE* Release)(callback* self);
  HRESULT(STDMETHODCALLTYPE* Invoke)(callback* self, std::uintptr_t first, void* second);
};
extern const callbackMethods callbackTable;

// One handler object; the table is its first word, which makes it a COM object.
// Never freed and holds no count; called by the browser control on the UI thread.
struct callback {
  const callbackMethods* table;
  iidBytes iid;
  body invoke;
  void* context;  // what the body serves; null once that has gone (Invoke then returns at once)
};

// A new handler object answering for the interface id text (stops the program with
// "bad interface id" when malformed), running fn with context on Invoke. It lives
// until the process ends. UI thread only.
callback* handler(std::string_view id, body fn, void* context);

// The object context is going: every handler object serving it forgets it, so a
// completion or event the browser control delivers later returns at once without
// running its body. The objects themselves stay (the control may still hold
// them). UI thread only.
void forgetHandlers(const void* context) noexcept;

// A handler object whose Invoke runs the member function Fn of the object it
// serves. UI thread only.
template <auto Fn, class T>
callback* handler(std::string_view id, T& serves) {
  const body run = [](void* context, std::uintptr_t first, void* second) {
    (static_cast<T*>(context)->*Fn)(first, second);
  };
  return handler(id, run, &serves);
}

}  // namespace tonewick
