// Tonewick.exe: start-up, the main window and its procedure, the browser bring-up
// chain, the navigation guard and the popup handler, the notices, the Windows side
// of the session controller (the shell it acts through) and the bounded exit.
// Every decision is made by the core; this file only calls Windows and the
// browser control.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com.h"
#include "coreaudio.h"
#include "endpoint_watch.h"
#include "instance_windows.h"
#include "offline_windows.h"
#include "page_resource.h"
#include "permissions_windows.h"
#include "placement_windows.h"
#include "realtime_windows.h"
#include "recovery.h"
#include "stream.h"
#include "webview2.h"

namespace tonewick {
namespace {

constexpr UINT msgDrain = WM_APP + 1;
constexpr UINT msgConsent = WM_APP + 2;
constexpr UINT msgFail = WM_APP + 3;
// The timer of the handed-over links (handover): the browser control is called
// from the loop, never from inside another process's sent message.
constexpr UINT_PTR linkTimer = 0x746c;
// The window comes to the front from the loop too, not inside the sent message.
constexpr UINT msgRaise = WM_APP + 16;
// A device listing ended: lParam owns its std::vector<deviceInfo>.
constexpr UINT msgDevices = WM_APP + 4;
// A listing that has not ended within listingLimit ends with nothing found.
constexpr UINT_PTR listingTimer = 0x7458;
// The set of capture endpoints changed while a picker waits.
constexpr UINT msgDevicesChanged = WM_APP + 5;

constexpr wchar_t className[] = L"TonewickWindow";
constexpr wchar_t title[] = L"Tonewick";
constexpr int windowWidth = 1240;
constexpr int windowHeight = 860;
// --- Small owners of Windows resources ---------------------------------------

// Membership of the UI thread's single-threaded apartment; left last of all.
class apartment {
 public:
  apartment() noexcept : joined_(!failed(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  apartment(const apartment&) = delete;
  apartment& operator=(const apartment&) = delete;
  ~apartment() {
    if (joined_) CoUninitialize();
  }
  explicit operator bool() const noexcept { return joined_; }

 private:
  bool joined_;
};

// Gives one Windows resource back with Free when the owner goes; None marks "no
// resource". Copy-free: each lives in one scope, on the thread that made it.
template <class H, auto Free>
class owned {
 public:
  owned(H h, H none) noexcept : h_(h), none_(none) {}
  owned(const owned&) = delete;
  owned& operator=(const owned&) = delete;
  ~owned() {
    if (h_ != none_) Free(h_);
  }
  H get() const noexcept { return h_; }
  bool valid() const noexcept { return h_ != none_; }

 private:
  H h_, none_;
};

// UI thread: a file being read.
struct fileHandle : owned<HANDLE, CloseHandle> {
  explicit fileHandle(HANDLE h) noexcept : owned(h, INVALID_HANDLE_VALUE) {}
};
// UI thread: the class icon, destroyed once the window that used it is gone.
struct iconHandle : owned<HICON, DestroyIcon> {
  explicit iconHandle(HICON h) noexcept : owned(h, nullptr) {}
};

// UI thread: the argument list CommandLineToArgvW allocates.
struct argumentList : owned<LPWSTR*, LocalFree> {
  explicit argumentList(LPWSTR* items) noexcept : owned(items, nullptr) {}
};

// A function exported by module, typed; null when it is not there.
template <class Fn>
Fn entry(HMODULE module, const char* name) noexcept {
  FARPROC found = module != nullptr ? GetProcAddress(module, name) : nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(found));
}

// The running executable's full path; nothing when it is unavailable.
std::optional<std::string> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD got = GetModuleFileNameW(nullptr, path.data(), size);
    if (got == 0) return std::nullopt;
    if (got < size) return utf8(path.data(), got);
    if (size >= 32768) return std::nullopt;  // longer than any Windows path
    path.resize(path.size() * 2);
  }
}

// An environment variable; empty when unset or empty.
std::string environmentVariable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD got = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (got == 0) return {};
    if (got < value.size()) return utf8(value.data(), got);
    value.resize(got);  // got is the size needed, the NUL included
  }
}

