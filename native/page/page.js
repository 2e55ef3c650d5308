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
  const splitText = Function.prototype.call.bind(String.prototype.split);
  const startsWith = Function.prototype.call.bind(String.prototype.startsWith);
  const sliceText = Function.prototype.call.bind(String.prototype.slice);
  const indexOfText = Function.prototype.call.bind(String.prototype.indexOf);
  const parseJSON = JSON.parse;
  const isArray = Array.isArray;
  const isInteger = Number.isInteger;
  const later = window.setTimeout.bind(window);
  // Where the last device and channel chosen are kept; null where the document
  // has no local storage.
  const storage = (() => {
    try {
      return window.localStorage;
    } catch (_) {
      return null;
    }
  })();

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

  // "join::<id>" from the shell: an invitation a later launch handed over, opened
  // as a confirmed "Join by link" is (the same document, so a live instrument
  // session goes on). Any other text of that form is ignored.
  port.addEventListener("message", (event) => {
    const text = event.data;
    if (typeof text !== "string" || text.length !== 38 || !startsWith(text, "join::")) return;
    const id = sliceText(text, 6);
    if (roomIdPattern.test(id)) location.hash = id;
  });

  // --- Instrument input --------------------------------------------------------

  // Picker texts and end messages: 0 title, 1 channel caption, 2 connect, 3 hint of
  // the default device's picker, 4 every other failure, 5 the "channel" message,
  // 6 the "privacy" message, 7 device caption, 8 the default device's mark, 9 the
  // "format" message, 10 hint of the device picker, 11 the notice while the
  // session's device is unplugged.
  const labels = new Map([
    [
      "ko",
      [
        "Windows 기본 녹음 장치",
        "입력 채널",
        "연결",
        "오디오 인터페이스를 Windows 기본 입력으로 지정해 주세요.",
        "입력 장치를 확인하고 다시 연결해 주세요.",
        "이 장치에 없는 채널이에요. 다른 채널을 선택해 주세요.",
        "Windows가 마이크 사용을 막고 있어요. 설정 > 개인 정보 > 마이크에서 \"데스크톱 앱이 마이크에 액세스하도록 허용\"을 켠 뒤 다시 연결해 주세요.",
        "녹음 장치",
        " (기본)",
        "이 장치의 형식은 쓸 수 없어요. 다른 장치를 선택해 주세요.",
        "악기를 연결한 오디오 인터페이스와 입력 채널을 선택해 주세요.",
        "인터페이스 연결이 끊겼어요. 다시 꽂아 주세요.",
      ],
    ],
    [
      "en",
      [
        "Windows default recording device",
        "Input channel",
        "Connect",
        "Set the interface as the default Windows input.",
        "Check the input device and reconnect.",
        "Channel unavailable. Select another channel.",
        "Windows is blocking the microphone. Turn on Settings > Privacy > Microphone > \"Let desktop apps access your microphone\", then reconnect.",
        "Recording device",
        " (default)",
        "This device's format cannot be used. Select another device.",
        "Select the interface your instrument is plugged into and its input channel.",
        "Interface disconnected: plug it back in",
      ],
    ],
    [
      "ja",
      [
        "Windowsの既定の録音機器",
        "入力チャンネル",
        "接続",
        "機器をWindowsの既定入力にしてください。",
        "入力機器を確認し再接続してください。",
        "使用できないチャンネルです。選び直してください。",
        "Windowsがマイクをブロックしています。設定 > プライバシー > マイクで「デスクトップ アプリがマイクにアクセスできるようにする」をオンにしてから再接続してください。",
        "録音機器",
        "（既定）",
        "この機器の形式は使用できません。別の機器を選んでください。",
        "楽器をつないだ機器と入力チャンネルを選んでください。",
        "インターフェースが外れました。もう一度つないでください。",
      ],
    ],
    [
      "zh-CN",
      [
        "Windows 默认录音设备",
        "输入通道",
        "连接",
        "请将音频接口设为 Windows 默认输入。",
        "检查输入设备后重新连接。",
        "通道不可用，请选择其他通道。",
        "Windows 阻止了麦克风。请在“设置 > 隐私 > 麦克风”中打开“允许桌面应用访问你的麦克风”，然后重新连接。",
        "录音设备",
        "（默认）",
        "无法使用此设备的格式，请选择其他设备。",
        "请选择连接乐器的音频接口及其输入通道。",
        "音频接口已断开：请重新插上",
      ],
    ],
    [
      "zh-TW",
      [
        "Windows 預設錄音裝置",
        "輸入聲道",
        "連接",
        "請將音訊介面設為 Windows 預設輸入。",
        "檢查輸入裝置後重新連接。",
        "聲道無法使用，請選取其他聲道。",
        "Windows 封鎖了麥克風。請在「設定 > 隱私權 > 麥克風」中開啟「允許桌面應用程式存取您的麥克風」，然後重新連接。",
        "錄音裝置",
        "（預設）",
        "無法使用此裝置的格式，請選取其他裝置。",
        "請選取連接樂器的音訊介面及其輸入聲道。",
        "音訊介面已中斷連線：請重新插上",
      ],
    ],
  ]);

  // The platform the shell runs on, written in by the host ("windows" or "linux").
  // On Linux the picker's title and the default device's hint (entries 0 and 3)
  // name the system's sound settings instead of Windows'.
  const platform = /*PLATFORM*/"windows";
  const linuxLabels = new Map([
    [
      "ko",
      [
        "시스템 기본 녹음 장치",
        "오디오 인터페이스를 사운드 설정의 기본 입력으로 지정해 주세요.",
      ],
    ],
    [
      "en",
      [
        "System default recording device",
        "Set the interface as the default input in the sound settings.",
      ],
    ],
    ["ja", ["システムの既定の録音機器", "機器をサウンド設定の既定入力にしてください。"]],
    ["zh-CN", ["系统默认录音设备", "请在声音设置中将音频接口设为默认输入。"]],
    ["zh-TW", ["系統預設錄音裝置", "請在音效設定中將音訊介面設為預設輸入。"]],
  ]);

  // The picker texts and end messages for a locale, on this platform.
  function wordsFor(locale) {
    const key = labels.has(locale) ? locale : "en";
    const words = labels.get(key);
    if (platform !== "linux") return words;
    const own = linuxLabels.get(key);
    const mine = [...words];
    mine[0] = own[0];
    mine[3] = own[1];
    return mine;
  }

  const rate = 48000;
  const frames = 128;
  const blockBytes = 260;
  const maxBatchBytes = 6 * blockBytes;
  const maxShellText = 2200;
  const channels = 64;
  // The device list: its longest text, its most devices, how long the picker waits
  // for it before it stays the default device's, and the key of the last choice.
  const maxDevicesText = 65536;
  const maxDevices = 32;
  const devicesWait = 1000;
  const choiceKey = "tonewick.instrument.input";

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
    // The acknowledgement goes with every "pcm": its text, the same each time, is
    // made once.
    if (op === "ack" && s.ackText !== null) {
      postToShell(s.ackText);
      return;
    }
    // No prototype: a toJSON given to every object later cannot rewrite the text.
    const message = { __proto__: null, op: op, token: s.token, channel: s.channel, locale: s.locale };
    // The chosen device's id goes with "open" only; none means the default device.
    if (op === "open" && s.device) message.device = s.device;
    const text = stringify(message);
    if (op === "ack") s.ackText = text;
    postToShell(text);
  }

  // The session's device: "connected", or "disconnected" while the shell waits
  // for it to be plugged back in; "none" without a session.
  function inputState() {
    return session ? session.input : "none";
  }

  // The notice over the page while the device is away: it stays until the
  // device is back or the session ends.
  function showNotice(s) {
    if (s.notice) return;
    const notice = element("div", "th-input-notice", s.words[11]);
    notice.setAttribute("role", "alert");
    notice.style.cssText =
      "position:fixed;top:12px;left:50%;transform:translateX(-50%);z-index:2147483647;" +
      "padding:8px 16px;border-radius:6px;background:#b3261e;color:#fff;font:14px/1.4 sans-serif;" +
      "box-shadow:0 2px 8px rgba(0,0,0,.3);pointer-events:none;max-width:90vw;";
    (document.body || document.documentElement).append(notice);
    s.notice = notice;
  }

  function hideNotice(s) {
    if (!s.notice) return;
    s.notice.remove();
    s.notice = null;
  }

  // "input" from the shell: the device went away ("gone") or came back ("back").
  // The application hears each change through its input handler, when it has one.
  function changeInput(s, body) {
    const state = body === "gone" ? "disconnected" : body === "back" ? "connected" : null;
    if (state === null || state === s.input) return;
    s.input = state;
    if (state === "disconnected") showNotice(s);
    else hideNotice(s);
    if (typeof s.handlers.input !== "function") return;
    try {
      s.handlers.input(state);
    } catch (_) {
      // Word of the device only: the notice shows it whatever the handler does.
    }
  }

  function finish(s, reason, notify = true) {
    if (!s || s !== session) return;
    session = null;
    hideNotice(s);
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
    select.name = "channel";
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

    s.form = form;
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      confirm(s, Number(select.value), "");
    });
  }

  // The user confirmed channel of device (its id; "" for the default device).
  function confirm(s, channel, device) {
    if (session !== s || s.phase !== "pick") return;
    s.channel = channel;
    s.device = device;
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
  }

  // Asks the shell for its recording devices; the picker stays the default
  // device's unless the answer comes within devicesWait.
  function askDevices(s) {
    try {
      send(s, "devices");
    } catch (_) {
      return;
    }
    s.waiting = true;
    later(() => {
      if (!s.devices) s.waiting = false;
    }, devicesWait);
  }

  // The devices of a "devices" body that the picker can offer, in the shell's
  // order (the default first); none for a body that is not such a list.
  function readDevices(body) {
    let list;
    try {
      list = parseJSON(body);
    } catch (_) {
      return [];
    }
    if (!isArray(list)) return [];
    const out = [];
    for (const d of list) {
      if (out.length === maxDevices) break;
      if (!d || typeof d.id !== "string" || d.id === "" || typeof d.name !== "string") continue;
      if (!isInteger(d.channels) || d.channels < 1 || d.channels > channels) continue;
      if (out.some((o) => o.id === d.id)) continue;
      out.push({ id: d.id, name: d.name, channels: d.channels, isDefault: d.default === true });
    }
    return out;
  }

  // The device and channel confirmed last, as far as they were kept.
  function lastChoice() {
    try {
      const kept = parseJSON(storage.getItem(choiceKey));
      if (kept && typeof kept.device === "string" && isInteger(kept.channel)) return kept;
    } catch (_) {
      // none kept, or no storage
    }
    return { device: "", channel: 1 };
  }

  function keepChoice(device, channel) {
    try {
      storage.setItem(choiceKey, stringify({ device: device, channel: channel }));
    } catch (_) {
      // not kept: the next picker starts from the default device
    }
  }

  // The picker of the shell's devices: the device, then only its channels. On a
  // fresh list (a device came or went) what the user had selected stays selected
  // where it still can; otherwise the last choice kept, else the default.
  function fillDevicePicker(s, devices) {
    const words = s.words;
    const kept = s.deviceSelect
      ? { device: s.deviceSelect.value, channel: Number(s.channelSelect.value) }
      : lastChoice();
    s.devices = devices;

    const form = element("form");
    const title = element("h2", "", "");
    const deviceSelect = element("select");
    deviceSelect.name = "device";
    // Names are the system's: they go in as text only.
    for (const d of devices) deviceSelect.add(new Option(d.isDefault ? d.name + words[8] : d.name, d.id));
    const found = devices.findIndex((d) => d.id === kept.device);
    deviceSelect.selectedIndex = found >= 0 ? found : 0;
    const channelSelect = element("select");
    channelSelect.name = "channel";

    const showChannels = (wanted) => {
      const d = devices[deviceSelect.selectedIndex];
      channelSelect.length = 0;
      for (let n = 1; n <= d.channels; n++) channelSelect.add(new Option(String(n), String(n)));
      channelSelect.value = String(wanted >= 1 && wanted <= d.channels ? wanted : 1);
      title.textContent = d.name;
    };
    showChannels(found >= 0 ? kept.channel : 1);
    deviceSelect.addEventListener("change", () => showChannels(Number(channelSelect.value)));

    const deviceCaption = element("label", "", words[7]);
    deviceCaption.append(deviceSelect);
    const channelCaption = element("label", "", words[1]);
    channelCaption.append(channelSelect);
    const connect = element("button", "primary", words[2]);
    connect.type = "submit";
    form.append(
      title,
      element("p", "", words[10]),
      deviceCaption,
      channelCaption,
      actionRow(s.dialog, connect)
    );
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const channel = Number(channelSelect.value);
      if (session === s && s.phase === "pick") keepChoice(deviceSelect.value, channel);
      confirm(s, channel, deviceSelect.value);
    });

    const hadFocus = s.form && s.form.contains(document.activeElement);
    if (s.form) s.form.replaceWith(form);
    else s.dialog.append(form);
    s.form = form;
    s.deviceSelect = deviceSelect;
    s.channelSelect = channelSelect;
    if (hadFocus) deviceSelect.focus();
  }

  function showDevices(s, body) {
    const devices = readDevices(body);
    // No device to offer: the default device's picker stays.
    if (devices.length === 0) return;
    fillDevicePicker(s, devices);
  }

  function open(handlers) {
    if (session || !mainDocument()) return false;
    const locale = pageLocale();
    const words = wordsFor(locale);
    const token = newToken();
    const dialog = element("dialog");
    const s = {
      token,
      // What starts each of the session's "pcm" texts, and its acknowledgement.
      pcmHead: "pcm:" + token + ":",
      ackText: null,
      handlers,
      locale,
      words,
      dialog,
      phase: "pick",
      channel: 1,
      device: "",
      form: null,
      devices: null,
      deviceSelect: null,
      channelSelect: null,
      waiting: false,
      input: "connected",
      notice: null,
    };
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
    askDevices(s);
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
    if (word === "format") return s.words[9];
    if (word === "privacy") return s.words[6];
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
    } else if (op === "input" && s.phase !== "pick") {
      changeInput(s, body);
    } else if (op === "devices" && s.phase === "pick" && s.dialog && s.waiting) {
      showDevices(s, body === undefined ? "" : body);
    }
  }

  port.addEventListener("message", (event) => {
    const s = session;
    const text = event.data;
    if (!s || typeof text !== "string") return;
    // The stream's texts, several hundred a second: read without splitting.
    if (startsWith(text, s.pcmHead)) {
      if (text.length > maxShellText) return;
      const head = s.pcmHead.length;
      const end = indexOfText(text, ":", head);
      try {
        handle(s, "pcm", end < 0 ? sliceText(text, head) : sliceText(text, head, end));
      } catch (_) {
        finish(s, s.words[4]);
      }
      return;
    }
    const list = startsWith(text, "devices:");
    if (text.length > (list ? maxDevicesText : maxShellText)) return;
    const pieces = splitText(text, ":");
    if (pieces[1] !== s.token) return;
    // The list's JSON holds colons of its own: its body is all after the token.
    const body = list ? sliceText(text, pieces[0].length + pieces[1].length + 2) : pieces[2];
    try {
      handle(s, pieces[0], body);
    } catch (_) {
      finish(s, s.words[4]);
    }
  });

  window.addEventListener("pagehide", () => stop());

  publish("thInstrument", {
    open: open,
    stop: stop,
    level: level,
    get input() {
      return inputState();
    },
  });
})();
