// bootstrapper.exe: stands in for Microsoft's WebView2 Runtime bootstrapper in
// the installer's tests. Appends its command line (without its own name) to the
// file TONEWICK_BOOTSTRAPPER_RECORD names, "installs" the runtime for the
// current user when TONEWICK_BOOTSTRAPPER_INSTALLS names a version (writes the
// pv value where the real runtime registers itself), and exits with
// TONEWICK_BOOTSTRAPPER_EXIT (0 without it).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[512];
  const DWORD n = GetEnvironmentVariableW(name, value, 512);
  return n > 0 && n < 512 ? std::wstring(value, n) : std::wstring();
}

// The command line after the program's own name, as the installer gave it.
std::wstring arguments() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  for (; *line != L'\0'; ++line) {
    if (*line == L'"') quoted = !quoted;
    if (!quoted && (*line == L' ' || *line == L'\t')) break;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

int main() {
  const std::wstring record = variable(L"TONEWICK_BOOTSTRAPPER_RECORD");
  if (!record.empty()) {
    FILE* file = _wfopen(record.c_str(), L"ab");
    if (file == nullptr) return 3;
    const std::wstring said = arguments();
    const int n = WideCharToMultiByte(CP_UTF8, 0, said.c_str(), static_cast<int>(said.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, said.c_str(), static_cast<int>(said.size()), utf8.data(), n,
                        nullptr, nullptr);
    std::fprintf(file, "%s\n", utf8.c_str());
    std::fclose(file);
  }
  const std::wstring version = variable(L"TONEWICK_BOOTSTRAPPER_INSTALLS");
  if (!version.empty()) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\EdgeUpdate\\Clients\\"
                        L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                        0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return 4;
    }
    const LONG set =
        RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                       static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (set != ERROR_SUCCESS) return 4;
  }
  const std::wstring status = variable(L"TONEWICK_BOOTSTRAPPER_EXIT");
  return status.empty() ? 0 : static_cast<int>(std::wcstol(status.c_str(), nullptr, 10));
}
