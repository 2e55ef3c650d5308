// Base64 on every path the processor runs: the table against known texts and an
// independent decoder, each vector path against the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base64_decode.h"
#include "stream.h"

namespace tonewick {
namespace {

constexpr std::size_t longest = batchBytesLimit;  // 1560: six packets
constexpr char canary = '\x7f';

// Bytes that give every 6-bit value in every position of a group, then random.
std::vector<std::uint8_t> input(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] =
        i < 192 ? static_cast<std::uint8_t>(i * 85 + i / 3) : static_cast<std::uint8_t>(random());
  return v;
}

// The text a path writes for first then second, with a check that nothing is
// written past its end.
std::string encoded(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                    isa path) {
  const std::size_t size = base64Size(first.size() + second.size());
  std::string out(size + 64, canary);
  const char* end = encodeBase64(first, second, out.data(), path);
  EXPECT_EQ(end, out.data() + size);
  EXPECT_EQ(out.substr(size), std::string(64, canary)) << "written past the end";
  out.resize(size);
  return out;
}

std::string encoded(std::span<const std::uint8_t> bytes, isa path) {
  return encoded(bytes, {}, path);
}

TEST(Base64Table, KnownTexts) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xef\xbe\xff\xff\xff", "++++////"},
  };
  for (const auto& c : cases) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.in.data()),
                                              c.in.size());
    EXPECT_EQ(encoded(bytes, isa::scalar), c.out) << c.in;
  }
}

TEST(Base64Table, EveryLengthDecodesBack) {
  const std::vector<std::uint8_t> bytes = input(longest, 1);
  for (std::size_t n = 0; n <= longest; ++n) {
    const std::span<const std::uint8_t> in(bytes.data(), n);
    const auto back = test::unbase64(encoded(in, isa::scalar));
    ASSERT_TRUE(back) << n;
    ASSERT_EQ(*back, std::vector<std::uint8_t>(in.begin(), in.end())) << n;
  }
}

// Each vector path (and the table through the same entry) on a processor that runs it.
std::string nameOf(const testing::TestParamInfo<isa>& info) {
  constexpr const char* names[] = {"table", "sse2", "ssse3", "avx2"};
  return names[static_cast<int>(info.param)];
}

class Base64Path : public testing::TestWithParam<isa> {
 protected:
  void SetUp() override {
    if (!runs(GetParam())) GTEST_SKIP() << "this processor does not run this path";
  }
};

TEST_P(Base64Path, EveryLengthMatchesTheTable) {
  // Each length in a buffer of exactly its size, so a load past the end is seen
  // by the address sanitizer.
  const std::vector<std::uint8_t> bytes = input(longest, 2);
  for (std::size_t n = 0; n <= longest; ++n) {
    const std::vector<std::uint8_t> in(bytes.begin(),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_EQ(encoded(in, GetParam()), encoded(in, isa::scalar)) << n << " bytes";
  }
}

TEST_P(Base64Path, TwoPartsMatchTheTableOfTheWhole) {
  // Every split of lengths around the junction's three cases, and of whole batches.
  const std::vector<std::uint8_t> bytes = input(longest, 3);
  for (const std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 31u, 32u, 33u, 100u, 520u, 1040u, 1560u}) {
    const std::string whole = encoded(std::span(bytes.data(), n), isa::scalar);
    for (std::size_t split = 0; split <= n; ++split) {
      const std::vector<std::uint8_t> first(bytes.begin(),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(split));
      const std::vector<std::uint8_t> second(bytes.begin() + static_cast<std::ptrdiff_t>(split),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(n));
      ASSERT_EQ(encoded(first, second, GetParam()), whole) << n << " bytes split at " << split;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Base64Path, testing::Values(isa::scalar, isa::ssse3, isa::avx2),
                         nameOf);

TEST(Base64Path, TheChosenPathIsTheFastestTheProcessorRuns) {
  const isa expected = runs(isa::avx2) ? isa::avx2 : runs(isa::ssse3) ? isa::ssse3 : isa::scalar;
  EXPECT_EQ(base64Path(), expected);
}

}  // namespace
}  // namespace tonewick
