// The method tables of the objects the stand-in hands out. Every call is
// reported to the driver with its arguments and result; a failure the driver set
// for a method is returned before the method does anything.
#include <objbase.h>

#include <initializer_list>
#include <utility>

#include "control.h"

namespace tonewick::standin {
namespace {

using table = std::array<slot, tableSize>;

// ERROR_INVALID_STATE is 5023, hex 139F, so as an HRESULT this is 0x8007139F. refused gives it for
// calls on a closed controller.
constexpr HRESULT invalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// The kind's number is the index, so kindNames must list its names in the order of the
// enumeration. kindIIDs and the tables in tableOf are indexed the same way and must keep the same
// order.
std::string_view kindName(const object* o) {
  return kindNames[static_cast<std::size_t>(o->type)];
}

json counts(const object* o) {
  return {{"refs", o->refs.load()}, {"held", o->refs.load() - o->internal.load()}};
}

// The driver's failure for this method, reported when it applies.
std::optional<HRESULT> injected(const object* o, std::string_view method, const json& args) {
  // The driver's setting is looked up by kind and method name together, so get_Source on a web
  // view and on message arguments can fail independently. A success code counts as no injection.
  // When a value does come back, the call has already been reported, so callers return it at once
  // and must not report again.
  const HRESULT hr = failure(kindName(o), method);
  if (!FAILED(hr)) return std::nullopt;
  report(o, method, args, hr, {{"injected", true}});
  return hr;
}

// --- IUnknown, shared by every object ----------------------------------------

ULONG STDMETHODCALLTYPE addRef(object* self) {
  // The new count is kept in a local, so the return value belongs to this very increment whatever
  // happens to the count while the report goes out.
  const long refs = ++self->refs;
  report(self, "AddRef", json::object(), std::nullopt, counts(self));
  return static_cast<ULONG>(refs);
}

ULONG STDMETHODCALLTYPE release(object* self) {
  long refs = self->refs.load();
  if (refs - self->internal.load() <= 0) {
    // More releases than the program ever got: reported and ignored.
    report(self, "Release", json::object(), std::nullopt,
           {{"refs", refs}, {"held", refs - self->internal.load()}, {"overRelease", true}});
    return static_cast<ULONG>(refs);
  }
  refs = --self->refs;
  report(self, "Release", json::object(), std::nullopt, counts(self));
  if (refs == 0) destroy(self);
  return static_cast<ULONG>(refs);
}

HRESULT STDMETHODCALLTYPE queryInterface(object* self, const GUID* iid, void** out) {
  // This test comes before args is built, because iidText needs a GUID to read. The report
  // therefore carries no iid.
  if (out == nullptr || iid == nullptr) {
    report(self, "QueryInterface", json::object(), E_POINTER);
    return E_POINTER;
  }
  *out = nullptr;
  const json args = {{"iid", iidText(*iid)}};
  // An object answers to two identities, the interface of its kind and IUnknown, and gives the
  // same pointer for both. A query for any other interface, a later version of the same one
  // included, gets E_NOINTERFACE and a null out.
  const GUID& own = kindIIDs[static_cast<std::size_t>(self->type)];
  if (!IsEqualGUID(*iid, own) && !IsEqualGUID(*iid, unknownIID)) {
    report(self, "QueryInterface", args, E_NOINTERFACE);
    return E_NOINTERFACE;
  }
  // By COM's rule the pointer handed back carries a reference that the caller must release. The
  // increment is made directly, so the driver sees one QueryInterface report with the new counts
  // and no AddRef report beside it.
  ++self->refs;
  *out = self;
  report(self, "QueryInterface", args, S_OK, counts(self));
  return S_OK;
}

// Any place the stand-in does not implement: reported with its place, so a call
// at a wrong place shows in the test instead of jumping through garbage.
template <int Place>
HRESULT STDMETHODCALLTYPE unimplemented(object* self) {
  // A function called through a table learns only its object, not the slot it was called through.
  // Making the place a template parameter gives each slot a function of its own that knows its
  // number.
  std::string_view name = methodName(self->type, Place);
  // A place without a known name is reported by number, for example "place 7".
  const std::string method = name.empty() ? "place " + std::to_string(Place) : std::string(name);
  report(self, method, {{"place", Place}}, E_NOTIMPL, {{"unimplemented", true}});
  return E_NOTIMPL;
}

// The pack P makes one unimplemented function for each place, 0, 1, 2 and so on. The first three
// are then replaced, since COM fixes QueryInterface, AddRef and Release at places 0, 1 and 2 of
// every interface.
template <std::size_t... P>
table baseTable(std::index_sequence<P...>) {
  table t{entry(unimplemented<static_cast<int>(P)>)...};
  t[0] = entry(queryInterface);
  t[1] = entry(addRef);
  t[2] = entry(release);
  return t;
}

// The index sequence runs from 0 to tableSize - 1, so every slot is filled, even those past the
// last method of a short interface.
table baseTable() {
  return baseTable(std::make_index_sequence<tableSize>());
}

// Turns a method name into its place in order. It runs only while the tables are being built, so a
// wrong name stops the process there instead of leaving a method in the wrong slot.
template <std::size_t N>
int place(const std::string_view (&order)[N], std::string_view name) {
  const int at = placeOf(order, name);
  if (at < 0) std::abort();  // a misspelt name in this file
  return at;
}

// --- Environment -------------------------------------------------------------

HRESULT STDMETHODCALLTYPE createController(environment* self, HWND parent, void* handler) {
  // No controller is made here. The call is checked and put down as waiting, and its id goes to
  // the driver as "pending". An injected failure is tested before the null handler, so it wins
  // when both apply.
  const json args = {{"parent", handle(parent)}, {"handler", handle(handler)}};
  if (auto hr = injected(self, "CreateCoreWebView2Controller", args)) return *hr;
  if (handler == nullptr) {
    report(self, "CreateCoreWebView2Controller", args, E_POINTER);
    return E_POINTER;
  }
  const int id = awaitCompletion("CreateCoreWebView2Controller", handler, parent);
  // Kept only for an accepted call; a later accepted call replaces it.
  state().parent = parent;
  report(self, "CreateCoreWebView2Controller", args, S_OK, {{"pending", id}});
  return S_OK;
}

// --- Controller --------------------------------------------------------------

// The real control refuses everything once closed.
std::optional<HRESULT> refused(controller* self, std::string_view method, const json& args) {
  // The injected failure is tested first, so the driver can set another error even for a closed
  // controller. As with injected, a value coming back means that the call is reported and must
  // end.
  if (auto hr = injected(self, method, args)) return hr;
  if (!self->closed) return std::nullopt;
  report(self, method, args, invalidState, {{"closed", true}});
  return invalidState;
}

HRESULT STDMETHODCALLTYPE getIsVisible(controller* self, BOOL* out) {
  if (auto hr = refused(self, "get_IsVisible", json::object())) return *hr;
  if (out == nullptr) return E_POINTER;
  *out = self->visible;
  // The comparison turns the BOOL into a JSON true or false. The program gets the stored number
  // unchanged: after put_IsVisible(2) it reads 2 while the report says true.
  report(self, "get_IsVisible", json::object(), S_OK, {{"value", self->visible != FALSE}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE putIsVisible(controller* self, BOOL visible) {
  // BOOL is an int, so the argument is reported as the number the program passed, not as true or
  // false.
  const json args = {{"visible", visible}};
  if (auto hr = refused(self, "put_IsVisible", args)) return *hr;
  self->visible = visible;
  report(self, "put_IsVisible", args, S_OK);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getBounds(controller* self, RECT* out) {
  if (auto hr = refused(self, "get_Bounds", json::object())) return *hr;
  if (out == nullptr) return E_POINTER;
  *out = self->bounds;
  report(self, "get_Bounds", json::object(), S_OK, {{"value", rect(self->bounds)}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE putBounds(controller* self, RECT bounds) {
  const json args = {{"bounds", rect(bounds)}};
  if (auto hr = refused(self, "put_Bounds", args)) return *hr;
  // Stored as given, with no check against the parent's size and no window moved. get_Bounds
  // returns this same rectangle.
  self->bounds = bounds;
  json extra = json::object();
  RECT client{};
  // The parent's client area at the moment of the call goes along, so that the driver can compare
  // it with the new bounds. "client" is left out when there is no parent or its window no longer
  // exists.
  if (self->parent != nullptr && GetClientRect(self->parent, &client))
    extra["client"] = rect(client);
  report(self, "put_Bounds", args, S_OK, extra);
  return S_OK;
}

// Only records the request: the keyboard focus does not move, and reason is passed on without a
// range check.
HRESULT STDMETHODCALLTYPE moveFocus(controller* self, int reason) {
  const json args = {{"reason", reason}};
  if (auto hr = refused(self, "MoveFocus", args)) return *hr;
  report(self, "MoveFocus", args, S_OK);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getParentWindow(controller* self, HWND* out) {
  if (auto hr = refused(self, "get_ParentWindow", json::object())) return *hr;
  if (out == nullptr) return E_POINTER;
  *out = self->parent;
  report(self, "get_ParentWindow", json::object(), S_OK, {{"value", handle(self->parent)}});
  return S_OK;
}

// Nothing is kept or recomputed, so the report is the only trace of the call.
HRESULT STDMETHODCALLTYPE notifyParentMoved(controller* self) {
  if (auto hr = refused(self, "NotifyParentWindowPositionChanged", json::object())) return *hr;
  report(self, "NotifyParentWindowPositionChanged", json::object(), S_OK);
  return S_OK;
}

// Since refused runs first, a second Close gets invalidState. Closing frees nothing: AddRef,
// Release and QueryInterface do not look at closed and still work, and so do the methods of the
// web view, which have no such test.
HRESULT STDMETHODCALLTYPE close(controller* self) {
  if (auto hr = refused(self, "Close", json::object())) return *hr;
  self->closed = true;
  report(self, "Close", json::object(), S_OK);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getCoreWebView2(controller* self, void** out) {
  if (auto hr = refused(self, "get_CoreWebView2", json::object())) return *hr;
  if (out == nullptr) {
    report(self, "get_CoreWebView2", json::object(), E_POINTER);
    return E_POINTER;
  }
  // Lets the driver try a success that brings no object: the result is S_OK with a null pointer,
  // and no reference is added.
  if (givesNull("controller", "get_CoreWebView2")) {
    *out = nullptr;
    report(self, "get_CoreWebView2", json::object(), S_OK, {{"value", nullptr}});
    return S_OK;
  }
  ++self->view->refs;  // the caller owns this one
  *out = self->view;
  // Two reports for one call: the first is the controller's and names the view, the second is the
  // view's own and carries its counts. The reference was added without addRef, so without
  // "handedOut" the view's count would rise with no report of its own.
  report(self, "get_CoreWebView2", json::object(), S_OK, {{"value", self->view->name()}});
  report(self->view, "handedOut", json::object(), std::nullopt, counts(self->view));
  return S_OK;
}

// --- Web view ----------------------------------------------------------------

// A string result in task memory, or the driver's "give nothing".
HRESULT giveString(object* self, std::string_view method, const std::wstring& value, wchar_t** out,
                   json args = json::object()) {
  // The order decides which outcome wins: the injected failure, then a null out, then "give
  // nothing", then the real string.
  if (auto hr = injected(self, method, args)) return *hr;
  if (out == nullptr) {
    report(self, method, args, E_POINTER);
    return E_POINTER;
  }
  if (givesNull(kindName(self), method)) {
    *out = nullptr;
    report(self, method, args, S_OK, {{"value", nullptr}});
    return S_OK;
  }
  *out = taskString(value);
  if (*out == nullptr) return E_OUTOFMEMORY;
  report(self, method, args, S_OK, {{"value", utf8(value)}});
  return S_OK;
}

// Returns the view's stored source. Neither navigate nor navigateToString changes that field, so a
// successful Navigate alone does not show here.
HRESULT STDMETHODCALLTYPE getSource(webview* self, wchar_t** out) {
  return giveString(self, "get_Source", self->source, out);
}

HRESULT STDMETHODCALLTYPE navigate(webview* self, const wchar_t* uri) {
  const json args = {{"uri", text(uri)}};
  if (auto hr = injected(self, "Navigate", args)) return *hr;
  // Only a null address is refused. An empty or malformed one is accepted and reported with S_OK,
  // as nothing here parses it.
  const HRESULT hr = uri == nullptr ? E_INVALIDARG : S_OK;
  report(self, "Navigate", args, hr);
  return hr;
}

// A document of the given HTML. Like Navigate it raises nothing by itself: the
// driver raises the NavigationStarting the real control would (its address a
// data: URI of the document).
HRESULT STDMETHODCALLTYPE navigateToString(webview* self, const wchar_t* html) {
  const json args = {{"html", text(html)}};
  if (auto hr = injected(self, "NavigateToString", args)) return *hr;
  const HRESULT hr = html == nullptr ? E_INVALIDARG : S_OK;
  report(self, "NavigateToString", args, hr);
  return hr;
}

// The common part of all add_ methods; list decides which event the handler is joined to. Nothing
// is stored, and no token used up, unless the call passes both the injected failure and the null
// checks.
HRESULT addHandler(webview* self, std::string_view method, std::vector<registration>& list,
                   void* handler, std::int64_t* token) {
  // Only whether a token pointer was given is reported here, as its target holds nothing
  // meaningful yet. The number handed out follows as "tokenValue".
  json args = {{"handler", handle(handler)}, {"token", token != nullptr}};
  if (auto hr = injected(self, method, args)) return *hr;
  if (handler == nullptr || token == nullptr) {
    report(self, method, args, E_POINTER);
    return E_POINTER;
  }
  control& c = state();
  // The list will keep the bare pointer after this call returns, when the caller may drop its own
  // reference, so one is taken before the handler is stored.
  addRefHandler(handler);
  // One counter in the shared state serves every event, so tokens do not repeat from list to list.
  // If add_ProcessFailed gets 5, the next add_ of any event gets 6.
  const std::int64_t given = c.nextToken++;
  *token = given;
  list.push_back({given, handler});
  report(self, method, args, S_OK, {{"tokenValue", given}});
  return S_OK;
}

HRESULT removeHandler(webview* self, std::string_view method, std::vector<registration>& list,
                      std::int64_t token) {
  const json args = {{"token", token}};
  if (auto hr = injected(self, method, args)) return *hr;
  // A token that is not in this list, such as one already removed or one from another event,
  // erases nothing, and the call still succeeds. Erasing moves later entries, so code that walks a
  // list while handlers run must not hold iterators across a call that can come here.
  std::erase_if(list, [&](const registration& r) { return r.token == token; });
  report(self, method, args, S_OK);
  return S_OK;
}

// The table needs a plain function with the interface's own signature for each event, so these
// wrappers only add the name and the list. The add and remove of one event must pass the same
// list, or its tokens would never match.
HRESULT STDMETHODCALLTYPE addNavigationStarting(webview* self, void* handler, std::int64_t* token) {
  return addHandler(self, "add_NavigationStarting", self->navigationHandlers, handler, token);
}

HRESULT STDMETHODCALLTYPE removeNavigationStarting(webview* self, std::int64_t token) {
  return removeHandler(self, "remove_NavigationStarting", self->navigationHandlers, token);
}

HRESULT STDMETHODCALLTYPE addNavigationCompleted(webview* self, void* handler,
                                                 std::int64_t* token) {
  return addHandler(self, "add_NavigationCompleted", self->completedHandlers, handler, token);
}

HRESULT STDMETHODCALLTYPE removeNavigationCompleted(webview* self, std::int64_t token) {
  return removeHandler(self, "remove_NavigationCompleted", self->completedHandlers, token);
}

HRESULT STDMETHODCALLTYPE addProcessFailed(webview* self, void* handler, std::int64_t* token) {
  return addHandler(self, "add_ProcessFailed", self->processFailedHandlers, handler, token);
}

HRESULT STDMETHODCALLTYPE removeProcessFailed(webview* self, std::int64_t token) {
  return removeHandler(self, "remove_ProcessFailed", self->processFailedHandlers, token);
}

HRESULT STDMETHODCALLTYPE addPermissionRequested(webview* self, void* handler,
                                                 std::int64_t* token) {
  return addHandler(self, "add_PermissionRequested", self->permissionHandlers, handler, token);
}

HRESULT STDMETHODCALLTYPE removePermissionRequested(webview* self, std::int64_t token) {
  return removeHandler(self, "remove_PermissionRequested", self->permissionHandlers, token);
}

HRESULT STDMETHODCALLTYPE addWebMessageReceived(webview* self, void* handler, std::int64_t* token) {
  return addHandler(self, "add_WebMessageReceived", self->messageHandlers, handler, token);
}

HRESULT STDMETHODCALLTYPE removeWebMessageReceived(webview* self, std::int64_t token) {
  return removeHandler(self, "remove_WebMessageReceived", self->messageHandlers, token);
}

// Popups.
HRESULT STDMETHODCALLTYPE addNewWindowRequested(webview* self, void* handler, std::int64_t* token) {
  return addHandler(self, "add_NewWindowRequested", self->newWindowHandlers, handler, token);
}

HRESULT STDMETHODCALLTYPE removeNewWindowRequested(webview* self, std::int64_t token) {
  return removeHandler(self, "remove_NewWindowRequested", self->newWindowHandlers, token);
}

// The script is neither kept nor run; the driver gets its text in the report. The handler is put
// down as waiting only after both pointers are checked, so a refused call leaves nothing pending.
HRESULT STDMETHODCALLTYPE addScript(webview* self, const wchar_t* script, void* handler) {
  const json args = {{"script", text(script)}, {"handler", handle(handler)}};
  if (auto hr = injected(self, "AddScriptToExecuteOnDocumentCreated", args)) return *hr;
  if (script == nullptr || handler == nullptr) {
    report(self, "AddScriptToExecuteOnDocumentCreated", args, E_POINTER);
    return E_POINTER;
  }
  const int id = awaitCompletion("AddScriptToExecuteOnDocumentCreated", handler);
  report(self, "AddScriptToExecuteOnDocumentCreated", args, S_OK, {{"pending", id}});
  return S_OK;
}

// The text goes to the driver unread. For PostWebMessageAsJson this means that text which is not
// valid JSON also gets S_OK; only null is refused.
HRESULT post(webview* self, std::string_view method, const wchar_t* message) {
  const json args = {{"text", text(message)}};
  if (auto hr = injected(self, method, args)) return *hr;
  const HRESULT hr = message == nullptr ? E_INVALIDARG : S_OK;
  report(self, method, args, hr);
  return hr;
}

// Differs from postJson only in the method name, which is what the driver sees and what an
// injected failure is looked up by.
HRESULT STDMETHODCALLTYPE postString(webview* self, const wchar_t* message) {
  return post(self, "PostWebMessageAsString", message);
}

HRESULT STDMETHODCALLTYPE postJson(webview* self, const wchar_t* message) {
  return post(self, "PostWebMessageAsJson", message);
}

// --- Event arguments ---------------------------------------------------------

HRESULT STDMETHODCALLTYPE getUri(navigationArgs* self, wchar_t** out) {
  // An absent uri stands for an address that cannot be read. This comes before giveString, so
  // neither an injected failure nor a null out changes the E_FAIL. An empty but present uri is
  // returned as an empty string.
  if (!self->uri) {
    if (out != nullptr) *out = nullptr;
    report(self, "get_Uri", json::object(), E_FAIL, {{"unreadable", true}});
    return E_FAIL;
  }
  return giveString(self, "get_Uri", *self->uri, out);
}

// The caller passes the flag's current value along with the method name, so one function serves
// all three flags of a navigation.
HRESULT getFlag(navigationArgs* self, std::string_view method, BOOL value, BOOL* out) {
  if (auto hr = injected(self, method, json::object())) return *hr;
  if (out == nullptr) return E_POINTER;
  *out = value;
  report(self, method, json::object(), S_OK, {{"value", value != FALSE}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getIsUserInitiated(navigationArgs* self, BOOL* out) {
  return getFlag(self, "get_IsUserInitiated", self->userInitiated, out);
}

HRESULT STDMETHODCALLTYPE getIsRedirected(navigationArgs* self, BOOL* out) {
  return getFlag(self, "get_IsRedirected", self->redirected, out);
}

// Gives the value last stored by putCancel, or the one the arguments were made with, so a later
// handler of the same event sees an earlier one's decision.
HRESULT STDMETHODCALLTYPE getCancel(navigationArgs* self, BOOL* out) {
  return getFlag(self, "get_Cancel", self->cancel, out);
}

HRESULT STDMETHODCALLTYPE putCancel(navigationArgs* self, BOOL cancel) {
  const json args = {{"cancel", cancel}};
  // An injected failure returns before the store, so the navigation keeps its former cancel value.
  if (auto hr = injected(self, "put_Cancel", args)) return *hr;
  self->cancel = cancel;
  report(self, "put_Cancel", args, S_OK);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getNavigationId(navigationArgs* self, std::uint64_t* out) {
  if (auto hr = injected(self, "get_NavigationId", json::object())) return *hr;
  if (out == nullptr) return E_POINTER;
  *out = self->id;
  report(self, "get_NavigationId", json::object(), S_OK, {{"value", self->id}});
  return S_OK;
}

// This is the source stored with the message, apart from the view's own. Both methods are called
// get_Source, but the kind keeps them apart in the driver's failure settings.
HRESULT STDMETHODCALLTYPE getMessageSource(messageArgs* self, wchar_t** out) {
  return giveString(self, "get_Source", self->source, out);
}

// The JSON form exists for each message, whether or not it is a string, so unlike the string form
// it needs no test first.
HRESULT STDMETHODCALLTYPE getMessageJson(messageArgs* self, wchar_t** out) {
  return giveString(self, "get_WebMessageAsJson", self->json, out);
}

HRESULT STDMETHODCALLTYPE tryGetMessageString(messageArgs* self, wchar_t** out) {
  // The test is for an absent text, not an empty one: an empty string message passes on to
  // giveString and succeeds.
  if (!self->text) {
    // The real control refuses a message that is not a string.
    if (out != nullptr) *out = nullptr;
    report(self, "TryGetWebMessageAsString", json::object(), E_INVALIDARG, {{"notString", true}});
    return E_INVALIDARG;
  }
  return giveString(self, "TryGetWebMessageAsString", *self->text, out);
}

// --- Popup request arguments ---------------------------------------------------

HRESULT STDMETHODCALLTYPE getNewWindowUri(newWindowArgs* self, wchar_t** out) {
  // Follows the same rule as getUri for an absent address, but reads the popup request's own
  // arguments.
  if (!self->uri) {
    if (out != nullptr) *out = nullptr;
    report(self, "get_Uri", json::object(), E_FAIL, {{"unreadable", true}});
    return E_FAIL;
  }
  return giveString(self, "get_Uri", *self->uri, out);
}

// Serves the two flags of a popup request. The raw BOOL goes to the program, while the report
// holds true or false.
HRESULT newWindowFlag(newWindowArgs* self, std::string_view method, BOOL value, BOOL* out) {
  if (auto hr = injected(self, method, json::object())) return *hr;
  if (out == nullptr) {
    report(self, method, json::object(), E_POINTER);
    return E_POINTER;
  }
  *out = value;
  report(self, method, json::object(), S_OK, {{"value", value != FALSE}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getNewWindowUserInitiated(newWindowArgs* self, BOOL* out) {
  return newWindowFlag(self, "get_IsUserInitiated", self->userInitiated, out);
}

HRESULT STDMETHODCALLTYPE getHandled(newWindowArgs* self, BOOL* out) {
  return newWindowFlag(self, "get_Handled", self->handled, out);
}

HRESULT STDMETHODCALLTYPE putHandled(newWindowArgs* self, BOOL handled) {
  const json args = {{"handled", handled}};
  if (auto hr = injected(self, "put_Handled", args)) return *hr;
  // Only stored and reported: no window is opened or held back here. A later get_Handled on the
  // same arguments returns this value.
  self->handled = handled;
  report(self, "put_Handled", args, S_OK);
  return S_OK;
}

// --- The tables --------------------------------------------------------------

// The shared table with each named method of order in its place.
template <std::size_t N>
table withMethods(const std::string_view (&order)[N],
                  std::initializer_list<std::pair<std::string_view, slot>> methods) {
  // Places not named in methods keep the reporting function of baseTable. The result of place is
  // used directly as the index, so places must count the three IUnknown methods, and a new method
  // must appear in order before it can be named here.
  table t = baseTable();
  for (const auto& [name, method] : methods) t[place(order, name)] = method;
  return t;
}

// Creating a controller is the only environment method carried out; the others answer E_NOTIMPL
// and are reported.
table environmentTable() {
  return withMethods(environmentOrder, {{"CreateCoreWebView2Controller", entry(createController)}});
}

// The sequence of this list has no effect, since the name alone decides the slot. A name here
// should match the one its function reports, or reports and injected failures would go by a
// different name.
table controllerTable() {
  return withMethods(controllerOrder,
                     {{"get_IsVisible", entry(getIsVisible)},
                      {"put_IsVisible", entry(putIsVisible)},
                      {"get_Bounds", entry(getBounds)},
                      {"put_Bounds", entry(putBounds)},
                      {"MoveFocus", entry(moveFocus)},
                      {"get_ParentWindow", entry(getParentWindow)},
                      {"NotifyParentWindowPositionChanged", entry(notifyParentMoved)},
                      {"Close", entry(close)},
                      {"get_CoreWebView2", entry(getCoreWebView2)}});
}

// A function left out of this list is still compiled but cannot be reached by the program, whose
// call would end in unimplemented. Each new event therefore needs both its add_ and its remove_
// entry.
table webviewTable() {
  return withMethods(webviewOrder,
                     {{"get_Source", entry(getSource)},
                      {"Navigate", entry(navigate)},
                      {"NavigateToString", entry(navigateToString)},
                      {"add_NavigationCompleted", entry(addNavigationCompleted)},
                      {"remove_NavigationCompleted", entry(removeNavigationCompleted)},
                      {"add_NavigationStarting", entry(addNavigationStarting)},
                      {"remove_NavigationStarting", entry(removeNavigationStarting)},
                      {"add_ProcessFailed", entry(addProcessFailed)},
                      {"add_PermissionRequested", entry(addPermissionRequested)},
                      {"remove_PermissionRequested", entry(removePermissionRequested)},
                      {"remove_ProcessFailed", entry(removeProcessFailed)},
                      {"AddScriptToExecuteOnDocumentCreated", entry(addScript)},
                      {"PostWebMessageAsJson", entry(postJson)},
                      {"PostWebMessageAsString", entry(postString)},
                      {"add_WebMessageReceived", entry(addWebMessageReceived)},
                      {"remove_WebMessageReceived", entry(removeWebMessageReceived)},
                      // Popups.
                      {"add_NewWindowRequested", entry(addNewWindowRequested)},
                      {"remove_NewWindowRequested", entry(removeNewWindowRequested)}});
}

// entry hides each function's signature, so the compiler cannot check it against the interface.
// Parameters must be matched by hand when a method is added.
table navigationArgsTable() {
  return withMethods(navigationArgsOrder, {{"get_Uri", entry(getUri)},
                                           {"get_IsUserInitiated", entry(getIsUserInitiated)},
                                           {"get_IsRedirected", entry(getIsRedirected)},
                                           {"get_Cancel", entry(getCancel)},
                                           {"put_Cancel", entry(putCancel)},
                                           {"get_NavigationId", entry(getNavigationId)}});
}

table messageArgsTable() {
  return withMethods(messageArgsOrder, {{"get_Source", entry(getMessageSource)},
                                        {"get_WebMessageAsJson", entry(getMessageJson)},
                                        {"TryGetWebMessageAsString", entry(tryGetMessageString)}});
}

// Popups.
table newWindowArgsTable() {
  // Methods such as put_NewWindow and GetDeferral are not named, so a program that calls them gets
  // E_NOTIMPL and the driver sees the place.
  return withMethods(newWindowArgsOrder,
                     {{"get_Uri", entry(getNewWindowUri)},
                      {"put_Handled", entry(putHandled)},
                      {"get_Handled", entry(getHandled)},
                      {"get_IsUserInitiated", entry(getNewWindowUserInitiated)}});
}

}  // namespace

// All tables are built together on the first call, once even if threads race, so a misspelt name
// in one of them aborts at the first use of any kind. They stand in the order of kind, and a new
// kind needs its table at the matching position.
const slot* tableOf(kind k) {
  static const table tables[] = {environmentTable(),    controllerTable(),  webviewTable(),
                                 navigationArgsTable(), messageArgsTable(), newWindowArgsTable()};
  // The pointer leads into the static array, so objects of one kind can share it for as long as
  // the module stays loaded.
  return tables[static_cast<std::size_t>(k)].data();
}

}  // namespace tonewick::standin
