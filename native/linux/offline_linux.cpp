#include "offline_linux.h"

namespace tonewick {

offlineView::~offlineView() {
  detach();
}

void offlineView::attach(WebKitWebView* view) {
  view_ = view;
  g_signal_connect(view_, "load-failed", G_CALLBACK(loadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(tlsFailed), this);
  monitor_ = g_network_monitor_get_default();
  if (monitor_ != nullptr)
    monitorHandler_ =
        g_signal_connect(monitor_, "network-changed", G_CALLBACK(networkChanged), this);
}

void offlineView::attachKeys(GtkWidget* window) {
  // Before the window hands the key to the web view, so the page cannot take it.
  g_signal_connect(window, "key-press-event", G_CALLBACK(keyPressed), this);
}

void offlineView::detach() {
  cancelTimer();
  if (idle_ != 0) g_source_remove(idle_);
  idle_ = 0;
  if (recoverIdle_ != 0) g_source_remove(recoverIdle_);
  recoverIdle_ = 0;
  if (monitor_ != nullptr && monitorHandler_ != 0)
    g_signal_handler_disconnect(monitor_, monitorHandler_);
  monitorHandler_ = 0;
  monitor_ = nullptr;
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
}

void offlineView::load(std::string address) {
  state_.loading(address);
  open(address);
}

void offlineView::open(const std::string& address) {
  cancelTimer();
  if (view_ != nullptr) webkit_web_view_load_uri(view_, address.c_str());
}

bool offlineView::guard(std::string_view address, WebKitPolicyDecision* decision) {
  if (state_.ownPage(address)) {
    webkit_policy_decision_use(decision);
    return true;
  }
  if (offline::recoverRequest(address)) {
    webkit_policy_decision_ignore(decision);
    if (recoverIdle_ == 0) recoverIdle_ = g_idle_add(recoverLater, this);
    return true;
  }
  if (!offline::retryRequest(address)) return false;
  webkit_policy_decision_ignore(decision);
  // Not from inside the decision: the retry's own load starts from the loop.
  if (idle_ == 0) idle_ = g_idle_add(retryLater, this);
  return true;
}

// At the offline page's own address, so that the guard lets exactly it through.
// Its retries stop: nothing loads by itself while the stopped page stands.
void offlineView::showStopped() {
  cancelTimer();
  if (view_ == nullptr) return;
  const std::string page = stoppedPage(textLanguage(languages_));
  const std::string at(offlinePageURL);
  state_.showing();
  webkit_web_view_load_alternate_html(view_, page.c_str(), at.c_str(), at.c_str());
}

gboolean offlineView::recoverLater(gpointer self) {
  auto* me = static_cast<offlineView*>(self);
  me->recoverIdle_ = 0;
  if (me->recover_ != nullptr) me->recover_(me->recoverContext_);
  return G_SOURCE_REMOVE;
}

void offlineView::committed() {
  const char* address = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  if (address != nullptr) state_.committed(address);
}

// The main frame's load failed. Only a cancelled load and the guard's own
// refusal are not the service's absence.
gboolean offlineView::loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self) {
  loadError kind = loadError::other;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    kind = loadError::cancelled;
  else if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                           WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    kind = loadError::policy;
  // True: our page stands in for WebKit's error page.
  return static_cast<offlineView*>(self)->fail(uri != nullptr ? uri : "", loadErrorOutcome(kind));
}

gboolean offlineView::tlsFailed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer self) {
  return static_cast<offlineView*>(self)->fail(uri != nullptr ? uri : "",
                                               loadErrorOutcome(loadError::tls));
}

// The page in the user's language, as an alternate document whose address (and
// so origin) is offlinePageURL, never the application's: it can reach none of the
// application's data, and the guard lets exactly this one document through.
bool offlineView::fail(std::string_view address, loadOutcome outcome) {
  if (view_ == nullptr || !state_.failed(address, outcome)) return false;
  const std::string page = offlinePage(textLanguage(languages_), state_.reason());
  const std::string at(offlinePageURL);
  state_.showing();
  webkit_web_view_load_alternate_html(view_, page.c_str(), at.c_str(), at.c_str());
  schedule();
  return true;
}

void offlineView::schedule() {
  cancelTimer();
  const auto wait = state_.nextDelay();
  timer_ = g_timeout_add(static_cast<guint>(wait.count()), due, this);
}

void offlineView::cancelTimer() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
}

gboolean offlineView::due(gpointer self) {
  auto* me = static_cast<offlineView*>(self);
  me->timer_ = 0;
  me->retry();
  return G_SOURCE_REMOVE;
}

gboolean offlineView::retryLater(gpointer self) {
  auto* me = static_cast<offlineView*>(self);
  me->idle_ = 0;
  me->retry();
  return G_SOURCE_REMOVE;
}

void offlineView::retry() {
  if (const auto address = state_.retry()) open(*address);
}

void offlineView::networkChanged(GNetworkMonitor*, gboolean available, gpointer self) {
  auto* me = static_cast<offlineView*>(self);
  if (available == FALSE) return;
  if (const auto address = me->state_.networkBack()) me->open(*address);
}

// F5 and Ctrl+R reload, as in the Windows browser control; on the offline page
// reloading is trying the failed address again.
void offlineView::reload() {
  if (view_ == nullptr) return;
  if (state_.active()) return retry();
  webkit_web_view_reload(view_);
}

gboolean offlineView::keyPressed(GtkWidget*, GdkEventKey* event, gpointer self) {
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  const bool reloadKey = event->keyval == GDK_KEY_F5 ||
                         (control && (event->keyval == GDK_KEY_r || event->keyval == GDK_KEY_R));
  if (!reloadKey) return FALSE;
  static_cast<offlineView*>(self)->reload();
  return TRUE;
}

}  // namespace tonewick
