// The texts' own way between the program and its web process extension: a pair
// of connected sequenced-packet sockets, one record per text, each end read by
// a GLib source on its process's main thread. It spares every text WebKit's
// message machinery (a receiving thread and a hand-over to the main thread on
// each side, and a message object), which was most of the cost of a stream.
// Either end may be used from any one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "descriptor.h"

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

}  // namespace tonewick::channel
