// The driver's side of the stand-in browser control's link: a loopback TCP server
// that takes the stand-in's one connection, records every line it sends, and
// sends it commands. The protocol is described in tests/standin/protocol.md.
import net from "node:net";

// How long a test waits for something the program must do. Generous, for a loaded
// machine (Wine's programs then take seconds to start); still well within ctest's
// own limit, so that a failure names what it waited for.
export const defaultWait = 60000;

export class StandIn {
  // Listens on a free loopback port; `setup` are commands sent before "start".
  static async listen({ setup = [] } = {}) {
    const s = new StandIn(setup);
    await new Promise((resolve, reject) => {
      s.server.once("error", reject);
      s.server.listen(0, "127.0.0.1", resolve);
    });
    s.port = s.server.address().port;
    return s;
  }

  constructor(setup) {
    this.setup = setup;
    this.events = []; // every line the stand-in sent, parsed, in order (see forget)
    this.objects = new Map(); // object name -> { refs, held, destroyed }
    this.waiters = new Set();
    this.followers = []; // listeners of every line, see follow()
    this.replies = new Map();
    this.nextId = 1;
    this.socket = null;
    this.closed = false;
    this.server = net.createServer((socket) => this.accept(socket));
    this.connected = new Promise((resolve) => (this.onConnected = resolve));
    this.ended = new Promise((resolve) => (this.onEnded = resolve));
  }

