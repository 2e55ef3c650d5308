// The offline page: what a failed main-frame navigation means, when the program
// tries again by itself, the page it shows meanwhile, and the one document of its
// own that the navigation guard lets through. Plain functions: any thread; the
// offline state: UI thread (each shell owns one).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "texts.h"

namespace tonewick {

// How a main-frame navigation ended, as far as the offline page is concerned.
enum class loadOutcome {
  loaded,       // a document came: the service is there
  cancelled,    // another navigation or the guard ended it: nothing to do
  unreachable,  // the service cannot be reached (offline, DNS, refused, timeout, ...)
  insecure,     // the connection is not secure (a certificate failure): no way around
};

// Windows: NavigationCompleted's IsSuccess and WebErrorStatus. 14 is "operation
// cancelled" (also what a navigation the guard cancelled reports); 1 to 5 are the
// certificate failures; every other status means the service was not reached.
loadOutcome webErrorOutcome(bool success, std::int32_t status);

// Linux: the kinds of WebKit's load-failed error that the outcome depends on.
enum class loadError {
  cancelled,  // WEBKIT_NETWORK_ERROR_CANCELLED
  policy,     // WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE (the guard)
  tls,        // load-failed-with-tls-errors
  other,
};
loadOutcome loadErrorOutcome(loadError error);

// The wait before automatic retry number attempt (0 for the first): 2 s, then
// doubling, at most 60 s.
std::chrono::milliseconds retryDelay(unsigned attempt);

// The offline page's own address where the platform lets the program choose it
// (Linux), and the address its "Try again" link goes to, which the guard turns
// into a retry. Both are on a reserved name that never resolves (RFC 2606
// ".invalid"), so neither is the application's origin, and a link that somehow
// went out would reach nobody.
inline constexpr std::string_view offlinePageURL = "https://offline.tonewick.invalid/";
inline constexpr std::string_view retryURL = "https://offline.tonewick.invalid/retry";
// The stopped page's button (recovery.h): tried again by the shell, not loaded.
inline constexpr std::string_view recoverURL = "https://offline.tonewick.invalid/recover";

// The offline page: a complete HTML document in the language, saying that
// Tonehall cannot be reached (or, for insecure, that the connection is not
// secure), with a "Try again" link to retryURL. No script, nothing of the
// application: a Content-Security-Policy forbids every script and request.
std::string offlinePage(language lang, loadOutcome outcome);
// The stopped page, in the same frame: "Tonehall stopped unexpectedly", and a
// "Try again" button that goes to recoverURL.
std::string stoppedPage(language lang);

// The retry state of one window. UI thread.
class offline {
 public:
  // The shell itself is about to load address (start-up, a retry).
  void loading(std::string address);

  // Windows: the guard let main-frame navigation id to address go on.
  void started(std::uint64_t id, std::string address);
  // Windows: navigation id ended; true when the offline page is to be shown. Only
  // the newest navigation the guard let through counts; the page's own never does.
  bool completed(std::uint64_t id, loadOutcome outcome);

  // Linux: the main frame's load of address failed; true when the offline page is
  // to be shown. The failed address itself is tried again (the room the page had
  // moved to, say); the address the shell loaded itself stands only for an empty
  // one, which the engine gives when it has none.
  bool failed(std::string_view address, loadOutcome outcome);
  // Linux: a document was committed at address; one that is not the offline page
  // means the service is back.
  void committed(std::string_view address);

  // True while the offline page stands for a failed address.
  bool active() const noexcept { return active_; }
  // What the page says: unreachable or insecure.
  loadOutcome reason() const noexcept { return reason_; }
  // The address that failed, to be loaded again.
  const std::string& failedAddress() const noexcept { return failed_; }

  // The wait before the next automatic retry; each call moves the schedule on.
  std::chrono::milliseconds nextDelay();
  // A retry is due (the timer, the page's link, a reload): the address to load,
  // nothing when no failure is pending.
  std::optional<std::string> retry();
  // The system reports the network back: the schedule starts again from 2 s and
  // the retry is due at once (nothing when no failure is pending).
  std::optional<std::string> networkBack();

  // The guard: the shell is about to show the offline page.
  void showing() noexcept { pagePending_ = true; }
  // The guard: true exactly once after showing(), for the page's own navigation
  // (about:blank or a data: document on Windows, offlinePageURL on Linux); id is
  // its navigation's (Windows).
  bool ownPage(std::string_view address, std::uint64_t id = 0);
  // The guard: address is the page's "Try again" link (cancel it, then retry).
  static bool retryRequest(std::string_view address) { return address == retryURL; }
  // The guard: address is the stopped page's button (cancel it, then recover).
  static bool recoverRequest(std::string_view address) { return address == recoverURL; }

 private:
  void reach();

  std::string requested_;  // what the shell loaded itself, last
  std::string current_;    // Windows: the newest navigation let through
  std::uint64_t currentId_ = 0;
  bool currentIsPage_ = false;
  std::string failed_;
  loadOutcome reason_ = loadOutcome::unreachable;
  unsigned attempts_ = 0;
  bool active_ = false;
  bool pagePending_ = false;
};

}  // namespace tonewick
