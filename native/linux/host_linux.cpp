// tonewick: start-up, the GTK window with its WebKitGTK web view, the navigation
// guard, the page port, the notices, and the GTK side of the session controller
// (the shell it acts through). Every decision is made by the core; this file only
// calls GTK, WebKit and the system. UI thread (the GTK main thread) throughout,
// but for the pump's wake, which the capture task and the watchdog call.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "descriptor.h"
#include "folders.h"
#include "instance_linux.h"
#include "launches.h"
#include "offline_linux.h"
#include "permissions_linux.h"
#include "placement_linux.h"
#include "port.h"
#include "port_protocol.h"
#include "profile.h"
#include "realtime.h"
#include "recovery.h"
#include "refusals.h"
#include "scripts.h"
#include "sound_linux.h"
#include "stream.h"

namespace tonewick {
namespace {

constexpr char title[] = "Tonewick";
constexpr char iconName[] = "tonewick";
constexpr int windowWidth = 1240;
constexpr int windowHeight = 860;

#if TONEWICK_TESTING
// Test-only settings read at start-up: the proxy every request of the web view
// goes through, and a certificate (PEM file) accepted for the application's host
// only, so that a stand-in application can be served from this machine. Neither
// turns any certificate check off. Only a test build has them: whoever sets the
// shipped program's environment must not be able to become the application.
constexpr char proxyVariable[] = "TONEWICK_TEST_PROXY";
constexpr char certificateVariable[] = "TONEWICK_TEST_CERTIFICATE";
#endif

// --- Small owners ------------------------------------------------------------

// One reference to a GObject, given back when the owner goes.
template <class T>
class ref {
 public:
  ref() = default;
  explicit ref(T* p) noexcept : p_(p) {}
  ref(const ref&) = delete;
  ref& operator=(const ref&) = delete;
  ~ref() {
    if (p_ != nullptr) g_object_unref(p_);
  }
  T* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Takes over p, giving back the reference held before.
  void reset(T* p) noexcept {
    if (p_ != nullptr) g_object_unref(p_);
    p_ = p;
  }

 private:
  T* p_ = nullptr;
};

// A string GLib allocated, freed with g_free.
struct gFree {
  void operator()(void* p) const noexcept { g_free(p); }
};
using gString = std::unique_ptr<char, gFree>;

std::string environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The user's preferred languages as tags, from the locale settings (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG), read afresh.
std::vector<std::string> preferredLanguages() {
  std::vector<std::string> names;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name)
    names.emplace_back(*name);
  return languageTags(names);
}

// --- The program -------------------------------------------------------------

// The program's state and every GTK and WebKit call it makes; one lives in main
// for the whole run, and each signal handler gets a pointer to it. UI thread
// only, but for wakeFd_, which is made before any other thread exists and then
// written by the capture task and the watchdog.
class gtkShell final : public shell {
 public:
  explicit gtkShell(std::vector<std::string> args) : args_(std::move(args)) {}
  gtkShell(const gtkShell&) = delete;
  gtkShell& operator=(const gtkShell&) = delete;
  // A loop that ended without the window's destruction still ends the session,
  // so its tasks return and are joined.
  ~gtkShell() override {
    sessions.stop();
    running.joinAll();
    // Nothing GLib holds may call back into this shell once it is gone.
    for (const guint source :
         {wakeSource_, consentSource_, failSource_, termSource_, intSource_, linkTimer_})
      if (source != 0) g_source_remove(source);
  }

  // Start-up, then the main loop; returning ends the process in order.
  void run();
  // The window is gone: the session ends and its tasks get exitLimit to return.
  void finish();

  // shell
  bool hasWebview() override { return view_ != nullptr; }
  bool post(std::string_view text) override;
  // One call serves whichever session is current when it runs.
  void askConsent() override {
    if (consentSource_ == 0) consentSource_ = g_idle_add(consentLater, this);
  }
  std::string source() override {
    const char* address = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return address != nullptr ? address : "";
  }
  // Handed-over links wait while it is open: the question names the room shown.
  bool ask(std::string_view text) override {
    links_.boxOpened();
    const bool yes = askNow(text);
    follow(links_.boxClosed(std::chrono::steady_clock::now()));
    return yes;
  }
  void notify(std::string_view text) override {
    box(text, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, GTK_RESPONSE_OK);
  }
  bool startTasks(std::shared_ptr<session> s) override {
    return running.start([s, run = sound_.capture] { runCapture(s, run); }) &&
           running.start([s] { watchArming(s); });
  }
  std::unique_ptr<outlet> streamOutlet() override {
    return pageGone_ ? nullptr : port_.streamOutlet();
  }
  bool listDevices() override { return sound_.devices->list(); }
  void watchDevices(bool on) override { sound_.devices->watch(on); }

