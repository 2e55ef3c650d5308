// launch.exe: starts a program with an environment block of its own and reports
// its process id and exit status as JSON lines. Wine fills in some variables
// (LOCALAPPDATA among them) from its profile whatever the Unix environment holds;
// a Windows parent is the one way to give the program another value, or none.
//
//   launch [--set NAME=VALUE]... [--unset NAME]... [--timeout MS] -- PROGRAM [ARG]...
//   launch [--set NAME=VALUE]... [--unset NAME]... [--timeout MS] --command-line LINE
//
// --command-line starts LINE as it stands, program and arguments in one string,
// as the shell starts a command registered for a link scheme.
// Prints {"pid":N} once the program runs, then {"exit":STATUS,"timedOut":BOOL}. A
// program still running after the timeout is ended with status 124. The exit
// status of launch itself is the program's, or 2 when it could not be started.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

namespace {

// Quoted so that CommandLineToArgvW and the C runtime give back exactly arg.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++slashes;
    if (i == arg.size()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"')
      out.append(slashes * 2 + 1, L'\\');
    else
      out.append(slashes, L'\\');
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

std::wstring upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

// Environment names compare without case on Windows.
using environment = std::map<std::wstring, std::pair<std::wstring, std::wstring>>;

environment current() {
  environment env;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* at = block; at != nullptr && *at != L'\0'; at += wcslen(at) + 1) {
    const std::wstring entry = at;
    const std::size_t eq = entry.find(L'=', 1);  // "=C:=C:\" style entries start with '='
    if (eq == std::wstring::npos) continue;
    env[upper(entry.substr(0, eq))] = {entry.substr(0, eq), entry.substr(eq + 1)};
  }
  FreeEnvironmentStringsW(block);
  return env;
}

std::wstring blockOf(const environment& env) {
  std::wstring block;
  for (const auto& [key, entry] : env) {
    block += entry.first + L"=" + entry.second;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

int usage() {
  std::fputs(
      "usage: launch [--set NAME=VALUE]... [--unset NAME]... [--timeout MS] -- PROGRAM "
      "[ARG]...\n       launch [options] --command-line LINE\n",
      stderr);
  return 2;
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return usage();
  environment env = current();
  DWORD timeout = INFINITE;
  std::wstring commandLine;
  bool whole = false;
  int i = 1;
  for (; i < count; ++i) {
    const std::wstring a = argv[i];
    if (a == L"--") {
      ++i;
      break;
    }
    if (i + 1 >= count) return usage();
    const std::wstring value = argv[++i];
    if (a == L"--set") {
      const std::size_t eq = value.find(L'=');
      if (eq == std::wstring::npos || eq == 0) return usage();
      env[upper(value.substr(0, eq))] = {value.substr(0, eq), value.substr(eq + 1)};
    } else if (a == L"--unset") {
      env.erase(upper(value));
    } else if (a == L"--timeout") {
      timeout = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10));
    } else if (a == L"--command-line") {
      if (i + 1 != count) return usage();
      commandLine = value;
      whole = true;
      ++i;
      break;
    } else {
      return usage();
    }
  }
  if (!whole && i >= count) return usage();

  for (int k = i; !whole && k < count; ++k) {
    if (k > i) commandLine.push_back(L' ');
    commandLine += quote(argv[k]);
  }
  std::wstring block = blockOf(env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(whole ? nullptr : argv[i], commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &process)) {
    std::printf("{\"error\":\"CreateProcess failed\",\"code\":%lu}\n", GetLastError());
    std::fflush(stdout);
    return 2;
  }
  std::printf("{\"pid\":%lu}\n", process.dwProcessId);
  std::fflush(stdout);
  bool timedOut = false;
  if (WaitForSingleObject(process.hProcess, timeout) == WAIT_TIMEOUT) {
    timedOut = true;
    TerminateProcess(process.hProcess, 124);
    WaitForSingleObject(process.hProcess, 5000);
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::printf("{\"exit\":%lu,\"timedOut\":%s}\n", status, timedOut ? "true" : "false");
  std::fflush(stdout);
  return static_cast<int>(status);
}
