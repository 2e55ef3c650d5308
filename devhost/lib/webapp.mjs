// A small stand-in for the Tonehall web application, for developing and testing the
// shell on Linux: a lobby with the elements and classes the page script expects,
// thLang for five locales, a "Connect instrument" control that opens an instrument
// session through thInstrument, and a live view of the blocks that arrive.
//
// It is served at appURL by request interception; `window.devhost` exposes what
// arrived so that tests and measurements can read it.
import { appTexts, dialogStyles } from "../../tests/page/lib/standin-app.mjs";

// The words the page script asks for, as the application translates them, and the
// host's own.
const texts = {
  ko: { ...appTexts.ko, "악기 연결": "악기 연결", "연결 끊기": "연결 끊기", "로비": "로비", "방": "방" },
  en: { ...appTexts.en, "악기 연결": "Connect instrument", "연결 끊기": "Disconnect", "로비": "Lobby", "방": "Room" },
  ja: { ...appTexts.ja, "악기 연결": "楽器を接続", "연결 끊기": "切断", "로비": "ロビー", "방": "ルーム" },
  "zh-CN": { ...appTexts["zh-CN"], "악기 연결": "连接乐器", "연결 끊기": "断开", "로비": "大厅", "방": "房间" },
  "zh-TW": { ...appTexts["zh-TW"], "악기 연결": "連接樂器", "연결 끊기": "中斷連線", "로비": "大廳", "방": "房間" },
};

export const locales = Object.keys(texts);

// Rooms the lobby lists; their ids have the form the shell's links carry.
export const rooms = [
  { id: "0123456789abcdef0123456789abcdef", name: "Friday jam" },
  { id: "fedcba9876543210fedcba9876543210", name: "Quiet practice" },
];

const styles = `
  body { margin: 0; font: 15px/1.5 "Noto Sans", "Noto Sans CJK JP", sans-serif; background: #f4f5f8; color: #1d1f24; }
  header { display: flex; align-items: center; gap: 8px; padding: 12px 20px; background: #fff; border-bottom: 1px solid #dde0e6; }
  header h1 { font-size: 18px; margin: 0 auto 0 0; }
  main { display: grid; grid-template-columns: 280px 1fr; gap: 20px; padding: 20px; }
  section { background: #fff; border: 1px solid #dde0e6; border-radius: 8px; padding: 12px 16px; }
  h2 { font-size: 16px; margin: 0 0 8px; }
  ul { list-style: none; margin: 0; padding: 0; }
  li a { display: block; padding: 6px 8px; border-radius: 6px; color: inherit; text-decoration: none; }
  li a[aria-current] { background: #e6eafb; font-weight: 600; }
  button, select { font: inherit; }
  .primary { background: #3451d1; color: #fff; border: 1px solid #3451d1; border-radius: 6px; padding: 6px 16px; cursor: pointer; }
  .secondary { background: #fff; color: #1d1f24; border: 1px solid #b9bec9; border-radius: 6px; padding: 6px 16px; cursor: pointer; }
  button:disabled { opacity: .5; cursor: default; }
${dialogStyles}
  #meter { height: 14px; background: #e8eaef; border-radius: 7px; overflow: hidden; margin: 8px 0; }
  #meter div { height: 100%; width: 0; background: linear-gradient(90deg, #2fa84f, #e0b400 75%, #d23c3c); }
  canvas { width: 100%; height: 160px; background: #111522; border-radius: 6px; display: block; }
  dl { display: grid; grid-template-columns: max-content 1fr; gap: 2px 16px; margin: 12px 0 0; }
  dt { color: #555b66; } dd { margin: 0; font-variant-numeric: tabular-nums; }
  footer { padding: 0 20px 20px; font-size: 13px; }
`;

