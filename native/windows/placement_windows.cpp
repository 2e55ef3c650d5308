#include "placement_windows.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "com.h"
#include "host.h"
#include "placement.h"

namespace tonewick {
namespace {

// Declared here, as the program uses them: dwmapi.dll's attribute setter,
// looked up at run time (a system without it just keeps its title bar), and the
// attribute that asks for the dark title bar (Windows 10 20H1 and later).
using setWindowAttribute = HRESULT(WINAPI*)(HWND window, DWORD attribute, LPCVOID value,
                                            DWORD size);
constexpr DWORD useImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE

// The owner of one file handle of this file's.
class file {
 public:
  explicit file(HANDLE h) noexcept : h_(h) {}
  file(const file&) = delete;
  file& operator=(const file&) = delete;
  ~file() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const noexcept { return h_; }
  bool valid() const noexcept { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

std::optional<std::string> readText(const std::string& path) {
  const wide name(path);
  if (!name) return std::nullopt;
  const file f(CreateFileW(name.get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return std::nullopt;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f.get(), &size) || size.QuadPart < 0 ||
      size.QuadPart > static_cast<LONGLONG>(placementFileLimit))
    return std::nullopt;
  std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!text.empty() &&
      (!ReadFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr) ||
       got != text.size()))
    return std::nullopt;
  return text;
}

// The whole text to a temporary file beside path, flushed, then renamed over
// path: a reader sees the old file or the new one, never half of one.
bool writeAtomically(const std::string& path, std::string_view text) {
  const std::string temporary = path + ".tmp";
  const wide name(path), temp(temporary);
  if (!name || !temp) return false;
  {
    const file f(CreateFileW(temp.get(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) return false;
    DWORD written = 0;
    if (!WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size() || !FlushFileBuffers(f.get())) {
      DeleteFileW(temp.get());
      return false;
    }
  }
  if (MoveFileExW(temp.get(), name.get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  DeleteFileW(temp.get());
  return false;
}

// Every folder of path from the top, made where missing.
void makeFolders(const std::string& folder) {
  for (std::size_t at = folder.find('\\', 3);; at = folder.find('\\', at + 1)) {
    const wide part(folder.substr(0, at));
    if (part) CreateDirectoryW(part.get(), nullptr);
    if (at == std::string::npos) return;
  }
}

// A placement's normal position is in workspace coordinates: relative to the
// primary monitor's work area. The file holds screen coordinates.
POINT workspaceOrigin() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (primary == nullptr || !GetMonitorInfoW(primary, &info)) return {0, 0};
  return {info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
}

area fromRect(const RECT& r, POINT shift) {
  return {r.left + shift.x, r.top + shift.y, r.right + shift.x, r.bottom + shift.y};
}
RECT toRect(const area& a, POINT shift) {
  return {a.left - shift.x, a.top - shift.y, a.right - shift.x, a.bottom - shift.y};
}

std::optional<std::uint32_t> appsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

}  // namespace

int windowPlacement::restore(HWND window) const {
  if (!profile_) return SW_SHOWNORMAL;
  const std::optional<std::string> text = readText(joinPath(*profile_, placementFile));
  const std::optional<placement> saved = text ? parsePlacement(*text) : std::nullopt;
  WINDOWPLACEMENT current{};
  current.length = sizeof current;
  if (!saved || !GetWindowPlacement(window, &current)) return SW_SHOWNORMAL;
  const POINT shift = workspaceOrigin();
  // Without a saved position (a file from a system that has none) the window
  // keeps the one Windows gave it.
  const area given = fromRect(current.rcNormalPosition, shift);
  const int left = saved->x.value_or(given.left), top = saved->y.value_or(given.top);
  area wanted{left, top, left + saved->width, top + saved->height};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT asRect{wanted.left, wanted.top, wanted.right, wanted.bottom};
  if (GetMonitorInfoW(MonitorFromRect(&asRect, MONITOR_DEFAULTTONEAREST), &monitor))
    wanted = fitInto(wanted, fromRect(monitor.rcWork, {0, 0}));
  WINDOWPLACEMENT next = current;
  next.flags = 0;
  next.showCmd = SW_HIDE;  // shown by the caller, with the command given back
  next.rcNormalPosition = toRect(wanted, shift);
  SetWindowPlacement(window, &next);
  return saved->maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
}

void windowPlacement::save(HWND window) const {
  if (!profile_) return;
  WINDOWPLACEMENT now{};
  now.length = sizeof now;
  if (!GetWindowPlacement(window, &now)) return;
  const area normal = fromRect(now.rcNormalPosition, workspaceOrigin());
  placement p;
  p.width = std::clamp(normal.width(), smallestWindow, largestWindow);
  p.height = std::clamp(normal.height(), smallestWindow, largestWindow);
  p.x = std::clamp(normal.left, -farthestPosition, farthestPosition);
  p.y = std::clamp(normal.top, -farthestPosition, farthestPosition);
  p.maximized = now.showCmd == SW_SHOWMAXIMIZED ||
                (now.showCmd == SW_SHOWMINIMIZED && (now.flags & WPF_RESTORETOMAXIMIZED) != 0);
  makeFolders(*profile_);
  writeAtomically(joinPath(*profile_, placementFile), printPlacement(p));
}

void windowPlacement::followTheme(HWND window) {
  const HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dwm == nullptr) return;
  const auto set = reinterpret_cast<setWindowAttribute>(
      reinterpret_cast<void (*)()>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
  const BOOL dark = darkTitleBar(appsUseLightTheme()) ? TRUE : FALSE;
  // Older systems refuse the attribute: they keep the title bar they draw.
  if (set != nullptr) set(window, useImmersiveDarkMode, &dark, sizeof dark);
  FreeLibrary(dwm);
}

}  // namespace tonewick
