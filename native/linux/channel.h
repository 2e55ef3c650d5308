// The texts' own way between the program and its web process extension: a pair
// of connected sequenced-packet sockets, one record per text. It spares every
// text WebKit's message machinery (a receiving thread and a hand-over to the
// main thread on each side, and a message object), which was most of the cost
// of a stream. Each page has two pairs: one for every text but the stream's,
// read by a GLib source on each process's main thread; and the stream's, whose
// program end the capture thread writes "pcm" to and reads acknowledgements
// from (streamOutlet), so that a stream never wakes the program's window
// thread. Either end may be used from any one thread at a time.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "descriptor.h"
#include "outlet.h"
#include "wire.h"

namespace tonewick::channel {

// The longest record either side sends; longer texts go WebKit's way.
inline constexpr std::size_t recordLimit = 64 * 1024;

// Both ends, non-blocking and closed on exec; false when the system refuses.
bool makePair(descriptor& mine, descriptor& theirs) noexcept;

// Sends one record without waiting: the kind byte (none when kind is 0), then
// text. False when it could not be sent now: too long, the other side's queue
// full, or the other end gone (gone() tells which).
bool send(int fd, char kind, std::string_view text) noexcept;

// Reads the next record into buffer without waiting. Its whole length, which is
// more than capacity when the record was cut short; none when no record is
// waiting; failed when the other end has gone or the socket failed.
inline constexpr ssize_t none = -1;
inline constexpr ssize_t failed = -2;
ssize_t receive(int fd, char* buffer, std::size_t capacity) noexcept;

// After a failed send: whether the other end has gone (rather than being busy).
bool gone() noexcept;

// The capture thread's end of a page's stream pair: a descriptor of its own (a
// duplicate, so the window's thread may close its end, for a new page or a web
// process that died, while this one is written), closed when the session lets
// go of it. Records from the page are a kind byte, then the text.
class streamOutlet final : public outlet {
 public:
  // Owns fd.
  explicit streamOutlet(int fd) noexcept : fd_(fd) {}
  posted send(std::string_view text) noexcept override;
  std::string_view receive() noexcept override;

 private:
  descriptor fd_;
  // One record: its kind, the longest text the shell reads, and a byte more to
  // tell a longer one (which is skipped).
  std::array<char, 1 + messageLimit + 1> record_{};
};

// A streamOutlet on a duplicate of fd; none when fd is not open or cannot be
// duplicated.
std::unique_ptr<outlet> outletOn(int fd) noexcept;

}  // namespace tonewick::channel