// The application's script; runs in the page after the shell's page script.
function appScript(config) {
  const state = { locale: localStorage.getItem("devhost.locale") || config.locale };
  if (!config.texts[state.locale]) state.locale = "en";

  window.thLang = {
    get locale() {
      return state.locale;
    },
    text(key) {
      return (config.texts[state.locale] || {})[key];
    },
  };
  const t = (key) => window.thLang.text(key) || key;

  // Counts document loads in this tab: a room change by fragment must not add one.
  const loads = Number(sessionStorage.getItem("devhost.loads") || 0) + 1;
  sessionStorage.setItem("devhost.loads", String(loads));

  // What arrived: every block's sequence number and arrival time (for measurement),
  // and the samples of the newest blocks (for checks of the signal).
  const capacity = 1 << 18;
  const recentBlocks = 4096;
  const live = {
    loads,
    ready: null,
    closed: [],
    opened: 0,
    blocks: 0,
    firstSeq: null,
    lastSeq: null,
    gaps: [], // { after, missing }
    disorder: 0, // numbers that did not rise
    seqs: new Uint32Array(capacity),
    times: new Float64Array(capacity),
    recentSeq: new Uint32Array(recentBlocks),
    recentSamples: new Int16Array(recentBlocks * 128),
    // Newest blocks, oldest first: [{ seq, samples }].
    recent(n) {
      const count = Math.min(n, live.blocks, recentBlocks);
      const out = [];
      for (let i = live.blocks - count; i < live.blocks; i++) {
        const slot = i % recentBlocks;
        out.push({
          seq: live.recentSeq[slot],
          samples: Array.from(live.recentSamples.subarray(slot * 128, slot * 128 + 128)),
        });
      }
      return out;
    },
    // Arrival record: [[seq, ms], ...] of the blocks from index `from` on.
    arrivals(from = 0) {
      const to = Math.min(live.blocks, capacity);
      const out = [];
      for (let i = from; i < to; i++) out.push([live.seqs[i], live.times[i]]);
      return out;
    },
  };
  window.devhost = live;

  function reset() {
    live.ready = null;
    live.blocks = 0;
    live.firstSeq = null;
    live.lastSeq = null;
    live.gaps = [];
    live.disorder = 0;
  }

  function block(buffer) {
    const seq = new DataView(buffer).getUint32(0, true);
    const samples = new Int16Array(buffer, 4, 128);
    if (live.lastSeq === null) {
      live.firstSeq = seq;
    } else {
      const step = (seq - live.lastSeq) >>> 0;
      if (step === 0 || step > 0x80000000) live.disorder++;
      else if (step > 1) live.gaps.push({ after: live.lastSeq, missing: step - 1 });
    }
    live.lastSeq = seq;
    const i = live.blocks;
    if (i < capacity) {
      live.seqs[i] = seq;
      live.times[i] = performance.now();
    }
    const slot = i % recentBlocks;
    live.recentSeq[slot] = seq;
    live.recentSamples.set(samples, slot * 128);
    live.blocks = i + 1;
    return true;
  }

  const $ = (id) => document.getElementById(id);

  function roomFromHash() {
    const id = location.hash.slice(1);
    return /^[a-f0-9]{32}$/.test(id) ? id : "";
  }

  function showRoom() {
    const id = roomFromHash();
    const known = config.rooms.find((r) => r.id === id);
    $("room").textContent = id ? `${t("방")}: ${known ? known.name : id}` : t("로비");
    $("room").dataset.id = id;
    for (const a of document.querySelectorAll("#rooms a")) {
      if (a.dataset.id === id) a.setAttribute("aria-current", "true");
      else a.removeAttribute("aria-current");
    }
  }

  function connect() {
    reset();
    live.opened++;
    const opened = window.thInstrument.open({
      ready(info) {
        live.ready = info;
        $("status").textContent = `channel ${info.channel} · ${info.rate} Hz · ${info.frames} frames`;
        $("disconnect").disabled = false;
        return true;
      },
      block,
      closed(reason) {
        live.closed.push(reason);
        $("status").textContent = reason ? `closed: ${reason}` : "closed";
        $("disconnect").disabled = true;
      },
    });
    $("status").textContent = opened ? "choosing a channel…" : "a session is already open";
  }

  function disconnect() {
    window.thInstrument.stop();
    $("status").textContent = "disconnected";
    $("disconnect").disabled = true;
  }

  // Level of the newest 50 ms (2400 samples) and its waveform, once per frame.
  const windowSamples = 2400;
  const scratch = new Int16Array(windowSamples);
  function newest() {
    const have = Math.min(live.blocks, recentBlocks) * 128;
    const count = Math.min(windowSamples, have);
    const end = (live.blocks % recentBlocks) * 128;
    for (let i = 0; i < count; i++) {
      const at = (end - count + i + recentBlocks * 128) % (recentBlocks * 128);
      scratch[i] = live.recentSamples[at];
    }
    return count;
  }

  function draw() {
    const count = newest();
    let peak = 0;
    let sum = 0;
    for (let i = 0; i < count; i++) {
      const v = Math.abs(scratch[i]) / 32768;
      peak = Math.max(peak, v);
      sum += v * v;
    }
    const rms = count ? Math.sqrt(sum / count) : 0;
    const db = peak > 0 ? 20 * Math.log10(peak) : -Infinity;
    $("meter").firstElementChild.style.width = `${Math.max(0, Math.min(1, (db + 60) / 60)) * 100}%`;
    $("level").textContent = count ? `${Number.isFinite(db) ? db.toFixed(1) : "−∞"} dBFS peak, RMS ${rms.toFixed(3)}` : "–";
    $("blocks").textContent = String(live.blocks);
    $("gaps").textContent = `${live.gaps.length} (${live.gaps.reduce((n, g) => n + g.missing, 0)} blocks missing)`;
    $("last").textContent = live.lastSeq === null ? "–" : String(live.lastSeq);

    const canvas = $("wave");
    const w = (canvas.width = canvas.clientWidth || 600);
    const h = (canvas.height = canvas.clientHeight || 160);
    const g = canvas.getContext("2d");
    g.clearRect(0, 0, w, h);
    g.strokeStyle = "#3a4260";
    g.beginPath();
    g.moveTo(0, h / 2);
    g.lineTo(w, h / 2);
    g.stroke();
    if (count > 1) {
      g.strokeStyle = "#7fd1ff";
      g.beginPath();
      for (let i = 0; i < count; i++) {
        const x = (i / (windowSamples - 1)) * w;
        const y = h / 2 - (scratch[i] / 32768) * (h / 2 - 4);
        if (i === 0) g.moveTo(x, y);
        else g.lineTo(x, y);
      }
      g.stroke();
    }
    requestAnimationFrame(draw);
  }

  document.addEventListener("DOMContentLoaded", () => {
    document.documentElement.lang = state.locale;
    const pick = $("locale");
    for (const code of Object.keys(config.texts)) pick.add(new Option(code, code, false, code === state.locale));
    pick.addEventListener("change", () => {
      // The page script reads the locale when it starts, so a new locale needs a new document.
      localStorage.setItem("devhost.locale", pick.value);
      location.reload();
    });
    $("connect").textContent = t("악기 연결");
    $("connect").addEventListener("click", connect);
    $("disconnect").textContent = t("연결 끊기");
    $("disconnect").addEventListener("click", disconnect);
    $("lobby-title").textContent = t("로비");
    for (const room of config.rooms) {
      const a = document.createElement("a");
      a.href = `#${room.id}`;
      a.dataset.id = room.id;
      a.textContent = room.name;
      const li = document.createElement("li");
      li.append(a);
      $("rooms").append(li);
    }
    $("loads").textContent = String(loads);
    showRoom();
    requestAnimationFrame(draw);
  });
  window.addEventListener("hashchange", showRoom);
}