// The whole file; nothing when it cannot be opened or read.
std::optional<std::vector<BYTE>> readFile(const std::string& path) {
  const wide name(path);
  if (!name) return std::nullopt;
  const fileHandle file(CreateFileW(name.get(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || size.QuadPart > (64 << 20))
    return std::nullopt;
  std::vector<BYTE> bytes(static_cast<std::size_t>(size.QuadPart));
  DWORD got = 0;
  if (!bytes.empty() &&
      (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
       got != bytes.size()))
    return std::nullopt;
  return bytes;
}

// The page-script template, compiled in as one resource; empty when missing.
std::string_view pageTemplate() {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(pageScriptResource), RT_RCDATA);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return {};
  return {static_cast<const char*>(bytes), SizeofResource(nullptr, found)};
}

// The icon made from "tonewick-icon.png" beside the executable: 0 when the file
// is missing, unreadable, too short or not taken as icon image data.
HICON classIcon(const std::string& exeDir) {
  std::optional<std::vector<BYTE>> bytes = readFile(joinPath(exeDir, "tonewick-icon.png"));
  if (!bytes || !iconUsable(bytes->size())) return nullptr;
  // A PNG is icon image data to Windows: version 3, a 32 by 32 icon.
  return CreateIconFromResourceEx(bytes->data(), static_cast<DWORD>(bytes->size()), TRUE,
                                  0x00030000, 32, 32, 0);
}

// The command-line arguments after the program's own name, as UTF-8.
std::vector<std::string> arguments() {
  int count = 0;
  const argumentList list(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> args;
  for (int i = 1; list.get() != nullptr && i < count; ++i)
    args.push_back(utf8(list.get()[i], static_cast<std::size_t>(lstrlenW(list.get()[i]))));
  return args;
}

// --- Notices -----------------------------------------------------------------

// The user's preferred UI languages as Windows reports them, read afresh.
std::vector<std::string> preferredLanguages() {
  wchar_t buffer[languageBufferUnits];
  ULONG count = 0;
  ULONG size = languageBufferUnits;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer, &size)) return {};
  return splitLanguages(
      std::span<const char16_t>(reinterpret_cast<const char16_t*>(buffer), languageBufferUnits),
      size);
}

// --- The program -------------------------------------------------------------

// The program's state and every Windows call it makes; one lives in main for the
// whole run, and the window and each handler object hold a pointer to it. UI
// thread only, but for mainWindow, which is written once before any other thread
// exists and then read by the capture task and the watchdog to post msgDrain.
class windowsShell final : public shell {
 public:
  windowsShell() = default;
  windowsShell(const windowsShell&) = delete;
  windowsShell& operator=(const windowsShell&) = delete;
  // Handler objects outlive the shell: from here on a late completion or event
  // returns at once. A loop that ended without WM_DESTROY still ends the session;
  // its tasks were joined by run (or the process ended there). The browser
  // references go before the apartment does.
  ~windowsShell() override {
    forgetHandlers(this);
    // A window still there (the loop ended without WM_DESTROY) no longer finds
    // the program: its late messages get the default handling.
    if (mainWindow != nullptr && IsWindow(mainWindow))
      SetWindowLongPtrW(mainWindow, GWLP_USERDATA, 0);
    sessions.stop();
    running.joinAll();
  }

  // Start-up after the apartment is joined, then the message loop; returning
  // ends the process in order.
  void run();

  // The window procedure's work for this program's window.
  LRESULT handle(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) noexcept;

