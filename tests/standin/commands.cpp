// The driver's commands, carried out on the UI thread, each answered by one reply
// line with the command's id.
#include <objbase.h>
// After windows.h, which they need.
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <variant>
#include <vector>

#include "control.h"

namespace tonewick::standin {
namespace {

struct refusal {
  std::string error;
};

using result = std::variant<json, refusal>;

HRESULT codeOf(const json& command, const char* key = "hr") {
  const json& v = command.value(key, json(0));
  if (v.is_number_unsigned()) return static_cast<HRESULT>(v.get<std::uint32_t>());
  if (v.is_number_integer()) return static_cast<HRESULT>(v.get<std::int32_t>());
  return S_OK;
}

std::optional<std::wstring> optionalText(const json& command, const char* key) {
  const auto at = command.find(key);
  if (at == command.end() || !at->is_string()) return std::nullopt;
  return utf16(at->get<std::string>());
}

result fail(const json& command) {
  const std::string method = command.value("method", "");
  if (method.empty()) return refusal{"fail needs a method"};
  control& c = state();
  std::lock_guard hold(c.lock);
  const HRESULT hr = codeOf(command);
  if (FAILED(hr))
    c.failures[method] = hr;
  else
    c.failures.erase(method);
  if (command.value("null", false))
    c.nulls[method] = true;
  else
    c.nulls.erase(method);
  return json::object();
}

result complete(const json& command) {
  control& c = state();
  const int id = command.value("pending", 0);
  const auto at = std::find_if(c.waiting.begin(), c.waiting.end(),
                               [&](const pending& p) { return p.id == id; });
  if (at == c.waiting.end()) return refusal{"no pending call " + std::to_string(id)};
  const pending call = *at;
  c.waiting.erase(at);
  const HRESULT hr = codeOf(command);
  const bool give = command.value("object", !FAILED(hr));
  json answer = {{"method", call.method}};
  HRESULT handled = S_OK;
  if (call.method == "CreateCoreWebView2EnvironmentWithOptions") {
    environment* env = give ? makeEnvironment() : nullptr;
    answer["object"] = env != nullptr ? json(env->name()) : json(nullptr);
    handled = invokeCompletion(call.handler, hr, env);
    if (env != nullptr) releaseInternal(env);
  } else if (call.method == "CreateCoreWebView2Controller") {
    controller* ctrl = give ? makeController(call.parent) : nullptr;
    answer["object"] = ctrl != nullptr ? json(ctrl->name()) : json(nullptr);
    if (ctrl != nullptr) answer["webview"] = ctrl->view->name();
    handled = invokeCompletion(call.handler, hr, ctrl);
    if (ctrl != nullptr) releaseInternal(ctrl);
  } else {
    const std::wstring scriptId = L"script-" + std::to_wstring(c.nextScript++);
    answer["object"] = give ? json(utf8(scriptId)) : json(nullptr);
    handled = invokeCompletion(call.handler, hr, give ? scriptId.c_str() : nullptr);
  }
  releaseHandler(call.handler);
  answer["handlerResult"] = hrWord(handled);
  return answer;
}

// Calls each handler with args. The list is a copy: a handler may register or
// remove handlers while it runs.
json raiseEvent(webview* view, std::vector<registration> handlers, object* args) {
  json results = json::array();
  for (const registration& r : handlers)
    results.push_back(hrWord(invokeEvent(r.handler, view, args)));
  return {{"handlers", handlers.size()}, {"handlerResults", results}, {"args", args->name()}};
}

// The event is over: the stand-in lets go of args; the answer says how many
// references the program kept.
json dropped(json answer, object* args) {
  releaseInternal(args);
  answer["argsHeld"] = args->refs.load() - args->internal.load();
  return answer;
}

result navigationStarting(const json& command) {
  control& c = state();
  if (c.view == nullptr) return refusal{"no web view yet"};
  webview* view = c.view;
  navigationArgs* args = makeNavigationArgs(optionalText(command, "uri"));
  args->userInitiated = command.value("userInitiated", false);
  args->redirected = command.value("redirected", false);
  args->id = ++view->navigations;
  json answer = raiseEvent(view, view->navigationHandlers, args);
  const bool cancelled = args->cancel != FALSE;
  if (!cancelled && command.value("commit", false) && args->uri) view->source = *args->uri;
  answer["cancelled"] = cancelled;
  answer["navigationId"] = args->id;
  return dropped(std::move(answer), args);
}

result webMessage(const json& command) {
  control& c = state();
  if (c.view == nullptr) return refusal{"no web view yet"};
  webview* view = c.view;
  std::optional<std::wstring> message = optionalText(command, "text");
  std::wstring asJson;
  if (message)
    asJson = utf16(json(utf8(*message)).dump());
  else
    asJson = utf16(command.value("json", json(nullptr)).dump());
  messageArgs* args = makeMessageArgs(optionalText(command, "source").value_or(L""),
                                      std::move(message), std::move(asJson));
  return dropped(raiseEvent(view, view->messageHandlers, args), args);
}

// Popups.
result newWindowRequested(const json& command) {
  control& c = state();
  if (c.view == nullptr) return refusal{"no web view yet"};
  webview* view = c.view;
  newWindowArgs* args = makeNewWindowArgs(optionalText(command, "uri"));
  args->userInitiated = command.value("userInitiated", false);
  json answer = raiseEvent(view, view->newWindowHandlers, args);
  answer["handled"] = args->handled != FALSE;
  return dropped(std::move(answer), args);
}

// Commands kept for the end of the process; run by carryOutLate.
std::vector<std::string>& lateCommands() {
  static std::vector<std::string> kept;
  return kept;
}

// After main has returned the program's objects are gone while its handler
// objects stay: what the control still delivers then is carried out here, from
// the stand-in's own exit handler, which runs as the process ends and before the
// stand-in's state goes (it is registered after that state was made).
void carryOutLate() {
  emit({{"type", "late"}, {"commands", lateCommands().size()}});
  for (const std::string& line : lateCommands()) execute(line);
}

result late(const json& command) {
  const auto at = command.find("commands");
  if (at == command.end() || !at->is_array()) return refusal{"late needs a list of commands"};
  // The list first: exit handlers run in reverse order, so it outlives the one
  // that reads it.
  std::vector<std::string>& kept = lateCommands();
  static const bool registered = std::atexit(carryOutLate) == 0;
  if (!registered) return refusal{"no exit handler"};
  for (const json& inner : *at) kept.push_back(inner.dump());
  return json{{"queued", kept.size()}};
}

result processFailed(const json& command) {
  control& c = state();
  if (c.view == nullptr) return refusal{"no web view yet"};
  return raiseProcessFailed(c.view, command.value("kind", 1));
}

// A permission request: uri (the requesting frame's origin), kind (the 4-byte
// permission kind, default 1: the microphone), userInitiated, newer (default
// true: a runtime whose arguments have SavesInProfile).
result permissionRequested(const json& command) {
  control& c = state();
  if (c.view == nullptr) return refusal{"no web view yet"};
  const std::optional<std::wstring> uri = optionalText(command, "uri");
  if (!uri) return refusal{"permissionRequested needs a uri"};
  return raisePermissionRequested(c.view, *uri, command.value("kind", 1),
                                  command.value("userInitiated", false),
                                  command.value("newer", true));
}

// The main frame's navigation ended: isSuccess (default false), status (the
// 4-byte web error status, default 0), navigationId (default the newest).
result navigationCompleted(const json& command) {
  control& c = state();
  if (c.view == nullptr) return refusal{"no web view yet"};
  const std::uint64_t id = command.value("navigationId", c.view->navigations);
  return raiseNavigationCompleted(c.view, command.value("isSuccess", false),
                                  command.value("status", 0), id);
}

result setSource(const json& command) {
  control& c = state();
  if (c.view == nullptr) return refusal{"no web view yet"};
  auto uri = optionalText(command, "uri");
  if (!uri) return refusal{"setSource needs a uri"};
  c.view->source = *uri;
  return json::object();
}

std::wstring windowText(HWND w, bool className) {
  wchar_t buf[512];
  const int n = className ? GetClassNameW(w, buf, 512) : GetWindowTextW(w, buf, 512);
  return std::wstring(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

json describeWindow(HWND w) {
  RECT outer{}, client{};
  GetWindowRect(w, &outer);
  GetClientRect(w, &client);
  const auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(w, GCLP_HICON));
  json info = {{"handle", handle(w)},
               {"class", utf8(windowText(w, true))},
               {"title", utf8(windowText(w, false))},
               {"rect", rect(outer)},
               {"width", outer.right - outer.left},
               {"height", outer.bottom - outer.top},
               {"client", rect(client)},
               {"visible", IsWindowVisible(w) != FALSE},
               {"style", static_cast<std::uint32_t>(GetWindowLongPtrW(w, GWL_STYLE))},
               {"icon", icon != nullptr}};
  ICONINFO details{};
  if (icon != nullptr && GetIconInfo(icon, &details)) {
    BITMAP bm{};
    HBITMAP shown = details.hbmColor != nullptr ? details.hbmColor : details.hbmMask;
    if (GetObjectW(shown, sizeof bm, &bm) != 0)
      info["iconSize"] = {bm.bmWidth, details.hbmColor != nullptr ? bm.bmHeight : bm.bmHeight / 2};
    if (details.hbmColor != nullptr) DeleteObject(details.hbmColor);
    if (details.hbmMask != nullptr) DeleteObject(details.hbmMask);
  }
  return info;
}

result window(const json&) {
  control& c = state();
  if (c.parent == nullptr || !IsWindow(c.parent)) return refusal{"no parent window"};
  return describeWindow(c.parent);
}

result resize(const json& command) {
  control& c = state();
  if (c.parent == nullptr || !IsWindow(c.parent)) return refusal{"no parent window"};
  // WM_SIZE is sent, not posted: the program has sized the control when this returns.
  SetWindowPos(c.parent, nullptr, 0, 0, command.value("width", 800), command.value("height", 600),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return describeWindow(c.parent);
}

result closeWindow(const json&) {
  control& c = state();
  if (c.parent == nullptr || !IsWindow(c.parent)) return refusal{"no parent window"};
  PostMessageW(c.parent, WM_CLOSE, 0, 0);
  return json::object();
}

result post(const json& command) {
  control& c = state();
  if (c.parent == nullptr || !IsWindow(c.parent)) return refusal{"no parent window"};
  const UINT msg = command.value("message", 0u);
  PostMessageW(c.parent, msg, command.value("wParam", 0u), command.value("lParam", 0));
  return json::object();
}

result pendingCalls(const json&) {
  json list = json::array();
  for (const pending& p : state().waiting) list.push_back({{"id", p.id}, {"method", p.method}});
  return json{{"pending", list}};
}

result objects(const json&) {
  return json{{"objects", objectTable()}};
}

// The handles this process has open: every handle value up to a ceiling that
// names an object. Wine's GetProcessHandleCount always says 0, and reading the
// system's handle table instead went with Wine's server ending in loaded runs.
// Handle values are multiples of 4 given out from the lowest free one, so the
// first 4,096 cover any program that is not leaking wildly (one that is shows
// as a rise up to that ceiling).
long long openHandles() {
  long long open = 0;
  for (std::uintptr_t value = 4; value <= 4 * 4096; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++open;
  }
  return open;
}

// Committed memory of this process that no other process shares: the private
// bytes, summed over the address space (Wine's memory counters leave them 0).
unsigned long long privateCommitted() {
  unsigned long long total = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (auto* at = static_cast<std::uint8_t*>(nullptr);
       VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<std::uint8_t*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    if (region.RegionSize == 0) break;
  }
  return total;
}

// This process's own figures as Windows gives them: open handles, private bytes,
// working set and threads.
result processFigures(const json&) {
  json figures = json::object();
  figures["handles"] = openHandles();
  figures["privateBytes"] = privateCommitted();
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
    figures["workingSet"] = memory.WorkingSetSize;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int threads = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
      if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++threads;
    CloseHandle(snapshot);
    figures["threads"] = threads;
  }
  control& c = state();
  std::lock_guard hold(c.lock);
  figures["standinObjects"] = c.objects.size();
  return figures;
}

result start(const json&) {
  return json::object();
}

}  // namespace

void execute(const std::string& line) {
  const json command = json::parse(line, nullptr, false);
  json reply = {{"type", "reply"}};
  if (!command.is_object()) {
    reply["ok"] = false;
    reply["error"] = "not a JSON object";
    emit(std::move(reply));
    return;
  }
  reply["id"] = command.value("id", json(nullptr));
  const std::string name = command.value("cmd", "");
  reply["cmd"] = name;
  using handler = result (*)(const json&);
  static const std::map<std::string, handler, std::less<>> commands = {
      {"start", start},
      {"fail", fail},
      {"complete", complete},
      {"navigationStarting", navigationStarting},
      {"webMessage", webMessage},
      {"setSource", setSource},
      {"window", window},
      {"resize", resize},
      {"close", closeWindow},
      {"post", post},
      {"pending", pendingCalls},
      {"objects", objects},
      {"newWindowRequested", newWindowRequested},
      {"late", late},
      {"process", processFigures}};
  const auto at = commands.find(name);
  // Events raised beyond navigations and messages.
  static const std::map<std::string, handler, std::less<>> events = {
      {"processFailed", processFailed},
      {"navigationCompleted", navigationCompleted},
      {"permissionRequested", permissionRequested}};
  const auto event = events.find(name);
  const result outcome = at != commands.end()    ? at->second(command)
                         : event != events.end() ? event->second(command)
                                                 : refusal{"unknown command"};
  if (const auto* no = std::get_if<refusal>(&outcome)) {
    reply["ok"] = false;
    reply["error"] = no->error;
  } else {
    reply["ok"] = true;
    for (auto& [key, value] : std::get<json>(outcome).items()) reply[key] = value;
  }
  emit(std::move(reply));
}

}  // namespace tonewick::standin
