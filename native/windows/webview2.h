// Our own declarations of exactly the WebView2 methods the program calls, at the
// places of the released SDK's method tables (1.0.622.22 and later). There is no
// SDK header here: a wrong place would still work with the test stand-in and
// break on Windows, so each place below is checked against the interface's full
// method order, written out separately.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "com.h"

namespace tonewick {

// Where name stands in a complete method order; -1 when it is not there.
template <std::size_t N>
constexpr int placeIn(const std::string_view (&order)[N], std::string_view name) {
  // The comparison is by the text of the name, and the first match wins. The names in one table
  // therefore have to be distinct for the place to mean anything; for example "put_Bounds" in
  // controllerOrder gives 6, counting QueryInterface as 0.
  const auto at = std::find(std::begin(order), std::end(order), name);
  // A misspelt or missing name gives -1, which equals none of the places declared below, so the
  // static_assert using it stops the build instead of passing by chance.
  return at == std::end(order) ? -1 : static_cast<int>(at - std::begin(order));
}

// The full method orders, from place 0.
inline constexpr std::string_view environmentOrder[] = {"QueryInterface", "AddRef", "Release",
                                                        "CreateCoreWebView2Controller"};
// Rows the program never calls must stay: only the position counts. Without "get_ZoomFactor", say,
// Close would come out at 23 instead of 24, and its check would fail.
inline constexpr std::string_view controllerOrder[] = {"QueryInterface",
                                                       "AddRef",
                                                       "Release",
                                                       "get_IsVisible",
                                                       "put_IsVisible",
                                                       "get_Bounds",
                                                       "put_Bounds",
                                                       "get_ZoomFactor",
                                                       "put_ZoomFactor",
                                                       "add_ZoomFactorChanged",
                                                       "remove_ZoomFactorChanged",
                                                       "SetBoundsAndZoomFactor",
                                                       "MoveFocus",
                                                       "add_MoveFocusRequested",
                                                       "remove_MoveFocusRequested",
                                                       "add_GotFocus",
                                                       "remove_GotFocus",
                                                       "add_LostFocus",
                                                       "remove_LostFocus",
                                                       "add_AcceleratorKeyPressed",
                                                       "remove_AcceleratorKeyPressed",
                                                       "get_ParentWindow",
                                                       "put_ParentWindow",
                                                       "NotifyParentWindowPositionChanged",
                                                       "Close",
                                                       "get_CoreWebView2"};
// An event takes two neighbouring places, add_ and then remove_: NavigationStarting has 7 and 8,
// NewWindowRequested 44 and 45. This is the base interface's table alone; methods of the later,
// derived interfaces would come after these and need an interface pointer of their own.
inline constexpr std::string_view webviewOrder[] = {"QueryInterface",
                                                    "AddRef",
                                                    "Release",
                                                    "get_Settings",
                                                    "get_Source",
                                                    "Navigate",
                                                    "NavigateToString",
                                                    "add_NavigationStarting",
                                                    "remove_NavigationStarting",
                                                    "add_ContentLoading",
                                                    "remove_ContentLoading",
                                                    "add_SourceChanged",
                                                    "remove_SourceChanged",
                                                    "add_HistoryChanged",
                                                    "remove_HistoryChanged",
                                                    "add_NavigationCompleted",
                                                    "remove_NavigationCompleted",
                                                    "add_FrameNavigationStarting",
                                                    "remove_FrameNavigationStarting",
                                                    "add_FrameNavigationCompleted",
                                                    "remove_FrameNavigationCompleted",
                                                    "add_ScriptDialogOpening",
                                                    "remove_ScriptDialogOpening",
                                                    "add_PermissionRequested",
                                                    "remove_PermissionRequested",
                                                    "add_ProcessFailed",
                                                    "remove_ProcessFailed",
                                                    "AddScriptToExecuteOnDocumentCreated",
                                                    "RemoveScriptToExecuteOnDocumentCreated",
                                                    "ExecuteScript",
                                                    "CapturePreview",
                                                    "Reload",
                                                    "PostWebMessageAsJson",
                                                    "PostWebMessageAsString",
                                                    "add_WebMessageReceived",
                                                    "remove_WebMessageReceived",
                                                    "CallDevToolsProtocolMethod",
                                                    "get_BrowserProcessId",
                                                    "get_CanGoBack",
                                                    "get_CanGoForward",
                                                    "GoBack",
                                                    "GoForward",
                                                    "GetDevToolsProtocolEventReceiver",
                                                    "Stop",
                                                    "add_NewWindowRequested",
                                                    "remove_NewWindowRequested"};
// Getter and setter are separate rows, so get_Cancel is 7 and put_Cancel 8. The last row, 9, is
// used further down to match a navigation with its outcome.
inline constexpr std::string_view navigationArgsOrder[] = {"QueryInterface",
                                                           "AddRef",
                                                           "Release",
                                                           "get_Uri",
                                                           "get_IsUserInitiated",
                                                           "get_IsRedirected",
                                                           "get_RequestHeaders",
                                                           "get_Cancel",
                                                           "put_Cancel",
                                                           "get_NavigationId"};
// A method name has a place only within its own table: "get_Source" is 3 here but 4 in
// webviewOrder.
inline constexpr std::string_view messageArgsOrder[] = {
    "QueryInterface",          "AddRef", "Release", "get_Source", "get_WebMessageAsJson",
    "TryGetWebMessageAsString"};

// Popups: the arguments of NewWindowRequested.
inline constexpr std::string_view newWindowArgsOrder[] = {
    "QueryInterface",      "AddRef",        "Release",           "get_Uri",
    "put_NewWindow",       "get_NewWindow", "put_Handled",       "get_Handled",
    "get_IsUserInitiated", "GetDeferral",   "get_WindowFeatures"};
// The place checks see only the names they look up. The count also catches a row lost or added
// after the last of those, here "GetDeferral" or "get_WindowFeatures" at 9 and 10. Two swapped
// rows leave it unchanged.
static_assert(std::size(newWindowArgsOrder) == 11);

// In webviewOrder the last row looked up is 44, so losing "remove_NewWindowRequested" at 45 would
// be noticed by this count alone.
static_assert(std::size(controllerOrder) == 26 && std::size(webviewOrder) == 46 &&
              std::size(navigationArgsOrder) == 10 && std::size(messageArgsOrder) == 6);

// One 64-bit value; written by the add_ methods, never read here.
struct EventRegistrationToken {
  std::int64_t value;
};
// The control writes the whole token through the pointer given to an add_ method. A smaller struct
// would let that write run over whatever lies beside it.
static_assert(sizeof(EventRegistrationToken) == 8);

// A 4-byte enum in the SDK.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : std::int32_t {
  // The enum's fixed underlying type sets its size, so leaving out the other reasons does not
  // change how the argument is passed.
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
};
// BOOL is a 4-byte int, unlike C++ bool. The getters below write through BOOL*, so their results
// need a BOOL variable; a bool would have room for one byte of the four.
static_assert(sizeof(COREWEBVIEW2_MOVE_FOCUS_REASON) == 4 && sizeof(BOOL) == 4);
// put_Bounds takes RECT by value: on x64 a 16-byte struct goes by reference to a
// copy, which the compiler does when the declaration says RECT.
static_assert(sizeof(RECT) == 16);

