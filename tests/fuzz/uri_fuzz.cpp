// parseURI against the RFC 3986 grammar in rfc3986.h: the same texts accepted,
// and the same components for each.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "links.h"
#include "rfc3986.h"

using namespace tonewick;

// The input is taken as raw bytes with an explicit length, so zero bytes and non-ASCII bytes reach
// both parsers as part of the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<uri> got = parseURI(text);
  const std::optional<fuzz::uriParts> want = fuzz::absoluteURI(text);
  if (got.has_value() != want.has_value())
    fuzz::fail(
        got ? "parseURI accepts what RFC 3986 rejects" : "parseURI rejects what RFC 3986 accepts",
        text);
  // Equal verdicts make got alone enough to test: two refusals leave nothing to compare.
  // Dereferencing want below relies on fuzz::fail not returning after a mismatch.
  if (!got) return 0;
  fuzz::require(got->scheme == want->scheme, "scheme", text);
  fuzz::require(got->authority == want->authority, "authority", text);
  fuzz::require(got->userinfo == want->userinfo, "userinfo", text);
  fuzz::require(got->host == want->host, "host", text);
  fuzz::require(got->port == want->port, "port", text);
  fuzz::require(got->path == want->path, "path", text);
  fuzz::require(got->query == want->query, "query", text);
  fuzz::require(got->fragment == want->fragment, "fragment", text);
  return 0;
}
