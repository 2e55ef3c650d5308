// One running program per profile on Windows: the lock (a mutex named for the
// profile folder in the session's namespace), the shared block through which a
// later launch finds the running program's window, and the hand-over of a link
// as WM_COPYDATA. The decisions (names, what is sent, what a message holds) are
// the core's (instance.h). UI thread only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tonewick {

// UI thread: held by the first program of a profile from start-up until its
// window is gone; a later launch uses claim only to hand its link over.
class singleInstance {
 public:
  singleInstance() = default;
  singleInstance(const singleInstance&) = delete;
  singleInstance& operator=(const singleInstance&) = delete;
  ~singleInstance() { release(); }

  // Takes the lock of profile, or hands text to the program that holds it: false
  // when the link was handed over (or that program never showed a window in
  // time), and this process is to end. True when this process runs: it holds
  // the lock, or no lock could be made at all (it runs as a lone program).
  // windowClass names the windows a link may go to.
  bool claim(std::string_view profile, std::string_view text, const wchar_t* windowClass);

  // Makes window the one later launches find.
  void publish(HWND window) noexcept;

  // Lets the profile go: the window is gone, a later launch is a new program.
  void release() noexcept;

 private:
  enum class taking { taken, held, unavailable };
  taking take(const std::wstring& lock, const std::wstring& shared);

  HANDLE mutex_ = nullptr;
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

}  // namespace tonewick
