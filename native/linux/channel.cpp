#include "channel.h"

#include "port_protocol.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <new>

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

posted streamOutlet::send(std::string_view text) noexcept {
  if (channel::send(fd_.get(), 0, text)) return posted::sent;
  // A page that has not read its queue loses this batch (at most ackLimit are
  // ever unacknowledged, so the queue is far from full while the page listens).
  return gone() ? posted::failed : posted::dropped;
}

std::string_view streamOutlet::receive() noexcept {
  for (;;) {
    const ssize_t got = channel::receive(fd_.get(), record_.data(), record_.size());
    // A page gone shows at the next send.
    if (got == none || got == failed) return {};
    const auto length = static_cast<std::size_t>(got);
    // Longer than any text the shell reads, or not a page message: not an
    // acknowledgement.
    if (length < 2 || length > record_.size() || record_[0] != port::recordMessage) continue;
    return {record_.data() + 1, length - 1};
  }
}

std::unique_ptr<outlet> outletOn(int fd) noexcept {
  if (fd < 0) return nullptr;
  descriptor own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) return nullptr;
  auto* made = new (std::nothrow) streamOutlet(own.get());
  if (made != nullptr) own.release();
  return std::unique_ptr<outlet>(made);
}

}  // namespace tonewick::channel
