// The texts that cross between page and shell: page messages (JSON), the shell's
// "op:token:body" messages, Base64 batches of packets, and the op and state words
// as enums with one conversion each way. Plain functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base64.h"
#include "encoder.h"

namespace tonewick {

// Packets in one "pcm" message at most, and "pcm" messages that may wait for an
// "ack" at once.
inline constexpr std::size_t batchLimit = 6;
inline constexpr int ackLimit = 3;
inline constexpr std::size_t batchBytesLimit = batchLimit * packetBytes;
// The longest page message the shell reads, in bytes. The page's own messages
// are a tenth of it; a longer text is refused before it is copied or parsed, so
// that a page posting huge strings costs the shell nothing.
inline constexpr std::size_t messageLimit = 1024;

// What a page message asks; other for an op the shell does not know.
enum class op { other, open, start, ack, stop, devices };
// What the shell tells the page. join: a room to open, its id the body, the
// token empty ("join::<id>"); devices: the recording devices, a JSON array;
// input: the session's device went away ("gone") or came back ("back").
enum class shellOp { ready, closed, pcm, join, devices, input };
// State words queued by the capture run and the watchdog: "ready", or one of the
// reason words that end a session ("privacy": the system refused the microphone),
// or word of the device during the session: "gone" (unplugged; the run waits for
// it) and "back" (the same device streams again). Neither gone nor back ends it.
enum class word { ready, cancel, format, channel, device, timeout, privacy, gone, back };

std::string_view text(op o) noexcept;
std::string_view text(shellOp o) noexcept;
std::string_view text(word w) noexcept;
// op::other for any text that is not one of the ops, exactly.
op opFrom(std::string_view text) noexcept;
// Nothing for a text that is not a state word, exactly.
std::optional<word> wordFrom(std::string_view text) noexcept;

// A page-to-shell message.
// Device is the id of the recording device "open" asks for; empty for the
// system's default.
struct message {
  op Op = op::other;
  std::string Token, Locale;
  std::int64_t Channel = 0;
  std::string Device;
};

// One JSON object (or bare null) with keys matched case-insensitively; nothing when
// the text is invalid. Numbers beyond double range and lone surrogate escapes make
// the whole text invalid even under a key that is ignored: the page sends neither,
// and refusing them fails closed. A "device" that is not a string, or that holds
// a NUL (no system names a device so, and a C string would cut it to another
// name), makes the text invalid too.
std::optional<message> decodeMessage(std::string_view text);
// The same into out, whose strings' storage is reused: a text of exactly the
// page's own form (below) is read without the JSON parser and without allocating
// once out's strings have held as much. out is unspecified when false.
bool decodeMessage(std::string_view text, message& out);

// op + ":" + token + ":" + body.
std::string compose(shellOp o, std::string_view token, std::string_view body);

// Standard padded Base64 of 1 to batchLimit packets joined in order; the empty
// text for none or more (no such batch exists on the wire).
std::string encodeBatch(std::span<const packet> packets);

// The "pcm" message of one batch, compose(shellOp::pcm, token, encodeBatch(the
// packets of first, then those of second)), written straight from the packets
// into out: its storage is reused, so nothing is allocated once out has held a
// text that long. False, with out empty, when the two hold no packet or more than
// batchLimit.
bool composeBatch(std::string& out, std::string_view token, std::span<const packet> first,
                  std::span<const packet> second = {});

}  // namespace tonewick
