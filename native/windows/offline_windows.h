// The offline page on Windows: NavigationCompleted, the page shown with
// NavigateToString, the retry timer and the system's network-change notice. The
// core decides; this calls the browser control and Windows. UI thread, but for
// the network watch's own thread, which only posts a message to the window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "com.h"
#include "stream.h"
#include "webview2.h"

namespace tonewick {

// The window messages and the timer the window procedure hands to offlineWindow.
inline constexpr UINT msgRetry = WM_APP + 0x40;
inline constexpr UINT msgNetworkChanged = WM_APP + 0x41;
// The stopped page's "Try again" was pressed (recovery.h).
inline constexpr UINT msgRecover = WM_APP + 0x42;
inline constexpr UINT_PTR retryTimer = 0x7457;

// Waits on its own thread for the system to report a change of the machine's
// addresses and posts msgNetworkChanged to the window for each. Started once, on
// the UI thread; stopped and joined when it goes.
class networkWatch {
 public:
  networkWatch() = default;
  networkWatch(const networkWatch&) = delete;
  networkWatch& operator=(const networkWatch&) = delete;
  ~networkWatch();
  // Starts the watch for window, once; false when it could not be started.
  bool start(HWND window);

 private:
  void watch(HWND window) noexcept;

  HANDLE stop_ = nullptr;
  std::thread thread_;
};

// UI thread. Holds the shell's window and web view by reference: both are the
// shell's, written once they exist and released when the window goes.
class offlineWindow {
 public:
  using languageList = std::vector<std::string> (*)();
  offlineWindow(const HWND& window, const com<wv::webview>& webview, languageList languages)
      : window_(window), webview_(webview), languages_(languages) {}
  offlineWindow(const offlineWindow&) = delete;
  offlineWindow& operator=(const offlineWindow&) = delete;
  ~offlineWindow() { forgetHandlers(this); }

  // Registers the NavigationCompleted handler; false when that failed.
  bool registerEvents();

  // The guard, before its own rule: true when the navigation is the offline
  // page's own (let through) or its "Try again" link (cancelled here, and the
  // retry is posted), or the stopped page's (cancelled, msgRecover posted).
  bool guard(std::string_view address, wv::navigationArgs* event);
  // The guard let a navigation of the application's go on.
  void started(std::string address, wv::navigationArgs* event);

  // The browser failed too often: the stopped page, in the user's language.
  void showStopped();

  // The window procedure's messages: the retry timer, a posted retry, a network change.
  void timer();
  void retryNow();
  void networkChanged();

 private:
  void completed(std::uintptr_t sender, void* args);
  void show();
  void schedule();
  void load(const std::string& address);

  const HWND& window_;
  const com<wv::webview>& webview_;
  languageList languages_;
  offline state_;
  networkWatch network_;
};

}  // namespace tonewick
