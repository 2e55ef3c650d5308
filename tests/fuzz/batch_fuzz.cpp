// encodeBatch on 0 to 7 packets of any bytes: for 1 to batchLimit, padded Base64
// whose bytes read back (by the unit tests' reader) are the packets in order;
// for none or more, the empty text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base64_decode.h"
#include "check.h"
#include "wire.h"

using namespace tonewick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = data[0] % (batchLimit + 2);
  std::vector<packet> packets(n);
  // The bytes after the first, repeated to fill every packet.
  for (std::size_t i = 0; i < n * packetBytes; ++i)
    packets[i / packetBytes][i % packetBytes] = size > 1 ? data[1 + i % (size - 1)] : 0;
  const std::string_view shown(reinterpret_cast<const char*>(data), size);

  const std::string text = encodeBatch(packets);
  if (n == 0 || n > batchLimit) {
    fuzz::require(text.empty(), "a batch of none or too many packets", shown);
    return 0;
  }
  fuzz::require(text.size() == (n * packetBytes + 2) / 3 * 4, "Base64 length", shown);
  const auto bytes = test::unbase64(text);
  fuzz::require(bytes.has_value(), "not padded standard Base64", shown);
  fuzz::require(bytes->size() == n * packetBytes, "byte count", shown);
  for (std::size_t i = 0; i < bytes->size(); ++i)
    fuzz::require((*bytes)[i] == packets[i / packetBytes][i % packetBytes],
                  "bytes do not read back as the packets", shown);
  return 0;
}
