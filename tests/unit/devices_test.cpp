// The device list the picker receives: names cleaned and cut, the default first,
// unusable entries left out, and its JSON against odd names.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devices.h"

namespace tonewick {
namespace {

using namespace std::string_literals;

// It costs four bytes but counts as one character, so it tells a limit in code points from a limit
// in bytes.
const std::string guitar = "\xF0\x9F\x8E\xB8";  // U+1F3B8, four bytes, one code point

// The id is the fallback: it becomes the result only when cleaning leaves nothing of the name, as
// with "\n\t", which gives "source.name". Ill-formed input is replaced byte by byte, so the two
// bytes of a sequence cut short become two U+FFFD.
TEST(DeviceName, CleansAndCutsByCodePoints) {
  // Some literals are split after a hex escape because the next letter is itself a hex digit:
  // "\x01E" in one piece would be read as a single escape.
  const struct {
    std::string name, id, want;
  } cases[] = {
      {"Scarlett 2i2 USB", "id", "Scarlett 2i2 USB"},
      {"A\tB\nC\rD\x01"
       "E\x7F"
       "F",
       "id", "ABCDEF"},
      {"C1 \xC2\x85here\xC2\x9F", "id", "C1 here"},        // U+0085 and U+009F are controls
      {"keep \xC2\xA0space", "id", "keep \xC2\xA0space"},  // U+00A0 is not
      {"nul\0inside"s, "id", "nulinside"},
      // Format and bidirectional characters: the right-to-left override first.
      {"abc\xE2\x80\xAE"
       "def",
       "id", "abcdef"},
      {"\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x80\x8E\xE2\x80\x8Fz", "id", "z"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAEz", "id", "z"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9z\xEF\xBB\xBF", "id", "z"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9"
       "ara\xD8\x9C"
       "b",
       "id",
       "linesepara"
       "b"},
      // Neighbours of the removed ranges stay.
      {"\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA9x\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xEF\xBB\xBE",
       "id", "\xE2\x80\x8A\xE2\x80\x90x\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xEF\xBB\xBE"},
      {"\xE2\x80\xAE", "source.name", "source.name"},
      {"<i>markup</i> &amp;", "id", "<i>markup</i> &amp;"},
      {"bad \xFF byte", "id", "bad \xEF\xBF\xBD byte"},
      {"cut \xE2\x82", "id", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"quoted\" \\back\\", "id", "\"quoted\" \\back\\"},
      {"", "source.name", "source.name"},
      {"\n\t", "source.name", "source.name"},
      {std::string(300, 'x'), "id", std::string(128, 'x')},
      // 128 code points of four bytes each are 512 bytes, none split.
      {[] {
         std::string s;
         // 300 copies are 1200 bytes. A limit of 128 bytes would keep only 32 of them, so this row
         // fails if the cut ever counts bytes.
         for (int i = 0; i < 300; ++i) s += guitar;
         return s;
       }(),
       "id",
       [] {
         std::string s;
         for (int i = 0; i < 128; ++i) s += guitar;
         return s;
       }()},
      // Removed characters do not count: 128 kept after 10 controls.
      {std::string(10, '\x01') + std::string(200, 'y'), "id", std::string(128, 'y')},
      {std::string(127, 'z') + "\xE4\xB8\xAD" + "tail", "id",
       std::string(127, 'z') + "\xE4\xB8\xAD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deviceName(c.name, c.id), c.want) << c.name;
  }
}

// Only the default moves: reported a, b, c becomes b, a, c, and the others keep their relative
// order.
TEST(PickerList, DefaultFirstThenTheSystemsOrder) {
  const std::vector<deviceInfo> reported = {
      {"a", "Alpha", 2, false},
      {"b", "Beta", 8, true},
      {"c", "Gamma", 1, false},
  };
  const std::vector<deviceInfo> list = pickerList(reported);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "b");
  EXPECT_TRUE(list[0].isDefault);
  EXPECT_EQ(list[1].id, "a");
  EXPECT_FALSE(list[1].isDefault);
  EXPECT_EQ(list[2].id, "c");
  // The whole entry moves with its id: 8 is Beta's channel count, not that of Alpha, which was
  // reported first.
  EXPECT_EQ(list[0].channels, 8);
}

// The rows sit on both sides of each limit: ids of 512 and 513 bytes, and 0, 64 and 65 channels.
// Six of the ten entries are unusable, and the two that share the id "ok" become one, which leaves
// three. An ill-formed name is repaired, but an ill-formed id drops its entry, since an altered id
// would no longer name the device.
TEST(PickerList, LeavesOutWhatCannotBeChosen) {
  const std::vector<deviceInfo> reported = {
      {"", "no id", 2, false},
      {std::string(513, 'i'), "long id", 2, false},
      {std::string(512, 'j'), "longest id", 2, false},
      {"ctl\nid", "control in id", 2, false},
      {"bad\xFFid", "ill-formed id", 2, false},
      {"zero", "no channels", 0, true},
      {"many", "65 channels", 65, false},
      {"ok", "Fine", 64, false},
      {"ok", "Fine again", 2, true},
      {"second", "Second default", 2, true},
  };
  const std::vector<deviceInfo> list = pickerList(reported);
  ASSERT_EQ(list.size(), 3u);
  // The first usable default is the default; the unusable "zero" is not.
  EXPECT_EQ(list[0].id, "ok");
  // Of two entries with one id, the default wins even though it was reported later.
  EXPECT_EQ(list[0].name, "Fine again");
  EXPECT_TRUE(list[0].isDefault);
  EXPECT_EQ(list[1].id, std::string(512, 'j'));
  EXPECT_EQ(list[2].id, "second");
  // It was reported as a default too, but the flag is cleared so that the list has a single
  // default.
  EXPECT_FALSE(list[2].isDefault);
}

TEST(PickerList, AtMost32WithTheDefaultAmongThem) {
  std::vector<deviceInfo> reported;
  // The default is reported last, at index 39, so simply keeping the first 32 entries would lose
  // it.
  for (int i = 0; i < 40; ++i)
    reported.push_back({std::string("d").append(std::to_string(i)), "D", 2, i == 39});
  const std::vector<deviceInfo> list = pickerList(reported);
  ASSERT_EQ(list.size(), 32u);
  EXPECT_EQ(list[0].id, "d39");
  EXPECT_EQ(list[1].id, "d0");
  // The default takes one of the 32 places and d0 to d30 take the other 31; d31 to d38 are
  // dropped.
  EXPECT_EQ(list[31].id, "d30");
  EXPECT_TRUE(pickerList({}).empty());
}

TEST(ChosenDeviceName, OnlyAListedIdNamesADevice) {
  // The lookup runs on the filtered list, so "mute", with no channels, is already gone and "in"
  // already has its cleaned name.
  const std::vector<deviceInfo> list = pickerList(std::vector<deviceInfo>{
      {"in",
       "Input \xE2\x80\xAE"
       "1",
       2, false},
      {"def", "Default", 1, true},
      {"mute", "No channels", 0, false},
  });
  EXPECT_EQ(chosenDeviceName(list, "in"), std::optional<std::string>("Input 1"));
  // The default gives a value that is present, which must stay distinct from the nullopt of an
  // unlisted id.
  EXPECT_EQ(chosenDeviceName(list, "def"), std::optional<std::string>(""));
  // Ids match exactly: a trailing space, another case or a suffix is enough to miss.
  for (const char* id : {"", "mute", "in ", "IN", "in.monitor", "@DEFAULT_SOURCE@", "0"})
    EXPECT_EQ(chosenDeviceName(list, id), std::nullopt) << id;
}

TEST(DevicesJSON, EscapesWhatJSONRequires) {
  const struct {
    std::vector<deviceInfo> list;
    std::string want;
  } cases[] = {
      {{}, "[]"},
      {{{"s1", "Mic", 1, true}}, R"([{"id":"s1","name":"Mic","channels":1,"default":true}])"},
      {{{"a\"b", "say \"hi\"", 2, false}, {"c\\d", "back\\slash", 64, false}},
       R"([{"id":"a\"b","name":"say \"hi\"","channels":2,"default":false},)"
       R"({"id":"c\\d","name":"back\\slash","channels":64,"default":false}])"},
      // Non-BMP characters and others stay as their UTF-8 bytes; a control character
      // (only ever in a hand-made entry) is escaped.
      {{{"x", guitar + " \xE4\xB8\xAD </script>", 2, false}},
       "[{\"id\":\"x\",\"name\":\"" + guitar +
           " \xE4\xB8\xAD </script>\",\"channels\":2,\"default\":false}]"},
      {{{"x",
         "a\x01\x1F"
         "b",
         2, false}},
       R"([{"id":"x","name":"a\u0001\u001fb","channels":2,"default":false}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(devicesJSON(c.list), c.want);
}

TEST(DevicesJSON, OfAPickerListOfOddNames) {
  const std::vector<deviceInfo> reported = {
      {"q", "\"Quote\"\t\\ " + guitar, 2, true},
      {"long", std::string(1000, 'n') + "\n", 1, false},
      {"m", "</script><b onclick=\"x\">\xE2\x80\xAE\xFF", 1, false},
  };
  // Cleaning comes before escaping: the tab is gone instead of appearing as an escape, while
  // quotes and backslashes survive cleaning and are escaped here. The replacement character stands
  // in an ordinary literal because a raw one would keep its backslashes as text.
  EXPECT_EQ(devicesJSON(pickerList(reported)),
            R"([{"id":"q","name":"\"Quote\"\\ )" + guitar +
                R"(","channels":2,"default":true},{"id":"long","name":")" + std::string(128, 'n') +
                R"(","channels":1,"default":false},)"
                R"({"id":"m","name":"</script><b onclick=\"x\">)"
                "\xEF\xBF\xBD"
                R"(","channels":1,"default":false}])");
}

}  // namespace
}  // namespace tonewick