 private:
  bool makeWake();
  bool makeBrowser(const std::string& data, const std::string& cache);
  void makeWindow();
  // The launch failure: the text on standard error and, with a display, in a box;
  // then the program ends.
  void fail();

  bool askNow(std::string_view text);
  // A modal box owned by the main window, with the product's title; the response.
  int box(std::string_view text, GtkMessageType type, GtkButtonsType buttons,
          GtkResponseType defaultResponse);

  // Signal handlers.
  static gboolean consentLater(gpointer self) {
    auto* me = static_cast<gtkShell*>(self);
    me->consentSource_ = 0;
    me->sessions.consent();
    return G_SOURCE_REMOVE;
  }
  static gboolean failLater(gpointer self) {
    auto* me = static_cast<gtkShell*>(self);
    me->failSource_ = 0;
    me->fail();
    return G_SOURCE_REMOVE;
  }
  static gboolean woken(gint fd, GIOCondition, gpointer self);
  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* address, GError*,
                             gpointer self);
  static void destroyed(GtkWidget*, gpointer self);
  static gboolean pressed(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<gtkShell*>(self)->launches_.acted();
    return FALSE;  // the web view still gets the press
  }
  static gboolean terminate(gpointer self);

  void guard(WebKitPolicyDecision* decision);
  void opened(WebKitNavigationAction* action);
  void openInBrowser(const std::string& address);
  // A later launch's link, brought in by the application's action.
  static void handedOver(void* self, std::string_view text) {
    static_cast<gtkShell*>(self)->arrived(text);
  }
  void arrived(std::string_view text) {
    follow(links_.arrived(text, std::chrono::steady_clock::now()));
  }
  void follow(const handover::step& step);
  static gboolean linkDue(gpointer self);
  // The stopped page's "Try again".
  static void recoverNow(void* self);
  static bool askPermission(void* self, std::string_view text) {
    return static_cast<gtkShell*>(self)->ask(text);
  }

  // Wakes the pump: one drain per call. Any thread; never allocates or waits.
  static void wake(void* self) noexcept {
    const std::uint64_t one = 1;
    const ssize_t written = ::write(static_cast<gtkShell*>(self)->wakeFd_.get(), &one, sizeof one);
    static_cast<void>(written);  // a full counter already has drains pending
  }

  std::vector<std::string> args_;
  handover links_{std::string(appURL)};
  std::string startAddress_;  // what the first navigation opened
  guint linkTimer_ = 0;
  singleInstance profileLock_;
  windowPlacement placement_;
  std::vector<std::string> languages_;
  // The last navigation the guard would refuse, and whether the user asked for it:
  // if it was the main frame's, its load fails, and a site link goes to the browser.
  std::string refusedAddress_;
  bool refusedByUser_ = false;
  descriptor wakeFd_{-1};
  // The main loop's sources that call this shell, removed with it.
  guint wakeSource_ = 0;
  guint consentSource_ = 0;
  guint failSource_ = 0;
  guint termSource_ = 0;
  guint intSource_ = 0;
  ref<WebKitWebsiteDataManager> data_;
  ref<WebKitWebContext> context_;
  ref<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;    // owned by GTK from creation to "destroy"
  WebKitWebView* view_ = nullptr;  // a child of window_
  bool committed_ = false;         // a document was committed: the browser works
  bool pageGone_ = false;          // the web process ended; no document since
  bool failing_ = false;
  offlineView offline_{languages_};
  recovery recovery_;
  permissionPrompts permissions_{languages_, askPermission, this};
  std::string recoverTo_;  // where the stopped page's "Try again" goes back to
  launchGate launches_;
  mode_t userMask_ = 022;  // the file mode mask the program was started with
  tonewick::controller sessions{*this, waker{wake, this}, {}, linuxTexts};
  pagePort port_{sessions, [](void* self) { return static_cast<gtkShell*>(self)->source(); }, this};
  tasks running;
  // Declared last, so that the device list's thread stops first.
  linuxSound sound_ = chooseSound({
      [](void* self, std::vector<deviceInfo> found) {
        static_cast<gtkShell*>(self)->sessions.listed(found);
      },
      [](void* self) { static_cast<gtkShell*>(self)->sessions.devicesChanged(); },
      this,
  });
};

// --- Wake and notices ----------------------------------------------------------