// The interfaces are reached only through their tables, so they stay incomplete.
struct ICoreWebView2Environment;
// Each name is a distinct type, so a pointer to one interface does not turn into a pointer to
// another without a cast. With no definition here, a direct call such as p->Close() does not
// compile.
struct ICoreWebView2Controller;
struct ICoreWebView2;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;

namespace wv {

inline constexpr std::string_view environmentIID = "b96d755e-0319-4e92-a296-23436f46a1fc";
using environment = ICoreWebView2Environment;
// Place 3 is the first after the three methods every COM interface starts with. The controller
// comes later, through the callback; the HRESULT returned here tells only whether the request was
// accepted.
inline constexpr method<environment, 3, HRESULT(HWND, callback*)> CreateCoreWebView2Controller{};

inline constexpr std::string_view controllerIID = "4d00c0d1-9434-4eb6-8078-8697a560334f";
using controller = ICoreWebView2Controller;
// One place too low would be get_IsVisible, which takes a BOOL*: the TRUE or FALSE passed here
// would then be used as an address to write to. The same holds for the other put_ methods that
// follow their getter.
inline constexpr method<controller, 4, HRESULT(BOOL)> put_IsVisible{};
// The rectangle is relative to the parent window, not the screen, so it has to be set again when
// the parent's client area changes size.
inline constexpr method<controller, 6, HRESULT(RECT)> put_Bounds{};
// Focus on the parent window is not focus in the page: this call passes it on into the web
// content.
inline constexpr method<controller, 12, HRESULT(COREWEBVIEW2_MOVE_FOCUS_REASON)> MoveFocus{};
// Shuts the control down, which is more than releasing a reference to it. Calls on the controller
// or its webview belong before this one.
inline constexpr method<controller, 24, HRESULT()> Close{};
// By COM's rule the pointer written out carries a reference of its own, which the caller has to
// release.
inline constexpr method<controller, 25, HRESULT(ICoreWebView2**)> get_CoreWebView2{};

inline constexpr std::string_view webviewIID = "76eceacb-0462-4d94-ac83-423a6793775e";
using webview = ICoreWebView2;
// The callee allocates the string and the caller frees it with CoTaskMemFree, as for the other
// LPWSTR* getters below.
inline constexpr method<webview, 4, HRESULT(LPWSTR*)> get_Source{};
// Success here means only that the navigation was started. Whether the page loaded is told later
// by NavigationCompleted.
inline constexpr method<webview, 5, HRESULT(LPCWSTR)> Navigate{};
// The control keeps its own reference to the handler while it is registered, so the handler can be
// called after the code that registered it has returned. Whether the navigation goes on is settled
// by put_Cancel during that call.
inline constexpr method<webview, 7, HRESULT(callback*, EventRegistrationToken*)>
    add_NavigationStarting{};
// Asynchronous: the script is in force once the callback has reported success, and it runs in
// documents created after that, before their own scripts. A page that needs it must not be
// navigated to earlier.
inline constexpr method<webview, 27, HRESULT(LPCWSTR, callback*)>
    AddScriptToExecuteOnDocumentCreated{};
// The page gets the text as a plain string. PostWebMessageAsJson, one place lower at 32, has the
// same signature, so a slip of one would still compile and have the text parsed as JSON.
inline constexpr method<webview, 33, HRESULT(LPCWSTR)> PostWebMessageAsString{};
// Raised when the page calls window.chrome.webview.postMessage.
inline constexpr method<webview, 34, HRESULT(callback*, EventRegistrationToken*)>
    add_WebMessageReceived{};

inline constexpr std::string_view navigationArgsIID = "5b495469-e119-438a-9b18-7604f25f2e49";
using navigationArgs = ICoreWebView2NavigationStartingEventArgs;
inline constexpr method<navigationArgs, 3, HRESULT(LPWSTR*)> get_Uri{};
inline constexpr method<navigationArgs, 4, HRESULT(BOOL*)> get_IsUserInitiated{};
// Has an effect only while the NavigationStarting handler is running; once the handler returns,
// the control acts on the value it finds.
inline constexpr method<navigationArgs, 8, HRESULT(BOOL)> put_Cancel{};

inline constexpr std::string_view messageArgsIID = "0f99a40c-e962-4207-9e92-e3d542eff849";
using messageArgs = ICoreWebView2WebMessageReceivedEventArgs;
// Named apart from get_Source, since that name in this namespace is already the webview's method
// and these are objects, which cannot be overloaded. It gives the address of the document that
// posted the message, which need not be the page shown by the time the message is handled.
inline constexpr method<messageArgs, 3, HRESULT(LPWSTR*)> messageSource{};
// Fails when the page posted something other than a string, such as an object or a number, so the
// result must be checked before the text is used.
inline constexpr method<messageArgs, 5, HRESULT(LPWSTR*)> TryGetWebMessageAsString{};

// The method object and the name are separate arguments because they can differ, as with
// messageSource and "get_Source". The name has to be a string literal: it is joined to the message
// text by literal concatenation.
#define TONEWICK_PLACE(order, m, name) \
  static_assert(decltype(m)::place == placeIn(order, name), name " is not at its place")
TONEWICK_PLACE(environmentOrder, CreateCoreWebView2Controller, "CreateCoreWebView2Controller");
TONEWICK_PLACE(controllerOrder, put_IsVisible, "put_IsVisible");
TONEWICK_PLACE(controllerOrder, put_Bounds, "put_Bounds");
TONEWICK_PLACE(controllerOrder, MoveFocus, "MoveFocus");
TONEWICK_PLACE(controllerOrder, Close, "Close");
// The last row of its table, at 25, so a row lost anywhere above it breaks this check.
TONEWICK_PLACE(controllerOrder, get_CoreWebView2, "get_CoreWebView2");
TONEWICK_PLACE(webviewOrder, get_Source, "get_Source");
TONEWICK_PLACE(webviewOrder, Navigate, "Navigate");
TONEWICK_PLACE(webviewOrder, add_NavigationStarting, "add_NavigationStarting");
TONEWICK_PLACE(webviewOrder, AddScriptToExecuteOnDocumentCreated,
               "AddScriptToExecuteOnDocumentCreated");
TONEWICK_PLACE(webviewOrder, PostWebMessageAsString, "PostWebMessageAsString");
TONEWICK_PLACE(webviewOrder, add_WebMessageReceived, "add_WebMessageReceived");
TONEWICK_PLACE(navigationArgsOrder, get_Uri, "get_Uri");
TONEWICK_PLACE(navigationArgsOrder, get_IsUserInitiated, "get_IsUserInitiated");
TONEWICK_PLACE(navigationArgsOrder, put_Cancel, "put_Cancel");
// Looked up in messageArgsOrder this name is at 3; against webviewOrder it would give 4 and fail.
TONEWICK_PLACE(messageArgsOrder, messageSource, "get_Source");
TONEWICK_PLACE(messageArgsOrder, TryGetWebMessageAsString, "TryGetWebMessageAsString");

// --- Popups: NewWindowRequested ---------------------------------------------
inline constexpr method<webview, 44, HRESULT(callback*, EventRegistrationToken*)>
    add_NewWindowRequested{};
// The macro gives 44 on both sides: the number in the declaration, and the row counted in
// webviewOrder.
TONEWICK_PLACE(webviewOrder, add_NewWindowRequested, "add_NewWindowRequested");

inline constexpr std::string_view newWindowArgsIID = "34acb11c-fc37-4418-9132-f9c21d1eafb9";
using newWindowArgs = ICoreWebView2NewWindowRequestedEventArgs;
// The name get_Uri already belongs to navigationArgs, so this one and the user-initiated getter
// below carry a prefix. The checks still look them up under their SDK names.
inline constexpr method<newWindowArgs, 3, HRESULT(LPWSTR*)> newWindowUri{};
// With TRUE and no window supplied through put_NewWindow, the control opens no popup of its own.
// Left at FALSE, it does.
inline constexpr method<newWindowArgs, 6, HRESULT(BOOL)> put_Handled{};
// The same SDK name is at 4 in the navigation arguments and at 8 here, so one descriptor cannot
// serve both interfaces.
inline constexpr method<newWindowArgs, 8, HRESULT(BOOL*)> newWindowUserInitiated{};
TONEWICK_PLACE(newWindowArgsOrder, newWindowUri, "get_Uri");
TONEWICK_PLACE(newWindowArgsOrder, put_Handled, "put_Handled");
TONEWICK_PLACE(newWindowArgsOrder, newWindowUserInitiated, "get_IsUserInitiated");

// The id of the handler interface, which the program's own object answers to. It is not the id of
// the arguments handed to that handler, newWindowArgsIID.
inline constexpr std::string_view newWindowRequestedIID = "d4c185fe-c81c-4989-97af-2d3fa7ab5651";
// parseIID runs at compile time here, so a malformed id stops the build. This checks the form
// only: a well-formed id of some other interface would pass.
static_assert(parseIID(newWindowRequestedIID) && parseIID(newWindowArgsIID));
// --- End of popups ---------------------------------------------------------

#undef TONEWICK_PLACE

// The handler interfaces the program implements, as their ids are stored. Invoke
// is at place 3 of each: (HRESULT, created object) for completions, (sender,
// arguments) for events; callbackMethods gives the shared shape.
inline constexpr std::string_view environmentCompletedIID = "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d";
// Goes with the callback given to CreateCoreWebView2Controller, whose second Invoke argument is
// the new controller.
inline constexpr std::string_view controllerCompletedIID = "6c4819f3-c9b7-4260-8127-c9f5bde7f68c";
inline constexpr std::string_view navigationStartingIID = "9adbe429-f36d-432b-9ddc-f8881fbd76e3";
inline constexpr std::string_view webMessageReceivedIID = "57213f19-00e6-49fa-8e07-898ea01ecbd2";
// Goes with the callback of AddScriptToExecuteOnDocumentCreated; its second Invoke argument is the
// script's id, a string, not an object.
inline constexpr std::string_view scriptAddedIID = "b99369f3-9b11-47b5-bc6f-8e7895fcea17";
static_assert(parseIID(environmentCompletedIID) && parseIID(controllerCompletedIID) &&
                  parseIID(navigationStartingIID) && parseIID(webMessageReceivedIID) &&
                  parseIID(scriptAddedIID),
              "a handler id that handler() would refuse");
// Here the control calls into the program's table, so the layout must match in the other direction
// too: with 8-byte pointers, Invoke has to lie 24 bytes in, after QueryInterface, AddRef and
// Release.
static_assert(offsetof(callbackMethods, Invoke) == 3 * sizeof(void*));

// --- Process failures: the event that tells of a browser process gone or hung.
// Any kind of failure ends the session, so the arguments are not read.
inline constexpr method<webview, 25, HRESULT(callback*, EventRegistrationToken*)>
    add_ProcessFailed{};
// Written out in full, here and below, because TONEWICK_PLACE is undefined by this point.
static_assert(decltype(add_ProcessFailed)::place == placeIn(webviewOrder, "add_ProcessFailed"),
              "add_ProcessFailed is not at its place");
inline constexpr std::string_view processFailedIID = "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1";
static_assert(parseIID(processFailedIID), "a handler id that handler() would refuse");

// The arguments of ProcessFailed, read since the browser recovers by the kind of
// failure. COREWEBVIEW2_PROCESS_FAILED_KIND is a 4-byte enum: read into a 32-bit
// integer.
struct ICoreWebView2ProcessFailedEventArgs;
inline constexpr std::string_view processFailedArgsOrder[] = {"QueryInterface", "AddRef", "Release",
                                                              "get_ProcessFailedKind"};
inline constexpr std::string_view processFailedArgsIID = "8155a9a4-1474-4a86-8cae-151b0fa6b8ca";
using processFailedArgs = ICoreWebView2ProcessFailedEventArgs;
// The out parameter is a plain 32-bit integer, so kinds added by later runtimes arrive as numbers
// the caller must be ready not to know.
inline constexpr method<processFailedArgs, 3, HRESULT(std::int32_t*)> get_ProcessFailedKind{};
static_assert(decltype(get_ProcessFailedKind)::place ==
                  placeIn(processFailedArgsOrder, "get_ProcessFailedKind"),
              "get_ProcessFailedKind is not at its place");
static_assert(parseIID(processFailedArgsIID));

// --- Navigation outcome and the program's own page ---------------------------
// NavigateToString starts a navigation like any other (NavigationStarting comes,
// with a data: address); NavigationCompleted tells how the main frame's
// navigation ended.
inline constexpr method<webview, 6, HRESULT(LPCWSTR)> NavigateToString{};
// Also raised for a navigation that failed or was cancelled, so its arrival alone does not mean
// the page is there; get_IsSuccess tells.
inline constexpr method<webview, 15, HRESULT(callback*, EventRegistrationToken*)>
    add_NavigationCompleted{};
// Navigate, one place lower at 5, has the same signature. A slip would compile and hand the page's
// HTML over as an address.
static_assert(decltype(NavigateToString)::place == placeIn(webviewOrder, "NavigateToString"),
              "NavigateToString is not at its place");
static_assert(decltype(add_NavigationCompleted)::place ==
                  placeIn(webviewOrder, "add_NavigationCompleted"),
              "add_NavigationCompleted is not at its place");
// The same number comes back in the NavigationCompleted arguments. Comparing the two tells which
// navigation ended, since a new one may start before the end of the previous one is reported.
inline constexpr method<navigationArgs, 9, HRESULT(std::uint64_t*)> get_NavigationId{};
static_assert(decltype(get_NavigationId)::place == placeIn(navigationArgsOrder, "get_NavigationId"),
              "get_NavigationId is not at its place");

// There is no get_Uri among these: a handler that needs the address has to remember it from
// NavigationStarting, under the navigation's id.
inline constexpr std::string_view completedArgsOrder[] = {
    "QueryInterface",     "AddRef",          "Release", "get_IsSuccess",
    "get_WebErrorStatus", "get_NavigationId"};
static_assert(std::size(completedArgsOrder) == 6);
inline constexpr std::string_view completedArgsIID = "30d68b7d-20d9-4752-a9ca-ec8448fbb5c1";
using completedArgs = ICoreWebView2NavigationCompletedEventArgs;
// COREWEBVIEW2_WEB_ERROR_STATUS is a 4-byte enum: read into a 32-bit integer.
inline constexpr method<completedArgs, 3, HRESULT(BOOL*)> get_IsSuccess{};
// Tells why a navigation failed, so it is of use when get_IsSuccess gave FALSE.
inline constexpr method<completedArgs, 4, HRESULT(std::int32_t*)> get_WebErrorStatus{};
// The id is at 5 here and at 9 in the NavigationStarting arguments, hence a second descriptor with
// its own name.
inline constexpr method<completedArgs, 5, HRESULT(std::uint64_t*)> completedNavigationId{};
static_assert(decltype(get_IsSuccess)::place == placeIn(completedArgsOrder, "get_IsSuccess") &&
                  decltype(get_WebErrorStatus)::place ==
                      placeIn(completedArgsOrder, "get_WebErrorStatus") &&
                  decltype(completedNavigationId)::place ==
                      placeIn(completedArgsOrder, "get_NavigationId"),
              "a NavigationCompleted argument getter is not at its place");
inline constexpr std::string_view navigationCompletedIID = "d33a35bf-1c49-4f98-93ab-006e0533fe1c";
static_assert(parseIID(navigationCompletedIID) && parseIID(completedArgsIID),
              "a handler id that handler() would refuse");
// --- End of navigation outcome ----------------------------------------------

// --- Permissions: PermissionRequested ----------------------------------------
// The event is raised for the main frame and for every subframe (the request's
// address is the requesting frame's origin). COREWEBVIEW2_PERMISSION_KIND and
// COREWEBVIEW2_PERMISSION_STATE are 4-byte enums.
struct ICoreWebView2PermissionRequestedEventArgs;
// The handler has to set its answer before it returns, unless it takes a deferral; otherwise the
// control goes on with the state it finds.
inline constexpr method<webview, 23, HRESULT(callback*, EventRegistrationToken*)>
    add_PermissionRequested{};
static_assert(decltype(add_PermissionRequested)::place ==
                  placeIn(webviewOrder, "add_PermissionRequested"),
              "add_PermissionRequested is not at its place");
inline constexpr std::string_view permissionArgsOrder[] = {
    "QueryInterface",      "AddRef",    "Release",   "get_Uri",    "get_PermissionKind",
    "get_IsUserInitiated", "get_State", "put_State", "GetDeferral"};
static_assert(std::size(permissionArgsOrder) == 9);
inline constexpr std::string_view permissionArgsIID = "973ae2ef-ff18-4894-8fb2-3c758f046810";
using permissionArgs = ICoreWebView2PermissionRequestedEventArgs;
inline constexpr method<permissionArgs, 3, HRESULT(LPWSTR*)> permissionUri{};
inline constexpr method<permissionArgs, 4, HRESULT(std::int32_t*)> get_PermissionKind{};
// Takes one of the COREWEBVIEW2_PERMISSION_STATE values as an integer. The neighbour at 6,
// get_State, expects a pointer instead.
inline constexpr method<permissionArgs, 7, HRESULT(std::int32_t)> put_State{};
static_assert(decltype(permissionUri)::place == placeIn(permissionArgsOrder, "get_Uri") &&
                  decltype(get_PermissionKind)::place ==
                      placeIn(permissionArgsOrder, "get_PermissionKind") &&
                  decltype(put_State)::place == placeIn(permissionArgsOrder, "put_State"),
              "a PermissionRequested argument method is not at its place");
// COREWEBVIEW2_PERMISSION_STATE: 0 default (the control's own prompt), 1 allow,
// 2 deny.
inline constexpr std::int32_t permissionDefault = 0;
// Given to put_State, it refuses the request without a prompt. The value for allow has no constant
// here.
inline constexpr std::int32_t permissionDeny = 2;
// ICoreWebView2PermissionRequestedEventArgs3 (runtimes from 1.0.1661.34): the
// first interface's six methods, then ICoreWebView2PermissionRequestedEventArgs2's
// get_Handled and put_Handled, then its own two. A state set with SavesInProfile
// false holds for that request alone and is not written into the profile.
struct ICoreWebView2PermissionRequestedEventArgs3;
// A derived COM interface repeats its base's table and adds to the end, so the first nine rows
// must equal permissionArgsOrder. That puts put_SavesInProfile at 12.
inline constexpr std::string_view permissionArgs3Order[] = {"QueryInterface",
                                                            "AddRef",
                                                            "Release",
                                                            "get_Uri",
                                                            "get_PermissionKind",
                                                            "get_IsUserInitiated",
                                                            "get_State",
                                                            "put_State",
                                                            "GetDeferral",
                                                            "get_Handled",
                                                            "put_Handled",
                                                            "get_SavesInProfile",
                                                            "put_SavesInProfile"};
inline constexpr std::string_view permissionArgs3IID = "e61670bc-3dce-4177-86d2-c629ae3cb6ac";
using permissionArgs3 = ICoreWebView2PermissionRequestedEventArgs3;
// QueryInterface itself, at place 0, to ask the event's arguments for permissionArgs3. A runtime
// without that interface answers with a failure, which the caller must expect; on success the new
// pointer carries a reference to release.
inline constexpr method<permissionArgs, 0, HRESULT(const IID*, void**)> permissionQuery{};
// To be called only on a pointer obtained by that query. The first interface's table ends at place
// 8, so place 12 would lie beyond it.
inline constexpr method<permissionArgs3, 12, HRESULT(BOOL)> put_SavesInProfile{};
static_assert(decltype(put_SavesInProfile)::place ==
                  placeIn(permissionArgs3Order, "put_SavesInProfile"),
              "put_SavesInProfile is not at its place");
// This id is passed to permissionQuery, not answered by a handler of the program's.
static_assert(parseIID(permissionArgs3IID));
inline constexpr std::string_view permissionRequestedIID = "15e1c6a3-c72a-4df3-91d7-d097fbec6bfd";
static_assert(parseIID(permissionRequestedIID) && parseIID(permissionArgsIID));
// --- End of permissions -------------------------------------------------------

// The loader's one entry, exported by name, undecorated.
inline constexpr char createEnvironmentName[] = "CreateCoreWebView2EnvironmentWithOptions";
// An extern "C" __stdcall function; on x64 there is one calling convention.
using createEnvironment = HRESULT(STDMETHODCALLTYPE*)(PCWSTR browserExecutableFolder,
                                                      PCWSTR userDataFolder, void* options,
                                                      callback* handler);

}  // namespace wv
}  // namespace tonewick
