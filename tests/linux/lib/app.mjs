// The stand-in application for the Linux program: an HTTPS server for appURL's
// host with a certificate made at test time, behind a local proxy that the
// program's web view uses (TONEWICK_TEST_PROXY). Requests for any other host are
// recorded and refused, so the test sees every address the browser tried. The
// page reports what it sees to /event and runs what the test sends through
// /command, both over the same HTTPS origin.
import { execFileSync } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const appURL = process.env.TONEWICK_APP_URL || "https://app.tonehall.com/";
export const appHost = new URL(appURL).hostname;

// A self-signed certificate for host, made with openssl in a folder of its own.
function certificate(host) {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tonewick-cert-"));
  const key = path.join(dir, "key.pem");
  const cert = path.join(dir, "cert.pem");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
    "-days", "2", "-subj", `/CN=${host}`, "-addext", `subjectAltName=DNS:${host}`,
  ], { stdio: "ignore" });
  return { dir, key: readFileSync(key), cert: readFileSync(cert), certFile: cert };
}

// The reporter and the command loop every page served here starts with. The page
// script of the program (page.js) runs before it.
function reporter(kind) {
  return `<script>
(function () {
  const id = Math.random().toString(16).slice(2);
  const queue = [];
  let sending = false;
  async function flush() {
    if (sending) return;
    sending = true;
    while (queue.length) {
      const batch = queue.splice(0, queue.length);
      // WebKit stops a document's loads when a main-frame navigation starts, even
      // one the guard then refuses, and a keep-alive fetch caught in that may never
      // settle: wait for none longer than a few seconds, or reports would stop.
      try {
        await Promise.race([
          fetch("/event", { method: "POST", body: JSON.stringify(batch), keepalive: true }),
          new Promise((f) => setTimeout(f, 3000)),
        ]);
      } catch (_) {}
    }
    sending = false;
  }
  window.report = function (event) {
    event.page = id;
    event.at = Date.now();
    event.href = location.href;
    queue.push(event);
    flush();
  };
  report({ type: "load", kind: ${JSON.stringify(kind)},
           top: window.self === window.top,
           port: !!(window.chrome && window.chrome.webview),
           instrument: typeof window.thInstrument,
           languages: window.thPreferredLanguages || null });
  if (window.self !== window.top) return;
  (async function commands() {
    for (;;) {
      let code;
      try {
        const r = await fetch("/command?page=" + id);
        if (r.status === 204) continue;
        code = await r.text();
      } catch (_) {
        await new Promise((f) => setTimeout(f, 200));
        continue;
      }
      try {
        await new Function("report", code)(report);
      } catch (e) {
        report({ type: "error", message: String(e) });
      }
    }
  })();
})();
</script>`;
}

