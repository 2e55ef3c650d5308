/*
 * Checks both directions of the text exchange with the page: JSON messages read into a message,
 * and packets written out as a colon-separated text with a Base64 body. On the reading side,
 * decodeMessage is given tables of accepted and refused texts, then pairs of texts that must read
 * alike whether or not they have the page's plain form. On the writing side, encodeBatch is
 * checked through the independent decoder in base64_decode.h, and its result joined by compose
 * then serves as the expected value for composeBatch. Reused messages and buffers start out dirty,
 * so that anything surviving from an earlier call shows up.
 */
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

// The rows fix the lenient side of the reader. Keys match in any letter case, a repeated key takes
// its last value, a null leaves the field as it was, and unknown keys are skipped whatever they
// hold. The value of op is compared exactly, and an unknown one gives op::other instead of a
// failure.
TEST(DecodeMessage, ValidTexts) {
  const struct {
    std::string text;
    // The initialisers follow the field order Op, Token, Locale, Channel, Device, so the locale
    // stands before the channel although the JSON rows mostly have it after.
    message m;
  } cases[] = {
      {R"({"op":"open","token":"t","channel":3,"locale":"ko"})", {op::open, "t", "ko", 3, ""}},
      {"null", {}},
      {" \t\r\nnull\n ", {}},
      {"{}", {}},
      {R"({"Op":"start","TOKEN":"b","Channel":5,"LoCaLe":"x"})", {op::start, "b", "x", 5, ""}},
      {R"({"CHANNEL":7})", {op::other, "", "", 7, ""}},
      {R"({"op":"start","op":"ack"})", {op::ack, "", "", 0, ""}},
      {R"({"op":"stop","OP":null,"channel":4,"channel":null})", {op::stop, "", "", 4, ""}},
      {R"({"extra":{"op":5,"x":[1,{"channel":"no"}]},"op":"ack"})", {op::ack, "", "", 0, ""}},
      {R"({"extra":[1,"x",true,null,2.5,[]],"more":1e5,"less":false,"opx":1})", {}},
      {R"({"channel":-0})", {}},
      {R"({"channel":9223372036854775807})", {op::other, "", "", 9223372036854775807, ""}},
      {R"({"channel":-9223372036854775808})",
       {op::other, "", "", std::numeric_limits<std::int64_t>::min(), ""}},
      {R"({"channel":-3})", {op::other, "", "", -3, ""}},
      {R"({"op":"ack"}  )"
       "\n",
       {op::ack, "", "", 0, ""}},
      {R"({"op":"\u00e9\n","token":" X ","locale":"\ud83c\udfb8"})",
       {op::other, " X ", "\xF0\x9F\x8E\xB8", 0, ""}},
      {R"({"op":"stop\u0000"})", {op::other, "", "", 0, ""}},  // exact text only
      {R"({"op":"st\u006fp"})", {op::stop, "", "", 0, ""}},
      {R"({"op":"OPEN"})", {op::other, "", "", 0, ""}},
      {R"({"\u006fp":"ack","T\u006Fken":"b"})", {op::ack, "b", "", 0, ""}},  // keys matched decoded
      // Nesting as deep as the text allows, under a key that is ignored.
      {"{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"op\":\"ack\"}",
       {op::ack, "", "", 0, ""}},
  };
  for (const auto& c : cases) {
    const std::optional<message> m = decodeMessage(c.text);
    // Stops the test here, because the lines below dereference the optional.
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->Op, c.m.Op) << c.text;
    EXPECT_EQ(m->Token, c.m.Token) << c.text;
    EXPECT_EQ(m->Locale, c.m.Locale) << c.text;
    EXPECT_EQ(m->Channel, c.m.Channel) << c.text;
  }
}

