// The browser control's PermissionRequested event as the stand-in raises it: the
// handlers the program registers with add_PermissionRequested (objects.cpp), and
// the event's arguments, which give the requesting origin and the kind the driver
// chose and keep the state a handler sets. Reported as "permissionArgs#n" with
// the usual line types; the reply's "state" is the state the handlers left
// (0 default: the control would show its own prompt; 1 allow; 2 deny). UI thread.
#include <objbase.h>

#include <array>
#include <atomic>
#include <string>

#include "control.h"

namespace tonewick::standin {
namespace {

// ICoreWebView2PermissionRequestedEventArgs: 3 get_Uri, 4 get_PermissionKind,
// 5 get_IsUserInitiated, 6 get_State, 7 put_State, 8 GetDeferral; the same
// object answers for ICoreWebView2PermissionRequestedEventArgs3 (the second
// interface's 9 get_Handled and 10 put_Handled, then 11 get_SavesInProfile and
// 12 put_SavesInProfile) unless the driver asks for an older runtime.
constexpr GUID argsIID = guid("973ae2ef-ff18-4894-8fb2-3c758f046810");
constexpr GUID args3IID = guid("e61670bc-3dce-4177-86d2-c629ae3cb6ac");

// Never freed, as every object of the stand-in: a late call is reported.
struct permissionArgs {
  const slot* table = nullptr;
  int number = 0;
  std::wstring uri;
  std::int32_t kind = 0;
  BOOL userInitiated = FALSE;
  std::int32_t state = 0;
  bool newer = true;  // answers for the third interface
  BOOL handled = FALSE;
  BOOL savesInProfile = TRUE;
  std::atomic<long> refs{1};  // the stand-in's own reference while the event runs
  std::atomic<long> internal{1};
};

std::string nameOf(const permissionArgs* a) {
  return "permissionArgs#" + std::to_string(a->number);
}

long held(const permissionArgs* a) {
  return a->refs.load() - a->internal.load();
}

void reportCall(const permissionArgs* a, std::string_view method, std::optional<HRESULT> hr,
                json args = json::object(), json extra = json::object()) {
  json event = {
      {"type", "call"}, {"on", nameOf(a)}, {"method", std::string(method)}, {"args", args}};
  if (hr) event["hr"] = hrWord(*hr);
  if (GetCurrentThreadId() != state().uiThread) event["thread"] = "other";
  for (auto& [key, value] : extra.items()) event[key] = value;
  emit(std::move(event));
}

HRESULT STDMETHODCALLTYPE queryInterface(permissionArgs* self, const GUID* iid, void** out) {
  if (out == nullptr || iid == nullptr) return E_POINTER;
  *out = nullptr;
  const bool newer = self->newer && IsEqualGUID(*iid, args3IID);
  if (!IsEqualGUID(*iid, argsIID) && !IsEqualGUID(*iid, unknownIID) && !newer) {
    reportCall(self, "QueryInterface", E_NOINTERFACE, json::object(), {{"iid", iidText(*iid)}});
    return E_NOINTERFACE;
  }
  ++self->refs;
  *out = self;
  reportCall(self, "QueryInterface", S_OK, json::object(),
             {{"iid", iidText(*iid)}, {"held", held(self)}});
  return S_OK;
}

ULONG STDMETHODCALLTYPE addRef(permissionArgs* self) {
  const long refs = ++self->refs;
  reportCall(self, "AddRef", std::nullopt, json::object(), {{"refs", refs}, {"held", held(self)}});
  return static_cast<ULONG>(refs);
}

ULONG STDMETHODCALLTYPE release(permissionArgs* self) {
  if (held(self) <= 0) {
    reportCall(self, "Release", std::nullopt, json::object(), {{"overRelease", true}});
    return static_cast<ULONG>(self->refs.load());
  }
  const long refs = --self->refs;
  reportCall(self, "Release", std::nullopt, json::object(), {{"refs", refs}, {"held", held(self)}});
  return static_cast<ULONG>(refs);
}

HRESULT STDMETHODCALLTYPE getUri(permissionArgs* self, wchar_t** out) {
  if (out == nullptr) return E_POINTER;
  *out = taskString(self->uri);
  reportCall(self, "get_Uri", S_OK, json::object(), {{"value", text(self->uri.c_str())}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getKind(permissionArgs* self, std::int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = self->kind;
  reportCall(self, "get_PermissionKind", S_OK, json::object(), {{"value", self->kind}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getUserInitiated(permissionArgs* self, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = self->userInitiated;
  reportCall(self, "get_IsUserInitiated", S_OK, json::object(), {{"value", self->userInitiated}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getState(permissionArgs* self, std::int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = self->state;
  reportCall(self, "get_State", S_OK, json::object(), {{"value", self->state}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE putState(permissionArgs* self, std::int32_t value) {
  // COREWEBVIEW2_PERMISSION_STATE: 0 default, 1 allow, 2 deny; anything else is
  // refused as the real control refuses a value out of its enum.
  if (value < 0 || value > 2) {
    reportCall(self, "put_State", E_INVALIDARG, {{"state", value}});
    return E_INVALIDARG;
  }
  self->state = value;
  reportCall(self, "put_State", S_OK, {{"state", value}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getHandled(permissionArgs* self, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = self->handled;
  reportCall(self, "get_Handled", S_OK, json::object(), {{"value", self->handled}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE putHandled(permissionArgs* self, BOOL value) {
  self->handled = value;
  reportCall(self, "put_Handled", S_OK, {{"handled", value}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getSavesInProfile(permissionArgs* self, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = self->savesInProfile;
  reportCall(self, "get_SavesInProfile", S_OK, json::object(), {{"value", self->savesInProfile}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE putSavesInProfile(permissionArgs* self, BOOL value) {
  self->savesInProfile = value;
  reportCall(self, "put_SavesInProfile", S_OK, {{"savesInProfile", value}});
  return S_OK;
}

template <int Place>
HRESULT STDMETHODCALLTYPE unimplemented(permissionArgs* self) {
  reportCall(self, "place " + std::to_string(Place), E_NOTIMPL, json::object(),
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
  t[3] = entry(getUri);
  t[4] = entry(getKind);
  t[5] = entry(getUserInitiated);
  t[6] = entry(getState);
  t[7] = entry(putState);
  // 8, GetDeferral: not implemented; the program decides at once.
  t[9] = entry(getHandled);
  t[10] = entry(putHandled);
  t[11] = entry(getSavesInProfile);
  t[12] = entry(putSavesInProfile);
  return t;
}

const slot* argsTable() {
  static const table t = makeTable(std::make_index_sequence<tableSize>());
  return t.data();
}

int argsMade = 0;

}  // namespace

json raisePermissionRequested(webview* view, const std::wstring& uri, std::int32_t kind,
                              bool userInitiated, bool newer) {
  auto* args = new permissionArgs();
  args->table = argsTable();
  args->number = ++argsMade;
  args->uri = uri;
  args->kind = kind;
  args->userInitiated = userInitiated ? TRUE : FALSE;
  args->newer = newer;
  // A copy: a handler may register or remove handlers while it runs.
  const std::vector<registration> handlers = view->permissionHandlers;
  json results = json::array();
  for (const registration& r : handlers)
    results.push_back(hrWord(invokeEvent(r.handler, view, args)));
  --args->internal;
  --args->refs;
  return {{"handlers", handlers.size()}, {"handlerResults", results},
          {"args", nameOf(args)},        {"argsHeld", held(args)},
          {"state", args->state},        {"savesInProfile", args->savesInProfile != FALSE}};
}

}  // namespace tonewick::standin
