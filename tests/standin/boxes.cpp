// boxes.exe: finds the message boxes of one process, describes them as JSON and
// presses their buttons, as a person would. A message box is a top-level window
// of class #32770; its text is a Static child, its icon a Static child with
// SS_ICON, and its buttons Button children whose ids are IDOK, IDYES, IDNO...
//
//   boxes list  --pid N [--wait MS]              a JSON array of the open boxes
//   boxes press --pid N --button ID [--wait MS] [--box HANDLE]
//                                                presses ID on that box, or the first
//   boxes watch --pid N [--button ID]            one JSON line per box that opens,
//                                                pressing ID on each, until N exits
//   boxes end   --pid N                          ends a process a test left behind
//   boxes hold                                   keeps Wine's desktop, on this
//                                                process's display, until ended
// With TONEWICK_BOXES_LOG set to a file, each icon match is logged there.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

std::string utf8(const std::wstring& s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring textOf(HWND w) {
  wchar_t buf[4096];
  const int n = GetWindowTextW(w, buf, 4096);
  return std::wstring(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

std::wstring classOf(HWND w) {
  wchar_t buf[256];
  const int n = GetClassNameW(w, buf, 256);
  return std::wstring(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

std::string handleText(HWND w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(w)));
  return buf;
}

// The system icons a message box shows, as this process loads them: Wine's boxes
// load the same shared images, so the pictures compare equal pixel by pixel.
struct systemIcon {
  const char* name;
  WORD id;
};
constexpr systemIcon systemIcons[] = {
    {"error", 32513}, {"question", 32514}, {"warning", 32515}, {"information", 32516}};

HICON loadSystemIcon(WORD id) {
  return LoadIconW(nullptr, MAKEINTRESOURCEW(id));
}

// A 32-bit top-down picture of size w by h.
struct picture {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
};

// Draws into a fresh bitmap of w by h with draw(dc); empty when it fails.
template <class Draw>
picture paint(int w, int h, Draw draw) {
  picture out;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr && bits != nullptr) {
    HGDIOBJ old = SelectObject(dc, bitmap);
    if (draw(dc, screen)) {
      GdiFlush();
      const auto* p = static_cast<const std::uint32_t*>(bits);
      out = {w, h, std::vector<std::uint32_t>(p, p + w * h)};
    }
    SelectObject(dc, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return out;
}

// How far two pictures of one size differ: the summed colour distance.
std::uint64_t distance(const picture& a, const picture& b) {
  std::uint64_t d = 0;
  for (std::size_t i = 0; i < a.px.size() && i < b.px.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8) {
      const int x = static_cast<int>((a.px[i] >> shift) & 0xff);
      const int y = static_cast<int>((b.px[i] >> shift) & 0xff);
      d += static_cast<std::uint64_t>(x > y ? x - y : y - x);
    }
  return d;
}

// Which system icon the box's icon control shows: "none" when it is hidden or
// empty, "unknown" when no system icon is close. An icon handle belongs to the
// process that loaded it, so the picture on the screen is compared with each
// system icon as this process draws it on the dialog's background.
std::string iconOnScreen(HWND iconControl) {
  RECT r{};
  GetWindowRect(iconControl, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return "none";
  const picture seen = paint(w, h, [&](HDC dc, HDC screen) {
    return BitBlt(dc, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != FALSE;
  });
  if (seen.px.empty()) return "unknown";
  std::string best = "unknown";
  std::uint64_t bestDistance = UINT64_MAX, secondDistance = UINT64_MAX;
  for (const systemIcon& known : systemIcons) {
    const picture drawn = paint(w, h, [&](HDC dc, HDC) {
      RECT all{0, 0, w, h};
      FillRect(dc, &all, GetSysColorBrush(COLOR_3DFACE));
      return DrawIconEx(dc, 0, 0, loadSystemIcon(known.id), 0, 0, 0, nullptr, DI_NORMAL) != FALSE;
    });
    const std::uint64_t d = distance(seen, drawn);
    if (d < bestDistance) {
      secondDistance = bestDistance;
      bestDistance = d;
      best = known.name;
    } else if (d < secondDistance) {
      secondDistance = d;
    }
  }
  // A clear winner only: at least four times closer than the next system icon.
  if (const char* log = std::getenv("TONEWICK_BOXES_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "icon %s %llu %llu %dx%d at %ld,%ld\n", best.c_str(),
                   static_cast<unsigned long long>(bestDistance),
                   static_cast<unsigned long long>(secondDistance), w, h, r.left, r.top);
      std::fclose(f);
    }
  }
  return bestDistance * 4 <= secondDistance ? best : "unknown";
}

// Every top-level window, from the top of the Z order down.
std::vector<HWND> topLevelWindows() {
  std::vector<HWND> all;
  EnumWindows(
      [](HWND w, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// The rectangles of every other visible top-level window.
std::vector<RECT> othersThan(HWND box) {
  std::vector<RECT> found;
  for (HWND w : topLevelWindows()) {
    RECT r{};
    if (w != box && IsWindowVisible(w) && GetWindowRect(w, &r) && r.right > r.left &&
        r.bottom > r.top)
      found.push_back(r);
  }
  return found;
}

// A place on the screen where the box overlaps no other window; the box's own
// place when there is none.
POINT freePlace(HWND box) {
  RECT own{};
  GetWindowRect(box, &own);
  const int w = own.right - own.left, h = own.bottom - own.top;
  const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  const std::vector<RECT> others = othersThan(box);
  for (int y = screenH - h; y >= 0; y -= 20)
    for (int x = screenW - w; x >= 0; x -= 20) {
      const RECT there{x, y, x + w, y + h};
      bool free = true;
      for (const RECT& o : others) {
        RECT overlap;
        if (IntersectRect(&overlap, &there, &o)) {
          free = false;
          break;
        }
      }
      if (free) return {x, y};
    }
  return {own.left, own.top};
}

// Boxes of programs that run side by side open at the same place, and under the
// main windows of others: the box is moved where it overlaps no other window,
// raised, repainted and read again until the picture is a clear match.
std::string iconKind(HWND box, HWND iconControl) {
  if (iconControl == nullptr || !IsWindowVisible(iconControl)) return "none";
  if (SendMessageW(iconControl, STM_GETICON, 0, 0) == 0) return "none";
  std::string kind = "unknown";
  for (int attempt = 0; attempt < 40 && kind == "unknown"; ++attempt) {
    const POINT at = freePlace(box);
    SetWindowPos(box, HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    Sleep(40 + 10 * attempt);
    kind = iconOnScreen(iconControl);
  }
  return kind;
}

json describe(HWND box) {
  std::vector<HWND> children;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  json buttons = json::array();
  json defaultButton = nullptr;
  std::wstring text;
  HWND icon = nullptr;
  for (HWND child : children) {
    const std::wstring cls = classOf(child);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    if (_wcsicmp(cls.c_str(), L"Button") == 0) {
      if (!IsWindowVisible(child)) continue;
      buttons.push_back({{"id", GetDlgCtrlID(child)}, {"text", utf8(textOf(child))}});
      // Wine's boxes answer DM_GETDEFID with the first button whatever the flags
      // say; the default button is the one drawn as such.
      if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) defaultButton = GetDlgCtrlID(child);
    } else if (_wcsicmp(cls.c_str(), L"Static") == 0) {
      if ((style & SS_TYPEMASK) == SS_ICON)
        icon = child;
      else if (text.empty())
        text = textOf(child);
    }
  }
  if (defaultButton.is_null()) {
    const LRESULT def = SendMessageW(box, DM_GETDEFID, 0, 0);
    if (HIWORD(def) == DC_HASDEFID) defaultButton = LOWORD(def);
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(box, &pid);
  return {{"handle", handleText(box)},    {"pid", pid},
          {"caption", utf8(textOf(box))}, {"text", utf8(text)},
          {"icon", iconKind(box, icon)},  {"buttons", buttons},
          {"default", defaultButton}};
}

std::vector<HWND> boxesOf(DWORD pid) {
  std::vector<HWND> found;
  for (HWND w : topLevelWindows()) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid && IsWindowVisible(w) && classOf(w) == L"#32770") found.push_back(w);
  }
  return found;
}

// The boxes of pid, waiting up to waitMs for at least one.
std::vector<HWND> waitForBoxes(DWORD pid, DWORD waitMs) {
  const ULONGLONG until = GetTickCount64() + waitMs;
  for (;;) {
    std::vector<HWND> found = boxesOf(pid);
    if (!found.empty() || GetTickCount64() >= until) return found;
    Sleep(15);
  }
}

void press(HWND box, int button) {
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
}

void print(const json& j) {
  std::puts(j.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

int watch(DWORD pid, std::optional<int> button) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) {
    print({{"error", "no such process"}, {"code", GetLastError()}});
    return 1;
  }
  std::set<HWND> seen;
  for (;;) {
    for (HWND box : boxesOf(pid)) {
      if (!seen.insert(box).second) continue;
      // The box's controls are filled in while it opens: give it a moment.
      Sleep(30);
      json d = describe(box);
      if (button) {
        press(box, *button);
        d["pressed"] = *button;
      }
      print(d);
    }
    if (WaitForSingleObject(process, 15) == WAIT_OBJECT_0) break;
  }
  CloseHandle(process);
  print({{"exited", true}});
  return 0;
}

int usage() {
  std::fputs(
      "usage: boxes list --pid N [--wait MS] | press --pid N --button ID [--wait MS] [--box H] | "
      "watch "
      "--pid N [--button ID] | end --pid N\n",
      stderr);
  return 2;
}

}  // namespace

// Wine's desktop takes the display of the first process that needs it and goes
// when the last one ends; a test run keeps one alive on its private display so
// that a program started without a display cannot make it a screen-less one.
int hold() {
  if (CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr) ==
      nullptr)
    return 1;
  for (;;) {
    MSG msg;
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return 0;
    DispatchMessageW(&msg);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "hold") return hold();
  DWORD pid = 0, waitMs = 0;
  std::optional<int> button;
  HWND chosen = nullptr;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const unsigned long v = std::strtoul(argv[i + 1], nullptr, 10);
    if (a == "--pid")
      pid = v;
    else if (a == "--wait")
      waitMs = v;
    else if (a == "--button")
      button = static_cast<int>(v);
    else if (a == "--box")
      chosen = reinterpret_cast<HWND>(
          static_cast<std::uintptr_t>(std::strtoull(argv[i + 1], nullptr, 16)));
    else
      return usage();
  }
  if (pid == 0) return usage();
  if (mode == "list") {
    json list = json::array();
    for (HWND box : waitForBoxes(pid, waitMs)) list.push_back(describe(box));
    print(list);
    return 0;
  }
  if (mode == "press") {
    if (!button) return usage();
    std::vector<HWND> found = waitForBoxes(pid, waitMs);
    if (chosen != nullptr) std::erase_if(found, [&](HWND b) { return b != chosen; });
    if (found.empty()) {
      print({{"error", "no box"}});
      return 1;
    }
    json d = describe(found.front());
    press(found.front(), *button);
    d["pressed"] = *button;
    print(d);
    return 0;
  }
  if (mode == "watch") return watch(pid, button);
  if (mode == "end") {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    const bool ended = process != nullptr && TerminateProcess(process, 137);
    if (process != nullptr) CloseHandle(process);
    print({{"ended", ended}});
    return ended ? 0 : 1;
  }
  return usage();
}
