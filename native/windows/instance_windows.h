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

// How a launch's claim on its profile ended.
enum class claimed {
  run,         // this process is the profile's program (or a lone one)
  handedOver,  // the running program took the link: this process ends
  unanswered,  // a program holds the profile but took nothing: no window of it
               // answered in time, or the window's owner is not this program
};

// UI thread: held by the first program of a profile from start-up until its
// window is gone; a later launch uses claim only to hand its link over.
class singleInstance {
 public:
  singleInstance() = default;
  singleInstance(const singleInstance&) = delete;
  singleInstance& operator=(const singleInstance&) = delete;
  ~singleInstance() { release(); }

  // Takes the lock of profile (run: it holds the lock, or no lock could be made
  // at all and it runs as a lone program), or hands text to the program that
  // holds it. A link goes only to a window of windowClass whose process runs this
  // very executable.
  claimed claim(std::string_view profile, std::string_view text, const wchar_t* windowClass);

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
