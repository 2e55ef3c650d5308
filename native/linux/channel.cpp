#include "channel.h"

#include <sys/socket.h>

#include <cerrno>

namespace tonewick::channel {

bool makePair(descriptor& mine, descriptor& theirs) noexcept {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
    return false;
  mine.reset(fds[0]);
  theirs.reset(fds[1]);
  return true;
}

bool send(int fd, char kind, std::string_view text) noexcept {
  // An empty record would read as the other end closing.
  if (fd < 0 || text.size() > recordLimit || (kind == 0 && text.empty())) {
    errno = EMSGSIZE;
    return false;
  }
  // The kind and the text go as one record without being copied together.
  iovec parts[2] = {{&kind, kind != 0 ? 1u : 0u}, {const_cast<char*>(text.data()), text.size()}};
  msghdr m{};
  m.msg_iov = parts;
  m.msg_iovlen = 2;
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0;
}

ssize_t receive(int fd, char* buffer, std::size_t capacity) noexcept {
  ssize_t got;
  do {
    // MSG_TRUNC: the record's real length, so that a long one is told apart.
    got = ::recv(fd, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC);
  } while (got < 0 && errno == EINTR);
  if (got > 0) return got;
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return none;
  // A zero-length read is the other end closing: no side sends empty records.
  return failed;
}

bool gone() noexcept {
  return errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == EBADF;
}

}  // namespace tonewick::channel
