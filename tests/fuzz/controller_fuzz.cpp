// The session controller fed page messages, pump turns, consent answers, stops
// and capture output in any order against the fake shell. After every step: at
// most one session not ended (the current one), its pending count within 0 to
// ackLimit; every post is for the current session, which has not ended, in the
// op:token:body form, and a "pcm" body is 1 to batchLimit packets in the order
// they were offered; one consent box per session and one at a time (an "open"
// that arrives while a box shows is only answered "closed" with "cancel"); a box
// for a session that names a device only once a listing after its "open" held
// that device; "devices" posts whenever a listing ends, with or without a session.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base64_decode.h"
#include "check.h"
#include "fake_shell.h"

using namespace tonewick;
using namespace tonewick::fakes;

namespace {

std::string trace;  // the steps of the current input, for the report

struct checkingShell : fakeShell {
  controller* c = nullptr;
  std::map<const session*, std::int64_t> lastSeq;  // the last packet number posted
  std::map<const session*, int> asked;
  std::map<const session*, int> readyPosts;
  int boxes = 0;  // consent boxes showing now
  // The ids of the listings that ended while each session was current.
  std::map<const session*, std::set<std::string>> listedFor;

  bool post(std::string_view text) override {
    const std::shared_ptr<session> s = c->activeSession;
    // A listing's answer, to whichever token asked: not a session's.
    if (text.starts_with("devices:")) {
      fuzz::require(text.find(":[") != std::string_view::npos && text.ends_with("]"),
                    "a devices post without a list", trace);
      return fakeShell::post(text);
    }
    // An "open" refused because a box shows: its own token, no session made.
    if (boxes > 0 && text.starts_with("closed:") && text.ends_with(":cancel") &&
        idPattern(text.substr(7, text.size() - 7 - 7)) &&
        (!s || text.find(s->Token) == std::string_view::npos))
      return fakeShell::post(text);
    fuzz::require(s != nullptr, "posted with no current session", trace);
    fuzz::require(!s->done.isSet(), "posted for an ended session", trace);
    const std::size_t first = text.find(':');
    const std::size_t second = text.find(':', first + 1);
    fuzz::require(first != std::string_view::npos && second != std::string_view::npos,
                  "a post not in op:token:body form", trace);
    const std::string_view what = text.substr(0, first);
    const std::string_view token = text.substr(first + 1, second - first - 1);
    const std::string_view body = text.substr(second + 1);
    fuzz::require(token == s->Token, "posted with another session's token", trace);
    if (what == "ready") {
      fuzz::require(body.empty(), "a ready post with a body", trace);
      ++readyPosts[s.get()];
    } else if (what == "closed") {
      fuzz::require(wordFrom(body).has_value() && body != "ready", "closed with no reason word",
                    trace);
    } else {
      fuzz::require(what == "pcm", "an unknown post", trace);
      const auto bytes = test::unbase64(body);
      fuzz::require(bytes && !bytes->empty() && bytes->size() % packetBytes == 0 &&
                        bytes->size() <= batchLimit * packetBytes,
                    "a pcm body that is not 1 to batchLimit packets", trace);
      std::int64_t& last = lastSeq.try_emplace(s.get(), -1).first->second;
      for (std::size_t at = 0; at < bytes->size(); at += packetBytes) {
        const std::int64_t seq = test::sequenceOf(bytes->data() + at);
        fuzz::require(seq > last, "packets posted out of their order", trace);
        last = seq;
      }
    }
    return fakeShell::post(text);
  }

  bool ask(std::string_view text) override {
    const std::shared_ptr<session> s = c->activeSession;
    fuzz::require(s != nullptr && !s->done.isSet(), "a consent box with no live session", trace);
    fuzz::require(++asked[s.get()] == 1, "a second consent box for one session", trace);
    fuzz::require(boxes == 0, "a consent box inside another", trace);
    fuzz::require(s->Device.empty() || listedFor[s.get()].contains(s->Device),
                  "a consent box for a device no listing since its open held", trace);
    ++boxes;
    const bool yes = fakeShell::ask(text);
    --boxes;
    return yes;
  }
};

const std::string& tokenOf(FuzzedDataProvider& in) {
  static const std::string bad = "0123456789ABCDEF0123456789ABCDEF";
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return tokenB;
    case 1:
      return bad;
    default:
      return tokenA;
  }
}

std::string sourceOf(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
      return "https://evil.example/";
    case 1:
      return "";
    case 2:
      return std::string(appURL) + "#" + tokenB;
    default:
      return std::string(appURL);
  }
}

