// What the instrument-flow tests share: a running program brought up to the
// application's main document, the page's side of a session (messages, acks), the
// decoding of "pcm" batches, and the PulseAudio server's view of the device.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { start } from "./lib/tonewick.mjs";
import { defaultWait } from "./lib/standin.mjs";
import { IDNO, IDYES, appURL } from "./lib/texts.mjs";

export { IDNO, IDYES, appURL };

const run = promisify(execFile);

// The consent question for each locale the shell translates, "%d" for the channel.
export const prompts = {
  ko: "Windows 기본 녹음 장치의 %d번 채널을 연결할까요?\n방에 있는 모두가 이 소리를 들을 수 있어요.",
  ja: "Windowsの既定の録音機器のチャンネル%dを接続しますか？\nルームの全員に音が聞こえます。",
  "zh-CN": "连接 Windows 默认录音设备的通道 %d？\n房间内所有人都能听到。",
  "zh-TW": "連接 Windows 預設錄音裝置的聲道 %d？\n房間內所有人都能聽到。",
  en: "Connect channel %d on the Windows default recording device?\nEveryone in this room can hear your input.",
};

export function promptFor(locale, channel) {
  return (prompts[locale] ?? prompts.en).replace("%d", String(channel));
}

let tokens = 0;
// A fresh well-formed token, distinct within the run of a test file.
export function freshToken() {
  tokens += 1;
  return (Date.now().toString(16) + tokens.toString(16).padStart(4, "0")).padStart(32, "a").slice(-32);
}

// The PulseAudio fixtures' servers: a 440 Hz tone at 48 kHz, and at 44.1 kHz.
export const servers = {
  tone48: process.env.TONEWICK_PULSE_SERVER,
  tone44: process.env.TONEWICK_PULSE44_SERVER,
};

// The program started with the stand-in, recording from `server`, brought up and
// showing the main document.
export async function openApplication({ server = servers.tone48, ...options } = {}) {
  if (!server) throw new Error("no PulseAudio server: run the integration tests through ctest");
  // PULSE_SERVER is read by Wine's own Unix side, so it goes in the Unix environment.
  const r = await start({ env: { PULSE_SERVER: server }, ...options });
  try {
    await r.standin.connected;
    await r.standin.bringUp();
    await r.standin.setSource(appURL);
  } catch (e) {
    await r.stop();
    throw e;
  }
  const page = new Page(r);
  page.pid = unixPid(r);
  page.server = server;
  return page;
}

// The page's side of the bridge for one running program.
export class Page {
  constructor(r) {
    this.run = r;
    this.standin = r.standin;
    this.ackIds = new Set(); // ids of the webMessage commands that carried an "ack"
    this.listeners = new Set();
    // Every line from the stand-in also goes to the listeners, as it arrives.
    this.standin.follow((e) => {
      for (const l of [...this.listeners]) l(e);
    });
  }