// One bad part refuses the whole text, even when an earlier value of the same key was good, as in
// channel 3 followed by channel "3". A channel must be written as a plain integer: 1e1 is refused
// although it equals ten, and so is 9223372036854775808, one past the largest 64-bit value.
TEST(DecodeMessage, InvalidTexts) {
  // Rows with a zero byte need the s suffix. Without it the string would end at that byte, and
  // {"op":"a"} followed by a zero would shrink to a valid text.
  const std::string bad[] = {
      "",
      "   ",
      R"({"op":"a"} x)",
      R"({"op":"a"}{})",
      R"({"op":"open","device":3})",
      R"({"op":"open","device":true})",
      R"({"op":"open","device":["a"]})",
      R"({"op":"open","device":{"id":"a"}})",
      R"({"op":"open","device":"a\u0000b"})",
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

// Texts of the page's own form (JSON.stringify of op, token, channel, locale),
// which are read without the parser, against the same text with one space added
// after the brace, which only the parser reads.
TEST(DecodeMessage, ThePagesOwnFormReadsAsTheParserReadsIt) {
  // The token row holds punctuation that also has a meaning in JSON, and the last locale is a lone
  // closing brace: inside quotes neither may end the string or the object. The ops "" and "ACK"
  // check that both readings treat unknown words alike.
  const std::string texts[] = {
      R"({"op":"ack","token":"0123456789abcdef0123456789abcdef","channel":1,"locale":"en"})",
      R"({"op":"open","token":"t","channel":64,"locale":"zh-TW"})",
      R"({"op":"stop","token":"","channel":0,"locale":""})",
      R"({"op":"","token":"a b~!#$%&'()*+,-./:;<=>?@[]^_`{|}","channel":9,"locale":"x"})",
      R"({"op":"ACK","token":"t","channel":123456789012345678,"locale":"ko"})",
      R"({"op":"start","token":"t","channel":7,"locale":"}"})",
  };
  for (const std::string& text : texts) {
    const std::optional<message> fast = decodeMessage(text);
    // Dropping the first brace and putting back a brace and a space turns {"op" into { "op", which
    // leaves the meaning unchanged.
    const std::optional<message> parsed = decodeMessage("{ " + text.substr(1));
    ASSERT_TRUE(fast) << text;
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(fast->Op, parsed->Op) << text;
    EXPECT_EQ(fast->Token, parsed->Token) << text;
    EXPECT_EQ(fast->Locale, parsed->Locale) << text;
    EXPECT_EQ(fast->Channel, parsed->Channel) << text;
  }
}

TEST(DecodeMessage, TextsNearThePagesFormAreJudgedByTheParser) {
  // Ends just after the channel's colon, so each row built on it begins with the number: head plus
  // 01 tests a leading zero, and head plus a comma tests a missing number.
  const std::string head = R"({"op":"ack","token":"t","channel":)";
  // Valid: each differs from the page's form in one place, and means the same.
  const std::string same[] = {
      head + R"(1,"locale":"en"} )",
      head + R"(1,"locale":"e\u006e"})",
      head + R"(1 ,"locale":"en"})",
      R"({"op":"ack","token":"t","locale":"en","channel":1})",
      R"({"OP":"ack","token":"t","channel":1,"locale":"en"})",
  };
  for (const std::string& text : same) {
    const std::optional<message> m = decodeMessage(text);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(m->Op, op::ack) << text;
    EXPECT_EQ(m->Token, "t") << text;
    EXPECT_EQ(m->Locale, "en") << text;
    EXPECT_EQ(m->Channel, 1) << text;
  }
  // Invalid: one fault in the page's form.
  const std::string bad[] = {
      head + R"(01,"locale":"en"})",
      head + R"(1.5,"locale":"en"})",
      head + R"(-,"locale":"en"})",
      head + R"(,"locale":"en"})",
      head + R"(1,"locale":"en"}x)",
      head + R"(1,"locale":"en"}})",
      head + R"(1,"locale":"en")",
      head + "1,\"locale\":\"e\nn\"}",
      head + R"(1,"locale":"e\"})",
      head + "1,\"locale\":\"e\x01\"}",
      head + "1,\"locale\":\"\xC3\"}",
      head + "1,\"locale\":\"en\"}\0"s,
      head + R"(99999999999999999999,"locale":"en"})",
  };
  // A text that nearly has the page's form must not be accepted for its good beginning: an extra
  // brace, a trailing zero byte or a twenty-digit channel still refuses it.
  for (const std::string& text : bad) EXPECT_FALSE(decodeMessage(text)) << text;
}

TEST(DecodeMessage, IntoAMessageSetsEveryField) {
  // A reused message keeps nothing of the last text, by either reading.
  message m{op::open, "old token", "old locale", 42, "old device"};
  // This text has the page's own form, while the {"op":"stop"} below does not, so the two calls
  // cover both readings.
  ASSERT_TRUE(decodeMessage(R"({"op":"ack","token":"t","channel":1,"locale":"en"})", m));
  EXPECT_EQ(m.Op, op::ack);
  EXPECT_EQ(m.Token, "t");
  EXPECT_EQ(m.Locale, "en");
  EXPECT_EQ(m.Channel, 1);
  EXPECT_EQ(m.Device, "");
  // The first call has just emptied Device, so it is filled again to give the second call
  // something to clear. Token, Locale and Channel still hold the first text's values and need no
  // refill.
  m.Device = "old device";
  ASSERT_TRUE(decodeMessage(R"({"op":"stop"})", m));
  EXPECT_EQ(m.Op, op::stop);
  EXPECT_EQ(m.Device, "");
  EXPECT_EQ(m.Token, "");
  EXPECT_EQ(m.Locale, "");
  EXPECT_EQ(m.Channel, 0);
}

TEST(DecodeMessage, DeviceOfOpen) {
  const struct {
    std::string text;
    op o;
    std::string device;
  } cases[] = {
      {R"({"op":"open","token":"t","channel":3,"locale":"en","device":"alsa_input.usb"})", op::open,
       "alsa_input.usb"},
      {R"({"op":"open","DEVICE":"{0.0.1.00000000}.{4f2c}"})", op::open, "{0.0.1.00000000}.{4f2c}"},
      {R"({"op":"open","device":""})", op::open, ""},
      {R"({"op":"open","device":null})", op::open, ""},
      {R"({"op":"open","device":"\"a\\b\ud83c\udfb8"})", op::open, "\"a\\b\xF0\x9F\x8E\xB8"},
      {R"({"op":"devices","token":"t","channel":1,"locale":"ko"})", op::devices, ""},
  };
  for (const auto& c : cases) {
    const std::optional<message> m = decodeMessage(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->Op, c.o) << c.text;
    EXPECT_EQ(m->Device, c.device) << c.text;
  }
  // A reused message loses the device of the last text on the page's own form too.
  message m;
  ASSERT_TRUE(
      decodeMessage(R"({"op":"open","token":"t","channel":1,"locale":"en","device":"x"})", m));
  // Shows that a device was really stored; otherwise the empty check after the next call would
  // prove nothing.
  EXPECT_EQ(m.Device, "x");
  ASSERT_TRUE(decodeMessage(R"({"op":"ack","token":"t","channel":1,"locale":"en"})", m));
  EXPECT_EQ(m.Device, "");
}

