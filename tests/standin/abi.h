// The browser control's binary interface as the stand-in serves it: interface ids,
// the complete method order of each interface it implements, and how it calls the
// program's handler objects. Written from the published method orders, separately
// from the program's own declarations, so that a wrong place on either side shows.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace tonewick::standin {

// One entry of a COM method table. Every entry is stored as this type and called
// through the signature it was written with.
using slot = void (*)();

// The cast drops the signature and the calling convention, so the compiler can no longer check a
// call made through the table. Whoever takes an entry out must cast it back to exactly the type it
// was written with; calling it as a plain slot is undefined behaviour.
template <class F>
slot entry(F f) {
  return reinterpret_cast<slot>(f);
}

// The interfaces the stand-in implements.
enum class kind {
  // The values count up from 0 and serve as indexes: kindNames and kindIIDs list their entries in
  // this same order. A new kind therefore goes in at the same position in all three, and kindCount
  // grows with it.
  environment,
  controller,
  webview,
  navigationArgs,
  messageArgs,
  newWindowArgs,  // popups
};
// Kept by hand, since an enum has no size to ask for. An array with more entries than this does
// not compile, but one with fewer does, so raising the number alone gives no error.
inline constexpr std::size_t kindCount = 6;

inline constexpr std::array<std::string_view, kindCount> kindNames = {
    "environment",   "controller", "webview", "navigationArgs", "messageArgs",
    "newWindowArgs",  // popups
};