bool gtkShell::makeWake() {
  wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wakeFd_.get() < 0) return false;
  // Ahead of redraws and input, so a ready block waits for nothing but the
  // handler running now.
  wakeSource_ = g_unix_fd_add_full(G_PRIORITY_HIGH, wakeFd_.get(), G_IO_IN, woken, this, nullptr);
  return wakeSource_ != 0;
}

gboolean gtkShell::woken(gint fd, GIOCondition, gpointer self) {
  std::uint64_t count = 0;
  if (::read(fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
    return G_SOURCE_CONTINUE;
  auto* me = static_cast<gtkShell*>(self);
  for (std::uint64_t i = 0; i < count; ++i) me->sessions.drain();
  return G_SOURCE_CONTINUE;
}

int gtkShell::box(std::string_view text, GtkMessageType type, GtkButtonsType buttons,
                  GtkResponseType defaultResponse) {
  const std::string message(text);
  GtkWidget* dialog = gtk_message_dialog_new(
      window_ != nullptr ? GTK_WINDOW(window_) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons,
      "%s", message.c_str());
  if (dialog == nullptr) return GTK_RESPONSE_NONE;
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultResponse);
  // The default button also takes the focus, so that Enter and Space answer it.
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), defaultResponse))
    gtk_widget_grab_focus(button);
  // The window's end (SIGTERM, SIGINT) destroys the box with it while it runs:
  // a reference of our own keeps the object until here, and only a box still
  // alive is destroyed.
  const ref<GtkWidget> held(GTK_WIDGET(g_object_ref(dialog)));
  bool gone = false;
  g_signal_connect(dialog, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                   &gone);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (!gone) gtk_widget_destroy(dialog);
  return response;
}

bool gtkShell::askNow(std::string_view text) {
  if (window_ == nullptr) return false;
  return box(text, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, GTK_RESPONSE_NO) == GTK_RESPONSE_YES;
}

void gtkShell::fail() {
  if (failing_) return;
  failing_ = true;
  const std::string_view text = launchFailure(languages_, linuxTexts);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  notify(text);
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (gtk_main_level() > 0) gtk_main_quit();
}

// --- The page port -------------------------------------------------------------

bool gtkShell::post(std::string_view text) {
  return !pageGone_ && port_.post(view_, text);
}

// --- The guard -----------------------------------------------------------------

gboolean gtkShell::decide(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer self) {
  auto* me = static_cast<gtkShell*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      me->guard(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // No second window, ever; a public-site link the user clicked goes to the
      // default browser.
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      me->opened(webkit_navigation_policy_decision_get_navigation_action(navigation));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A backstop: a main-frame document the guard refuses that still reached a
      // response (its request went past the extension) does not replace the page.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
          !allowedNavigation(uri != nullptr ? uri : "")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void gtkShell::guard(WebKitPolicyDecision* decision) {
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string address = uri != nullptr ? uri : "";
  if (offline_.guard(address, decision)) return;
  // WebKit does not say here which frame a navigation is for, so each goes on: a
  // subframe's as the page made it, a same-document one without ending anything.
  // A main-frame document navigation ends the session as its load starts
  // (loadChanged); if the guard refuses it, the extension holds its request back
  // and the load fails (loadFailed), leaving the document where it was. The few
  // addresses that load without a request are refused here for every frame.
  if (refusedInEveryFrame(address)) {
    webkit_policy_decision_ignore(decision);
    return;
  }
  if (!allowedNavigation(address)) {
    refusedAddress_ = address;
    refusedByUser_ = webkit_navigation_action_is_user_gesture(action) != FALSE;
  }
  webkit_policy_decision_use(decision);
}

void gtkShell::opened(WebKitNavigationAction* action) {
  if (action == nullptr) return;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string address = uri != nullptr ? uri : "";
  if (opensInBrowser(address, webkit_navigation_action_is_user_gesture(action) != FALSE))
    openInBrowser(address);
}

void gtkShell::openInBrowser(const std::string& address) {
  if (!launches_.take()) return;
  // Started here and now (gtk_show_uri_on_window starts it later, from the main
  // loop), so that it gets the user's own file mode mask.
  const usersMask asTheUserChose(userMask_);
  const ref<GdkAppLaunchContext> context(
      gdk_display_get_app_launch_context(gdk_display_get_default()));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), G_APP_LAUNCH_CONTEXT(context.get()),
                                         &error)) {
    // No default browser: the link is not followed, as before.
    if (error != nullptr) g_error_free(error);
  }
}

GtkWidget* gtkShell::create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  // Reached only for requests the policy did not see; still no window.
  static_cast<gtkShell*>(self)->opened(action);
  return nullptr;
}

