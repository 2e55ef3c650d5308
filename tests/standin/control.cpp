/*
 * Creates, counts and retires the objects handed to the program under test, and sends the driver a
 * line for each step. An object starts with one internal reference, is announced through report
 * and emit, and reaches destroy when its last reference goes. The failures and nulls that the
 * driver sets are looked up here by method name. The object list, numbers and failure tables share
 * one lock; emit has its own, so that lines leave in sequence order.
 */
#include "control.h"

#include <objbase.h>

#include <cstdio>
#include <cstring>

namespace tonewick::standin {

control& state() {
  static control c;
  return c;
}

// Multiplies before dividing to keep fractions of a second: at 10,000,000 ticks a second, 25,000
// ticks give 2,500.
std::int64_t now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  const control& c = state();
  return (t.QuadPart - c.started) * 1000000 / c.frequency;
}

std::string object::name() const {
  return std::string(kindNames[static_cast<std::size_t>(type)]) + "#" + std::to_string(number);
}

// A place outside the kind's table, negative ones included, gives an empty name rather than a read
// past the end.
std::string_view methodName(kind k, int place) {
  auto pick = [&](const auto& order) -> std::string_view {
    return place >= 0 && static_cast<std::size_t>(place) < std::size(order) ? order[place]
                                                                            : std::string_view();
  };
  switch (k) {
    case kind::environment:
      return pick(environmentOrder);
    case kind::controller:
      return pick(controllerOrder);
    case kind::webview:
      return pick(webviewOrder);
    case kind::navigationArgs:
      return pick(navigationArgsOrder);
    case kind::messageArgs:
      return pick(messageArgsOrder);
    case kind::newWindowArgs:
      return pick(newWindowArgsOrder);
  }
  return {};
}

// The qualified key is tried first, so a failure set for one kind wins over one set for the bare
// method name.
HRESULT failure(std::string_view kindName, std::string_view method) {
  control& c = state();
  std::lock_guard hold(c.lock);
  const std::string qualified = std::string(kindName) + "." + std::string(method);
  if (auto at = c.failures.find(qualified); at != c.failures.end()) return at->second;
  if (auto at = c.failures.find(std::string(method)); at != c.failures.end()) return at->second;
  return S_OK;
}

// Presence of either key is enough; the stored value is not read.
bool givesNull(std::string_view kindName, std::string_view method) {
  control& c = state();
  std::lock_guard hold(c.lock);
  return c.nulls.contains(std::string(kindName) + "." + std::string(method)) ||
         c.nulls.contains(std::string(method));
}

// Number, time and send stay under one lock; otherwise a thread could take a lower number and send
// it later.
void emit(json event) {
  static std::mutex ordering;  // sequence numbers in the order lines are sent
  static std::int64_t seq = 0;
  std::lock_guard hold(ordering);
  event["seq"] = ++seq;
  event["t"] = now();
  state().driver.send(event);
}

void report(const object* on, std::string_view method, json args, std::optional<HRESULT> hr,
            json extra) {
  const control& c = state();
  json event = {{"type", "call"},
                {"on", on != nullptr ? on->name() : std::string("loader")},
                {"method", std::string(method)},
                {"args", std::move(args)}};
  if (hr) event["hr"] = hrWord(*hr);
  if (on != nullptr && on->destroyed) event["afterRelease"] = true;
  if (GetCurrentThreadId() != c.uiThread) event["thread"] = "other";
  // Copied last, so a key in extra replaces a field of the same name set above.
  for (auto& [key, value] : extra.items()) event[key] = value;
  emit(std::move(event));
}

namespace {

template <class T>
T* make(kind k) {
  control& c = state();
  auto* o = new T();
  o->table = tableOf(k);
  o->type = k;
  {
    std::lock_guard hold(c.lock);
    o->number = ++c.numbers[static_cast<std::size_t>(k)];
    c.objects.push_back(o);
  }
  report(o, "created", json::object(), std::nullopt, {{"refs", 1}, {"held", 0}});
  return o;
}

}  // namespace

environment* makeEnvironment() {
  return make<environment>(kind::environment);
}

