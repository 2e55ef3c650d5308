#include "consent.h"

#include <array>
#include <system_error>
#include <utility>

namespace tonewick {

namespace {

struct prompt {
  std::string_view locale, text;
};

// Two lines joined by one line feed; "%d" stands for the channel.
constexpr std::array<prompt, 4> prompts{{
    {"ko",
     "Windows 기본 녹음 장치의 %d번 채널을 연결할까요?\n"
     "방에 있는 모두가 이 소리를 들을 수 있어요."},
    {"ja",
     "Windowsの既定の録音機器のチャンネル%dを接続しますか？\n"
     "ルームの全員に音が聞こえます。"},
    {"zh-CN",
     "连接 Windows 默认录音设备的通道 %d？\n"
     "房间内所有人都能听到。"},
    {"zh-TW",
     "連接 Windows 預設錄音裝置的聲道 %d？\n"
     "房間內所有人都能聽到。"},
}};

constexpr std::string_view english =
    "Connect channel %d on the Windows default recording device?\n"
    "Everyone in this room can hear your input.";

}  // namespace

std::string promptText(std::string_view locale, std::int64_t channel) {
  std::string_view text = english;
  for (const prompt& p : prompts) {
    if (p.locale == locale) text = p.text;
  }
  std::string out(text);
  const std::size_t at = out.find("%d");
  out.replace(at, 2, std::to_string(channel));
  return out;
}

void bridge::consent() {
  // Held across the box, which may end this session and start another.
  const std::shared_ptr<session> s = activeSession;
  if (!s || s->Op != "open") return;
  // Makes any later msgConsent for this session do nothing: one box per session.
  s->Op = "prompt";

  const int answer = out.box(promptText(s->Locale, s->Channel), consentFlags);
  // Ended while the box was open: nothing is sent and nothing started.
  if (activeSession != s) return;

  if (answer == idYes && firstParty(out.source())) {
    if (out.startTasks(s)) return;
    // Without its tasks the session could never deliver audio or time out.
    send(*s, "closed", "device");
    stopIf(s);
    return;
  }
  send(*s, "closed", "cancel");
  stopIf(s);
}

void runCapture(std::shared_ptr<session> s, const captureRun& capture) {
  const std::string reason = capture(*s, s->Channel - 1);
  if (!reason.empty()) s->signal(reason);
}

void watchArming(std::shared_ptr<session> s, std::chrono::milliseconds limit) {
  if (s->awaitArm(std::chrono::steady_clock::now() + limit) == woke::deadline) {
    s->signal("timeout");
  }
}

bool tasks::start(std::function<void()> job) {
  // Threads of sessions that have ended are joined here, so they do not pile up
  // over a long run.
  std::erase_if(running_, [](task& t) {
    if (!t.finished->load(std::memory_order_acquire)) return false;
    t.thread.join();
    return true;
  });
  // Room first: a started thread must never be left without an owner.
  running_.reserve(running_.size() + 1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([job = std::move(job), finished] {
      job();
      finished->store(true, std::memory_order_release);
    });
    running_.push_back({std::move(thread), std::move(finished)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void tasks::joinAll() {
  for (task& t : running_) t.thread.join();
  running_.clear();
}

}  // namespace tonewick