// GUID memory order of a textual id "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
constexpr GUID guid(std::string_view text) {
  // Reads n hex digits starting at position at, most significant first: each step multiplies the
  // value so far by 16 and adds the next digit. For "4d" that is 4, then 4 * 16 + 13 = 77.
  auto hex = [&](std::size_t at, std::size_t n) {
    unsigned long long v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      const char c = text[i];
      // Digits come before letters in ASCII, so one comparison tells them apart. Setting bit 0x20
      // turns a capital into its small letter, so both cases read alike: 'C' becomes 'c', and 'c'
      // - 'a' + 10 is 12. Other characters are not rejected, so the text must hold hex digits at
      // the positions read.
      v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
  };
  GUID g{};
  // The start positions 0, 9, 14, 19 and 24 step over the hyphens at 8, 13, 18 and 23. The first
  // three groups are stored as whole numbers, so on little-endian Windows their bytes lie in
  // memory in the reverse of the written order.
  g.Data1 = static_cast<unsigned long>(hex(0, 8));
  g.Data2 = static_cast<unsigned short>(hex(9, 4));
  g.Data3 = static_cast<unsigned short>(hex(14, 4));
  // From here on the id is a plain byte array, filled in the order written. The fourth group must
  // be split into two bytes; read as one short it would land swapped in memory.
  g.Data4[0] = static_cast<unsigned char>(hex(19, 2));
  g.Data4[1] = static_cast<unsigned char>(hex(21, 2));
  // Two digits make one byte, so the last group fills Data4[2] to Data4[7]. With i = 5 the digits
  // come from positions 34 and 35, the end of the 36-character text.
  for (std::size_t i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<unsigned char>(hex(24 + 2 * i, 2));
  return g;
}

// The id of IUnknown, the base of every COM interface; it stands apart from kindIIDs because it
// belongs to no single kind.
inline constexpr GUID unknownIID = guid("00000000-0000-0000-c000-000000000046");
// Indexed by kind, so the order of these lines matters as much as the digits. A swapped pair would
// still compile and pair an interface with another one's id.
inline constexpr std::array<GUID, kindCount> kindIIDs = {
    guid("b96d755e-0319-4e92-a296-23436f46a1fc"),  // ICoreWebView2Environment
    guid("4d00c0d1-9434-4eb6-8078-8697a560334f"),  // ICoreWebView2Controller
    guid("76eceacb-0462-4d94-ac83-423a6793775e"),  // ICoreWebView2
    guid("5b495469-e119-438a-9b18-7604f25f2e49"),  // ...NavigationStartingEventArgs
    guid("0f99a40c-e962-4207-9e92-e3d542eff849"),  // ...WebMessageReceivedEventArgs
    guid("34acb11c-fc37-4418-9132-f9c21d1eafb9"),  // ...NewWindowRequestedEventArgs
};

// Complete method orders from place 0. Places past the end of an order are still
// filled (with entries that answer E_NOTIMPL and report their place), so a call at
// a wrong place is seen by the driver instead of jumping through garbage.
inline constexpr std::string_view environmentOrder[] = {"QueryInterface", "AddRef", "Release",
                                                        "CreateCoreWebView2Controller"};
// A name's position is its place in the method table, so a line added or lost in the middle shifts
// everything after it. Here put_Bounds is 6, Close is 24 and get_CoreWebView2 is 25.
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
// The add_ and remove_ pairs take two places each, which makes a slip by one easy to miss. Fixed
// points to check against are Navigate at 5, add_NavigationStarting at 7, ExecuteScript at 29,
// add_WebMessageReceived at 34 and add_NewWindowRequested at 44.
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
// The getter comes before the setter, so get_Cancel is 7 and put_Cancel is 8.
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
inline constexpr std::string_view messageArgsOrder[] = {
    "QueryInterface",          "AddRef", "Release", "get_Source", "get_WebMessageAsJson",
    "TryGetWebMessageAsString"};

// These counts catch a name that was dropped or entered twice. They cannot catch two names that
// changed places, so the order itself still has to be checked by eye.
static_assert(std::size(environmentOrder) == 4);
static_assert(std::size(controllerOrder) == 26);
static_assert(std::size(webviewOrder) == 46);
static_assert(std::size(navigationArgsOrder) == 10);
static_assert(std::size(messageArgsOrder) == 6);

// Popups: the arguments of NewWindowRequested.
inline constexpr std::string_view newWindowArgsOrder[] = {
    "QueryInterface",      "AddRef",        "Release",           "get_Uri",
    "put_NewWindow",       "get_NewWindow", "put_Handled",       "get_Handled",
    "get_IsUserInitiated", "GetDeferral",   "get_WindowFeatures"};
static_assert(std::size(newWindowArgsOrder) == 11);

// Method-table sizes: each order plus room for a few wrong places.
inline constexpr std::size_t tableSize = 48;

// The array is taken by reference so that its length N is deduced and the search cannot run past
// its end. The same name can sit at different places, as get_Source does at 4 in webviewOrder and
// 3 in messageArgsOrder, so the order passed must belong to the interface meant.
template <std::size_t N>
constexpr int placeOf(const std::string_view (&order)[N], std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (order[i] == name) return static_cast<int>(i);
  // No place is negative, so -1 cannot be mistaken for one; it must be ruled out before the result
  // is used as an index.
  return -1;
}

// The name of a place of an interface, or empty past the end of its order.
std::string_view methodName(kind k, int place);

// Invoke is place 3 of every handler interface the program implements.
inline constexpr int invokePlace = 3;

// A COM object begins with a pointer to its method table. The cast reads that first pointer, and
// the index then picks the entry. The handler must be a live object, since it is dereferenced
// unchecked, and place must lie inside its table. The result still needs a cast to its real
// signature before the call.
inline slot handlerEntry(void* handler, int place) {
  return (*static_cast<slot* const*>(handler))[place];
}

// Completion handlers: Invoke(HRESULT errorCode, <object or text> created).
inline HRESULT invokeCompletion(void* handler, HRESULT code, const void* created) {
  using fn = HRESULT(STDMETHODCALLTYPE*)(void*, HRESULT, const void*);
  // The handler goes in twice: once to find the entry, and once as the first argument, which is
  // the object the method runs on. STDMETHODCALLTYPE must stay in the type, because on 32-bit x86
  // it decides who clears the arguments off the stack.
  return reinterpret_cast<fn>(handlerEntry(handler, invokePlace))(handler, code, created);
}

// Event handlers: Invoke(ICoreWebView2* sender, <event arguments>* args).
inline HRESULT invokeEvent(void* handler, void* sender, void* args) {
  using fn = HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*);
  // Sender and args are both untyped here, so swapping them would compile and give the handler the
  // wrong objects. The handler's own HRESULT goes back to the caller unexamined.
  return reinterpret_cast<fn>(handlerEntry(handler, invokePlace))(handler, sender, args);
}

// A handler that is kept for a later Invoke needs its own reference, or the program may release
// the last one first. Each call here must be matched by one releaseHandler.
inline ULONG addRefHandler(void* handler) {
  using fn = ULONG(STDMETHODCALLTYPE*)(void*);
  return reinterpret_cast<fn>(handlerEntry(handler, 1))(handler);
}

inline ULONG releaseHandler(void* handler) {
  using fn = ULONG(STDMETHODCALLTYPE*)(void*);
  // The release that drops the last reference may destroy the handler, so the pointer must not be
  // used after giving up the reference that kept it alive.
  return reinterpret_cast<fn>(handlerEntry(handler, 2))(handler);
}

}  // namespace tonewick::standin
