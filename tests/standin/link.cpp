/*
 * Carries newline-ended JSON between this process and a driver on the loopback interface, and
 * converts text between UTF-16 and UTF-8. Once open has connected, readLine takes lines out of
 * inbox_ one at a time; startReader then hands what is left there to a thread that posts each line
 * to a window. Both ways of reading split at '\n' and keep an unfinished tail until more bytes
 * arrive.
 */
#include "link.h"

#include <ws2tcpip.h>

namespace tonewick::standin {

bool link::open(unsigned short port) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    closesocket(s);
    return false;
  }
  // Events are small and each one matters for timing: no coalescing delay.
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  sock_ = s;
  return true;
}

void link::send(const nlohmann::json& event) {
  if (!connected()) return;
  // With the replace handler, a string that is not valid UTF-8 goes out with U+FFFD in it; the
  // default handler would throw here.
  std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  std::lock_guard hold(sending_);
  const char* at = line.data();
  std::size_t left = line.size();
  // The socket may take fewer bytes than offered: if 60 of 100 go out, the loop goes on at byte 60
  // with 40 left. The lock spans the whole loop, so no other thread's line can land between the
  // parts.
  while (left > 0) {
    const int n = ::send(sock_, at, static_cast<int>(left), 0);
    if (n <= 0) return;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::optional<std::string> link::readLine(DWORD timeoutMs) {
  if (!connected()) return std::nullopt;
  const DWORD timeout = timeoutMs;
  setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
  for (;;) {
    const std::size_t end = inbox_.find('\n');
    // With "a\nb" in inbox_ this returns "a" and keeps "b" for a later call.
    if (end != std::string::npos) {
      std::string line = inbox_.substr(0, end);
      inbox_.erase(0, end + 1);
      return line;
    }
    char buf[4096];
    const int n = recv(sock_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    inbox_.append(buf, static_cast<std::size_t>(n));
  }
}

void link::startReader(HWND window, UINT message) {
  if (!connected()) return;
  // Zero means no limit. The timeout readLine set would otherwise fail recv in a quiet spell, and
  // the reader would take that for the end of the connection.
  const DWORD forever = 0;
  setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&forever),
             sizeof forever);
  // Both are set before the thread exists, because it reads them without a lock.
  window_ = window;
  message_ = message;
  // A plain system thread: it may still be blocked in recv when the process ends,
  // which a std::thread object could not survive.
  HANDLE t = CreateThread(nullptr, 0, &link::readerMain, this, 0, nullptr);
  if (t != nullptr) CloseHandle(t);
}

DWORD WINAPI link::readerMain(void* self) {
  auto& l = *static_cast<link*>(self);
  // Bytes that readLine received beyond its last line go first; the deliver before the loop posts
  // any whole lines among them without waiting for recv.
  std::string buffer = std::move(l.inbox_);
  auto deliver = [&] {
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      auto* line = new std::string(buffer.substr(0, end));
      buffer.erase(0, end + 1);
      // A posted line belongs to the window; one that could not be posted is still owned here.
      if (!PostMessageW(l.window_, l.message_, 0, reinterpret_cast<LPARAM>(line))) delete line;
    }
  };
  deliver();
  char buf[65536];
  for (;;) {
    const int n = recv(l.sock_, buf, sizeof buf, 0);
    if (n <= 0) break;
    buffer.append(buf, static_cast<std::size_t>(n));
    deliver();
  }
  PostMessageW(l.window_, l.message_, 0, 0);
  return 0;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call only measures. The length is passed explicitly, so no terminator is needed or
  // counted.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring utf16(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace tonewick::standin