// The view's first internal reference becomes the controller's, and destroy gives it back. The new
// view also becomes the one that later event commands act on.
controller* makeController(HWND parent) {
  auto* ctrl = make<controller>(kind::controller);
  ctrl->parent = parent;
  ctrl->view = make<webview>(kind::webview);
  state().view = ctrl->view;
  return ctrl;
}

navigationArgs* makeNavigationArgs(std::optional<std::wstring> uri) {
  auto* args = make<navigationArgs>(kind::navigationArgs);
  args->uri = std::move(uri);
  return args;
}

messageArgs* makeMessageArgs(std::wstring source, std::optional<std::wstring> text,
                             std::wstring asJson) {
  auto* args = make<messageArgs>(kind::messageArgs);
  args->source = std::move(source);
  args->text = std::move(text);
  args->json = std::move(asJson);
  return args;
}

newWindowArgs* makeNewWindowArgs(std::optional<std::wstring> uri) {
  auto* args = make<newWindowArgs>(kind::newWindowArgs);
  args->uri = std::move(uri);
  return args;
}

// Both counts rise together, so the program's share, refs minus internal, is unchanged: 3 and 1
// become 4 and 2, still 2 held.
void holdInternal(object* o) {
  ++o->internal;
  ++o->refs;
}

// Only refs decides the end: with refs 2 and internal 1, the object lives on with the program's
// one reference.
void releaseInternal(object* o) {
  --o->internal;
  if (--o->refs == 0) destroy(o);
}

namespace {

// The base has no virtual destructor, so the pointer must be cast back to its real type before
// delete.
void freeArgs(object* o) {
  if (o->type == kind::navigationArgs)
    delete static_cast<navigationArgs*>(o);
  else if (o->type == kind::messageArgs)
    delete static_cast<messageArgs*>(o);
}

}  // namespace

void destroy(object* o) {
  report(o, "destroyed", json::object(), std::nullopt, {{"refs", 0}, {"held", 0}});
  // Set after the report, so that the "destroyed" line is not itself marked afterRelease.
  o->destroyed = true;
  if (o->type == kind::controller) {
    auto* ctrl = static_cast<controller*>(o);
    if (ctrl->view != nullptr) releaseInternal(ctrl->view);
  }
  if (o->type != kind::navigationArgs && o->type != kind::messageArgs) return;
  object* oldest = nullptr;
  {
    control& c = state();
    std::lock_guard hold(c.lock);
    c.released.push_back(o);
    // The 257th entry pushes out the oldest. It leaves both lists under the lock, so objectTable
    // cannot meet a freed object.
    if (c.released.size() > quarantine) {
      oldest = c.released.front();
      c.released.pop_front();
      std::erase(c.objects, oldest);
    }
  }
  if (oldest != nullptr) freeArgs(oldest);
}

// The reference taken here is dropped by complete after it has invoked the handler. Ids start at
// 1, so a complete command without an id, read as 0, matches nothing.
int awaitCompletion(std::string method, void* handler, HWND parent) {
  control& c = state();
  addRefHandler(handler);
  const int id = c.nextPending++;
  c.waiting.push_back({id, std::move(method), handler, parent});
  return id;
}

json objectTable() {
  control& c = state();
  std::lock_guard hold(c.lock);
  json table = json::object();
  for (const object* o : c.objects)
    table[o->name()] = {{"refs", o->refs.load()},
                        {"held", o->refs.load() - o->internal.load()},
                        {"destroyed", o->destroyed.load()}};
  return table;
}

json text(const wchar_t* s) {
  if (s == nullptr) return nullptr;
  return utf8(s);
}

json rect(const RECT& r) {
  return {{"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}};
}

json handle(const void* h) {
  if (h == nullptr) return nullptr;
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h)));
  return buf;
}

// Makes failure codes positive in JSON: E_FAIL, -2147467259 as signed, becomes 2147500037.
std::uint32_t hrWord(HRESULT hr) {
  return static_cast<std::uint32_t>(hr);
}

std::string iidText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// The size counts the closing NUL: three characters take 8 bytes. The receiver frees the copy with
// CoTaskMemFree; a failed allocation gives null.
wchar_t* taskString(const std::wstring& s) {
  const std::size_t bytes = (s.size() + 1) * sizeof(wchar_t);
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  if (out != nullptr) std::memcpy(out, s.c_str(), bytes);
  return out;
}

}  // namespace tonewick::standin
