// The program's profile on disk: its data and cache folders, readable by the
// user alone, and the log-in cookies kept in the data folder across runs. UI
// thread, at start-up.
#pragma once

#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <string>

namespace tonewick {

// Every file and folder the program and its WebKit processes create from now on
// is the user's alone (the processes inherit the mask); gives the mask it
// replaced, the user's own.
mode_t createPrivately() noexcept;

// The user's own mask for as long as it lives, so that what the program starts
// on the user's behalf (the default browser) creates files as the user chose.
class usersMask {
 public:
  explicit usersMask(mode_t mask) noexcept : previous_(umask(mask)) {}
  usersMask(const usersMask&) = delete;
  usersMask& operator=(const usersMask&) = delete;
  ~usersMask() { umask(previous_); }

 private:
  mode_t previous_;
};

// Makes folder (and any missing parent) and leaves folder itself with mode 0700,
// also when an earlier run left it open to others; false when it cannot.
bool makePrivateFolder(const std::string& folder);

// Keeps cookies in an SQLite store in dataFolder and accepts none from third
// parties, as the Windows browser control does by default.
void keepCookies(WebKitWebsiteDataManager* data, const std::string& dataFolder);

}  // namespace tonewick
