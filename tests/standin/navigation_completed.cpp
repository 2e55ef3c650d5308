// The browser control's NavigationCompleted event as the stand-in raises it: the
// handlers the program registers with add_NavigationCompleted (objects.cpp), and
// the event's arguments, which give the outcome the driver chose. Reported as
// "navigationCompletedArgs#n" with the usual line types. UI thread.
#include <objbase.h>

#include <array>
#include <atomic>
#include <string>

#include "control.h"

namespace tonewick::standin {
namespace {

// ICoreWebView2NavigationCompletedEventArgs: 3 get_IsSuccess, 4 get_WebErrorStatus,
// 5 get_NavigationId.
constexpr GUID argsIID = guid("30d68b7d-20d9-4752-a9ca-ec8448fbb5c1");
// A name's position is its place in the method table, and makeTable relies on that. The first
// three are IUnknown's.
inline constexpr std::string_view argsOrder[] = {
    "QueryInterface",     "AddRef",          "Release", "get_IsSuccess",
    "get_WebErrorStatus", "get_NavigationId"};

// Never freed, as every object of the stand-in: a late call is reported.
struct completedArgs {
  // Must stay the first member: a COM caller reads the method table's address from the start of
  // the object.
  const slot* table = nullptr;
  int number = 0;
  BOOL success = FALSE;
  std::int32_t status = 0;
  std::uint64_t id = 0;
  std::atomic<long> refs{1};  // the stand-in's own reference while the event runs
  std::atomic<long> internal{1};
};

std::string nameOf(const completedArgs* a) {
  return "navigationCompletedArgs#" + std::to_string(a->number);
}

// The references the program holds: refs 3 with internal 1 gives 2.
long held(const completedArgs* a) {
  return a->refs.load() - a->internal.load();
}

// Sends one "call" event. hr is left empty for AddRef and Release, which return a count and no
// HRESULT. The keys of extra are copied last, so one that matches a standard key replaces it.
void reportCall(const completedArgs* a, std::string_view method, std::optional<HRESULT> hr,
                json extra = json::object()) {
  json event = {{"type", "call"},
                {"on", nameOf(a)},
                {"method", std::string(method)},
                {"args", json::object()}};
  if (hr) event["hr"] = hrWord(*hr);
  if (GetCurrentThreadId() != state().uiThread) event["thread"] = "other";
  for (auto& [key, value] : extra.items()) event[key] = value;
  emit(std::move(event));
}

HRESULT STDMETHODCALLTYPE queryInterface(completedArgs* self, const GUID* iid, void** out) {
  if (out == nullptr || iid == nullptr) return E_POINTER;
  *out = nullptr;
  // Just these two interfaces are answered. The caller's pointer has been cleared by now, so a
  // refusal leaves it null, as COM requires.
  if (!IsEqualGUID(*iid, argsIID) && !IsEqualGUID(*iid, unknownIID)) {
    reportCall(self, "QueryInterface", E_NOINTERFACE, {{"iid", iidText(*iid)}});
    return E_NOINTERFACE;
  }
  // The reference the caller receives with the pointer and has to release.
  ++self->refs;
  *out = self;
  reportCall(self, "QueryInterface", S_OK, {{"iid", iidText(*iid)}, {"held", held(self)}});
  return S_OK;
}

ULONG STDMETHODCALLTYPE addRef(completedArgs* self) {
  const long refs = ++self->refs;
  reportCall(self, "AddRef", std::nullopt, {{"refs", refs}, {"held", held(self)}});
  return static_cast<ULONG>(refs);
}

ULONG STDMETHODCALLTYPE release(completedArgs* self) {
  if (held(self) <= 0) {
    reportCall(self, "Release", std::nullopt, {{"overRelease", true}});
    return static_cast<ULONG>(self->refs.load());
  }
  const long refs = --self->refs;
  reportCall(self, "Release", std::nullopt, {{"refs", refs}, {"held", held(self)}});
  return static_cast<ULONG>(refs);
}

HRESULT STDMETHODCALLTYPE getIsSuccess(completedArgs* self, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = self->success;
  reportCall(self, "get_IsSuccess", S_OK, {{"value", self->success != FALSE}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getStatus(completedArgs* self, std::int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = self->status;
  reportCall(self, "get_WebErrorStatus", S_OK, {{"value", self->status}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getId(completedArgs* self, std::uint64_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = self->id;
  reportCall(self, "get_NavigationId", S_OK, {{"value", self->id}});
  return S_OK;
}

// Place is a template parameter so that each table place gets a function of its own, which can
// then report where it was called.
template <int Place>
HRESULT STDMETHODCALLTYPE unimplemented(completedArgs* self) {
  reportCall(self, "place " + std::to_string(Place), E_NOTIMPL,
             {{"place", Place}, {"unimplemented", true}});
  return E_NOTIMPL;
}

using table = std::array<slot, tableSize>;

// Fills all tableSize places with unimplemented first and then overwrites the known ones, so no
// place is left empty.
template <std::size_t... P>
table makeTable(std::index_sequence<P...>) {
  table t{entry(unimplemented<static_cast<int>(P)>)...};
  t[0] = entry(queryInterface);
  t[1] = entry(addRef);
  t[2] = entry(release);
  t[placeOf(argsOrder, "get_IsSuccess")] = entry(getIsSuccess);
  t[placeOf(argsOrder, "get_WebErrorStatus")] = entry(getStatus);
  t[placeOf(argsOrder, "get_NavigationId")] = entry(getId);
  return t;
}

// Built on the first call and shared by all the argument objects; being static, it outlives any
// pointer to it.
const slot* argsTable() {
  static const table t = makeTable(std::make_index_sequence<tableSize>());
  return t.data();
}

// Numbers the objects for nameOf; the first is "navigationCompletedArgs#1".
int argsMade = 0;

}  // namespace

// Calls the handlers one after another in order of registration, all with the same arguments
// object, and returns their results with the number of references they kept.
json raiseNavigationCompleted(webview* view, bool success, std::int32_t status, std::uint64_t id) {
  auto* args = new completedArgs();
  args->table = argsTable();
  args->number = ++argsMade;
  args->success = success ? TRUE : FALSE;
  args->status = status;
  args->id = id;
  // A copy: a handler may register or remove handlers while it runs.
  const std::vector<registration> handlers = view->completedHandlers;
  json results = json::array();
  for (const registration& r : handlers)
    results.push_back(hrWord(invokeEvent(r.handler, view, args)));
  --args->internal;
  --args->refs;
  return {{"handlers", handlers.size()},
          {"handlerResults", results},
          {"args", nameOf(args)},
          {"argsHeld", held(args)}};
}

}  // namespace tonewick::standin
