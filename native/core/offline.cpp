/*
 * Builds the pages shown in place of a document that did not load, and keeps the state for trying
 * it again. Load results come in by two routes: started, ownPage and completed follow navigations
 * by id, while loading, failed and committed go by address. On both, a failure stores the address
 * and sets active_, without which retry and networkBack hand out nothing, and a document that gets
 * through clears it in reach. ownPage has to be asked before started, because started drops the
 * pending flag it tests.
 */
#include "offline.h"

#include <algorithm>

namespace tonewick {
namespace {

// The page's words in one language.
struct pageTexts {
  // The tables below fill these by position and all six share one type, so a changed order would
  // still compile and show the wrong words.
  std::string_view tag, unreachableTitle, unreachableText, insecureTitle, insecureText, button;
};

constexpr pageTexts english{
    "en",
    "Tonehall cannot be reached",
    "Check your internet connection. Tonewick tries again by itself.",
    "The connection to Tonehall is not secure",
    "Tonewick does not open a connection that is not secure. Check your network (a public "
    "Wi-Fi network may ask you to sign in first). Tonewick tries again by itself.",
    "Try again"};
constexpr pageTexts korean{"ko",
                           "Tonehall에 연결할 수 없어요",
                           "인터넷 연결을 확인해 주세요. 자동으로 다시 시도해요.",
                           "Tonehall 연결이 안전하지 않아요",
                           "안전하지 않은 연결은 열지 않아요. 네트워크를 확인해 주세요(공용 "
                           "Wi-Fi는 먼저 로그인이 필요할 수 있어요). 자동으로 다시 시도해요.",
                           "다시 시도"};
constexpr pageTexts japanese{"ja",
                             "Tonehallに接続できません",
                             "インターネット接続を確認してください。自動的に再試行します。",
                             "Tonehallへの接続は安全ではありません",
                             "安全ではない接続は開きません。ネットワークを確認してください"
                             "（公衆Wi-Fiでは先にログインが必要な場合があります）。"
                             "自動的に再試行します。",
                             "再試行"};
constexpr pageTexts simplified{"zh-CN",
                               "无法连接到 Tonehall",
                               "请检查网络连接。Tonewick 会自动重试。",
                               "与 Tonehall 的连接不安全",
                               "Tonewick 不会打开不安全的连接。请检查网络（公共 Wi-Fi "
                               "可能需要先登录）。Tonewick 会自动重试。",
                               "重试"};
constexpr pageTexts traditional{"zh-TW",
                                "無法連線到 Tonehall",
                                "請檢查網路連線。Tonewick 會自動重試。",
                                "與 Tonehall 的連線不安全",
                                "Tonewick 不會開啟不安全的連線。請檢查網路（公用 Wi-Fi "
                                "可能需要先登入）。Tonewick 會自動重試。",
                                "重試"};

const pageTexts& textsFor(language lang) {
  switch (lang) {
    case language::korean:
      return korean;
    case language::japanese:
      return japanese;
    case language::simplified:
      return simplified;
    case language::traditional:
      return traditional;
    // English leaves the switch, so a value outside the enumeration also gets the English words
    // instead of running off the end.
    case language::english:
      break;
  }
  return english;
}

}  // namespace

// success decides before status is looked at. A status not singled out here, 0 included, counts as
// unreachable, so an unfamiliar failure still brings up the page.
loadOutcome webErrorOutcome(bool success, std::int32_t status) {
  if (success) return loadOutcome::loaded;
  if (status == 14) return loadOutcome::cancelled;
  if (status >= 1 && status <= 5) return loadOutcome::insecure;
  return loadOutcome::unreachable;
}

loadOutcome loadErrorOutcome(loadError error) {
  switch (error) {
    case loadError::cancelled:
    // A load stopped by policy is treated as a cancelled one: completed and failed then change
    // nothing and report no failure.
    case loadError::policy:
      return loadOutcome::cancelled;
    case loadError::tls:
      return loadOutcome::insecure;
    case loadError::other:
      break;
  }
  return loadOutcome::unreachable;
}

// Doubles from 2 s: attempt 0 waits 2 s, attempt 1 waits 4 s, attempt 4 waits 32 s, and from
// attempt 5 on it stays at 60 s.
std::chrono::milliseconds retryDelay(unsigned attempt) {
  constexpr std::chrono::milliseconds first{2000}, most{60000};
  // 2 s << 5 is already past the cap; no shift can overflow.
  if (attempt >= 5) return most;
  return std::min<std::chrono::milliseconds>(first * (1 << attempt), most);
}

namespace {

// The page's frame: the heading, the line and the button, which goes to link.
std::string framePage(const pageTexts& t, std::string_view heading, std::string_view text,
                      std::string_view link) {
  // The arguments are pasted in unescaped, so each must already be valid HTML where it lands, link
  // inside a quoted attribute.
  std::string page;
  page.append("<!DOCTYPE html>\n<html lang=\"").append(t.tag).append("\">\n<head>\n");
  // The words are UTF-8, and Korean, Japanese and Chinese text would be garbled if the browser
  // assumed another encoding.
  page.append("<meta charset=\"utf-8\">\n");
  // Nothing may run or be fetched: no script (ours or anyone's), no image, no font.
  page.append(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; form-action 'none'\">\n");
  page.append("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  page.append("<title>Tonewick</title>\n");
  // The style is inline because the policy above lets no stylesheet be fetched.
  page.append(
      "<style>\n"
      "html{height:100%;color-scheme:light dark}\n"
      "body{margin:0;min-height:100%;display:flex;align-items:center;justify-content:center;"
      "font-family:system-ui,'Segoe UI','Noto Sans','Noto Sans CJK JP',sans-serif;"
      "background:#f4f2ef;color:#222}\n"
      "main{max-width:34em;padding:2em;text-align:center}\n"
      "h1{font-size:1.6em;font-weight:600;margin:0 0 .6em}\n"
      "p{font-size:1.05em;line-height:1.5;margin:0 0 1.6em}\n"
      "a.button{display:inline-block;padding:.6em 1.6em;border-radius:.4em;background:#3b5bdb;"
      "color:#fff;text-decoration:none;font-weight:600}\n"
      "a.button:focus,a.button:hover{background:#2f4ac0;outline:2px solid #2f4ac0;"
      "outline-offset:2px}\n"
      "@media (prefers-color-scheme:dark){body{background:#1e1e1e;color:#eee}}\n"
      "</style>\n</head>\n<body>\n<main>\n");
  page.append("<h1>").append(heading).append("</h1>\n");
  page.append("<p>").append(text).append("</p>\n");
  // A plain link, since the policy rules out both script and form submission; autofocus lets Enter
  // follow it at once.
  page.append("<a class=\"button\" role=\"button\" href=\"")
      .append(link)
      .append("\" autofocus>")
      .append(t.button)
      .append("</a>\n");
  page.append("</main>\n</body>\n</html>\n");
  return page;
}

}  // namespace

std::string offlinePage(language lang, loadOutcome outcome) {
  const pageTexts& t = textsFor(lang);
  // Any outcome other than insecure gets the unreachable words.
  const bool insecure = outcome == loadOutcome::insecure;
  return framePage(t, insecure ? t.insecureTitle : t.unreachableTitle,
                   insecure ? t.insecureText : t.unreachableText, retryURL);
}

// Shares the frame and the button's label with offlinePage, but the button leads to recoverURL
// instead of retryURL.
std::string stoppedPage(language lang) {
  const stoppedWords words = stoppedTexts(lang);
  return framePage(textsFor(lang), words.title, words.text, recoverURL);
}

void offline::loading(std::string address) {
  requested_ = std::move(address);
}

void offline::started(std::uint64_t id, std::string address) {
  currentId_ = id;
  current_ = std::move(address);
  currentIsPage_ = false;
  // Another navigation went first: the page's pending navigation is void.
  pagePending_ = false;
}

// True means the caller has a failure to show. A late result for a replaced navigation is ignored:
// after started with 7 and then 8, completed for 7 does nothing. The offline page's own result is
// ignored too, or its successful load would clear active_ and leave retry with no address.
bool offline::completed(std::uint64_t id, loadOutcome outcome) {
  if (id != currentId_ || currentIsPage_) return false;
  if (outcome == loadOutcome::loaded) {
    reach();
    return false;
  }
  // An earlier failure stays active, so its address can still be retried.
  if (outcome == loadOutcome::cancelled) return false;
  failed_ = current_;
  reason_ = outcome;
  active_ = true;
  return true;
}

bool offline::failed(std::string_view address, loadOutcome outcome) {
  if (outcome == loadOutcome::loaded || outcome == loadOutcome::cancelled) return false;
  // An address the engine could not give stands for the one the shell loaded.
  failed_ = address.empty() ? requested_ : std::string(address);
  reason_ = outcome;
  active_ = true;
  return true;
}

void offline::committed(std::string_view address) {
  // The offline page appearing does not mean the application was reached, so active_ and the
  // attempt count must survive it.
  if (address != offlinePageURL) reach();
}

std::chrono::milliseconds offline::nextDelay() {
  // The count stops at 1000, far past the delay's cap, so it can never wrap to 0 and bring back
  // the short delays.
  return retryDelay(attempts_ < 1000 ? attempts_++ : attempts_);
}

std::optional<std::string> offline::retry() {
  if (!active_) return std::nullopt;
  // Recorded as the address being loaded, so that failed can fall back on it if the engine names
  // none. active_ stays set until something loads, which lets retry be called again.
  requested_ = failed_;
  return failed_;
}

std::optional<std::string> offline::networkBack() {
  if (!active_) return std::nullopt;
  // Earlier failures say little about the restored network, so the delays start again from 2 s.
  attempts_ = 0;
  return retry();
}

bool offline::ownPage(std::string_view address, std::uint64_t id) {
  if (!pagePending_) return false;
  if (address != offlinePageURL && address != "about:blank" &&
      !address.starts_with("data:text/html"))
    return false;
  // One match uses up the flag, so a later about:blank counts as an ordinary navigation; an
  // address that did not match has left it set.
  pagePending_ = false;
  currentId_ = id;
  currentIsPage_ = true;
  return true;
}

// failed_ keeps its old address, which retry does not hand out while active_ is false.
void offline::reach() {
  active_ = false;
  attempts_ = 0;
}

}  // namespace tonewick
