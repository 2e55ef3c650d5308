// The stand-in's loopback connection to its driver: JSON lines both ways.
#pragma once

// Before windows.h, so that the old winsock.h never comes in.
#include <winsock2.h>

#include <windows.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tonewick::standin {

// Any thread may send; lines are received first by the UI thread (the start-up
// handshake), then by the reader thread, which posts each line to the UI window.
class link {
 public:
  // Connects to 127.0.0.1:port; false when that fails.
  bool open(unsigned short port);
  bool connected() const { return sock_ != INVALID_SOCKET; }

  // Sends one event as one line; does nothing when there is no connection.
  void send(const nlohmann::json& event);

  // One line from the driver, waiting up to timeoutMs; nothing on timeout or when
  // the connection is gone. Only before startReader.
  std::optional<std::string> readLine(DWORD timeoutMs);

  // From now on a thread of its own reads lines and posts each one to window as
  // message with lParam a new std::string that the receiver deletes; when the
  // connection ends it posts message with lParam 0.
  void startReader(HWND window, UINT message);

 private:
  static DWORD WINAPI readerMain(void* self);
  SOCKET sock_ = INVALID_SOCKET;
  std::mutex sending_;
  std::string inbox_;
  HWND window_ = nullptr;
  UINT message_ = 0;
};

// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD) and back.
std::string utf8(std::wstring_view text);
std::wstring utf16(std::string_view text);

}  // namespace tonewick::standin
