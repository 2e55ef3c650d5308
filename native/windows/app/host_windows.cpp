// Tonewick.exe: start-up, the main window and its procedure, the browser bring-up
// chain, the navigation guard, the notices, and the Windows side of the instrument
// session's pump and consent prompt. Every decision is made by the core; this file
// only calls Windows and the browser control.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "com.h"
#include "consent.h"
#include "host.h"
#include "page_resource.h"
#include "session.h"
#include "stream.h"
#include "webview2.h"

namespace tonewick {
namespace {

constexpr UINT msgDrain = WM_APP + 1;
constexpr UINT msgConsent = WM_APP + 2;
constexpr UINT msgFail = WM_APP + 3;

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

// --- Shell state -------------------------------------------------------------

void wakePump() noexcept;

// The program's state; one lives in main for the whole run. UI thread only, but
// for mainWindow, which is written once before any other thread exists and then
// read by the capture task and the watchdog to post msgDrain.
struct windowsShell final : shell {
  HWND mainWindow = nullptr;
  std::string exeDir;
  com<wv::controller> controller;
  com<wv::webview> webview;
  bridge pump{*this, wakePump};
  tasks running;

  windowsShell() = default;
  windowsShell(const windowsShell&) = delete;
  windowsShell& operator=(const windowsShell&) = delete;
  // A loop that ended without WM_DESTROY still ends the session, so its tasks
  // return and are joined; the browser references go before the apartment does.
  ~windowsShell() override {
    pump.stop();
    running.joinAll();
  }

  bool hasWebview() override { return static_cast<bool>(webview); }
  bool post(std::string_view text) override {
    const wide message(text);
    return message && !failed(webview.call(wv::PostWebMessageAsString, message.get()));
  }
  void askConsent() override { PostMessageW(mainWindow, msgConsent, 0, 0); }
  std::string source() override {
    return webview ? stringProperty(webview, wv::get_Source) : std::string();
  }
  int box(std::string_view text, unsigned flags) override;
  bool startTasks(std::shared_ptr<session> s) override {
    return running.start([s] { runCapture(s, captureDefault); }) &&
           running.start([s] { watchArming(s); });
  }
};

windowsShell* the = nullptr;

void wakePump() noexcept {
  PostMessageW(the->mainWindow, msgDrain, 0, 0);
}

// --- Notices -----------------------------------------------------------------

// The user's preferred UI languages as Windows reports them, read afresh.
std::vector<std::string> preferredLanguages() {
  wchar_t buffer[2048];
  ULONG count = 0;
  ULONG size = 2048;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer, &size)) return {};
  return splitLanguages(std::span<const char16_t>(reinterpret_cast<const char16_t*>(buffer), 2048),
                        size);
}

int box(std::string_view text, unsigned flags) {
  const wide message(text);
  return MessageBoxW(the->mainWindow, message.get(), title, flags);
}

int windowsShell::box(std::string_view text, unsigned flags) {
  return tonewick::box(text, flags);
}

// --- Window ------------------------------------------------------------------

void fail() {
  PostMessageW(the->mainWindow, msgFail, 0, 0);
}

void resize() {
  if (!the->controller) return;
  RECT bounds{0, 0, 0, 0};
  GetClientRect(the->mainWindow, &bounds);
  the->controller.call(wv::put_Bounds, bounds);
}

