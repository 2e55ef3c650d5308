// copydata.exe: what another program of the session can do to Tonewick's
// windows, for the one-program-per-profile tests.
//
//   copydata send --pid N [--tag T] [--text TEXT] [--units K] [--no-nul] [--odd]
//                                    sends WM_COPYDATA to process N's Tonewick
//                                    window: TEXT (or K units of "x") as UTF-16,
//                                    with a NUL unless --no-nul, one more byte with
//                                    --odd, dwData T (default the program's tag);
//                                    prints {"answer":R} (R: what the window gave)
//   copydata send --pid N --count C  sends C links one after another, as fast as
//                                    the window takes them: tonewick://join/ and
//                                    the numbers 1..C as 32 hexadecimal digits;
//                                    prints {"answer":R,"sent":C,"ms":T}
//   copydata windows --ms MS         watches the top-level Tonewick windows for MS
//                                    ms; prints every one seen, [{"window","pid",
//                                    "first","alive"}]: when it was first seen (ms
//                                    after the watch began) and whether it was
//                                    still there, of the same process, at the end
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr wchar_t windowClass[] = L"TonewickWindow";
constexpr unsigned long long ourTag = 0x54574b31;  // "TWK1"

struct search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK byProcess(HWND window, LPARAM data) {
  auto* s = reinterpret_cast<search*>(data);
  wchar_t name[64] = {};
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == s->pid && GetClassNameW(window, name, 64) != 0 && wcscmp(name, windowClass) == 0) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

// A window seen by the watch: its process and when it was first seen. Wine
// hands a gone process's number to the next one soon, so the tests tell a later
// launch's window from another program's by time and by survival too.
struct sighting {
  DWORD pid = 0;
  DWORD first = 0;
};

struct watch {
  DWORD began = 0;
  std::map<HWND, sighting> seen;
};

BOOL CALLBACK every(HWND window, LPARAM data) {
  auto* w = reinterpret_cast<watch*>(data);
  wchar_t name[64] = {};
  if (GetClassNameW(window, name, 64) != 0 && wcscmp(name, windowClass) == 0) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    auto [at, added] = w->seen.try_emplace(window, sighting{pid, GetTickCount() - w->began});
    if (!added && at->second.pid != pid) at->second = sighting{pid, GetTickCount() - w->began};
  }
  return TRUE;
}

// Links 1..count to window, each sent once it has taken the one before.
int burst(HWND window, unsigned long count) {
  const DWORD began = GetTickCount();
  DWORD_PTR answer = 0;
  for (unsigned long n = 1; n <= count; ++n) {
    wchar_t room[33];
    unsigned long v = n;
    for (int i = 31; i >= 0; --i, v /= 16) room[i] = L"0123456789abcdef"[v % 16];
    room[32] = L'\0';
    const std::wstring text = std::wstring(L"tonewick://join/") + room;
    COPYDATASTRUCT data{};
    data.dwData = ourTag;
    data.cbData = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(text.c_str());
    if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                            SMTO_ABORTIFHUNG, 20000, &answer) == 0) {
      std::printf("{\"error\":\"not delivered\",\"sent\":%lu}\n", n - 1);
      return 1;
    }
  }
  std::printf("{\"answer\":%llu,\"sent\":%lu,\"ms\":%lu}\n",
              static_cast<unsigned long long>(answer), count, GetTickCount() - began);
  return 0;
}

int send(const std::map<std::wstring, std::wstring>& options) {
  auto value = [&](const wchar_t* name) -> const std::wstring* {
    auto at = options.find(name);
    return at == options.end() ? nullptr : &at->second;
  };
  search s{0, nullptr};
  if (const auto* pid = value(L"--pid"))
    s.pid = static_cast<DWORD>(wcstoul(pid->c_str(), nullptr, 10));
  for (int tries = 0; s.found == nullptr && tries < 200; ++tries) {
    EnumWindows(byProcess, reinterpret_cast<LPARAM>(&s));
    if (s.found == nullptr) Sleep(50);
  }
  if (s.found == nullptr) {
    std::printf("{\"error\":\"no window\"}\n");
    return 1;
  }
  if (const auto* c = value(L"--count")) return burst(s.found, wcstoul(c->c_str(), nullptr, 10));
  std::wstring text;
  if (const auto* t = value(L"--text")) text = *t;
  if (const auto* k = value(L"--units")) text.assign(wcstoul(k->c_str(), nullptr, 10), L'x');
  std::vector<unsigned char> bytes(
      reinterpret_cast<const unsigned char*>(text.data()),
      reinterpret_cast<const unsigned char*>(text.data()) + text.size() * sizeof(wchar_t));
  if (options.count(L"--no-nul") == 0) bytes.insert(bytes.end(), {0, 0});
  if (options.count(L"--odd") != 0) bytes.push_back('y');
  COPYDATASTRUCT data{};
  data.dwData = ourTag;
  if (const auto* tag = value(L"--tag")) data.dwData = wcstoull(tag->c_str(), nullptr, 0);
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = bytes.empty() ? nullptr : bytes.data();
  DWORD_PTR answer = 0;
  const LRESULT sent = SendMessageTimeoutW(s.found, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                           SMTO_ABORTIFHUNG, 20000, &answer);
  if (sent == 0) {
    std::printf("{\"error\":\"not delivered\"}\n");
    return 1;
  }
  std::printf("{\"answer\":%llu}\n", static_cast<unsigned long long>(answer));
  return 0;
}

int windows(const std::map<std::wstring, std::wstring>& options) {
  DWORD ms = 1000;
  if (auto at = options.find(L"--ms"); at != options.end())
    ms = static_cast<DWORD>(wcstoul(at->second.c_str(), nullptr, 10));
  watch w;
  w.began = GetTickCount();
  for (const DWORD until = w.began + ms; static_cast<LONG>(until - GetTickCount()) > 0;) {
    EnumWindows(every, reinterpret_cast<LPARAM>(&w));
    Sleep(10);
  }
  std::printf("[");
  const char* comma = "";
  for (const auto& [window, seen] : w.seen) {
    DWORD now = 0;
    const bool alive =
        IsWindow(window) && GetWindowThreadProcessId(window, &now) != 0 && now == seen.pid;
    std::printf("%s{\"window\":\"%p\",\"pid\":%lu,\"first\":%lu,\"alive\":%s}", comma,
                static_cast<void*>(window), seen.pid, seen.first, alive ? "true" : "false");
    comma = ",";
  }
  std::printf("]\n");
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 2) return 2;
  std::map<std::wstring, std::wstring> options;
  for (int i = 2; i < count; ++i) {
    const std::wstring name = args[i];
    const bool flag = name == L"--no-nul" || name == L"--odd";
    options[name] = !flag && i + 1 < count ? args[++i] : L"";
  }
  const std::wstring mode = args[1];
  LocalFree(args);
  if (mode == L"send") return send(options);
  if (mode == L"windows") return windows(options);
  return 2;
}
