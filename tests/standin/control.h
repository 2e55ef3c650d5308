// The stand-in browser control's objects and its one shared state.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "abi.h"
#include "link.h"

namespace tonewick::standin {

using nlohmann::json;

// Every object the stand-in hands out. The method table is the first word, as COM
// requires. Objects outlive their last Release, so a call after it is reported, not
// a crash: the environment, controllers and web views for the process's life, event
// arguments until many later ones have gone too (see quarantine), so that a long run
// does not grow. Counts are atomic because a faulty program might call from any thread.
struct object {
  const slot* table = nullptr;
  kind type = kind::environment;
  int number = 0;
  std::atomic<long> refs{1};      // every reference
  std::atomic<long> internal{1};  // the stand-in's own share of refs
  std::atomic<bool> destroyed{false};
  std::string name() const;
};

// UI thread.
struct environment : object {};

// A registered event handler and its token; UI thread.
struct registration {
  std::int64_t token = 0;
  void* handler = nullptr;
};

// UI thread.
struct webview : object {
  std::wstring source = L"about:blank";
  std::vector<registration> navigationHandlers, messageHandlers;
  std::vector<registration> newWindowHandlers;      // popups
  std::vector<registration> processFailedHandlers;  // add_ProcessFailed
  std::vector<registration> completedHandlers;      // add_NavigationCompleted
  std::vector<registration> permissionHandlers;     // add_PermissionRequested
  std::uint64_t navigations = 0;
};

// UI thread. Holds one internal reference to its web view until it is destroyed.
struct controller : object {
  HWND parent = nullptr;
  webview* view = nullptr;
  RECT bounds{};
  BOOL visible = FALSE;
  bool closed = false;
};

// Made per raised event; UI thread.
struct navigationArgs : object {
  std::optional<std::wstring> uri;  // none: get_Uri fails
  BOOL userInitiated = FALSE;
  BOOL redirected = FALSE;
  BOOL cancel = FALSE;
  std::uint64_t id = 0;
};

// Made per delivered web message; UI thread.
struct messageArgs : object {
  std::wstring source;
  std::optional<std::wstring> text;  // none: the message is not a string
  std::wstring json;
};

// Made per raised popup request; UI thread.
struct newWindowArgs : object {
  std::optional<std::wstring> uri;  // none: get_Uri fails
  BOOL userInitiated = FALSE;
  BOOL handled = FALSE;
};

// A completion the driver has not delivered yet; UI thread.
struct pending {
  int id = 0;
  std::string method;
  void* handler = nullptr;  // the program's handler object, AddRef'd while pending
  HWND parent = nullptr;    // for a controller
};

// The stand-in's whole state, one per process. UI thread only, except where a
// member says otherwise.
struct control {
  link driver;  // any thread (sending is locked)
  DWORD uiThread = 0;
  HWND window = nullptr;  // the message-only window that runs every command
  HWND parent = nullptr;  // from the newest CreateCoreWebView2Controller
  std::int64_t started = 0;
  std::int64_t frequency = 1;

  std::mutex lock;  // guards failures, objects and numbers
  std::map<std::string, HRESULT> failures;
  std::map<std::string, bool> nulls;
  std::vector<object*> objects;  // every object not yet freed
  std::deque<object*> released;  // destroyed event arguments, oldest first
  int numbers[kindCount] = {};

  std::deque<pending> waiting;
  int nextPending = 1;
  std::int64_t nextToken = 1;
  int nextScript = 1;
  webview* view = nullptr;  // the newest web view
};

control& state();

// Microseconds since the stand-in was loaded.
std::int64_t now();

// The result a method is set to give: the driver's failure for "kind.method" or
// "method", else S_OK. Any thread.
HRESULT failure(std::string_view kindName, std::string_view method);

// True when the driver asked a getter to succeed but give nothing. Any thread.
bool givesNull(std::string_view kindName, std::string_view method);

// Sends one line to the driver with the next sequence number and a timestamp.
// Any thread.
void emit(json event);

// Relays one call: object (none for the loader), method, its arguments and result.
// Any thread.
void report(const object* on, std::string_view method, json args, std::optional<HRESULT> hr,
            json extra = json::object());

// New objects with one internal reference.
environment* makeEnvironment();
controller* makeController(HWND parent);
navigationArgs* makeNavigationArgs(std::optional<std::wstring> uri);
messageArgs* makeMessageArgs(std::wstring source, std::optional<std::wstring> text,
                             std::wstring asJson);
newWindowArgs* makeNewWindowArgs(std::optional<std::wstring> uri);

// The stand-in's own references (not the program's).
void holdInternal(object* o);
void releaseInternal(object* o);

// How many destroyed event arguments are kept before the oldest is freed: far more
// than a program could still reach through a stale pointer within a few events.
inline constexpr std::size_t quarantine = 256;

// After the last reference, whoever dropped it: reported, marked, and a controller
// lets go of its web view; event arguments go into the quarantine.
void destroy(object* o);

// Keeps handler (AddRef'd) until the driver completes this call; gives its id.
int awaitCompletion(std::string method, void* handler, HWND parent = nullptr);

// Every object with its counts.
json objectTable();

// Text of an argument the program passed; null for a null pointer.
json text(const wchar_t* s);
json rect(const RECT& r);
json handle(const void* h);
std::uint32_t hrWord(HRESULT hr);
std::string iidText(const GUID& g);

// A copy in task memory for an LPWSTR* result, as the real control returns strings.
wchar_t* taskString(const std::wstring& s);

// The method tables, one per kind.
const slot* tableOf(kind k);

// Raises ProcessFailed on view with that kind of failure (process_failed.cpp);
// gives the reply's fields. UI thread.
json raiseProcessFailed(webview* view, std::int32_t failureKind);

// Raises NavigationCompleted on view for navigation id with that outcome
// (navigation_completed.cpp); gives the reply's fields. UI thread.
json raiseNavigationCompleted(webview* view, bool success, std::int32_t status, std::uint64_t id);

// Raises PermissionRequested on view for a request of kind from uri
// (permission_requested.cpp); gives the reply's fields, the state the handlers
// left among them. newer: the arguments also answer for the runtime's third
// interface. UI thread.
json raisePermissionRequested(webview* view, const std::wstring& uri, std::int32_t kind,
                              bool userInitiated, bool newer);

// Carries out one driver command on the UI thread and answers it.
void execute(const std::string& line);

}  // namespace tonewick::standin
