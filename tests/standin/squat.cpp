// squat.exe: another program of the session that takes Tonewick's profile lock
// before Tonewick does: the lock alone, or with a window of Tonewick's class
// published where a later launch looks for the running program. Prints
// {"ready":true,"pid":P} once it holds them and {"copied":N} for each WM_COPYDATA
// its window is sent (N: how many so far), then runs for the given milliseconds
// or until it is ended.
//
//   squat --local LOCALAPPDATA [--class] [--ms MS]
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "stream.h"

namespace {

unsigned long copies = 0;

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_COPYDATA) {
    std::printf("{\"copied\":%lu}\n", ++copies);
    std::fflush(stdout);
    return TRUE;
  }
  return DefWindowProcW(window, message, w, l);
}

std::wstring wideText(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return 2;
  std::wstring local;
  bool withClass = false;
  UINT ms = 60000;
  for (int i = 1; i < count; ++i) {
    const std::wstring a = args[i];
    if (a == L"--local" && i + 1 < count) local = args[++i];
    if (a == L"--class") withClass = true;
    if (a == L"--ms" && i + 1 < count) ms = static_cast<UINT>(wcstoul(args[++i], nullptr, 10));
  }
  LocalFree(args);
  const std::optional<std::string> profile = tonewick::profileFolder(tonewick::utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(local.data()), local.size())));
  if (!profile) return 2;
  const HANDLE lock = CreateMutexW(nullptr, FALSE, wideText(tonewick::lockName(*profile)).c_str());
  if (lock == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    std::printf("{\"error\":\"the lock is taken\"}\n");
    return 1;
  }
  HANDLE mapping = nullptr;
  HWND window = nullptr;
  if (withClass) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TonewickWindow";
    if (RegisterClassW(&windowClass) == 0) return 1;
    window = CreateWindowExW(0, windowClass.lpszClassName, L"Tonewick", WS_OVERLAPPEDWINDOW, 0, 0,
                             200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) return 1;
    // The block Tonewick publishes its window in: the handle, 64 bits.
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG64),
                                 wideText(tonewick::windowName(*profile)).c_str());
    void* view =
        mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LONG64)) : nullptr;
    if (view == nullptr) return 1;
    InterlockedExchange64(static_cast<volatile LONG64*>(view),
                          static_cast<LONG64>(reinterpret_cast<LONG_PTR>(window)));
    UnmapViewOfFile(view);
  }
  std::printf("{\"ready\":true,\"pid\":%lu}\n", GetCurrentProcessId());
  std::fflush(stdout);
  const UINT_PTR timer = SetTimer(nullptr, 0, ms, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && message.wParam == timer) break;
    DispatchMessageW(&message);
  }
  if (window != nullptr) DestroyWindow(window);
  if (mapping != nullptr) CloseHandle(mapping);
  CloseHandle(lock);
  return 0;
}
