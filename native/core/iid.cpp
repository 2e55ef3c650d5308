/*
 * Turns id text into bytes or stops the program, and matches a requested id against an object's
 * own and IUnknown's.
 */
#include "iid.h"

#include <cstring>

namespace tonewick {

iidBytes iid(std::string_view text) noexcept {
  const auto bytes = parseIID(text);
  if (!bytes) fatal("bad interface id");
  return *bytes;
}

query answer(const iidBytes& own, const std::uint8_t* requested, bool hasOut) noexcept {
  if (requested == nullptr || !hasOut) return query::badPointer;
  // Reads 16 bytes at requested, hence the null check first.
  if (std::memcmp(requested, own.data(), own.size()) == 0 ||
      std::memcmp(requested, unknownIID.data(), unknownIID.size()) == 0)
    return query::self;
  return query::none;
}

}  // namespace tonewick