void gtkShell::terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
  auto* me = static_cast<gtkShell*>(self);
  // Nothing more goes to the page until a document is back: a message to a page
  // without a process would start one of its own, and the reload below would
  // then find no document to load into.
  me->pageGone_ = true;
  // Its number may come back as another process's: never raised from here on.
  forgetPageThread();
  me->sessions.processFailed();
  // A browser that never showed a document cannot be used; a later crash loses
  // only the page, which is loaded afresh, three times a minute at most.
  switch (me->recovery_.failed(processFailure::rendererExited, std::chrono::steady_clock::now(),
                               me->committed_)) {
    case recoveryStep::fail:
      if (me->failSource_ == 0) me->failSource_ = g_idle_add(failLater, me);
      return;
    case recoveryStep::reload:
    case recoveryStep::recreate:
      webkit_web_view_reload(view);
      return;
    case recoveryStep::stop:
      me->recoverTo_ = returnAddress(me->source(), me->startAddress_);
      me->offline_.showStopped();
      return;
    case recoveryStep::none:
      return;
  }
}

void gtkShell::recoverNow(void* self) {
  auto* me = static_cast<gtkShell*>(self);
  if (me->recovery_.retry() != recoveryStep::none) me->offline_.load(me->recoverTo_);
}

void gtkShell::loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* me = static_cast<gtkShell*>(self);
  // The main frame's load to another document starts (same-document changes and
  // subframes start none): the session ends, and the page, still shown, hears it.
  if (event == WEBKIT_LOAD_STARTED) me->sessions.navigationStarting();
  if (event == WEBKIT_LOAD_COMMITTED) {
    me->committed_ = true;
    me->pageGone_ = false;
    me->offline_.committed();
  }
}

void gtkShell::follow(const handover::step& step) {
  if (step.wake) {
    if (linkTimer_ != 0) g_source_remove(linkTimer_);
    linkTimer_ = g_timeout_add(static_cast<guint>(step.wake->count()), linkDue, this);
  }
  if (step.raise && window_ != nullptr) {
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }
  if (!step.link) return;
  const landing l = land(*step.link, source());
  if (l.what == arrival::join) {
    post(compose(shellOp::join, "", l.room));
  } else if (l.what == arrival::navigate && view_ != nullptr) {
    offline_.load(l.address);
  }
}

gboolean gtkShell::linkDue(gpointer self) {
  auto* me = static_cast<gtkShell*>(self);
  me->linkTimer_ = 0;
  me->follow(me->links_.due(std::chrono::steady_clock::now()));
  return G_SOURCE_REMOVE;
}

gboolean gtkShell::loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* address, GError*,
                              gpointer self) {
  auto* me = static_cast<gtkShell*>(self);
  const std::string_view failed = address != nullptr ? address : "";
  if (!failed.starts_with(port::refusedPrefix)) return FALSE;
  // A main-frame navigation the guard refused: no error page; a public-site link
  // the user clicked goes to the default browser, once.
  gchar* refused = g_uri_unescape_string(address + std::strlen(port::refusedPrefix), nullptr);
  const std::string target = refused != nullptr ? refused : "";
  g_free(refused);
  if (target == me->refusedAddress_ && opensInBrowser(target, me->refusedByUser_))
    me->openInBrowser(target);
  me->refusedAddress_.clear();
  return TRUE;
}

