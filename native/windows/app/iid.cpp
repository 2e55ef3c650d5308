/*
 * Parses interface ids, ending the process on malformed text, and answers whether a requested id
 * is an object's own or unknownIID.
 */
#include "iid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tonewick {

iidBytes iid(std::string_view text) noexcept {
  const auto bytes = parseIID(text);
  if (!bytes) fatal("bad interface id");
  return *bytes;
}

query answer(const iidBytes& own, const std::uint8_t* requested, bool hasOut) noexcept {
  if (requested == nullptr || !hasOut) return query::badPointer;
  if (std::memcmp(requested, own.data(), own.size()) == 0 ||
      std::memcmp(requested, unknownIID.data(), unknownIID.size()) == 0)
    return query::self;
  return query::none;
}

void fatal(std::string_view what) noexcept {
  std::fwrite(what.data(), 1, what.size(), stderr);
  std::fputc('\n', stderr);
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace tonewick
