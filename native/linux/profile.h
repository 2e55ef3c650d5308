// The program's profile on disk: its data and cache folders, readable by the
// user alone, and the log-in cookies kept in the data folder across runs. UI
// thread, at start-up.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace tonewick {

// Every file and folder the program and its WebKit processes create from now on
// is the user's alone (the processes inherit the mask).
void createPrivately() noexcept;

// Makes folder (and any missing parent) and leaves folder itself with mode 0700,
// also when an earlier run left it open to others; false when it cannot.
bool makePrivateFolder(const std::string& folder);

// Keeps cookies in an SQLite store in dataFolder and accepts none from third
// parties, as the Windows browser control does by default.
void keepCookies(WebKitWebsiteDataManager* data, const std::string& dataFolder);

}  // namespace tonewick
