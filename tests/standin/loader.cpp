// The loader's one entry and the stand-in's message-only window. The first call
// connects to the driver and waits for its "start"; from then on every driver
// command arrives as a posted message and runs when the program's message loop
// (or a message box's loop) dispatches it, on the thread that called the loader.
#include <objbase.h>

#include <cstdlib>

#include "control.h"

namespace tonewick::standin {
namespace {

constexpr UINT msgCommand = WM_APP + 1;
constexpr wchar_t windowClass[] = L"TonewickStandinLink";
// The exit status when the driver has gone away: the program is ended so that no
// test leaves a window behind.
constexpr UINT driverGone = 86;

LRESULT CALLBACK linkProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != msgCommand) return DefWindowProcW(window, msg, wParam, lParam);
  auto* line = reinterpret_cast<std::string*>(lParam);
  if (line == nullptr) TerminateProcess(GetCurrentProcess(), driverGone);
  execute(*line);
  delete line;
  return 0;
}

HMODULE thisModule() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&linkProc), &self);
  return self;
}

std::optional<unsigned short> driverPort() {
  wchar_t value[16];
  const DWORD got = GetEnvironmentVariableW(L"TONEWICK_STANDIN_PORT", value, 16);
  if (got == 0 || got >= 16) return std::nullopt;
  wchar_t* end = nullptr;
  const unsigned long port = std::wcstoul(value, &end, 10);
  if (end == value || *end != L'\0' || port == 0 || port > 65535) return std::nullopt;
  return static_cast<unsigned short>(port);
}

// Connects, greets the driver and carries out its set-up commands until "start".
bool connect() {
  control& c = state();
  LARGE_INTEGER t;
  QueryPerformanceFrequency(&t);
  c.frequency = t.QuadPart;
  QueryPerformanceCounter(&t);
  c.started = t.QuadPart;
  c.uiThread = GetCurrentThreadId();

  WNDCLASSW cls{};
  cls.lpfnWndProc = linkProc;
  cls.hInstance = thisModule();
  cls.lpszClassName = windowClass;
  if (RegisterClassW(&cls) == 0) return false;
  c.window = CreateWindowExW(0, windowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             cls.hInstance, nullptr);
  if (c.window == nullptr) return false;

  const auto port = driverPort();
  if (!port || !c.driver.open(*port)) return false;
  emit({{"type", "hello"},
        {"pid", GetCurrentProcessId()},
        {"thread", GetCurrentThreadId()},
        {"priority", GetThreadPriority(GetCurrentThread())},
        {"window", handle(c.window)}});
  for (;;) {
    const auto line = c.driver.readLine(20000);
    if (!line) return false;
    const json command = json::parse(*line, nullptr, false);
    execute(*line);
    if (command.is_object() && command.value("cmd", "") == "start") break;
  }
  c.driver.startReader(c.window, msgCommand);
  return true;
}

}  // namespace
}  // namespace tonewick::standin

using namespace tonewick::standin;

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(const wchar_t* browserFolder,
                                             const wchar_t* userDataFolder, void* options,
                                             void* handler) {
  static const bool linked = connect();
  if (!linked) return E_UNEXPECTED;
  const json args = {{"browserExecutableFolder", text(browserFolder)},
                     {"userDataFolder", text(userDataFolder)},
                     {"options", handle(options)},
                     {"handler", handle(handler)}};
  const HRESULT injected = failure("loader", "CreateCoreWebView2EnvironmentWithOptions");
  if (FAILED(injected)) {
    report(nullptr, "CreateCoreWebView2EnvironmentWithOptions", args, injected,
           {{"injected", true}});
    return injected;
  }
  if (handler == nullptr) {
    report(nullptr, "CreateCoreWebView2EnvironmentWithOptions", args, E_POINTER);
    return E_POINTER;
  }
  const int id = awaitCompletion("CreateCoreWebView2EnvironmentWithOptions", handler);
  report(nullptr, "CreateCoreWebView2EnvironmentWithOptions", args, S_OK, {{"pending", id}});
  return S_OK;
}