function json(value) {
  return JSON.stringify(value).replace(/</g, "\\u003c");
}

// The application's root document. options: locale (the first locale, before the
// user picks one; default "en").
export function webappPage(options = {}) {
  const config = { locale: options.locale ?? "en", texts, rooms };
  return `<!doctype html>
<html lang="${config.locale}">
<head>
<meta charset="utf-8">
<title>Tonehall (development host)</title>
<style>${styles}</style>
<script>(${appScript})(${json(config)});</script>
</head>
<body class="browsing">
<header>
  <h1>Tonehall <small>development host</small></h1>
  <select id="locale" aria-label="Locale"></select>
  <button id="practice" class="secondary" type="button">Practice</button>
  <button id="connect" class="primary" type="button">Connect instrument</button>
  <button id="disconnect" class="secondary" type="button" disabled>Disconnect</button>
</header>
<main id="lobby">
  <section>
    <h2 id="lobby-title">Lobby</h2>
    <ul id="rooms"></ul>
  </section>
  <section>
    <h2 id="room">Lobby</h2>
    <div id="status">no instrument</div>
    <div id="meter"><div></div></div>
    <canvas id="wave"></canvas>
    <dl>
      <dt>Level</dt><dd id="level">–</dd>
      <dt>Blocks received</dt><dd id="blocks">0</dd>
      <dt>Sequence gaps</dt><dd id="gaps">0</dd>
      <dt>Last number</dt><dd id="last">–</dd>
      <dt>Document loads</dt><dd id="loads">1</dd>
    </dl>
  </section>
</main>
<footer><a id="help" href="https://tonehall.com/help">Help on tonehall.com</a></footer>
</body>
</html>`;
}

// The two other pages the shell lets the browser show.
export function otherPage(title) {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title></head>
<body><h1>${title}</h1><p><a href="/">Back to the application</a></p></body></html>`;
}