// noexcept: nothing may unwind through the system's frames that call it.
LRESULT CALLBACK proc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) noexcept {
  switch (msg) {
    case WM_DESTROY:
      the->pump.stop();
      if (the->controller) {
        the->controller.call(wv::Close);
        the->controller.release();
      }
      the->webview.release();
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      resize();
      return 0;
    case WM_SETFOCUS:
      if (the->controller)
        the->controller.call(wv::MoveFocus, COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case msgDrain:
      the->pump.drain();
      return 0;
    case msgConsent:
      the->pump.consent();
      return 0;
    case msgFail:
      box(launchFailure(preferredLanguages()), MB_OK | MB_ICONERROR);
      DestroyWindow(window);
      return 0;
    default:
      return DefWindowProcW(window, msg, wParam, lParam);
  }
}

// --- Browser bring-up chain (handler bodies, UI thread) ----------------------

void setup(std::uintptr_t result, void* created);
void scriptAdded(std::uintptr_t result, void* id);
void navigationStarting(std::uintptr_t sender, void* args);
void incoming(std::uintptr_t sender, void* args);

void environment(std::uintptr_t result, void* created) {
  auto* env = static_cast<wv::environment*>(created);
  if (failed(result) || env == nullptr) return fail();
  callback* done = handler(wv::controllerCompletedIID, setup);
  if (failed(call(env, wv::CreateCoreWebView2Controller, the->mainWindow, done))) fail();
}

void setup(std::uintptr_t result, void* created) {
  auto* made = static_cast<wv::controller*>(created);
  if (failed(result) || made == nullptr) return fail();
  the->controller = com<wv::controller>::share(made);
  if (failed(the->controller.call(wv::get_CoreWebView2, the->webview.put())) || !the->webview)
    return fail();
  resize();
  the->controller.call(wv::put_IsVisible, TRUE);

  // Both registrations write here; the token is never read, nothing is removed.
  EventRegistrationToken token{0};
  callback* guard = handler(wv::navigationStartingIID, navigationStarting);
  callback* messages = handler(wv::webMessageReceivedIID, incoming);
  if (failed(the->webview.call(wv::add_NavigationStarting, guard, &token))) return fail();
  if (failed(the->webview.call(wv::add_WebMessageReceived, messages, &token))) return fail();

  callback* added = handler(wv::scriptAddedIID, scriptAdded);
  const std::string_view page = pageTemplate();
  if (page.empty()) return fail();
  const wide script(fillTemplate(page, appURL, languagesJSON(preferredLanguages())));
  if (failed(the->webview.call(wv::AddScriptToExecuteOnDocumentCreated, script.get(), added)))
    fail();
}

void scriptAdded(std::uintptr_t result, void*) {
  if (failed(result)) return fail();
  const wide address(launchURL(arguments()));
  if (failed(the->webview.call(wv::Navigate, address.get()))) fail();
}

void navigationStarting(std::uintptr_t, void* args) {
  auto* event = static_cast<wv::navigationArgs*>(args);
  const std::string address = stringProperty(event, wv::get_Uri);
  // Every navigation start ends the session, whether or not it goes on.
  the->pump.stop();
  if (!allowedNavigation(address)) call(event, wv::put_Cancel, TRUE);
}

void incoming(std::uintptr_t, void* args) {
  auto* event = static_cast<wv::messageArgs*>(args);
  the->pump.incoming(stringProperty(event, wv::messageSource),
                     [event] { return stringProperty(event, wv::TryGetWebMessageAsString); });
}

// --- Start-up ----------------------------------------------------------------

// Start-up after the apartment is joined, then the message loop; returning ends
// the process in order.
void run(windowsShell& state) {
  const std::optional<std::string> exe = executablePath();
  if (!exe) return;
  state.exeDir = folderOf(*exe);

  using dpiAwareness = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set =
          entry<dpiAwareness>(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext"))
    set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  HCURSOR cursor = LoadCursorW(nullptr, IDC_ARROW);

  const iconHandle icon(classIcon(state.exeDir));

  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = proc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = icon.get();
  windowClass.hCursor = cursor;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = className;
  if (RegisterClassW(&windowClass) == 0) return;

  state.mainWindow =
      CreateWindowExW(0, windowClass.lpszClassName, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                      windowWidth, windowHeight, nullptr, nullptr, instance, nullptr);
  if (state.mainWindow == nullptr) return;
  ShowWindow(state.mainWindow, SW_SHOWNORMAL);

  const std::optional<std::string> profile = profileFolder(environmentVariable(L"LOCALAPPDATA"));
  // The loader stays loaded for the life of the process: the browser control's
  // objects and windows may call into it until the very end.
  HMODULE loader = nullptr;
  wv::createEnvironment create = nullptr;
  if (profile) {
    const wide loaderPath(joinPath(state.exeDir, "WebView2Loader.dll"));
    loader = LoadLibraryW(loaderPath.get());
    create = entry<wv::createEnvironment>(loader, wv::createEnvironmentName);
  }
  if (create == nullptr) {
    fail();
  } else {
    const wide folder(*profile);
    callback* done = handler(wv::environmentCompletedIID, environment);
    if (failed(create(nullptr, folder.get(), nullptr, done))) fail();
  }

  MSG msg;
  while (static_cast<int>(GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace
}  // namespace tonewick

// Exit status 0 in every orderly case.
int main() {
  // The main thread is the UI thread for the whole run; a C++ main thread never
  // leaves its operating-system thread, so there is nothing to pin.
  const tonewick::apartment sta;
  if (!sta) return 0;
  tonewick::windowsShell state;
  tonewick::the = &state;
  tonewick::run(state);
  return 0;
}
