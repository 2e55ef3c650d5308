// One running program per profile: the lock's names derived from the profile
// folder, what a later launch hands over, how the running program judges what it
// was handed (untrusted: the launch-link rules and nothing else), and the
// Windows message that carries it. Plain functions of their arguments: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "links.h"

namespace tonewick {

// The longest text one launch hands to another: UTF-16 code units on Windows
// (the terminating NUL not counted), bytes on Linux. No launch link is near it.
inline constexpr std::size_t forwardLimit = 4096;

// What a later launch hands over: the command line's one argument (the rule of
// launchURL), or "" for no link: no argument, more than one, or one longer than
// forwardLimit bytes, which the running program would refuse anyway.
std::string forwardedText(std::span<const std::string> args);

// What the running program does with a text it was handed, after bringing its
// window to the front.
enum class arrival {
  raise,     // the text names no room: nothing more
  join,      // the page shows the application: post join::<room>
  navigate,  // anything else shows: open the room's address, as at start-up
};
struct landing {
  arrival what = arrival::raise;
  std::string room;     // join, navigate: the room id
  std::string address;  // navigate: launchURL of the text
};
// text as the one argument of a command line (launchURL's rules); current is the
// address of the document the browser shows ("" for none yet).
landing land(std::string_view text, std::string_view current, std::string_view app = appURL);

// 16 lower-case hexadecimal digits naming a profile folder: FNV-1a (64 bits) of
// its text, with ASCII letters folded to lower case and "/" read as "\" when
// windowsPath is set (one folder, however Windows was given its name). Not a
// secret and no security boundary: it keeps the names short and free of the
// characters a kernel object's name may not hold.
std::string instanceKey(std::string_view profile, bool windowsPath);

// The Windows names, in the session's own namespace: the lock (a mutex) and the
// shared block that holds the running program's window.
std::string lockName(std::string_view profile);
std::string windowName(std::string_view profile);

// The Linux application id: the desktop file's id for the default profile
// folder, that id + ".p" + instanceKey for any other, so that separate profiles
// (and parallel test runs) are separate programs on one session bus.
inline constexpr std::string_view applicationBaseId = "com.tonehall.Tonewick";
std::string applicationId(std::string_view profile, std::string_view defaultProfile);

// Whether two executable paths, as the system names a running process's image,
// are the one image: compared after dropping a "\\?\" prefix ("\\?\UNC\" reads
// as "\\"), reading "/" as "\", one "\" for a run of them, and ASCII letters in
// either case (as Windows compares file names). Never for an empty path.
bool sameImage(std::string_view a, std::string_view b);

// WM_COPYDATA's dwData for a forwarded link: "TWK1".
inline constexpr std::uintptr_t copyDataTag = 0x54574b31;
// The forwarded text of a WM_COPYDATA message as UTF-8: our tag, an even byte
// count, at most forwardLimit UTF-16 code units and one terminating NUL, no NUL
// and no unpaired surrogate before it. Nothing for anything else: the message is
// ignored.
std::optional<std::string> copyDataText(std::uintptr_t tag, std::span<const std::byte> data);
// The bytes to send for text: its UTF-16 code units and a NUL (little-endian).
// Empty when text is longer than forwardLimit units or is not valid UTF-8.
std::u16string copyDataUnits(std::string_view text);

}  // namespace tonewick
