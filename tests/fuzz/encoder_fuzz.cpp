// encoder::push, call after call, with buffer shapes, flags and sample bits from
// the input, against a model built from the rules: a buffer is refused unless
// 1 <= channels <= maxChannels, 0 <= frames <= maxBufferFrames, 0 <= channel <
// channels and (silent or channels * frames samples); a refused buffer leaves
// the encoder exactly as it was and emits nothing; otherwise each block of
// blockFrames frames of the channel (zeros when silent) becomes a packet
// numbered one past the one before, and a discontinuity drops the open block and
// skips one number.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "check.h"
#include "encoder.h"
#include "packet_bytes.h"
#include "sample16_reference.h"

using namespace tonewick;

namespace {

constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t small = std::numeric_limits<std::int64_t>::min();

bool same(const encoder& a, const encoder& b) {
  return a.seq == b.seq && a.fill == b.fill && a.buf == b.buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string_view shown(reinterpret_cast<const char*>(data), size);
  encoder e;
  e.seq = in.ConsumeIntegral<std::uint32_t>();  // the wrap at 2^32 too
  // The model: the next number and the open block's samples.
  std::uint32_t seq = e.seq;
  std::vector<std::int16_t> open;
  std::vector<packet> emitted;
  emitted.reserve(maxBufferFrames / blockFrames + 1);
  std::vector<float> samples;

  for (int call = 0; call < 64 && in.remaining_bytes() > 0; ++call) {
    std::int64_t frames;
    switch (in.ConsumeIntegralInRange(0, 15)) {
      case 0:
        frames = -1;
        break;
      case 1:
        frames = maxBufferFrames;
        break;
      case 2:
        frames = maxBufferFrames + 1;
        break;
      case 3:
        frames = big;
        break;
      case 4:
        frames = small;
        break;
      default:
        frames = in.ConsumeIntegralInRange<std::int64_t>(0, 700);
    }
    std::int64_t channels;
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
        channels = 0;
        break;
      case 1:
        channels = maxChannels + 1;
        break;
      case 2:
        channels = in.ConsumeBool() ? -1 : big;
        break;
      case 3:
        channels = maxChannels;
        break;
      default:
        channels = in.ConsumeIntegralInRange<std::int64_t>(1, 8);
    }
    std::int64_t channel;
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
        channel = -1;
        break;
      case 1:
        channel = channels;
        break;
      case 2:
        channel = in.ConsumeBool() ? small : big;
        break;
      default:
        channel = channels > 0 ? in.ConsumeIntegralInRange<std::int64_t>(0, channels - 1) : 0;
    }
    const bool silent = in.ConsumeBool();
    const bool discontinuity = in.ConsumeBool();
    const bool shapeOK = channels >= 1 && channels <= maxChannels && frames >= 0 &&
                         frames <= maxBufferFrames && channel >= 0 && channel < channels;
    // Enough samples, or some short of it; a whole second of many channels only
    // when silent (the samples are not read), to keep each run quick.
    std::size_t count = 0;
    if (shapeOK && (channels * frames <= 4 * maxBufferFrames || silent))
      count = static_cast<std::size_t>(channels * frames);
    if (count > 0 && in.ConsumeIntegralInRange(0, 7) == 0)
      count -= in.ConsumeIntegralInRange<std::size_t>(1, count);
    if (silent && in.ConsumeBool()) count = 0;  // silent buffers need no samples
    if (count > 4 * maxBufferFrames) count = 0;
    // Sample bits from the input, repeated: NaN, infinities and subnormals included.
    std::uint32_t pattern[8];
    for (std::uint32_t& p : pattern) p = in.ConsumeIntegral<std::uint32_t>();
    samples.resize(count);
    for (std::size_t i = 0; i < count; ++i)
      samples[i] = std::bit_cast<float>(pattern[i % 8] + static_cast<std::uint32_t>(i / 8));

    const bool corrupt = in.ConsumeIntegralInRange(0, 31) == 0;
    const std::ptrdiff_t keptFill = e.fill;
    if (corrupt) e.fill = in.ConsumeBool() ? blockFrames : -1;
    const bool acceptable =
        shapeOK && !corrupt &&
        (silent || samples.size() >= static_cast<std::size_t>(channels * frames));

    const encoder before = e;
    emitted.clear();
    const bool took = e.push(samples, frames, channels, channel, silent, discontinuity,
                             [&](const packet& p) { emitted.push_back(p); });
    fuzz::require(took == acceptable,
                  took ? "push took a buffer it must refuse" : "push refused a buffer it must take",
                  shown);
    if (!took) {
      fuzz::require(same(e, before), "a refused buffer changed the encoder", shown);
      fuzz::require(emitted.empty(), "a refused buffer emitted packets", shown);
      if (corrupt) e.fill = keptFill;
      continue;
    }

    std::vector<packet> want;
    if (discontinuity) {
      ++seq;
      open.clear();
    }
    for (std::int64_t f = 0; f < frames; ++f) {
      open.push_back(silent ? std::int16_t{0}
                            : test::referenceSample16(std::bit_cast<std::uint32_t>(
                                  samples[static_cast<std::size_t>(f * channels + channel)])));
      if (open.size() == static_cast<std::size_t>(blockFrames)) {
        packet p{};
        for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(seq >> (8 * k));
        for (std::size_t k = 0; k < open.size(); ++k) {
          const auto u = static_cast<std::uint16_t>(open[k]);
          p[4 + 2 * k] = static_cast<std::uint8_t>(u);
          p[5 + 2 * k] = static_cast<std::uint8_t>(u >> 8);
        }
        want.push_back(p);
        ++seq;
        open.clear();
      }
    }
    fuzz::require(emitted.size() == want.size(), "number of packets", shown);
    for (std::size_t k = 0; k < emitted.size(); ++k) {
      if (k > 0)
        fuzz::require(test::sequenceOf(emitted[k]) == test::sequenceOf(emitted[k - 1]) + 1,
                      "packets of one buffer not numbered consecutively", shown);
      fuzz::require(emitted[k] == want[k], "packet differs from the model", shown);
    }
    fuzz::require(e.seq == seq && e.fill == static_cast<std::ptrdiff_t>(open.size()),
                  "the next number or the open block differs from the model", shown);
    for (std::size_t k = 0; k < open.size(); ++k)
      fuzz::require(test::sampleOf(e.buf, static_cast<int>(k)) == open[k],
                    "the open block's samples", shown);
  }
  return 0;
}