// The application's page: the reporter and the command loop, then the page's
// own content.
function page(kind) {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Stand-in ${kind}</title>
${reporter(kind)}</head><body><h1>Stand-in Tonehall (${kind})</h1><p id="state">idle</p></body></html>`;
}

export class App {
  // documents: another application to serve, { path: html } (e.g. the development
  // host's); each gets the reporter and command loop first in its head.
  // isolated: the pages are served cross-origin isolated (COOP and COEP), which
  // gives their clock (performance.now) microsecond resolution.
  static async start({ documents = null, isolated = false } = {}) {
    const app = new App();
    app.#documents = documents;
    app.isolated = isolated;
    await app.#listen();
    return app;
  }

  events = [];       // everything the pages reported, in order
  refused = [];      // hosts (and ports) the proxy refused
  unreachable = false; // while true the proxy drops every connection to the application too
  tunnels = 0;       // connections the proxy made to the application
  requests = [];     // paths asked of the application, in order
  cookies = [];      // { path, cookie }: the Cookie header of each such request
  #commands = [];    // code waiting for the page
  #waiting = [];     // pages waiting for code
  #listeners = new Set();
  #tunnels = new Set();
  #documents = null;

  async #listen() {
    this.tls = certificate(appHost);
    this.server = https.createServer({ key: this.tls.key, cert: this.tls.cert }, (req, res) =>
      this.#serve(req, res));
    this.server.keepAliveTimeout = 60000;
    this.server.listen(0, "127.0.0.1");
    await once(this.server, "listening");

    this.proxy = http.createServer((req, res) => {
      // Plain HTTP is never served.
      this.refused.push({ host: req.headers.host || "", url: req.url, method: "GET" });
      this.#notify();
      res.writeHead(403).end();
    });
    this.proxy.on("connect", (req, client, head) => {
      this.#tunnels.add(client);
      client.on("close", () => this.#tunnels.delete(client));
      const [host, port] = req.url.split(":");
      if (this.unreachable) {
        // As if the service were not there: the connection just ends.
        this.refused.push({ host: req.url, method: "CONNECT", unreachable: true });
        this.#notify();
        client.destroy();
        return;
      }
      if (host === appHost && port === "443") {
        this.tunnels++;
        this.#notify();
        const upstream = net.connect(this.server.address().port, "127.0.0.1", () => {
          client.write("HTTP/1.1 200 Connection Established\r\n\r\n");
          upstream.write(head);
          upstream.pipe(client);
          client.pipe(upstream);
        });
        upstream.on("error", () => client.destroy());
        client.on("error", () => upstream.destroy());
        return;
      }
      this.refused.push({ host: req.url, method: "CONNECT" });
      this.#notify();
      client.end("HTTP/1.1 403 Forbidden\r\n\r\n");
    });
    this.proxy.listen(0, "127.0.0.1");
    await once(this.proxy, "listening");
    this.proxyURL = `http://127.0.0.1:${this.proxy.address().port}`;
  }

  #serve(req, res) {
    const url = new URL(req.url, appURL);
    if (url.pathname === "/event" && req.method === "POST") {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        try {
          for (const e of JSON.parse(body)) this.events.push(e);
        } catch (_) {}
        this.#notify();
        res.writeHead(204).end();
      });
      return;
    }
    if (url.pathname === "/command") {
      const waiter = { res, page: url.searchParams.get("page") };
      const timer = setTimeout(() => {
        this.#waiting = this.#waiting.filter((w) => w !== waiter);
        res.writeHead(204).end();
      }, 20000);
      waiter.timer = timer;
      res.on("close", () => {
        clearTimeout(timer);
        this.#waiting = this.#waiting.filter((w) => w !== waiter);
      });
      this.#waiting.push(waiter);
      this.#dispatch();
      return;
    }
    this.requests.push(url.pathname + url.search);
    this.cookies.push({ path: url.pathname + url.search, cookie: req.headers.cookie || "" });
    this.#notify();
    // A log-in: a persistent session cookie for the application's host.
    if (url.pathname === "/login") {
      const value = url.searchParams.get("session") || "signed-in";
      res.writeHead(204, { "set-cookie":
        `session=${value}; Max-Age=86400; Path=/; Secure; HttpOnly; SameSite=Lax` }).end();
      return;
    }
    // A file the browser cannot show: a download unless refused.
    if (url.pathname === "/download.bin") {
      res.writeHead(200, { "content-type": "application/octet-stream",
                           "content-disposition": 'attachment; filename="download.bin"' })
        .end("not to be written");
      return;
    }
    if (this.#documents) {
      const html = this.#documents[url.pathname];
      if (html === undefined) {
        res.writeHead(404, { "content-type": "text/plain" }).end("not here");
        return;
      }
      res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
      res.end(html.replace("<head>", `<head>${reporter(url.pathname)}`));
      return;
    }
    const kinds = { "/": "main", "/check.html": "check", "/account-info.html": "account",
                    "/frame.html": "frame" };
    const kind = kinds[url.pathname];
    if (!kind) {
      res.writeHead(404, { "content-type": "text/plain" }).end("not here");
      return;
    }
    const isolation = this.isolated
      ? { "cross-origin-opener-policy": "same-origin", "cross-origin-embedder-policy": "require-corp" }
      : {};
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store",
                         ...isolation });
    res.end(page(kind));
  }

  #dispatch() {
    while (this.#commands.length && this.#waiting.length) {
      const waiter = this.#waiting.shift();
      clearTimeout(waiter.timer);
      waiter.res.writeHead(200, { "content-type": "text/javascript" }).end(this.#commands.shift());
    }
  }

  #notify() {
    for (const l of [...this.#listeners]) l();
  }

  // Runs code in the current top-level page (report(event) is in scope).
  run(code) {
    this.#commands.push(code);
    this.#dispatch();
  }

  // Drops code not yet taken (for a page that went away).
  clearCommands() {
    this.#commands = [];
  }

  // Waits until predicate(this) gives a truthy value, at most limit ms; says
  // what was seen when it does not come.
  async until(predicate, { what = "condition", limit = 30000 } = {}) {
    const end = Date.now() + limit;
    for (;;) {
      const got = predicate(this);
      if (got) return got;
      const left = end - Date.now();
      if (left <= 0) {
        const last = this.events.slice(-8).map((e) => JSON.stringify(e).slice(0, 200));
        throw new Error(`timed out waiting for ${what}; last events:\n${last.join("\n")}\n` +
                        `refused: ${JSON.stringify(this.refused.slice(-5))}`);
      }
      await new Promise((resolve) => {
        const listener = () => {
          this.#listeners.delete(listener);
          clearTimeout(t);
          resolve();
        };
        const t = setTimeout(listener, Math.min(left, 250));
        this.#listeners.add(listener);
      });
    }
  }

  // Waits for an event matching filter reported after index from.
  event(filter, options = {}) {
    const from = options.from ?? 0;
    return this.until((a) => a.events.slice(from).find(filter), options);
  }

  async close() {
    for (const w of this.#waiting) w.res.destroy();
    for (const t of this.#tunnels) t.destroy();
    this.server.closeAllConnections?.();
    this.proxy.closeAllConnections?.();
    this.server.close();
    this.proxy.close();
    rmSync(this.tls.dir, { recursive: true, force: true });
  }
}