TEST(Words, EachTextReadsBackAsItsValue) {
  for (const op o : {op::open, op::start, op::ack, op::stop, op::devices})
    EXPECT_EQ(opFrom(text(o)), o) << text(o);
  // The round trip above would pass with any spelling the two directions agree on, so these
  // literals pin the words themselves.
  EXPECT_EQ(text(op::devices), "devices");
  EXPECT_EQ(text(shellOp::devices), "devices");
  EXPECT_EQ(text(word::privacy), "privacy");
  for (const word w : {word::ready, word::cancel, word::format, word::channel, word::device,
                       word::timeout, word::privacy})
    EXPECT_EQ(wordFrom(text(w)), w) << text(w);
  // Matching is case-sensitive, and the two lookups report an unknown word differently: wordFrom
  // gives no value, opFrom gives op::other.
  EXPECT_EQ(wordFrom("Privacy"), std::nullopt);
  EXPECT_EQ(opFrom("Devices"), op::other);
}

TEST(Compose, JoinsWithTwoColons) {
  const std::string t = "0123456789abcdef0123456789abcdef";
  // The second colon is written even when the last part is empty.
  EXPECT_EQ(compose(shellOp::ready, t, ""), "ready:" + t + ":");
  EXPECT_EQ(compose(shellOp::closed, t, "cancel"), "closed:" + t + ":cancel");
  EXPECT_EQ(compose(shellOp::pcm, t, "AA=="), "pcm:" + t + ":AA==");
}

