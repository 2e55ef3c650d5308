// A stand-in for the Tonehall web application: the elements, classes and optional
// thLang that the page script expects, plus `window.app`, which opens instrument
// sessions the way the application does and records every handler call.

// The application's own translations of the words the page script asks it for.
export const appTexts = {
  ko: { "취소": "취소", "방 주소를 확인해 주세요.": "방 주소를 확인해 주세요." },
  en: { "취소": "Cancel", "방 주소를 확인해 주세요.": "Check the room link." },
  ja: { "취소": "キャンセル", "방 주소를 확인해 주세요.": "ルームのリンクを確認してください。" },
  "zh-CN": { "취소": "取消", "방 주소를 확인해 주세요.": "请检查房间链接。" },
  "zh-TW": { "취소": "取消", "방 주소를 확인해 주세요.": "請檢查房間連結。" },
};

export const appLogKey = "standin-app.log";

// How the application styles the page script's dialogs and their row of buttons;
// the development host's application shares it.
export const dialogStyles = `
  .actions { display: flex; justify-content: flex-end; gap: 8px; margin-top: 16px; }
  dialog { border: 0; border-radius: 12px; padding: 24px; min-width: 380px; box-shadow: 0 12px 40px rgba(0,0,0,.25); }
  dialog::backdrop { background: rgba(20, 22, 30, .45); }
  dialog h2 { font-size: 18px; margin: 0 0 4px; }
  dialog p { margin: 0 0 12px; color: #555b66; font-size: 13px; }
  dialog label { display: block; font-weight: 600; }
  dialog select, dialog input { display: block; width: 100%; box-sizing: border-box; margin-top: 6px; padding: 6px 8px; font: inherit; }`;

const styles = `
  body { margin: 0; font: 15px/1.5 "Noto Sans", sans-serif; background: #f4f5f8; color: #1d1f24; }
  header { display: flex; align-items: center; gap: 8px; padding: 12px 20px; background: #fff; border-bottom: 1px solid #dde0e6; }
  header h1 { font-size: 18px; margin: 0 auto 0 0; }
  main { padding: 20px; }
  .room { background: #fff; border: 1px solid #dde0e6; border-radius: 8px; padding: 12px 16px; margin-bottom: 8px; }
  button { font: inherit; cursor: pointer; }
  .primary { background: #3451d1; color: #fff; border: 1px solid #3451d1; border-radius: 6px; padding: 6px 16px; }
  .secondary { background: #fff; color: #1d1f24; border: 1px solid #b9bec9; border-radius: 6px; padding: 6px 16px; }
${dialogStyles}
`;

// Runs in the page, after the page script, as the application's own script does.
function standinScript(config) {
  if (config.thLang) {
    const texts = config.thLang.texts;
    const lang = {
      locale: config.thLang.locale,
      text(key) {
        if (texts === "empty") return "";
        const row = (texts ?? config.appTexts)[lang.locale];
        return row ? row[key] : undefined;
      },
    };
    window.thLang = lang;
  }

  const log = [];
  function record(entry) {
    log.push(entry);
    if (config.persist) sessionStorage.setItem(config.appLogKey, JSON.stringify(log));
  }

  const app = {
    log,
    buffers: [],
    // Replaced by tests: the answers of the ready and block handlers.
    answerReady: () => true,
    answerBlock: () => true,
    open() {
      return window.thInstrument.open({
        ready(info) {
          record({ kind: "ready", info });
          return app.answerReady(info);
        },
        block(buffer) {
          app.buffers.push(buffer);
          record({
            kind: "block",
            isArrayBuffer: buffer instanceof ArrayBuffer,
            bytes: Array.from(new Uint8Array(buffer)),
            postedBefore: window.chrome.webview.posted.length,
          });
          return app.answerBlock(buffer, app.buffers.length);
        },
        closed(reason) {
          record({ kind: "closed", reason });
        },
        input(state) {
          record({ kind: "input", state, read: window.thInstrument.input });
        },
      });
    },
  };
  window.app = app;
}

function json(value) {
  return JSON.stringify(value).replace(/</g, "\\u003c");
}

// options: lang (the document's), thLang ({ locale, texts } or null; texts "empty"
// makes text() give ""), declareConst (thLang as a global const, not a window
// property), browsing, lobby, lobbyInert, practice, frame (an iframe address),
// persist (the handler log also kept in sessionStorage).
export function standinApp(options = {}) {
  const {
    thLang = null,
    lang = thLang ? thLang.locale : "en",
    browsing = true,
    lobby = true,
    lobbyInert = false,
    practice = true,
    frame = null,
    persist = false,
    declareConst = false,
  } = options;
  const config = { thLang, appTexts, persist, appLogKey };
  const constThLang = declareConst
    ? `<script>const thLang = window.thLang; delete window.thLang;</script>`
    : "";
  return `<!doctype html>
<html lang="${lang}">
<head>
<meta charset="utf-8">
<title>Tonehall</title>
<style>${styles}</style>
<script>(${standinScript})(${json(config)});</script>
${constThLang}
</head>
<body${browsing ? ' class="browsing"' : ""}>
<header>
  <h1>Tonehall</h1>
  ${practice ? '<button id="practice" class="secondary" type="button">Practice</button>' : ""}
</header>
${lobby ? `<main id="lobby"${lobbyInert ? " inert" : ""}>
  <div class="room">Friday jam · 3 players</div>
  <div class="room">Quiet practice · 1 player</div>
</main>` : ""}
${frame ? `<iframe src="${frame}" width="600" height="200"></iframe>` : ""}
</body>
</html>`;
}