  // Calls fn with each line from now on; gives the function that stops it.
  listen(fn) {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  send(message, source = appURL) {
    const text = typeof message === "string" ? message : JSON.stringify(message);
    return this.standin.webMessage(source, text);
  }

  open(token, { channel = 1, locale = "en", source } = {}) {
    return this.send({ op: "open", token, channel, locale }, source);
  }
  start(token) {
    return this.send({ op: "start", token });
  }
  stop(token) {
    return this.send({ op: "stop", token });
  }
  // Sent without waiting for the reply, so acks keep pace with the stream.
  ack(token) {
    const id = this.standin.send({ cmd: "webMessage", source: appURL, text: JSON.stringify({ op: "ack", token }) });
    this.ackIds.add(id);
  }

  // Index of the next event, to wait for what comes after this point.
  mark() {
    return this.standin.events.length;
  }

  // Every text the program posted to the page, from event index `from` on.
  posts(from = 0) {
    return this.standin.events
      .slice(from)
      .filter((e) => e.type === "call" && e.method === "PostWebMessageAsString")
      .map((e) => ({ ...parsePost(e.args.text), t: e.t, seq: e.seq }));
  }

  // The first post of op for token from `from` on.
  async waitPost(op, token, { from = 0, timeout = defaultWait } = {}) {
    const e = await this.standin.waitFor(
      (e) => isPost(e, op, token),
      { what: `"${op}" for ${token}`, from, timeout },
    );
    return { ...parsePost(e.args.text), t: e.t, seq: e.seq };
  }

  // Recording streams the program has open now / once there are `count`.
  streams() {
    return deviceStreams(this.pid, this.server);
  }
  waitStreams(count, options = {}) {
    return waitDeviceStreams(this.pid, count, { server: this.server, ...options });
  }

  // Answers the consent box and gives what it showed.
  answer(button) {
    return this.run.press(button);
  }

  // open, Yes, "ready": a consented session whose device is open.
  async consented(token, options = {}) {
    const from = this.mark();
    await this.open(token, options);
    await this.answer(IDYES);
    return this.waitPost("ready", token, { from });
  }

  // Acknowledges every "pcm" for token as soon as its line arrives, until the
  // returned function is called.
  acknowledging(token) {
    return this.listen((e) => {
      if (isPost(e, "pcm", token)) this.ack(token);
    });
  }

  // The "pcm" posts for token from event index `from` on, once there are `count`.
  waitPcm(token, count, { from = 0, timeout = defaultWait } = {}) {
    const batches = () => this.posts(from).filter((p) => p.op === "pcm" && p.token === token);
    return new Promise((resolve, reject) => {
      let n = batches().length;
      if (n >= count) return resolve(batches());
      const timer = setTimeout(() => {
        unlisten();
        reject(new Error(`timed out waiting for ${count} "pcm" for ${token} (got ${n})`));
      }, timeout);
      const unlisten = this.listen((e) => {
        if (!isPost(e, "pcm", token) || ++n < count) return;
        clearTimeout(timer);
        unlisten();
        resolve(batches());
      });
    });
  }
}

export function isPost(e, op, token) {
  return (
    e.type === "call" &&
    e.method === "PostWebMessageAsString" &&
    typeof e.args?.text === "string" &&
    e.args.text.startsWith(`${op}:${token}:`)
  );
}

export function parsePost(text) {
  const first = text.indexOf(":");
  const second = text.indexOf(":", first + 1);
  return { op: text.slice(0, first), token: text.slice(first + 1, second), body: text.slice(second + 1) };
}

// A "pcm" body: its packets, each { seq, samples } (128 signed 16-bit samples).
export function decodeBatch(body) {
  const bytes = Buffer.from(body, "base64");
  if (bytes.length === 0 || bytes.length % 260 !== 0 || bytes.length > 1560)
    throw new Error(`a batch of ${bytes.length} bytes`);
  const packets = [];
  for (let at = 0; at < bytes.length; at += 260) {
    const samples = new Int16Array(128);
    for (let i = 0; i < 128; i++) samples[i] = bytes.readInt16LE(at + 4 + 2 * i);
    packets.push({ seq: bytes.readUInt32LE(at), samples });
  }
  return packets;
}

// Runs of consecutive sequence numbers, each as one array of samples.
export function unbrokenRuns(packets) {
  const runs = [];
  let current = null;
  let last = -2;
  for (const p of packets) {
    if (p.seq !== last + 1) runs.push((current = []));
    current.push(...p.samples);
    last = p.seq;
  }
  return runs;
}

// The tone's frequency in one run, from its zero crossings, at 48 kHz.
export function crossingFrequency(samples) {
  let crossings = 0;
  for (let i = 1; i < samples.length; i++) if ((samples[i - 1] < 0) !== (samples[i] < 0)) crossings++;
  return (crossings / 2) * (48000 / samples.length);
}

// The Linux process that runs the program; null once it has gone.
export function unixPid(r) {
  return r.unixPid();
}

// The recording streams that process has open on the server. Several suites share
// a server, so streams are told apart by the client's process.
export async function deviceStreams(pid, server = servers.tone48) {
  const env = { ...process.env, PULSE_SERVER: server };
  const { stdout } = await run("pactl", ["list", "source-outputs"], { env });
  return stdout
    .split(/^Source Output #/m)
    .slice(1)
    .filter((section) => section.includes(`application.process.id = "${pid}"`)).length;
}

// Waits until the process has `count` recording streams; gives how many it saw last.
export async function waitDeviceStreams(pid, count, { timeout = defaultWait, server } = {}) {
  const until = Date.now() + timeout;
  for (;;) {
    const seen = await deviceStreams(pid, server);
    if (seen === count || Date.now() > until) return seen;
    await sleep(50);
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
