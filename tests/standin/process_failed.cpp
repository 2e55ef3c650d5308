// The browser control's ProcessFailed event as the stand-in raises it: the
// handlers the program registers with add_ProcessFailed (objects.cpp), and the
// event's arguments, whose one method gives the kind of failure the driver chose.
// Kept apart from the five kinds of objects.cpp: the arguments are reported as
// "processFailedArgs#n" with the same line types. UI thread.
#include <objbase.h>

#include <array>
#include <atomic>
#include <string>

#include "control.h"

namespace tonewick::standin {
namespace {

// ICoreWebView2ProcessFailedEventArgs: 3 get_ProcessFailedKind.
constexpr GUID argsIID = guid("8155a9a4-1474-4a86-8cae-151b0fa6b8ca");
constexpr int kindPlace = 3;

// Never freed, as every object of the stand-in: a late call is reported.
struct failureArgs {
  const slot* table = nullptr;
  int number = 0;
  std::int32_t failureKind = 0;
  std::atomic<long> refs{1};  // the stand-in's own reference while the event runs
  std::atomic<long> internal{1};
};

std::string nameOf(const failureArgs* a) {
  return "processFailedArgs#" + std::to_string(a->number);
}

long held(const failureArgs* a) {
  return a->refs.load() - a->internal.load();
}

void reportCall(const failureArgs* a, std::string_view method, std::optional<HRESULT> hr,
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

HRESULT STDMETHODCALLTYPE queryInterface(failureArgs* self, const GUID* iid, void** out) {
  if (out == nullptr || iid == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualGUID(*iid, argsIID) && !IsEqualGUID(*iid, unknownIID)) {
    reportCall(self, "QueryInterface", E_NOINTERFACE, {{"iid", iidText(*iid)}});
    return E_NOINTERFACE;
  }
  ++self->refs;
  *out = self;
  reportCall(self, "QueryInterface", S_OK, {{"iid", iidText(*iid)}, {"held", held(self)}});
  return S_OK;
}

ULONG STDMETHODCALLTYPE addRef(failureArgs* self) {
  const long refs = ++self->refs;
  reportCall(self, "AddRef", std::nullopt, {{"refs", refs}, {"held", held(self)}});
  return static_cast<ULONG>(refs);
}

ULONG STDMETHODCALLTYPE release(failureArgs* self) {
  if (held(self) <= 0) {
    reportCall(self, "Release", std::nullopt, {{"overRelease", true}});
    return static_cast<ULONG>(self->refs.load());
  }
  const long refs = --self->refs;
  reportCall(self, "Release", std::nullopt, {{"refs", refs}, {"held", held(self)}});
  return static_cast<ULONG>(refs);
}

HRESULT STDMETHODCALLTYPE getKind(failureArgs* self, std::int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = self->failureKind;
  reportCall(self, "get_ProcessFailedKind", S_OK, {{"value", self->failureKind}});
  return S_OK;
}

template <int Place>
HRESULT STDMETHODCALLTYPE unimplemented(failureArgs* self) {
  reportCall(self, "place " + std::to_string(Place), E_NOTIMPL,
             {{"place", Place}, {"unimplemented", true}});
  return E_NOTIMPL;
}

using table = std::array<slot, tableSize>;

template <std::size_t... P>
table makeTable(std::index_sequence<P...>) {
  table t{entry(unimplemented<static_cast<int>(P)>)...};
  t[0] = entry(queryInterface);
  t[1] = entry(addRef);
  t[2] = entry(release);
  t[kindPlace] = entry(getKind);
  return t;
}

const slot* argsTable() {
  static const table t = makeTable(std::make_index_sequence<tableSize>());
  return t.data();
}

int argsMade = 0;

}  // namespace

json raiseProcessFailed(webview* view, std::int32_t failureKind) {
  auto* args = new failureArgs();
  args->table = argsTable();
  args->number = ++argsMade;
  args->failureKind = failureKind;
  // A copy: a handler may register or remove handlers while it runs.
  const std::vector<registration> handlers = view->processFailedHandlers;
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
