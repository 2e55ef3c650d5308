// fillTemplate on any script and language text, for origins of the build
// setting's form (and without the slash): the first origin text, the first
// languages marker and the first platform marker of the script replaced in
// place, everything else kept.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "links.h"
#include "texts.h"

using namespace tonewick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  static constexpr char hostChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";
  std::string host;
  const std::size_t hostLength = in.ConsumeIntegralInRange<std::size_t>(1, 24);
  while (host.size() < hostLength) host += hostChars[in.ConsumeIntegral<std::uint8_t>() % 64];
  const std::string origin = "https://" + host;
  const std::string app = in.ConsumeBool() ? origin + "/" : origin;
  const std::string json = in.ConsumeRandomLengthString();
  const std::string script = in.ConsumeRemainingBytesAsString();
  const std::string shown = app + "\x1F" + json + "\x1F" + script;

  const std::string out = fillTemplate(script, app, json);

  // Found in the script as given: an origin ending in a host character can
  // neither make nor break a marker.
  constexpr std::string_view from = "https://app.tonehall.com";
  constexpr std::string_view marker = "/*LANGUAGES*/[]";
  struct edit {
    std::size_t at, length;
    std::string_view with;
  };
  std::vector<edit> edits;
  if (const std::size_t p = script.find(from); p != std::string::npos)
    edits.push_back({p, from.size(), origin});
  if (const std::size_t q = script.find(marker); q != std::string::npos)
    edits.push_back({q, marker.size(), json});
  // The platform marker with its default, for the Windows name (the default).
  constexpr std::string_view platform = "/*PLATFORM*/\"windows\"";
  if (const std::size_t r = script.find(platform); r != std::string::npos)
    edits.push_back({r, platform.size(), "\"windows\""});
  std::sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) { return a.at < b.at; });
  std::string want;
  std::size_t done = 0;
  for (const edit& e : edits) {
    want.append(script, done, e.at - done).append(e.with);
    done = e.at + e.length;
  }
  want.append(script, done);
  fuzz::require(out == want, "fillTemplate differs from its rule", shown);
  return 0;
}
