// The Linux program's choice of sound stack and its note on the graph's period.
#include "sound_stack.h"

#include <gtest/gtest.h>

namespace tonewick {
namespace {

TEST(SoundStack, TheRequestAndTheChoice) {
  struct row {
    const char* value;
    bool answers;
    soundStack expected;
    bool problem;
  };
  const row rows[] = {
      {nullptr, true, soundStack::pipewire, false},
      {nullptr, false, soundStack::pulse, false},
      {"", true, soundStack::pipewire, false},
      {"pulse", true, soundStack::pulse, false},
      {"pipewire", false, soundStack::pipewire, false},
      // Unknown values force nothing; case matters, as for every variable.
      {"PipeWire", false, soundStack::pulse, true},
      {"alsa", true, soundStack::pipewire, true},
      {"pulse ", true, soundStack::pipewire, true},
  };
  for (const row& r : rows) {
    const stackRequest request = readStackRequest(r.value);
    EXPECT_EQ(chooseStack(request, r.answers), r.expected) << (r.value ? r.value : "(unset)");
    EXPECT_EQ(!request.problem.empty(), r.problem) << (r.value ? r.value : "(unset)");
  }
  EXPECT_EQ(stackName(soundStack::pulse), "pulse");
  EXPECT_EQ(stackName(soundStack::pipewire), "pipewire");
}

TEST(SoundStack, AnUnknownValueIsShownWithoutControlCharacters) {
  const stackRequest request = readStackRequest("x\x1b[2Jy");
  EXPECT_EQ(request.problem.find('\x1b'), std::string::npos);
  EXPECT_NE(request.problem.find("TONEWICK_AUDIO=x?[2Jy"), std::string::npos) << request.problem;
  const stackRequest longer = readStackRequest(std::string(1000, 'a').c_str());
  EXPECT_LT(longer.problem.size(), 200u);
}

TEST(SoundStack, TheQuantumNote) {
  // The period asked for, or less, or none known: nothing to say.
  EXPECT_FALSE(quantumNote(128, 48000, {}));
  EXPECT_FALSE(quantumNote(64, 48000, {}));
  EXPECT_FALSE(quantumNote(0, 48000, {}));
  EXPECT_FALSE(quantumNote(256, 0, {}));

  struct row {
    std::uint32_t quantum;
    graphSettings settings;
    const char* cause;
  };
  const row rows[] = {
      {1024, {1024, 0, true}, "clock.min-quantum = 1024, from vm.overrides"},
      {1024, {1024, 0, false}, "clock.min-quantum = 1024"},
      {256, {256, 0, false}, "clock.min-quantum = 256"},
      {512, {16, 512, false}, "clock.force-quantum = 512"},
      // A forced quantum the graph does not run at is not the cause.
      {256, {16, 1024, false}, "another node's latency"},
      // The minimum is below what runs: someone else asked for more.
      {256, {16, 0, false}, "another node's latency"},
      {2048, {1024, 0, true}, "another node's latency"},
  };
  for (const row& r : rows) {
    const std::optional<std::string> note = quantumNote(r.quantum, 48000, r.settings);
    ASSERT_TRUE(note) << r.quantum;
    EXPECT_NE(note->find(r.cause), std::string::npos) << *note;
    EXPECT_NE(note->find(std::to_string(r.quantum) + " frames at 48000 Hz"), std::string::npos)
        << *note;
  }
  EXPECT_NE(quantumNote(256, 48000, {})->find("(5.33 ms)"), std::string::npos);
  EXPECT_EQ(quantumNote(1024, 48000, {1024, 0, false})->find("vm.overrides"), std::string::npos);
}

}  // namespace
}  // namespace tonewick
