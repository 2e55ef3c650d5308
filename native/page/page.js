(function () {
  "use strict";

  // The shell adds this script to every new document, so it confines itself to the
  // application's own top-level document before touching anything. The host writes
  // the application origin over this first origin text when it builds the script.
  if (window.self !== window.top) return;
  if (location.origin !== "https://app.tonehall.com") return;
  if (!window.chrome || !window.chrome.webview) return;

  // The application's origin, as the guard above has just found it.
  const appOrigin = location.origin;

  const port = window.chrome.webview;

  // What the script relies on, taken once now, before any script of the page runs,
  // so that a later script cannot redirect its messages, read them as they are
  // written, or fix its tokens by replacing these.
  const postToShell = port.postMessage.bind(port);
  const stringify = JSON.stringify;
  const decodeBase64 = window.atob.bind(window);
  const randomValues = crypto.getRandomValues.bind(crypto);
  const decodeComponent = decodeURIComponent;

  // A JSON array of language tags, written in by the host.
  const preferred = /*LANGUAGES*/[];

  // Read-only, non-enumerable and non-configurable, so the page cannot swap them.
  function publish(name, value) {
    Object.defineProperty(window, name, {
      value: Object.freeze(value),
      writable: false,
      enumerable: false,
      configurable: false,
    });
  }

  if (preferred.length > 0) publish("thPreferredLanguages", preferred);

  // The join control and the instrument exist only on the application's root page.
  if (location.pathname !== "/") return;

  // --- Join by link ----------------------------------------------------------

  const joinLabels = new Map([
    ["ko", "초대 링크로 입장"],
    ["ja", "リンクで参加"],
    ["zh-CN", "通过链接加入"],
    ["zh-TW", "用連結加入"],
  ]);

  // Invitation links of the public site and of the origin the program is built
  // for; the order changes nothing, as no text can begin with two of them.
  const joinPrefixes = [
    "tonewick://join/",
    "tonehall://join/",
    "https://tonehall.com/#",
    "https://tonehall.com/r/",
    "https://app.tonehall.com/#",
    "https://app.tonehall.com/r/",
  ];

  const roomIdPattern = /^[a-f0-9]{32}$/;

  // The one document the shell hears messages from, by the shell's own rule: the
  // application's root document, with no query (an empty one counts as none), no
  // user name in the address, and no fragment, an empty one, or a room id (after
  // percent-decoding). Judged on the current address, which a fragment change or
  // history.replaceState may have moved since the script ran.
  function mainDocument() {
    const root = appOrigin + "/";
    const hash = location.hash;
    const href = location.href;
    if (location.origin !== appOrigin || location.pathname !== "/" || location.search !== "") {
      return false;
    }
    // Only href shows a bare "?" or "#" (both let through) or a user name (not).
    const mark = hash === "" ? "#" : hash;
    if (
      href !== root + hash &&
      href !== root + "?" + hash &&
      href !== root + mark &&
      href !== root + "?" + mark
    ) {
      return false;
    }
    if (hash === "") return true;
    try {
      return roomIdPattern.test(decodeComponent(hash.slice(1)));
    } catch (_) {
      return false; // not percent-decodable: no room id
    }
  }

  // The application's translations, whether it declared them with var or const.
  function appLang() {
    return typeof thLang === "undefined" ? undefined : thLang;
  }

  // The application's locale, else the document's language.
  function pageLocale() {
    const lang = appLang();
    const locale = lang ? lang.locale : undefined;
    if (typeof locale === "string" && locale !== "") return locale;
    return document.documentElement.lang;
  }

  // A word the application already translates, keyed by its Korean source text.
  function translate(key, fallback) {
    const lang = appLang();
    if (lang && typeof lang.text === "function") {
      const text = lang.text(key);
      if (typeof text === "string" && text !== "") return text;
    }
    return fallback;
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // A dialog's buttons: Cancel, which closes it, then its own action.
  function actionRow(dialog, action) {
    const cancel = element("button", "secondary", translate("취소", "Cancel"));
    cancel.type = "button";
    cancel.addEventListener("click", () => dialog.close());
    const actions = element("div", "actions");
    actions.append(cancel, action);
    return actions;
  }

  // The room id an invitation link names, or "" when it names none.
  function roomOf(link) {
    const prefix = joinPrefixes.find((p) => link.startsWith(p));
    if (prefix === undefined) return "";
    const id = link.slice(prefix.length);
    return roomIdPattern.test(id) ? id : "";
  }

  function openJoinDialog(label) {
    const dialog = element("dialog");
    const form = element("form");
    const field = element("input");
    field.type = "url";
    field.required = true;
    field.placeholder = location.origin + "/r/\u2026";
    field.setAttribute("aria-label", label);

    const join = element("button", "primary", label);
    form.append(field, actionRow(dialog, join));
    dialog.append(form);
    document.body.append(dialog);

    field.addEventListener("input", () => field.setCustomValidity(""));
    dialog.addEventListener("close", () => dialog.remove());

    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const id = roomOf(field.value.trim());
      if (id === "") {
        field.setCustomValidity(translate("방 주소를 확인해 주세요.", "Check the room link."));
        field.reportValidity();
        return;
      }
      dialog.close();
      location.hash = id;
    });

    dialog.showModal();
  }

  function setUpJoin() {
    const practice = document.getElementById("practice");
    if (!practice) return;
    const label = joinLabels.get(pageLocale()) || "Join by link";
    const button = element("button", "secondary", label);
    button.type = "button";
    button.addEventListener("click", () => {
      const lobby = document.getElementById("lobby");
      if (!document.body.classList.contains("browsing") || !lobby || lobby.inert) return;
      openJoinDialog(label);
    });
    practice.after(button);
  }

  document.addEventListener("DOMContentLoaded", setUpJoin, { once: true });

  // --- Instrument input --------------------------------------------------------

  // Picker texts and end messages: 0 title, 1 channel caption, 2 connect, 3 hint and
  // the "format" message, 4 every other failure, 5 the "channel" message.
  const labels = new Map([
    [
      "ko",
      [
        "Windows 기본 녹음 장치",
        "입력 채널",
        "연결",
        "오디오 인터페이스를 Windows 기본 입력으로 지정하고 48 kHz로 설정해 주세요.",
        "입력 장치를 확인하고 다시 연결해 주세요.",
        "이 장치에 없는 채널이에요. 다른 채널을 선택해 주세요.",
      ],
    ],
    [
      "en",
      [
        "Windows default recording device",
        "Input channel",
        "Connect",
        "Set the interface as the default Windows input at 48 kHz.",
        "Check the input device and reconnect.",
        "Channel unavailable. Select another channel.",
      ],
    ],
    [
      "ja",
      [
        "Windowsの既定の録音機器",
        "入力チャンネル",
        "接続",
        "機器をWindowsの既定入力にして48 kHzに設定してください。",
        "入力機器を確認し再接続してください。",
        "使用できないチャンネルです。選び直してください。",
      ],
    ],
    [
      "zh-CN",
      [
        "Windows 默认录音设备",
        "输入通道",
        "连接",
        "请将音频接口设为 Windows 默认输入并设置为 48 kHz。",
        "检查输入设备后重新连接。",
        "通道不可用，请选择其他通道。",
      ],
    ],
    [
      "zh-TW",
      [
        "Windows 預設錄音裝置",
        "輸入聲道",
        "連接",
        "請將音訊介面設為 Windows 預設輸入並設定為 48 kHz。",
        "檢查輸入裝置後重新連接。",
        "聲道無法使用，請選取其他聲道。",
      ],
    ],
  ]);

  // The platform the shell runs on, written in by the host ("windows" or "linux").
  // On Linux the picker's title and the "format" message (entries 0 and 3) name
  // the system's sound settings instead of Windows'.
  const platform = /*PLATFORM*/"windows";
  const linuxLabels = new Map([
    [
      "ko",
      [
        "시스템 기본 녹음 장치",
        "오디오 인터페이스를 사운드 설정의 기본 입력으로 지정하고 48 kHz로 설정해 주세요.",
      ],
    ],
    [
      "en",
      [
        "System default recording device",
        "Set the interface as the default input in the sound settings at 48 kHz.",
      ],
    ],
    ["ja", ["システムの既定の録音機器", "機器をサウンド設定の既定入力にして48 kHzに設定してください。"]],
    ["zh-CN", ["系统默认录音设备", "请在声音设置中将音频接口设为默认输入并设置为 48 kHz。"]],
    ["zh-TW", ["系統預設錄音裝置", "請在音效設定中將音訊介面設為預設輸入並設定為 48 kHz。"]],
  ]);

  // The picker texts and end messages for a locale, on this platform.
  function wordsFor(locale) {
    const key = labels.has(locale) ? locale : "en";
    const words = labels.get(key);
    if (platform !== "linux") return words;
    const own = linuxLabels.get(key);
    return [own[0], words[1], words[2], own[1], words[4], words[5]];
  }

  const rate = 48000;
  const frames = 128;
  const blockBytes = 260;
  const maxBatchBytes = 6 * blockBytes;
  const maxShellText = 2200;
  const channels = 64;

  // The one page-side session, or null.
  let session = null;

  const hexDigits = "0123456789abcdef";

  // 16 bytes of the cryptographic random source as 32 lower-case hex digits.
  function newToken() {
    const bytes = new Uint8Array(16);
    randomValues(bytes);
    let token = "";
    for (let i = 0; i < 16; i++) token += hexDigits[bytes[i] >> 4] + hexDigits[bytes[i] & 15];
    return token;
  }

  function send(s, op) {
    // No prototype: a toJSON given to every object later cannot rewrite the text.
    const message = { __proto__: null, op: op, token: s.token, channel: s.channel, locale: s.locale };
    postToShell(stringify(message));
  }

  function finish(s, reason, notify = true) {
    if (!s || s !== session) return;
    session = null;
    if (s.dialog) s.dialog.close();
    try {
      send(s, "stop");
    } catch (_) {
      // The session is over either way; the shell also ends it on navigation.
    }
    if (notify) s.handlers.closed(reason);
  }

  function fillPicker(s) {
    const words = s.words;
    const form = element("form");
    const select = element("select");
    for (let n = 1; n <= channels; n++) select.add(new Option(String(n), String(n)));
    const caption = element("label", "", words[1]);
    caption.append(select);

    const connect = element("button", "primary", words[2]);
    connect.type = "submit";

    form.append(
      element("h2", "", words[0]),
      element("p", "", words[3]),
      caption,
      actionRow(s.dialog, connect)
    );
    s.dialog.append(form);

    form.addEventListener("submit", (event) => {
      event.preventDefault();
      if (session !== s || s.phase !== "pick") return;
      s.channel = Number(select.value);
      s.phase = "opening";
      s.dialog.close();
      // Moved away meanwhile: the shell would not hear "open", and the page would
      // wait for ever.
      if (!mainDocument()) {
        finish(s, s.words[4]);
        return;
      }
      try {
        send(s, "open");
      } catch (_) {
        finish(s, s.words[4]);
      }
    });
  }

  function open(handlers) {
    if (session || !mainDocument()) return false;
    const locale = pageLocale();
    const words = wordsFor(locale);
    const token = newToken();
    const dialog = element("dialog");
    const s = { token, handlers, locale, words, dialog, phase: "pick", channel: 1 };
    session = s;

    dialog.addEventListener("close", () => {
      dialog.remove();
      s.dialog = null;
      if (s.phase === "pick") finish(s, "");
    });
    try {
      fillPicker(s);
      document.body.append(dialog);
      dialog.showModal();
    } catch (_) {
      dialog.remove();
      if (session === s) session = null;
      return false;
    }
    return true;
  }

  function stop() {
    finish(session, "", false);
  }

  function level(value) {
    return session !== null && Number.isFinite(value) && value >= 0 && value <= 2;
  }

  function closedReason(s, word) {
    if (word === "cancel") return "";
    if (word === "format") return s.words[3];
    if (word === "channel") return s.words[5];
    return s.words[4];
  }

  async function awaitReady(s) {
    const agreed = await s.handlers.ready({ channel: s.channel, rate: rate, frames: frames });
    if (session !== s) return;
    if (!agreed) {
      finish(s, "");
      return;
    }
    s.phase = "live";
    send(s, "start");
  }

  function deliver(s, body) {
    const bytes = decodeBase64(body);
    const size = bytes.length;
    if (size === 0 || size > maxBatchBytes || size % blockBytes !== 0) return;
    for (let at = 0; at < size; at += blockBytes) {
      const buffer = new ArrayBuffer(blockBytes);
      const view = new Uint8Array(buffer);
      for (let i = 0; i < blockBytes; i++) view[i] = bytes.charCodeAt(at + i);
      if (!s.handlers.block(buffer)) {
        finish(s, "");
        return;
      }
      // The application may have stopped the session from inside its handler.
      if (session !== s) return;
    }
    send(s, "ack");
  }

  function handle(s, op, body) {
    if (op === "closed") {
      finish(s, closedReason(s, body));
    } else if (op === "ready" && s.phase === "opening") {
      s.phase = "joining";
      awaitReady(s).catch(() => finish(s, s.words[4]));
    } else if (op === "pcm" && s.phase === "live") {
      deliver(s, body === undefined ? "" : body);
    }
  }

  port.addEventListener("message", (event) => {
    const s = session;
    const text = event.data;
    if (!s || typeof text !== "string" || text.length > maxShellText) return;
    const pieces = text.split(":");
    if (pieces[1] !== s.token) return;
    try {
      handle(s, pieces[0], pieces[2]);
    } catch (_) {
      finish(s, s.words[4]);
    }
  });

  window.addEventListener("pagehide", () => stop());

  publish("thInstrument", { open: open, stop: stop, level: level });
})();
