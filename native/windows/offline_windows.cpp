#include "offline_windows.h"

// After windows.h, which they need.
#include <iphlpapi.h>

#include <system_error>

namespace tonewick {

// --- The network watch ---------------------------------------------------------

networkWatch::~networkWatch() {
  if (thread_.joinable()) {
    SetEvent(stop_);
    thread_.join();
  }
  if (stop_ != nullptr) CloseHandle(stop_);
}

bool networkWatch::start(HWND window) {
  if (stop_ != nullptr) return thread_.joinable();
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_ == nullptr) return false;
  try {
    thread_ = std::thread([this, window] { watch(window); });
  } catch (const std::system_error&) {
    return false;  // no watch: the retry timer still runs
  }
  return true;
}

// One overlapped NotifyAddrChange at a time; the stop event ends the wait. A
// system that does not offer the notice (it answers anything but "pending") just
// ends the watch: the retry timer still runs.
void networkWatch::watch(HWND window) noexcept {
  HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (changed == nullptr) return;
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = changed;
    HANDLE unused = nullptr;
    if (NotifyAddrChange(&unused, &overlapped) != ERROR_IO_PENDING) break;
    const HANDLE both[] = {stop_, changed};
    const DWORD woke = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0 + 1) {
      CancelIPChangeNotify(&overlapped);
      break;
    }
    PostMessageW(window, msgNetworkChanged, 0, 0);
  }
  CloseHandle(changed);
}

// --- The offline page ------------------------------------------------------------

bool offlineWindow::registerEvents() {
  EventRegistrationToken token{0};
  callback* done = handler<&offlineWindow::completed>(wv::navigationCompletedIID, *this);
  return !failed(webview_.call(wv::add_NavigationCompleted, done, &token));
}

bool offlineWindow::guard(std::string_view address, wv::navigationArgs* event) {
  std::uint64_t id = 0;
  if (failed(call(event, wv::get_NavigationId, &id))) id = 0;
  if (state_.ownPage(address, id)) return true;
  const bool retry = offline::retryRequest(address);
  if (!retry && !offline::recoverRequest(address)) return false;
  call(event, wv::put_Cancel, TRUE);
  // Not from inside the event: the retry's own navigation starts from the loop.
  PostMessageW(window_, retry ? msgRetry : msgRecover, 0, 0);
  return true;
}

// The guard lets exactly its navigation through, as the offline page's. Its own
// retries stop: nothing loads by itself while the stopped page stands.
void offlineWindow::showStopped() {
  KillTimer(window_, retryTimer);
  if (!webview_) return;
  const wide page(stoppedPage(textLanguage(languages_())));
  state_.showing();
  webview_.call(wv::NavigateToString, page.get());
}

void offlineWindow::started(std::string address, wv::navigationArgs* event) {
  std::uint64_t id = 0;
  if (failed(call(event, wv::get_NavigationId, &id))) id = 0;
  state_.started(id, std::move(address));
}

void offlineWindow::completed(std::uintptr_t, void* args) {
  auto* event = static_cast<wv::completedArgs*>(args);
  BOOL success = FALSE;
  std::int32_t status = 0;
  std::uint64_t id = 0;
  if (failed(call(event, wv::get_IsSuccess, &success)) ||
      failed(call(event, wv::completedNavigationId, &id)))
    return;
  if (success == FALSE && failed(call(event, wv::get_WebErrorStatus, &status))) status = 0;
  if (state_.completed(id, webErrorOutcome(success != FALSE, status))) show();
}

// The page in the user's language; the guard lets exactly its navigation through.
// Whether or not it could be shown, the retries go on.
void offlineWindow::show() {
  if (webview_) {
    const wide page(offlinePage(textLanguage(languages_()), state_.reason()));
    state_.showing();
    webview_.call(wv::NavigateToString, page.get());
  }
  network_.start(window_);
  schedule();
}

void offlineWindow::schedule() {
  const auto wait = state_.nextDelay();
  SetTimer(window_, retryTimer, static_cast<UINT>(wait.count()), nullptr);
}

void offlineWindow::load(const std::string& address) {
  KillTimer(window_, retryTimer);
  const wide uri(address);
  // A retry that cannot even start waits for the next turn.
  if (!webview_ || failed(webview_.call(wv::Navigate, uri.get()))) schedule();
}

void offlineWindow::timer() {
  if (const auto address = state_.retry()) {
    load(*address);
  } else {
    KillTimer(window_, retryTimer);
  }
}

void offlineWindow::retryNow() {
  timer();
}

void offlineWindow::networkChanged() {
  if (const auto address = state_.networkBack()) load(*address);
}

}  // namespace tonewick
