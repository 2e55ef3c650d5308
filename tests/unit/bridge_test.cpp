#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base64_decode.h"
#include "stream.h"

namespace tonewick {
namespace {

using namespace std::string_literals;
using test::unbase64;

TEST(DecodeMessage, ValidTexts) {
  const struct {
    std::string text;
    message m;
  } cases[] = {
      {R"({"op":"open","token":"t","channel":3,"locale":"ko"})", {op::open, "t", "ko", 3}},
      {"null", {}},
      {" \t\r\nnull\n ", {}},
      {"{}", {}},
      {R"({"Op":"start","TOKEN":"b","Channel":5,"LoCaLe":"x"})", {op::start, "b", "x", 5}},
      {R"({"CHANNEL":7})", {op::other, "", "", 7}},
      {R"({"op":"start","op":"ack"})", {op::ack, "", "", 0}},
      {R"({"op":"stop","OP":null,"channel":4,"channel":null})", {op::stop, "", "", 4}},
      {R"({"extra":{"op":5,"x":[1,{"channel":"no"}]},"op":"ack"})", {op::ack, "", "", 0}},
      {R"({"extra":[1,"x",true,null,2.5,[]],"more":1e5,"less":false,"opx":1})", {}},
      {R"({"channel":-0})", {}},
      {R"({"channel":9223372036854775807})", {op::other, "", "", 9223372036854775807}},
      {R"({"channel":-9223372036854775808})",
       {op::other, "", "", std::numeric_limits<std::int64_t>::min()}},
      {R"({"channel":-3})", {op::other, "", "", -3}},
      {R"({"op":"ack"}  )"
       "\n",
       {op::ack, "", "", 0}},
      {R"({"op":"\u00e9\n","token":" X ","locale":"\ud83c\udfb8"})",
       {op::other, " X ", "\xF0\x9F\x8E\xB8", 0}},
      {R"({"op":"stop\u0000"})", {op::other, "", "", 0}},  // exact text only
      {R"({"op":"st\u006fp"})", {op::stop, "", "", 0}},
      {R"({"op":"OPEN"})", {op::other, "", "", 0}},
      {R"({"\u006fp":"ack","T\u006Fken":"b"})", {op::ack, "b", "", 0}},  // keys matched decoded
      // Nesting as deep as the text allows, under a key that is ignored.
      {"{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"op\":\"ack\"}",
       {op::ack, "", "", 0}},
  };
  for (const auto& c : cases) {
    const std::optional<message> m = decodeMessage(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->Op, c.m.Op) << c.text;
    EXPECT_EQ(m->Token, c.m.Token) << c.text;
    EXPECT_EQ(m->Locale, c.m.Locale) << c.text;
    EXPECT_EQ(m->Channel, c.m.Channel) << c.text;
  }
}

TEST(DecodeMessage, InvalidTexts) {
  const std::string bad[] = {
      "",
      "   ",
      R"({"op":"a"} x)",
      R"({"op":"a"}{})",
      R"({"op":"a"})"
      "\0"s,
      R"({"op":"a"})"
      "\0 {"s,
      "{\"op\":\"a\0\"}"s,
      "[]",
      "[null]",
      R"("x")",
      "1",
      "true",
      R"({"op":"open","token":"t","channel":"3","locale":"ko"})",
      R"({"op":"open","token":"t","channel":2.5,"locale":"ko"})",
      R"({"channel":1e1})",
      R"({"channel":1.0})",
      R"({"channel":1E0})",
      R"({"channel":9223372036854775808})",
      R"({"channel":-9223372036854775809})",
      R"({"channel":18446744073709551616})",
      R"({"channel":true})",
      R"({"channel":{}})",
      R"({"channel":[3]})",
      R"({"channel":3,"channel":"3"})",
      R"({"channel":03})",
      R"({"channel":+3})",
      R"({"token":5})",
      R"({"op":true})",
      R"({"op":{}})",
      R"({"locale":["ko"]})",
      R"({"Locale":{"a":1}})",
      R"({"op":"a",})",
      R"({'op':'a'})",
      R"({"op":"a")",
      R"({"op":"a"} // note)",
      "nul",
      "{\"op\":\"\xFF\"}",
      R"({"op":"\ud800"})",
      "{\"op\":\"a\nb\"}",
      "\xEF\xBB\xBF{\"op\":\"a\"}",  // a byte-order mark is not JSON
      "{\"op\":\"a\"}\xC2\xA0",      // nor is a no-break space white space
      "{\"op\":\"a\"}\v",
      "{\"op\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
  };
  for (const std::string& text : bad) EXPECT_FALSE(decodeMessage(text)) << text;
}

TEST(Compose, JoinsWithTwoColons) {
  const std::string t = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(compose(shellOp::ready, t, ""), "ready:" + t + ":");
  EXPECT_EQ(compose(shellOp::closed, t, "cancel"), "closed:" + t + ":cancel");
  EXPECT_EQ(compose(shellOp::pcm, t, "AA=="), "pcm:" + t + ":AA==");
}

TEST(EncodeBatch, RoundTripsOneToSixPackets) {
  std::mt19937 random(7);
  const std::size_t lengths[] = {348, 696, 1040, 1388, 1736, 2080};
  for (std::size_t n = 1; n <= 6; ++n) {
    std::vector<packet> packets(n);
    for (packet& p : packets)
      for (std::uint8_t& b : p) b = static_cast<std::uint8_t>(random());
    const std::string text = encodeBatch(packets);
    EXPECT_EQ(text.size(), lengths[n - 1]) << n;
    const auto bytes = unbase64(text);
    ASSERT_TRUE(bytes) << n;
    ASSERT_EQ(bytes->size(), 260 * n);
    for (std::size_t i = 0; i < bytes->size(); ++i)
      ASSERT_EQ((*bytes)[i], packets[i / 260][i % 260]);
  }
}

TEST(EncodeBatch, AlphabetAndPadding) {
  packet p{};
  p[0] = 0xFB, p[1] = 0xEF, p[2] = 0xBE;  // "++++"
  p[3] = 0xFF, p[4] = 0xFF, p[5] = 0xFF;  // "////"
  p[258] = 0x12, p[259] = 0x34;           // "EjQ="
  const std::string one = encodeBatch(std::span<const packet>(&p, 1));
  EXPECT_EQ(one.substr(0, 8), "++++////");
  EXPECT_EQ(one.substr(one.size() - 8), "AAAAEjQ=");
  const std::vector<packet> six(6, p);
  const std::string all = encodeBatch(six);
  EXPECT_EQ(all.find('='), std::string::npos);
}

TEST(EncodeBatch, NoBatchOutsideOneToSix) {
  EXPECT_EQ(encodeBatch({}), "");
  const std::vector<packet> seven(7);
  EXPECT_EQ(encodeBatch(seven), "");
}

}  // namespace
}  // namespace tonewick
