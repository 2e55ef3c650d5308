// The offline page on Linux: WebKit's load-failed signals, the page shown as an
// alternate HTML document at an address that is not the application's, the
// retry timer on GLib's main loop, GNetworkMonitor's network-changed, and the
// reload keys (F5, Ctrl+R). The core decides; this calls GTK, WebKit and GLib.
// UI thread (the GTK main thread).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "stream.h"

namespace tonewick {

class offlineView {
 public:
  // languages: the shell's list, read when a page is shown.
  explicit offlineView(const std::vector<std::string>& languages) : languages_(languages) {}
  offlineView(const offlineView&) = delete;
  offlineView& operator=(const offlineView&) = delete;
  ~offlineView();

  // Connects to view's load signals and to the system's network monitor.
  void attach(WebKitWebView* view);
  // Connects the reload keys to the window.
  void attachKeys(GtkWidget* window);
  // The web view is gone: nothing more is loaded or scheduled.
  void detach();

  // The shell's own load of address (start-up).
  void load(std::string address);

  // The guard, before its own rule: true when the navigation is the offline
  // page's own (used) or its "Try again" link (ignored here, and retried).
  bool guard(std::string_view address, WebKitPolicyDecision* decision);
  // A document was committed in the web view.
  void committed();

  // The browser failed too often: the stopped page, in the user's language. Its
  // "Try again" calls recover(context) from the main loop.
  void showStopped();
  void onRecover(void (*recover)(void*), void* context) {
    recover_ = recover;
    recoverContext_ = context;
  }

 private:
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                             gpointer self);
  static gboolean tlsFailed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                            gpointer self);
  static void networkChanged(GNetworkMonitor*, gboolean available, gpointer self);
  static gboolean keyPressed(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean due(gpointer self);
  static gboolean retryLater(gpointer self);
  static gboolean recoverLater(gpointer self);

  bool fail(std::string_view address, loadOutcome outcome);
  void schedule();
  void cancelTimer();
  void retry();
  void reload();
  void open(const std::string& address);

  const std::vector<std::string>& languages_;
  WebKitWebView* view_ = nullptr;       // the shell's; null once it is gone
  GNetworkMonitor* monitor_ = nullptr;  // GLib's default, never ours to free
  gulong monitorHandler_ = 0;
  guint timer_ = 0;
  guint idle_ = 0;
  guint recoverIdle_ = 0;
  void (*recover_)(void*) = nullptr;
  void* recoverContext_ = nullptr;
  offline state_;
};

}  // namespace tonewick
