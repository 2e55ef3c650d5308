// decodeMessage against the rules in page_message.h: the same texts accepted and
// the same fields for each. Texts the decoder refuses on purpose though the rules
// would take them (a number beyond double range, a lone surrogate escape, under a
// key that is ignored) are skipped; with TONEWICK_FUZZ_STRICT set they are
// reported like any other difference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "page_message.h"
#include "wire.h"

using namespace tonewick;

namespace {
const bool strict = std::getenv("TONEWICK_FUZZ_STRICT") != nullptr;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<message> got = decodeMessage(text);
  const fuzz::pageVerdict want = fuzz::readPageMessage(text);
  if (want.is == fuzz::pageVerdict::kept && !strict) {
    fuzz::require(!got, "decodeMessage took " + want.why, text);
    return 0;
  }
  const bool accepted = want.is != fuzz::pageVerdict::invalid;
  if (got.has_value() != accepted)
    fuzz::fail(got ? "decodeMessage accepts what the rules refuse"
                   : "decodeMessage refuses what the rules accept" +
                         (want.why.empty() ? std::string() : " (" + want.why + ")"),
               text);
  if (!got) return 0;
  fuzz::require(got->Op == opFrom(want.m.op), "op", text);
  fuzz::require(got->Token == want.m.token, "token", text);
  fuzz::require(got->Locale == want.m.locale, "locale", text);
  fuzz::require(got->Channel == want.m.channel, "channel", text);
  fuzz::require(got->Device == want.m.device, "device", text);
  return 0;
}
