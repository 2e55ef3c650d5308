// A browser that cannot stay dead: what the program does when a process of the
// browser engine fails, and when it stops trying. Plain functions: any thread;
// the recovery state: UI thread (each shell owns one).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace tonewick {

// The failures that matter to the window.
enum class processFailure {
  rendererExited,        // the main frame's page process ended (Linux: the web process)
  rendererUnresponsive,  // the main frame's page process hangs
  browserExited,         // the browser process ended: the web view is gone
  other,                 // a GPU, utility or subframe process: the page goes on
};

// Windows: ProcessFailed's COREWEBVIEW2_PROCESS_FAILED_KIND (0 browser process
// exited, 1 render process exited, 2 render process unresponsive; every other
// kind, known or later, is another process's).
processFailure windowsProcessFailure(std::int32_t kind);

// What the shell does about a failure.
enum class recoveryStep {
  none,      // nothing: the page goes on, or the stopped page stands
  reload,    // load the current address again in the same web view
  recreate,  // close the controller and make the web view again in the same window
  stop,      // too many: show the stopped page, whose button tries again
  fail,      // no document was ever shown: the launch failure
};

// The address a recovery goes back to: the page that was shown when it is one
// of the application's, else fallback (the start address).
std::string returnAddress(std::string_view source, std::string_view fallback);

// UI thread.
class recovery {
 public:
  // At most this many recoveries within window; the next failure stops them.
  static constexpr int limit = 3;
  static constexpr std::chrono::seconds window{60};

  // A failure at now; shown: a document was shown since the start.
  recoveryStep failed(processFailure failure, std::chrono::steady_clock::time_point now,
                      bool shown = true);
  // True while the stopped page stands (until the user tries again).
  bool stopped() const noexcept { return stopped_; }
  // True when the failure that stopped the recoveries took the web view with it:
  // the stopped page needs a new one first.
  bool browserGone() const noexcept { return stopped_ && pending_ == recoveryStep::recreate; }
  // The stopped page's button: the step the last failure needed, with the count
  // started afresh; none when nothing is stopped.
  recoveryStep retry();

 private:
  std::deque<std::chrono::steady_clock::time_point> recent_;
  bool stopped_ = false;
  recoveryStep pending_ = recoveryStep::none;
};

}  // namespace tonewick