void gtkShell::destroyed(GtkWidget*, gpointer self) {
  auto* me = static_cast<gtkShell*>(self);
  me->placement_.save();
  me->sessions.stop();
  // The web view goes after this handler, and may still emit on its way: none of
  // its signals reaches the shell, the port or the offline page any more.
  if (me->view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(me->view_, me);
    me->port_.detach(me->view_);
  }
  me->offline_.detach();
  me->permissions_.detach();
  me->view_ = nullptr;
  me->window_ = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

// SIGTERM and SIGINT close the window as the user would: the session ends, its
// tasks are joined and the program exits with 0.
gboolean gtkShell::terminate(gpointer self) {
  auto* me = static_cast<gtkShell*>(self);
  if (me->window_ != nullptr) {
    me->placement_.save();
    gtk_widget_destroy(me->window_);
  } else if (gtk_main_level() > 0) {
    gtk_main_quit();
  }
  return G_SOURCE_CONTINUE;
}

// --- Start-up ------------------------------------------------------------------

bool gtkShell::makeBrowser(const std::string& data, const std::string& cache) {
  data_.reset(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr));
  if (!data_) return false;
  keepCookies(data_.get(), data);
#if TONEWICK_TESTING
  if (const std::string proxy = environmentVariable(proxyVariable); !proxy.empty()) {
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        data_.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
#endif
  context_.reset(webkit_web_context_new_with_website_data_manager(data_.get()));
  if (!context_) return false;
  refuseDownloads(context_.get());
#if TONEWICK_TESTING
  if (const std::string file = environmentVariable(certificateVariable); !file.empty()) {
    const std::optional<uri> app = parseURI(appURL);
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(file.c_str(), &error);
    if (certificate == nullptr || !app) {
      if (error != nullptr) g_error_free(error);
      return false;
    }
    webkit_web_context_allow_tls_certificate_for_host(context_.get(), certificate,
                                                      app->host.c_str());
    g_object_unref(certificate);
  }
#endif

  // The port shim and the page script go in through the web process extension,
  // into the main frame's documents only.
  const std::optional<std::string> extension = extensionFolder();
  if (!extension) return false;
  port_.prepare(context_.get(), *extension, shimTemplate(),
                fillTemplate(pageTemplate(), appURL, languagesJSON(languages_), linuxTexts));
  content_.reset(webkit_user_content_manager_new());

  GtkWidget* made = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                            "user-content-manager", content_.get(), nullptr));
  if (made == nullptr) return false;
  view_ = WEBKIT_WEB_VIEW(made);
  noSpeculativeLoads(webkit_web_view_get_settings(view_));
  permissions_.attach(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide), this);
  g_signal_connect(view_, "create", G_CALLBACK(create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(loadChanged), this);
  // The guard's own refusals first: loadFailed stops their emission, so the
  // offline page sees only the failures that are the service's.
  g_signal_connect(view_, "load-failed", G_CALLBACK(loadFailed), this);
  offline_.attach(view_);
  offline_.onRecover(recoverNow, this);
  port_.attach(view_);
  for (const char* press : {"button-press-event", "key-press-event", "touch-event"})
    g_signal_connect(view_, press, G_CALLBACK(pressed), this);
  return true;
}

void gtkShell::makeWindow() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), title);
  gtk_window_set_icon_name(GTK_WINDOW(window_), iconName);
  gtk_window_set_default_size(GTK_WINDOW(window_), windowWidth, windowHeight);
  placement_.restore(GTK_WINDOW(window_));
  g_signal_connect(window_, "destroy", G_CALLBACK(destroyed), this);
  offline_.attachKeys(window_);
}

void gtkShell::run() {
  languages_ = preferredLanguages();
  userMask_ = createPrivately();
  if (!gtk_init_check(nullptr, nullptr)) {
    // No display: the text on standard error only.
    const std::string_view text = launchFailure(languages_, linuxTexts);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    return;
  }
  g_set_application_name(title);
  // This thread hands each block to the page: raised with the capture thread.
  noteHandOffThread(getpid(), gettid());
  termSource_ = g_unix_signal_add(SIGTERM, terminate, this);
  intSource_ = g_unix_signal_add(SIGINT, terminate, this);
  gtk_window_set_default_icon_name(iconName);

  const std::optional<std::string> data =
      xdgFolder(environmentVariable("XDG_DATA_HOME"), environmentVariable("HOME"), ".local/share");
  // One program per profile: a later launch hands its link over and ends here.
  links_ = handover(launchURL(args_));
  const std::optional<std::string> usual =
      xdgFolder("", environmentVariable("HOME"), ".local/share");
  if (data &&
      !profileLock_.claim(*data, usual.value_or(""), forwardedText(args_), handedOver, this))
    return;
  placement_.at(data);
  makeWindow();
  const std::optional<std::string> cache =
      xdgFolder(environmentVariable("XDG_CACHE_HOME"), environmentVariable("HOME"), ".cache");
  if (!data || !cache || !makePrivateFolder(*data) || !makePrivateFolder(*cache) || !makeWake() ||
      !makeBrowser(*data, *cache))
    return fail();

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  startAddress_ = links_.navigate();
  offline_.load(startAddress_);
  gtk_main();
  finish();
}

// A task that does not return in time (a sound server that stopped answering)
// still uses this shell (its wake-up), libpulse and the C++ runtime, so nothing
// may be destroyed under it: the process ends here, at once, with status 0 and
// without running exit handlers or destructors. Nothing is lost: the web view
// went with the window, and WebKit's own processes (which keep the cookie
// store) end on their own once their connection to this one closes.
void gtkShell::finish() {
  sessions.stop();
  if (!running.joinAll(std::chrono::steady_clock::now() + exitLimit)) _exit(0);
}

}  // namespace
}  // namespace tonewick

// Exit status 0 in every orderly case, as on Windows.
int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  tonewick::gtkShell program(std::move(args));
  program.run();
  return 0;
}
