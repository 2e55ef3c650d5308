// Platform-free core: launch links and the first-party test, the block encoder,
// the bridge formats, the launch-failure text, language lists and the page-script
// template. Nothing here knows Windows; every function takes any input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tonewick {

inline constexpr std::string_view defaultAppURL = "https://app.tonehall.com/";
inline constexpr std::string_view siteURL = "https://tonehall.com/";
// The application origin in force: the build setting, "https://" + host + "/".
extern const std::string_view appURL;

// Room ids and session tokens: exactly 32 characters of 0-9 and a-f.
bool idPattern(std::string_view text);

// The components of an absolute address by RFC 3986, decoded the way the
// first-party test needs them. Plain value, any thread.
struct uri {
  std::string scheme;                   // lower-cased
  bool authority = false;               // "//" follows the scheme
  bool userinfo = false;                // an "@" in the authority
  std::string host;                     // as written, not decoded or case-folded
  std::optional<std::string> port;      // as written, without the colon; may be empty
  std::string path;                     // percent-decoded
  std::optional<std::string> query;     // raw
  std::optional<std::string> fragment;  // percent-decoded
};

// Nothing when the text is not an absolute address by RFC 3986's grammar (a
// malformed percent escape included). Not a WHATWG parser: nothing is folded or
// normalised.
std::optional<uri> parseURI(std::string_view text);

// True for the application's root document, bare or with a room id as fragment.
bool firstParty(std::string_view address, std::string_view app = appURL);

// The first address to open, from the arguments after the program name.
std::string launchURL(std::span<const std::string> args, std::string_view app = appURL);

// --- Block encoder -----------------------------------------------------------

// 32-bit little-endian sequence number, then 128 signed 16-bit little-endian samples.
using packet = std::array<std::uint8_t, 260>;
inline constexpr std::ptrdiff_t blockFrames = 128;
// The largest device buffer the encoder takes (one second); a larger one is refused.
inline constexpr std::uint32_t maxBufferFrames = 48000;

// One float sample to 16 bits: NaN and infinities to 0, clamped to [-1, 1], the
// single-precision product with 32767 rounded to nearest, ties to even.
std::int16_t sample16(float x) noexcept;

// Owned by one capture run, on its thread only.
struct encoder {
  std::uint32_t seq = 0;
  std::ptrdiff_t fill = 0;
  packet buf{};

  // Takes one interleaved device buffer. False when the buffer is refused; the
  // encoder is then exactly as before. emit gets each finished packet; push never
  // allocates.
  template <class Emit>
  bool push(std::span<const float> samples, std::int64_t frames, std::int64_t channels,
            std::int64_t channel, bool silent, bool discontinuity, Emit&& emit);

  // The non-template parts of push. accept runs every check before anything
  // changes; fillFrom converts frames of one channel (stride channels, or zeros
  // when silent) into buf up to the end of the current block and returns how many
  // frames it took.
  bool accept(std::span<const float> samples, std::int64_t frames, std::int64_t channels,
              std::int64_t channel, bool silent) const noexcept;
  std::int64_t fillFrom(const float* samples, std::int64_t frames, std::int64_t channels,
                        bool silent) noexcept;
};

template <class Emit>
bool encoder::push(std::span<const float> samples, std::int64_t frames, std::int64_t channels,
                   std::int64_t channel, bool silent, bool discontinuity, Emit&& emit) {
  if (!accept(samples, frames, channels, channel, silent)) return false;
  if (discontinuity) {
    ++seq;
    fill = 0;
  }
  // Offsets, not a running pointer: the pointer is only ever formed inside the
  // buffer (an empty view's data() may be null).
  std::int64_t done = 0;
  while (done < frames) {
    const float* at = silent ? nullptr : samples.data() + (done * channels + channel);
    done += fillFrom(at, frames - done, channels, silent);
    if (fill == blockFrames) {
      buf[0] = static_cast<std::uint8_t>(seq);
      buf[1] = static_cast<std::uint8_t>(seq >> 8);
      buf[2] = static_cast<std::uint8_t>(seq >> 16);
      buf[3] = static_cast<std::uint8_t>(seq >> 24);
      ++seq;
      fill = 0;
      emit(static_cast<const packet&>(buf));
    }
  }
  return true;
}

// --- Bridge formats ----------------------------------------------------------

// A page-to-shell message.
struct message {
  std::string Op, Token, Locale;
  std::int64_t Channel = 0;
};

// One JSON object (or bare null) with keys matched case-insensitively; nothing when
// the text is invalid.
std::optional<message> decodeMessage(std::string_view text);

// op + ":" + token + ":" + body.
std::string compose(std::string_view op, std::string_view token, std::string_view body);

// Standard padded Base64 of 1 to 6 packets joined in order; the empty text for
// none or more than six (no such batch exists on the wire).
std::string encodeBatch(std::span<const packet> packets);

// --- Language-dependent texts ------------------------------------------------

// The launch-failure text for a preferred-language list.
std::string_view launchFailure(std::span<const std::string> languages);

// The list as a compact JSON array that can stand inside script source.
std::string languagesJSON(std::span<const std::string> languages);

// Splits the UTF-16 multi-string that Windows fills, reading only size units.
std::vector<std::string> splitLanguages(std::span<const char16_t> buffer, std::uint32_t size);

// UTF-16 to UTF-8, an unpaired surrogate becoming U+FFFD.
std::string utf8(std::u16string_view text);

// --- Page-script template ----------------------------------------------------

// Puts the page origin (app without one trailing "/") in place of the first
// defaultAppURL origin, then the language list in place of the first marker.
std::string fillTemplate(std::string_view script, std::string_view app,
                         std::string_view languagesJSON);

}  // namespace tonewick