TEST(EncodeBatch, RoundTripsOneToSixPackets) {
  std::mt19937 random(7);
  // Each length is 260 * n bytes rounded up to groups of three, times four: one packet needs 87
  // groups, so 348 characters, and six need exactly 520, so 2080.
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
    // Packets are joined without a gap, so byte 261 of the decoded text is packets[1][1].
    for (std::size_t i = 0; i < bytes->size(); ++i)
      ASSERT_EQ((*bytes)[i], packets[i / 260][i % 260]);
  }
}

TEST(EncodeBatch, AlphabetAndPadding) {
  packet p{};
  p[0] = 0xFB, p[1] = 0xEF, p[2] = 0xBE;  // "++++"
  p[3] = 0xFF, p[4] = 0xFF, p[5] = 0xFF;  // "////"
  // Offset 258 is 86 * 3, so these two bytes form the last, incomplete group and bring one padding
  // sign.
  p[258] = 0x12, p[259] = 0x34;           // "EjQ="
  const std::string one = encodeBatch(std::span<const packet>(&p, 1));
  EXPECT_EQ(one.substr(0, 8), "++++////");
  EXPECT_EQ(one.substr(one.size() - 8), "AAAAEjQ=");
  const std::vector<packet> six(6, p);
  // 1560 bytes divide by three. A padding sign here would mean that packets were encoded one by
  // one instead of as one run.
  const std::string all = encodeBatch(six);
  EXPECT_EQ(all.find('='), std::string::npos);
}

TEST(EncodeBatch, NoBatchOutsideOneToSix) {
  EXPECT_EQ(encodeBatch({}), "");
  const std::vector<packet> seven(7);
  EXPECT_EQ(encodeBatch(seven), "");
}

TEST(ComposeBatch, IsThePcmTextOfTheBatchForEverySplit) {
  std::mt19937 random(11);
  std::vector<packet> packets(batchLimit);
  for (packet& p : packets)
    for (std::uint8_t& b : p) b = static_cast<std::uint8_t>(random());
  const std::string t = "0123456789abcdef0123456789abcdef";
  // Starts non-empty to show that composeBatch replaces the text and does not append to it.
  std::string out = "left over from before";
  for (std::size_t n = 1; n <= batchLimit; ++n) {
    const std::span<const packet> all(packets.data(), n);
    const std::string expected = compose(shellOp::pcm, t, encodeBatch(all));
    // Splits 0 and n leave one part empty. A first part of one, two or three packets ends with 2,
    // 1 or 0 bytes over, so a group often has to take bytes from both parts.
    for (std::size_t split = 0; split <= n; ++split) {
      ASSERT_TRUE(composeBatch(out, t, all.first(split), all.subspan(split)));
      ASSERT_EQ(out, expected) << n << " packets split at " << split;
    }
  }
  // Shorter after longer: nothing of the longer text stays.
  ASSERT_TRUE(composeBatch(out, t, std::span<const packet>(packets.data(), 1)));
  EXPECT_EQ(out, compose(shellOp::pcm, t, encodeBatch(std::span<const packet>(packets.data(), 1))));
}

TEST(ComposeBatch, ReusesItsBuffer) {
  const std::vector<packet> six(batchLimit);
  std::string out;
  // The largest batch goes first, so the buffer already has room for the shorter ones; an
  // unchanged data pointer then means no new allocation.
  ASSERT_TRUE(composeBatch(out, "t", six));
  const char* storage = out.data();
  for (std::size_t n = batchLimit; n >= 1; --n) {
    ASSERT_TRUE(composeBatch(out, "t", std::span<const packet>(six.data(), n)));
    EXPECT_EQ(out.data(), storage) << n;
  }
}

TEST(ComposeBatch, NoTextOutsideOneToSix) {
  std::string out = "x";
  // A refusal also empties the output, which is why out is set to "x" before each refused call.
  EXPECT_FALSE(composeBatch(out, "t", {}, {}));
  EXPECT_EQ(out, "");
  const std::vector<packet> four(4);
  out = "x";
  // The limit applies to both parts together: four and four make eight and are refused, four and
  // two make six and pass.
  EXPECT_FALSE(composeBatch(out, "t", four, four));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(composeBatch(out, "t", four, std::span<const packet>(four.data(), 2)));
}

}  // namespace
}  // namespace tonewick
