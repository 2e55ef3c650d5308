#include "realtime_windows.h"

#include <cstdint>
#include <optional>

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

// The calling thread's scheduler: no service, no real time; a raised priority
// is a thread priority above normal, within the process's class.
class ownThread final : public scheduler {
 public:
  std::optional<std::int64_t> maxRealtimePriority() override { return std::nullopt; }
  std::optional<std::int64_t> minNice() override { return std::nullopt; }
  std::optional<std::int64_t> maxRealtimeBudget() override { return std::nullopt; }
  std::uint64_t realtimeBudgetLimit() override { return 0; }
  std::uint64_t unlimited() override { return 0; }
  bool limitRealtimeBudget(std::uint64_t) override { return false; }
  bool askRealtime(std::int64_t) override { return false; }
  bool askHighPriority(std::int64_t) override { return false; }
  bool setNice(std::int64_t nice) override {
    return SetThreadPriority(GetCurrentThread(), nice < 0 ? THREAD_PRIORITY_ABOVE_NORMAL
                                                          : THREAD_PRIORITY_NORMAL) != FALSE;
  }
};

}  // namespace

scheduling raiseWindowThread() noexcept {
  ownThread self;
  return raiseHandOffThread(self);
}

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
