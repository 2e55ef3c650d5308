#include "instance_windows.h"

#include <chrono>
#include <span>
#include <thread>

#include "com.h"
#include "stream.h"

namespace tonewick {
namespace {

// How long a later launch looks for the running program's window (it may be a
// moment from showing one), and how long that window has to take the link: the
// later launch ends well within 5 seconds either way.
constexpr auto findLimit = std::chrono::milliseconds(3000);
constexpr auto findStep = std::chrono::milliseconds(50);
constexpr UINT sendLimitMs = 1500;

// The shared block: the running window's handle, stored with one interlocked write.
struct sharedBlock {
  volatile LONG64 window;
};

std::wstring wideName(std::string_view name) {
  const wide w(name);
  return w ? std::wstring(w.get()) : std::wstring();
}

// The window published under shared, when it is one of ours; null otherwise.
HWND publishedWindow(const std::wstring& shared, const wchar_t* windowClass) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, shared.c_str());
  if (mapping == nullptr) return nullptr;
  HWND window = nullptr;
  if (void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(sharedBlock))) {
    const auto* block = static_cast<const sharedBlock*>(view);
    window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(block->window));
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  // Anyone of this session could have written the block: only a window of our
  // class takes a link.
  wchar_t name[64] = {};
  if (window == nullptr || !IsWindow(window) || GetClassNameW(window, name, 64) == 0 ||
      lstrcmpW(name, windowClass) != 0)
    return nullptr;
  return window;
}

// The full path of process's executable image; empty when it cannot be read.
std::string imageOf(HANDLE process) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(path.size());
    if (QueryFullProcessImageNameW(process, 0, path.data(), &size))
      return utf8(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), size));
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

// Whether the process that owns window runs the image this process runs: a
// window of our class is no proof, anyone of the session can register one.
bool ownedByThisProgram(HWND window) {
  DWORD id = 0;
  if (GetWindowThreadProcessId(window, &id) == 0 || id == 0) return false;
  HANDLE owner = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (owner == nullptr) return false;
  const std::string theirs = imageOf(owner);
  CloseHandle(owner);
  return sameImage(theirs, imageOf(GetCurrentProcess()));
}

}  // namespace

singleInstance::taking singleInstance::take(const std::wstring& lock, const std::wstring& shared) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, lock.c_str());
  if (mutex == nullptr) return taking::unavailable;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);  // not ours: holding it would keep the lock alive
    return taking::held;
  }
  mutex_ = mutex;
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                sizeof(sharedBlock), shared.c_str());
  if (mapping_ != nullptr)
    view_ = MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(sharedBlock));
  return taking::taken;
}

claimed singleInstance::claim(std::string_view profile, std::string_view text,
                              const wchar_t* windowClass) {
  const std::wstring lock = wideName(lockName(profile));
  const std::wstring shared = wideName(windowName(profile));
  if (lock.empty() || shared.empty()) return claimed::run;
  std::u16string units = copyDataUnits(text);
  if (units.empty()) units = copyDataUnits("");  // no link: the window still comes up
  const auto until = std::chrono::steady_clock::now() + findLimit;
  for (;;) {
    // Tried again on every round: a holder that ended meanwhile left the lock
    // to this launch.
    switch (take(lock, shared)) {
      case taking::taken:
        return claimed::run;
      case taking::unavailable:
        return claimed::run;  // no lock can be made here: a lone program
      case taking::held:
        break;
    }
    if (HWND window = publishedWindow(shared, windowClass)) {
      if (!ownedByThisProgram(window)) return claimed::unanswered;
      DWORD process = 0;
      GetWindowThreadProcessId(window, &process);
      // This launch is what the user just started: the running program may
      // come to the front.
      AllowSetForegroundWindow(process);
      COPYDATASTRUCT data{};
      data.dwData = copyDataTag;
      data.cbData = static_cast<DWORD>(units.size() * sizeof(char16_t));
      data.lpData = units.data();
      // Sent once: a window that does not answer in time may still take it
      // later, and the same link twice would be opened twice.
      DWORD_PTR answer = 0;
      if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                              SMTO_ABORTIFHUNG | SMTO_BLOCK, sendLimitMs, &answer) == 0)
        return claimed::unanswered;
      return claimed::handedOver;
    }
    if (std::chrono::steady_clock::now() >= until) return claimed::unanswered;
    std::this_thread::sleep_for(findStep);
  }
}

void singleInstance::publish(HWND window) noexcept {
  if (view_ == nullptr) return;
  InterlockedExchange64(&static_cast<sharedBlock*>(view_)->window,
                        static_cast<LONG64>(reinterpret_cast<LONG_PTR>(window)));
}

void singleInstance::release() noexcept {
  if (view_ != nullptr) {
    InterlockedExchange64(&static_cast<sharedBlock*>(view_)->window, 0);
    UnmapViewOfFile(view_);
    view_ = nullptr;
  }
  if (mapping_ != nullptr) CloseHandle(mapping_);
  mapping_ = nullptr;
  if (mutex_ != nullptr) CloseHandle(mutex_);
  mutex_ = nullptr;
}

}  // namespace tonewick
