// stubborn.exe: a window of Tonewick's class that ignores WM_CLOSE, as a
// Tonewick that hangs would; for the installer's test of a program that does
// not close. Prints {"ready":true} once the window exists, then runs until it is
// ended (or for at most the given milliseconds).
//
//   stubborn [MS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) return 0;  // stays
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int main(int argc, char** argv) {
  const UINT limit = argc > 1 ? static_cast<UINT>(std::strtoul(argv[1], nullptr, 10)) : 600000;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"TonewickWindow";
  if (RegisterClassW(&windowClass) == 0) return 1;
  const HWND window =
      CreateWindowExW(0, windowClass.lpszClassName, L"Tonewick", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                      100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return 1;
  SetTimer(window, 1, limit, nullptr);
  std::printf("{\"ready\":true}\n");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) break;
    DispatchMessageW(&message);
  }
  DestroyWindow(window);
  return 0;
}