std::string messageOf(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 7) == 0) return in.ConsumeRandomLengthString(256);
  static const char* ops[] = {"open", "start", "ack", "stop", "Open", "pcm"};
  const char* o = ops[in.ConsumeIntegralInRange(0, 5)];
  std::int64_t channel;
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      channel = in.ConsumeIntegral<std::int64_t>();
      break;
    case 1:
      channel = in.ConsumeIntegralInRange<std::int64_t>(-1, maxChannels + 1);
      break;
    default:
      channel = 3;
  }
  static const char* locales[] = {"en", "ko", "ja", "zh-CN", "zh-TW", "", "x"};
  const std::string& token = tokenOf(in);  // one after the other: the input's order
  if (in.ConsumeIntegralInRange(0, 7) == 0) o = "devices";
  std::string text = pageMessage(o, token, channel, locales[in.ConsumeIntegralInRange(0, 6)]);
  // Now and then a device: a listed one, one never listed, a monitor, an index.
  static const char* devices[] = {"usb", "builtin", "gone", "usb.monitor", "0"};
  if (in.ConsumeIntegralInRange(0, 2) == 0) {
    text.pop_back();
    text.append(",\"device\":\"").append(devices[in.ConsumeIntegralInRange(0, 4)]).append("\"}");
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  trace.clear();
  checkingShell out;
  controller c(out, waker{});
  out.c = &c;
  // Every session of this input, held so that none of their addresses is reused.
  std::vector<std::shared_ptr<session>> seen;
  std::map<const session*, std::uint32_t> nextPacket;
  std::map<const session*, int> wordsIn;  // words queued, at least as many as wait

  // What the consent box does while it is open: nothing, or a step of its own.
  out.answer = [&](std::string_view) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
        trace += "[stop]";
        c.stop();
        break;
      case 1:
        trace += "[msg]";
        c.incoming(sourceOf(in), messageOf(in));
        break;
      case 2:
        trace += "[drain]";
        c.drain();
        break;
      case 3:
        trace += "[consent]";
        c.consent();
        break;
      default:
        break;
    }
    return in.ConsumeBool();
  };

  for (int step = 0; step < 256 && in.remaining_bytes() > 0; ++step) {
    const std::shared_ptr<session> s = c.activeSession;
    switch (in.ConsumeIntegralInRange(0, 10)) {
      case 0:
      case 1:
      case 2: {
        const std::string source = sourceOf(in);
        const std::string text = messageOf(in);
        trace += "incoming(" + source + ", " + text + ") ";
        c.incoming(source, text);
        break;
      }
      case 3:
        trace += "drain ";
        c.drain();
        break;
      case 4:
        trace += "stop ";
        c.stop();
        break;
      case 5:
        out.webview = in.ConsumeIntegralInRange(0, 7) != 0;
        out.postSucceeds = in.ConsumeIntegralInRange(0, 7) != 0;
        out.tasksStart = in.ConsumeIntegralInRange(0, 7) != 0;
        out.listingStarts = in.ConsumeIntegralInRange(0, 7) != 0;
        out.currentSource = sourceOf(in);
        trace += "shell ";
        break;
      case 6:
        trace += "consent ";
        c.consent();
        break;
      case 7:
      case 8: {
        // The capture side: packets into the current session, or into one that ended.
        std::shared_ptr<session> into = s;
        if (!seen.empty() && in.ConsumeIntegralInRange(0, 3) == 0)
          into = seen[in.ConsumeIntegralInRange<std::size_t>(0, seen.size() - 1)];
        if (!into) break;
        const int n = in.ConsumeIntegralInRange(1, 8);
        trace += "offer" + std::to_string(n) + " ";
        for (int k = 0; k < n; ++k) {
          std::uint32_t& next = nextPacket[into.get()];
          if (into->offer(numbered(next))) ++next;
        }
        break;
      }
      case 9: {
        // A state word: only where it cannot wait (the queue holds two).
        if (!s) break;
        int& queued = wordsIn[s.get()];
        queued -= out.readyPosts[s.get()];
        out.readyPosts[s.get()] = 0;
        if (queued < 0) queued = 0;
        if (queued >= static_cast<int>(wordQueue::capacity) && !s->done.isSet()) break;
        static const word words[] = {word::ready,  word::ready,  word::cancel,
                                     word::format, word::device, word::timeout};
        const word w = words[in.ConsumeIntegralInRange(0, 5)];
        trace += "signal(" + std::string(text(w)) + ") ";
        if (s->signal(w)) ++queued;
        break;
      }
      case 10: {
        // A listing ends: some of two devices, the default among them or not.
        std::vector<deviceInfo> found;
        if (in.ConsumeBool())
          found.push_back({"usb",
                           "USB \xE2\x80\xAE"
                           "Amp",
                           2, false});
        if (in.ConsumeBool()) found.push_back({"builtin", "Built-in", 1, in.ConsumeBool()});
        trace += "listed" + std::to_string(found.size()) + " ";
        if (s)
          for (const deviceInfo& d : found) out.listedFor[s.get()].insert(d.id);
        c.listed(found);
        break;
      }
    }

    // After every step.
    if (c.activeSession && (seen.empty() || seen.back() != c.activeSession))
      seen.push_back(c.activeSession);
    int live = 0;
    for (const auto& t : seen)
      if (!t->done.isSet()) {
        ++live;
        fuzz::require(t == c.activeSession, "a session not ended that is not current", trace);
      }
    fuzz::require(live <= 1, "more than one session", trace);
    if (c.activeSession) {
      fuzz::require(!c.activeSession->done.isSet(), "the current session has ended", trace);
      fuzz::require(c.activeSession->pending >= 0 && c.activeSession->pending <= ackLimit,
                    "pending outside 0 to ackLimit", trace);
    }
  }
  return 0;
}