  // shell
  bool hasWebview() override { return static_cast<bool>(webview); }
  bool post(std::string_view text) override {
    const wide message(text);
    return message && !failed(webview.call(wv::PostWebMessageAsString, message.get()));
  }
  void askConsent() override { PostMessageW(mainWindow, msgConsent, 0, 0); }
  std::string source() override {
    return webview ? stringProperty(webview, wv::get_Source) : std::string();
  }
  // Yes and No, the question icon, No as the default button. Handed-over links
  // wait while it is open: the question names the room shown.
  bool ask(std::string_view text) override {
    links_.boxOpened();
    const bool yes = box(text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    follow(links_.boxClosed(std::chrono::steady_clock::now()));
    return yes;
  }
  void notify(std::string_view text) override { box(text, MB_OK | MB_ICONERROR); }
  bool startTasks(std::shared_ptr<session> s) override {
    return running.start([s] { runCapture(s, captureDefault); }) &&
           running.start([s] { watchArming(s); });
  }
  // The endpoints are listed on a thread of its own, in the multithreaded apartment.
  bool listDevices() override {
    const HWND window = mainWindow;
    if (!running.start([window] {
          auto list = std::make_unique<std::vector<deviceInfo>>(listCaptureDevices());
          if (PostMessageW(window, msgDevices, 0, reinterpret_cast<LPARAM>(list.get())))
            list.release();
        }))
      return false;
    // An audio system that stopped answering must not hold an open waiting.
    SetTimer(window, listingTimer, static_cast<UINT>(listingLimit.count()), nullptr);
    return true;
  }
  void watchDevices(bool on) override {
    if (on)
      endpoints_.start();
    else
      endpoints_.stop();
  }

 private:
  // Start-up steps, each false when start-up cannot go on.
  bool registerClass(HINSTANCE instance, HICON icon);
  bool createWindow(HINSTANCE instance);
  void startBrowser();

  // The bring-up chain and the browser's events: handler bodies.
  void environmentCreated(std::uintptr_t result, void* created);
  void controllerCreated(std::uintptr_t result, void* created);
  bool registerEvents();
  bool addPageScript();
  void scriptAdded(std::uintptr_t result, void* id);
  void navigationStarting(std::uintptr_t sender, void* args);
  void webMessage(std::uintptr_t sender, void* args);
  void newWindowRequested(std::uintptr_t sender, void* args);
  void openInBrowser(const std::string& address);
  // A later launch's link: taken on WM_COPYDATA, landed when handover says.
  LRESULT copied(LPARAM data);
  void follow(const handover::step& step);
  void finish();
  void processFailed(std::uintptr_t sender, void* args);
  void recover(recoveryStep step);
  void restartBrowser();

  void fail() { PostMessageW(mainWindow, msgFail, 0, 0); }
  void resize();
  // A message box with the product's caption, owned by the main window.
  int box(std::string_view text, unsigned flags) {
    const wide message(text);
    return MessageBoxW(mainWindow, message.get(), title, flags);
  }

  static void wake(void* self) noexcept {
    PostMessageW(static_cast<windowsShell*>(self)->mainWindow, msgDrain, 0, 0);
  }

  HWND mainWindow = nullptr;
  std::string exeDir;
  singleInstance profileLock;
  handover links_{std::string(appURL)};
  windowPlacement placement_;
  // What a bring-up opens: the handover's start address the first time, the
  // address shown when the web view is made again after a crash.
  std::string startAddress;
  com<wv::controller> controller;
  com<wv::webview> webview;
  offlineWindow offlinePage_{mainWindow, webview, preferredLanguages};
  recovery recovery_;
  permissionGate permissions_;
  tonewick::controller sessions{*this, waker{wake, this}};
  tasks running;
  // Core Audio calls it on its own threads: it only posts. Declared last, so that
  // it stops first.
  endpointWatch endpoints_{[](void* self) noexcept {
                             PostMessageW(static_cast<windowsShell*>(self)->mainWindow,
                                          msgDevicesChanged, 0, 0);
                           },
                           this};
};

// The window procedure: finds its program through the window, which carries it
// from creation on; messages before that get the default handling. noexcept:
// nothing may unwind through the system's frames that call it.
LRESULT CALLBACK proc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) noexcept {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* program = reinterpret_cast<windowsShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (program == nullptr) return DefWindowProcW(window, msg, wParam, lParam);
  // The window's last message: nothing after it may reach the program through it.
  if (msg == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  return program->handle(window, msg, wParam, lParam);
}

// --- Window ------------------------------------------------------------------

void windowsShell::resize() {
  if (!controller) return;
  RECT bounds{0, 0, 0, 0};
  GetClientRect(mainWindow, &bounds);
  controller.call(wv::put_Bounds, bounds);
}

LRESULT windowsShell::handle(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) noexcept {
  switch (msg) {
    case WM_NCCREATE:
      // Written here, before CreateWindowExW returns, so that the messages of the
      // window's creation already find it.
      mainWindow = window;
      return DefWindowProcW(window, msg, wParam, lParam);
    case WM_DESTROY:
      placement_.save(window);
      profileLock.release();
      sessions.stop();
      if (controller) {
        controller.call(wv::Close);
        controller.release();
      }
      webview.release();
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      resize();
      return 0;
    case WM_SETTINGCHANGE:
      windowPlacement::followTheme(window);
      return DefWindowProcW(window, msg, wParam, lParam);
    case WM_SETFOCUS:
      if (controller) controller.call(wv::MoveFocus, COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case msgDrain:
      sessions.drain();
      return 0;
    case msgConsent:
      sessions.consent();
      return 0;
    case WM_TIMER:
      if (wParam == linkTimer) {
        KillTimer(window, linkTimer);
        follow(links_.due(std::chrono::steady_clock::now()));
        return 0;
      }
      if (wParam == listingTimer) {
        KillTimer(window, listingTimer);
        sessions.listed({});
        return 0;
      }
      if (wParam != retryTimer) return DefWindowProcW(window, msg, wParam, lParam);
      offlinePage_.timer();
      return 0;
    case msgRetry:
      offlinePage_.retryNow();
      return 0;
    case msgNetworkChanged:
      offlinePage_.networkChanged();
      return 0;
    case msgRecover:
      recover(recovery_.retry());
      return 0;
    case WM_COPYDATA:
      return copied(lParam);
    case msgRaise:
      if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
      SetForegroundWindow(window);
      return 0;
    case msgDevicesChanged:
      sessions.devicesChanged();
      return 0;
    case msgDevices: {
      const std::unique_ptr<std::vector<deviceInfo>> list(
          reinterpret_cast<std::vector<deviceInfo>*>(lParam));
      KillTimer(window, listingTimer);
      sessions.listed(*list);
      return 0;
    }
    case msgFail:
      notify(launchFailure(preferredLanguages()));
      DestroyWindow(window);
      return 0;
    default:
      return DefWindowProcW(window, msg, wParam, lParam);
  }
}

// --- Browser bring-up chain (handler bodies, UI thread) ----------------------

void windowsShell::environmentCreated(std::uintptr_t result, void* created) {
  auto* env = static_cast<wv::environment*>(created);
  if (failed(result) || env == nullptr) return fail();
  callback* done = handler<&windowsShell::controllerCreated>(wv::controllerCompletedIID, *this);
  if (failed(call(env, wv::CreateCoreWebView2Controller, mainWindow, done))) fail();
}

void windowsShell::controllerCreated(std::uintptr_t result, void* created) {
  auto* made = static_cast<wv::controller*>(created);
  if (failed(result) || made == nullptr) return fail();
  controller = com<wv::controller>::share(made);
  if (failed(controller.call(wv::get_CoreWebView2, webview.put())) || !webview) return fail();
  resize();
  controller.call(wv::put_IsVisible, TRUE);
  if (!registerEvents() || !addPageScript()) fail();
}

// The navigation guard, the page-message handler, the popup handler and the
// permission gate; false when any could not be registered (without them the
// browser is not confined). Then the process failure handler, whose failed
// registration is ignored: the program works without it.
bool windowsShell::registerEvents() {
  // Every registration writes here; the token is never read, nothing is removed.
  EventRegistrationToken token{0};
  callback* guard = handler<&windowsShell::navigationStarting>(wv::navigationStartingIID, *this);
  callback* messages = handler<&windowsShell::webMessage>(wv::webMessageReceivedIID, *this);
  if (failed(webview.call(wv::add_NavigationStarting, guard, &token))) return false;
  if (failed(webview.call(wv::add_WebMessageReceived, messages, &token))) return false;
  // Popups: registered with the others.
  callback* popups = handler<&windowsShell::newWindowRequested>(wv::newWindowRequestedIID, *this);
  if (failed(webview.call(wv::add_NewWindowRequested, popups, &token))) return false;
  // Permissions: without the gate any origin would get the control's prompt.
  if (!permissions_.registerOn(webview)) return false;

  callback* crashes = handler<&windowsShell::processFailed>(wv::processFailedIID, *this);
  webview.call(wv::add_ProcessFailed, crashes, &token);
  // Without it a failed start-up shows the engine's error, as before.
  offlinePage_.registerEvents();
  return true;
}

// The page script, with the application origin and the language list filled in;
// false when it is missing or could not be added.
bool windowsShell::addPageScript() {
  callback* added = handler<&windowsShell::scriptAdded>(wv::scriptAddedIID, *this);
  const std::string_view page = pageTemplate();
  if (page.empty()) return false;
  const wide script(fillTemplate(page, appURL, languagesJSON(preferredLanguages())));
  return !failed(webview.call(wv::AddScriptToExecuteOnDocumentCreated, script.get(), added));
}

void windowsShell::scriptAdded(std::uintptr_t result, void*) {
  if (failed(result)) return fail();
  // A web view made again for the stopped page shows only that.
  if (recovery_.stopped()) return offlinePage_.showStopped();
  if (!links_.navigated()) startAddress = links_.navigate();
  const wide address(startAddress);
  if (failed(webview.call(wv::Navigate, address.get()))) fail();
}

void windowsShell::navigationStarting(std::uintptr_t, void* args) {
  auto* event = static_cast<wv::navigationArgs*>(args);
  const std::string address = stringProperty(event, wv::get_Uri);
  // Every navigation start ends the session, whether or not it goes on; the page
  // hears it, since a cancelled navigation leaves the document where it was.
  sessions.navigationStarting();
  if (offlinePage_.guard(address, event)) return;
  if (allowedNavigation(address)) return offlinePage_.started(address, event);
  call(event, wv::put_Cancel, TRUE);
  // A link to the public site that the user followed opens in the user's browser.
  BOOL user = FALSE;
  if (failed(call(event, wv::get_IsUserInitiated, &user))) user = FALSE;
  if (opensInBrowser(address, user != FALSE)) openInBrowser(address);
}

// No popup window ever opens: every request is handled here, first of all, and
// only a public-site link the user asked for goes on, to the user's browser.
void windowsShell::newWindowRequested(std::uintptr_t, void* args) {
  auto* event = static_cast<wv::newWindowArgs*>(args);
  call(event, wv::put_Handled, TRUE);
  const std::string address = stringProperty(event, wv::newWindowUri);
  BOOL user = FALSE;
  if (failed(call(event, wv::newWindowUserInitiated, &user))) user = FALSE;
  if (opensInBrowser(address, user != FALSE)) openInBrowser(address);
}

// The address goes to the shell as the one file to open, never through a command
// line; whether a browser came up changes nothing here.
void windowsShell::openInBrowser(const std::string& address) {
  const wide file(address);
  if (file) ShellExecuteW(mainWindow, L"open", file.get(), nullptr, nullptr, SW_SHOWNORMAL);
}

void windowsShell::webMessage(std::uintptr_t, void* args) {
  auto* event = static_cast<wv::messageArgs*>(args);
  sessions.incoming(stringProperty(event, wv::messageSource),
                    [event] { return stringProperty(event, wv::TryGetWebMessageAsString); });
}

// A browser process exited or hung: whatever the page was doing, nobody may be
// listening any more. Then the core's step for the kind of failure.
void windowsShell::processFailed(std::uintptr_t, void* args) {
  sessions.processFailed();
  std::int32_t kind = -1;
  if (failed(call(static_cast<wv::processFailedArgs*>(args), wv::get_ProcessFailedKind, &kind)))
    kind = -1;
  recover(recovery_.failed(windowsProcessFailure(kind), std::chrono::steady_clock::now()));
}

void windowsShell::recover(recoveryStep step) {
  switch (step) {
    case recoveryStep::reload: {
      const wide address(returnAddress(source(), startAddress));
      if (webview) webview.call(wv::Navigate, address.get());
      return;
    }
    case recoveryStep::recreate:
      return restartBrowser();
    case recoveryStep::stop:
      return recovery_.browserGone() ? restartBrowser() : offlinePage_.showStopped();
    case recoveryStep::none:
    case recoveryStep::fail:
      return;
  }
}

// The browser process is gone, and the web view with it: the controller is
// closed and the bring-up runs again in the same window, back to the address
// that was shown.
void windowsShell::restartBrowser() {
  startAddress = returnAddress(source(), startAddress);
  if (controller) {
    controller.call(wv::Close);
    controller.release();
  }
  webview.release();
  startBrowser();
}

// --- A later launch's link -----------------------------------------------------

LRESULT windowsShell::copied(LPARAM data) {
  const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(data);
  if (copy == nullptr || (copy->lpData == nullptr && copy->cbData != 0)) return FALSE;
  std::optional<std::string> text =
      copyDataText(copy->dwData, {static_cast<const std::byte*>(copy->lpData), copy->cbData});
  if (!text) return FALSE;
  follow(links_.arrived(*text, std::chrono::steady_clock::now()));
  return TRUE;
}

void windowsShell::follow(const handover::step& step) {
  if (step.wake) SetTimer(mainWindow, linkTimer, static_cast<UINT>(step.wake->count()), nullptr);
  if (step.raise) PostMessageW(mainWindow, msgRaise, 0, 0);
  if (!step.link) return;
  const landing l = land(*step.link, source());
  if (l.what == arrival::join) {
    post(compose(shellOp::join, "", l.room));
  } else if (l.what == arrival::navigate) {
    const wide address(l.address);
    webview.call(wv::Navigate, address.get());
  }
}

// --- Start-up ----------------------------------------------------------------

bool windowsShell::registerClass(HINSTANCE instance, HICON icon) {
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = proc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = icon;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = className;
  return RegisterClassW(&windowClass) != 0;
}

bool windowsShell::createWindow(HINSTANCE instance) {
  // The window carries this program to the window procedure from WM_NCCREATE on.
  const HWND window = CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                      windowWidth, windowHeight, nullptr, nullptr, instance, this);
  if (window == nullptr) return false;
  mainWindow = window;
  profileLock.publish(mainWindow);
  windowPlacement::followTheme(mainWindow);
  ShowWindow(mainWindow, placement_.restore(mainWindow));
  return true;
}

// Asks the loader beside the executable for a browser environment; every failure
// from here on goes through fail.
void windowsShell::startBrowser() {
  const std::optional<std::string> profile = profileFolder(environmentVariable(L"LOCALAPPDATA"));
  // The loader stays loaded for the life of the process: the browser control's
  // objects and windows may call into it until the very end.
  wv::createEnvironment create = nullptr;
  if (profile) {
    const wide loaderPath(joinPath(exeDir, "WebView2Loader.dll"));
    create =
        entry<wv::createEnvironment>(LoadLibraryW(loaderPath.get()), wv::createEnvironmentName);
  }
  if (create == nullptr) return fail();
  const wide folder(*profile);
  callback* done = handler<&windowsShell::environmentCreated>(wv::environmentCompletedIID, *this);
  if (failed(create(nullptr, folder.get(), nullptr, done))) fail();
}

void windowsShell::run() {
  const std::optional<std::string> exe = executablePath();
  if (!exe) return;
  exeDir = folderOf(*exe);

  using dpiAwareness = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set =
          entry<dpiAwareness>(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext"))
    set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

  // One program per profile: a later launch hands its link over and ends here.
  const std::vector<std::string> args = arguments();
  links_ = handover(launchURL(args));
  if (const std::optional<std::string> profile =
          profileFolder(environmentVariable(L"LOCALAPPDATA"))) {
    switch (profileLock.claim(*profile, forwardedText(args), className)) {
      case claimed::run:
        break;
      case claimed::handedOver:
        return;
      case claimed::unanswered:
        // Never a silent end: the user asked for a window and gets none.
        box(alreadyRunning(preferredLanguages()), MB_OK | MB_ICONERROR);
        return;
    }
  }
  placement_.at(profileFolder(environmentVariable(L"LOCALAPPDATA")));

  HINSTANCE instance = GetModuleHandleW(nullptr);
  const iconHandle icon(classIcon(exeDir));
  if (!registerClass(instance, icon.get()) || !createWindow(instance)) return;
  startBrowser();

  MSG msg;
  while (static_cast<int>(GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  finish();
}

// The window is gone: the session ends and its tasks get exitLimit to return. A
// task that does not (a device call that never comes back) may hold the locks of
// the audio driver and still uses this shell (its wake-up) and the C++ runtime,
// so nothing may be destroyed under it: the process ends here, at once. Not
// ExitProcess, whose detach code of the loaded libraries could wait on those very
// locks; TerminateProcess runs no more code of the process. Nothing is lost:
// the browser control was closed and released when the window went, and the
// program keeps no files.
void windowsShell::finish() {
  sessions.stop();
  if (!running.joinAll(std::chrono::steady_clock::now() + exitLimit))
    TerminateProcess(GetCurrentProcess(), 0);
}

}  // namespace
}  // namespace tonewick

// Exit status 0 in every orderly case.
int main() {
  // The main thread is the UI thread for the whole run; a C++ main thread never
  // leaves its operating-system thread, so there is nothing to pin.
  const tonewick::apartment sta;
  if (!sta) return 0;
  tonewick::raiseWindowThread();
  tonewick::windowsShell program;
  program.run();
  return 0;
}
