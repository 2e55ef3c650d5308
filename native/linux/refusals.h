// What the web view is not to do on its own: write downloads into the user's
// folders, or open connections and name look-ups ahead of a navigation the guard
// has not yet judged (DNS prefetching, link preconnects and prefetches). UI
// thread, at start-up.
#pragma once

#include <webkit2/webkit2.h>

namespace tonewick {

// Every download the web view starts (a download link, or a response it cannot
// show) is cancelled before a byte is written, as the Windows program's guard
// leaves none to start.
void refuseDownloads(WebKitWebContext* context);

// Turns off every way the settings offer of reaching a host before the guard.
void noSpeculativeLoads(WebKitSettings* settings);

}  // namespace tonewick
