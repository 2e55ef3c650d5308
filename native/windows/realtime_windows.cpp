#include "realtime_windows.h"

#include "scheduling.h"

namespace tonewick {
namespace {

// avrt.dll's entry points, as the platform documents them.
using setFn = HANDLE(WINAPI*)(LPCWSTR task, LPDWORD taskIndex);

// GetProcAddress gives every entry point as one type; the call goes through the
// entry point's own.
template <class F>
F entry(HMODULE library, const char* name) noexcept {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

mmcssThread::mmcssThread() noexcept {
  // From the system folder only, never from beside the program.
  library_ = LoadLibraryExW(L"avrt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library_ == nullptr) return;
  const auto set = entry<setFn>(library_, "AvSetMmThreadCharacteristicsW");
  revert_ = entry<revertFn>(library_, "AvRevertMmThreadCharacteristics");
  if (set == nullptr || revert_ == nullptr) return;
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  DWORD index = 0;
  task_ = set(reinterpret_cast<const wchar_t*>(mmcssTaskName), &index);
}

bool mmcssThread::leave() noexcept {
  const bool reverted = task_ != nullptr && revert_ != nullptr && revert_(task_) != FALSE;
  task_ = nullptr;
  revert_ = nullptr;
  if (library_ != nullptr) FreeLibrary(library_);
  library_ = nullptr;
  return reverted;
}

}  // namespace tonewick
