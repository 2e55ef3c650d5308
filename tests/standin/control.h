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
// requires. Objects are never freed: a Release past zero is reported, not a crash.
// Reference counts are atomic because a faulty program might call from any thread.
struct object {
  const slot* table = nullptr;
  kind type = kind::environment;
  int number = 0;
  std::atomic<long> refs{1};
  std::atomic<bool> destroyed{false};
  std::string name() const;
};

struct environment : object {};

// A registered event handler and its token.
struct registration {
  std::int64_t token = 0;
  void* handler = nullptr;
};

// Owned by the UI thread.
struct webview : object {
  std::wstring source = L"about:blank";
  std::vector<registration> navigationHandlers, messageHandlers;
  std::vector<std::wstring> scripts;
};

// Owned by the UI thread. Holds its environment and its web view until it is freed.
struct controller : object {
  HWND parent = nullptr;
  environment* env = nullptr;
  webview* view = nullptr;
  RECT bounds{};
  bool visible = false;
  bool closed = false;
};

// Made per raised event; UI thread.
struct navigationArgs : object {
  std::optional<std::wstring> uri;  // none: get_Uri fails
  BOOL cancel = FALSE;
};

struct messageArgs : object {
  std::wstring source;
  std::optional<std::wstring> text;  // none: the message is not a string
  std::wstring json;
};

// A completion the driver has not delivered yet.
struct pending {
  int id = 0;
  std::string method;
  void* handler = nullptr;  // the program's handler object, AddRef'd while pending
  environment* env = nullptr;
  HWND parent = nullptr;
};

// The stand-in's whole state, one per process. UI thread only, except where a
// member says otherwise.
struct control {
  link driver;  // any thread (sending is locked)
  DWORD uiThread = 0;
  HWND window = nullptr;  // the message-only window that runs every command
  std::int64_t started = 0;
  std::int64_t frequency = 1;

  std::mutex lock;  // guards failures, objects and numbers
  std::map<std::string, HRESULT> failures;
  std::vector<object*> objects;
  int numbers[5] = {};
  std::atomic<std::int64_t> seq{0};

  std::deque<pending> waiting;
  int nextPending = 1;
  std::int64_t nextToken = 1;
  webview* view = nullptr;  // the newest web view
  controller* ctrl = nullptr;
  HWND parent = nullptr;  // from the newest CreateCoreWebView2Controller
};

control& state();

// Microseconds since the stand-in was loaded.
std::int64_t now();

// The result a method is set to give: the driver's failure for "kind.method" or
// "method", else S_OK.
HRESULT failure(std::string_view kindName, std::string_view method);

// Relays one call: object (none for the loader), method, its arguments and result.
void report(const object* on, std::string_view method, json args, std::optional<HRESULT> hr,
            json extra = json::object());

// New objects with one reference, held by the caller.
environment* makeEnvironment();
controller* makeController(HWND parent, environment* env);
navigationArgs* makeNavigationArgs(std::optional<std::wstring> uri);
messageArgs* makeMessageArgs(std::wstring source, std::optional<std::wstring> text,
                             std::wstring json);

// The stand-in's own references (not the program's): reported with "by": "standin".
void holdInternal(object* o);
void releaseInternal(object* o);

// Every object with its count.
json objectTable();

// Text of an argument the program passed; null for a null pointer.
json text(const wchar_t* s);
json rect(const RECT& r);
std::uint32_t hrWord(HRESULT hr);
std::string iidText(const GUID& g);

// A copy in task memory for an LPWSTR* result, as the real control returns strings.
wchar_t* taskString(const std::wstring& s);

}  // namespace tonewick::standin
