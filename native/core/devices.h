// The recording devices the page's picker offers: what the platform reports of
// each, and the JSON body of the shell's "devices" message. Plain functions: any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tonewick {

// Devices in one list at most, the code points of a name at most, and the bytes
// of an id at most (longer ids are no system's; the page could not send them back
// whole within its message limit).
inline constexpr std::size_t deviceListLimit = 32;
inline constexpr std::size_t deviceNameLimit = 128;
inline constexpr std::size_t deviceIdLimit = 512;

// How long a listing may take: one that has not ended by then ends with nothing
// found, so that a sound server that has stopped answering leaves neither a
// picker nor an "open" waiting on it (the open then ends with "device").
inline constexpr std::chrono::milliseconds listingLimit = std::chrono::seconds(5);

// One active recording device as the platform reports it: the system's id, its
// friendly name (UTF-8), the channel count of its shared format, and whether it
// is the system's default.
struct deviceInfo {
  std::string id, name;
  std::int64_t channels = 0;
  bool isDefault = false;
};

// The name as the picker and the consent question show it: ill-formed UTF-8 as
// U+FFFD; control characters (U+0000 to U+001F, U+007F to U+009F), the line and
// paragraph separators (U+2028, U+2029) and the invisible format and
// bidirectional characters (U+061C, U+200B to U+200F, U+202A to U+202E, U+2066
// to U+2069, U+FEFF) removed, so that a name can neither break the question's
// lines nor reorder its words; then cut to deviceNameLimit code points. An empty
// result becomes the id, so that no entry is blank.
std::string deviceName(std::string_view name, std::string_view id);

// The list as the page receives it, in the system's order with the default first:
// devices without a usable id (empty, longer than deviceIdLimit, ill-formed UTF-8
// or holding a control character) or with a channel count outside 1 to 64 are
// left out, and so is a second device of the same id; a second default is not marked, names are
// cleaned by deviceName, and at most deviceListLimit entries remain.
std::vector<deviceInfo> pickerList(std::span<const deviceInfo> devices);

// The device an "open" names, in a picker list made after it arrived: the ids
// accepted are exactly the ones listed. Nothing when id names none of them (a
// source the picker leaves out, a name the system resolves to something else, an
// index); otherwise the name the consent question gives it: empty for the default
// device, whose question names none.
std::optional<std::string> chosenDeviceName(std::span<const deviceInfo> list, std::string_view id);

// The JSON array of a picker list: [{"id":…,"name":…,"channels":…,"default":…},…],
// strings escaped as JSON requires (quote, backslash, control characters as \u
// escapes; every other character, non-BMP ones too, as its UTF-8 bytes).
std::string devicesJSON(std::span<const deviceInfo> list);

}  // namespace tonewick