  accept(socket) {
    if (this.socket) return socket.destroy(); // one program, one connection
    this.socket = socket;
    socket.setNoDelay(true);
    socket.setEncoding("utf8");
    let buffer = "";
    socket.on("data", (chunk) => {
      buffer += chunk;
      for (let end; (end = buffer.indexOf("\n")) >= 0; ) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        if (line.length > 0) this.receive(JSON.parse(line));
      }
    });
    socket.on("error", () => {});
    socket.on("close", () => {
      this.closed = true;
      for (const [, r] of this.replies) r.reject(new Error("the stand-in's connection closed"));
      this.replies.clear();
      this.check();
      this.onEnded();
    });
  }

  // Drops the lines received so far, for a long run that keeps what it needs through
  // follow(): indexes into events taken before (marks, `from`) no longer apply.
  forget() {
    this.events = [];
  }

  // Calls listener with each line the stand-in sends, those already received first.
  follow(listener) {
    for (const e of this.events) listener(e);
    this.followers.push(listener);
  }

  receive(event) {
    this.events.push(event);
    if (event.type === "hello") {
      this.hello = event;
      this.onConnected(event);
      // Set-up commands first, so that a failure of the loader's own call is in
      // place before the stand-in returns from it.
      for (const c of this.setup) this.send(c);
      this.send({ cmd: "start" });
    } else if (event.type === "reply") {
      const r = this.replies.get(event.id);
      if (r) {
        this.replies.delete(event.id);
        if (event.ok) r.resolve(event);
        else r.reject(new Error(`stand-in refused ${event.cmd}: ${event.error}`));
      }
    } else if (event.type === "call" && event.on && "held" in event) {
      this.objects.set(event.on, {
        refs: event.refs,
        held: event.held,
        destroyed: event.method === "destroyed" || (this.objects.get(event.on)?.destroyed ?? false),
      });
    }
    this.check();
    for (const f of this.followers) f(event);
  }

  send(command) {
    const id = this.nextId++;
    this.socket.write(JSON.stringify({ id, ...command }) + "\n");
    return id;
  }

  // Sends a command and resolves with its reply; rejects when the stand-in refuses.
  command(cmd, args = {}) {
    if (!this.socket || this.closed) return Promise.reject(new Error(`no connection for ${cmd}`));
    return new Promise((resolve, reject) => {
      const id = this.send({ cmd, ...args });
      this.replies.set(id, { resolve, reject });
    });
  }

  check() {
    for (const w of [...this.waiters]) {
      const found = this.events.findIndex((e, i) => i >= w.from && w.match(e));
      if (found >= 0) {
        this.waiters.delete(w);
        clearTimeout(w.timer);
        w.resolve(this.events[found]);
      } else if (this.closed) {
        this.waiters.delete(w);
        clearTimeout(w.timer);
        w.reject(new Error(`connection closed while waiting for ${w.what}`));
      }
    }
  }

  // The first event from index `from` on that matches; waits for it.
  waitFor(match, { what = "an event", from = 0, timeout = defaultWait } = {}) {
    return new Promise((resolve, reject) => {
      const w = { match, what, from, resolve, reject };
      w.timer = setTimeout(() => {
        this.waiters.delete(w);
        reject(new Error(`timed out waiting for ${what}`));
      }, timeout);
      this.waiters.add(w);
      this.check();
    });
  }

  // The first call of method (on an object whose name starts with `on`, if given).
  waitCall(method, { on, from = 0, timeout } = {}) {
    return this.waitFor(
      (e) => e.type === "call" && e.method === method && (!on || e.on.startsWith(on)),
      { what: `a call of ${method}`, from, timeout },
    );
  }

  // Every call so far, optionally of one method.
  calls(method) {
    return this.events.filter((e) => e.type === "call" && (!method || e.method === method));
  }

  // The program's calls in order, without reference counting and the stand-in's
  // own reports: what the program asked the browser control to do.
  programCalls() {
    const bookkeeping = new Set([
      "AddRef",
      "Release",
      "QueryInterface",
      "created",
      "destroyed",
      "handedOut",
    ]);
    return this.calls().filter((e) => !bookkeeping.has(e.method));
  }

  // Waits for the pending call of method and completes it with hr.
  async complete(method, hr = 0, extra = {}) {
    const call = await this.waitFor((e) => e.type === "call" && e.method === method && e.pending, {
      what: `a pending ${method}`,
    });
    return this.command("complete", { pending: call.pending, hr, ...extra });
  }

  // The whole bring-up answered with success, up to the first Navigate.
  async bringUp() {
    await this.complete("CreateCoreWebView2EnvironmentWithOptions");
    await this.complete("CreateCoreWebView2Controller");
    await this.complete("AddScriptToExecuteOnDocumentCreated");
    return this.waitCall("Navigate");
  }

  navigationStarting(uri, extra = {}) {
    return this.command("navigationStarting", { uri, ...extra });
  }

  // The main frame's navigation ended: navigationId (default the newest) with
  // isSuccess and the web error status.
  navigationCompleted({ isSuccess = false, status = 0, navigationId } = {}) {
    const id = navigationId === undefined ? {} : { navigationId };
    return this.command("navigationCompleted", { isSuccess, status, ...id });
  }

  // A web message: a string when `text` is a string, otherwise the JSON value `json`.
  webMessage(source, message) {
    return typeof message === "string"
      ? this.command("webMessage", { source, text: message })
      : this.command("webMessage", { source, json: message });
  }

  // A popup request: window.open or a link with a target; the reply says whether
  // a handler marked it handled.
  newWindowRequested(uri, { userInitiated = false } = {}) {
    return this.command("newWindowRequested", { uri, userInitiated });
  }

  // Commands carried out only as the program's process ends, after main has
  // returned. Gives the reply to "late" and one promise per command, which
  // resolves with that command's reply (or rejects when the connection closes
  // first).
  late(commands) {
    const inner = commands.map((c) => ({ id: this.nextId++, ...c }));
    const replies = inner.map(
      (c) => new Promise((resolve, reject) => this.replies.set(c.id, { resolve, reject })),
    );
    for (const r of replies) r.catch(() => {}); // looked at by the caller, or not
    return { queued: this.command("late", { commands: inner }), replies };
  }

  setSource(uri) {
    return this.command("setSource", { uri });
  }

  // The program's process as Windows counts it: { handles, privateBytes,
  // workingSet, threads, standinObjects }.
  process() {
    return this.command("process");
  }

  fail(method, hr, { giveNull = false } = {}) {
    return this.command("fail", { method, hr, null: giveNull });
  }

  // Calls no correct program makes: on a released object, from another thread
  // than the UI thread, at a place the program has no business with, or a
  // Release of a reference it never had.
  faults() {
    return this.calls()
      .filter((e) => e.afterRelease || e.thread === "other" || e.unimplemented || e.overRelease)
      .map((e) => `${e.on}.${e.method}${e.afterRelease ? " after release" : ""}` +
        `${e.thread === "other" ? " off the UI thread" : ""}` +
        `${e.unimplemented ? " (unexpected place)" : ""}${e.overRelease ? " (over-release)" : ""}`);
  }

  // Objects the program still holds references to.
  leaks() {
    return [...this.objects].filter(([, o]) => o.held > 0).map(([name, o]) => `${name}: ${o.held}`);
  }

  close() {
    this.socket?.destroy();
    this.server.close();
  }
}

// The address the real control gives the NavigationStarting of NavigateToString(html).
export function documentAddress(html) {
  return `data:text/html;charset=utf-8;base64,${Buffer.from(html, "utf8").toString("base64")}`;
}
