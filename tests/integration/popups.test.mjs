// The browser stays inside the window: no popup window ever opens, and a link to
// the public site that the user followed (a popup or a navigation the guard
// cancels) opens in the user's default browser, the address as one argument.
// Under Wine the default browser is winebrowser, which starts the programs named
// by HKCU\Software\Wine\WineBrowser "Browsers": here a recorder that writes down
// the arguments it was given.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { chmod, mkdir, readFile, readdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { before, describe, test } from "node:test";
import { appURL, siteURL } from "./lib/texts.mjs";
import { runWine, start } from "./lib/tonewick.mjs";

const browserDir = process.env.TONEWICK_BROWSER_DIR;
const recorder = browserDir && path.join(browserDir, "recorder.sh");
const records = browserDir && path.join(browserDir, "opened");

// Every start of the recorder so far: the list of arguments of each.
async function opened() {
  const starts = [];
  for (const name of (await readdir(records)).filter((n) => !n.endsWith(".part"))) {
    const text = await readFile(path.join(records, name), "utf8");
    starts.push(
      text
        .split("\n")
        .filter((l) => l.length > 0)
        .map((l) => Buffer.from(l, "base64").toString("utf8")),
    );
  }
  return starts;
}

// The recorder's starts whose arguments mention tag.
async function openedWith(tag) {
  return (await opened()).filter((args) => args.some((a) => a.includes(tag)));
}

// Waits until `count` starts mention tag; gives them.
async function waitOpened(tag, count, timeout = 30000) {
  const until = Date.now() + timeout;
  for (;;) {
    const seen = await openedWith(tag);
    if (seen.length >= count || Date.now() > until) return seen;
    await new Promise((r) => setTimeout(r, 100));
  }
}

before(async () => {
  if (!browserDir) throw new Error("TONEWICK_BROWSER_DIR is not set: run through ctest");
  await mkdir(records, { recursive: true });
  // Each start writes its arguments, one per line in Base64 (so that nothing in an
  // argument can look like a second one), to a file of its own.
  await writeFile(
    recorder,
    `#!/bin/sh
out='${records}'/"$(date +%s%N)-$$"
for a in "$@"; do printf '%s' "$a" | base64 -w0; echo; done >"$out.part"
mv "$out.part" "$out"
`,
  );
  await chmod(recorder, 0o755);
  const r = await runWine("reg", [
    "add",
    "HKCU\\Software\\Wine\\WineBrowser",
    "/v",
    "Browsers",
    "/t",
    "REG_SZ",
    "/d",
    recorder,
    "/f",
  ]);
  assert.equal(r.status, 0, `reg add failed: ${r.out} ${r.err}`);
});

// A program brought up to the first navigation; body runs with it, then it is
// closed in order and checked for leaks and faults.
async function withProgram(body) {
  const run = await start();
  try {
    await run.standin.bringUp();
    await body(run.standin, run);
    await run.standin.command("close");
    assert.equal((await run.exit()).status, 0);
    assert.deepEqual(run.standin.leaks(), []);
    assert.deepEqual(run.standin.faults(), []);
  } finally {
    await run.stop();
  }
}

const site = siteURL;
const host = new URL(appURL).host;

describe("popups and public-site links", { concurrency: 3 }, () => {
  test("the popup handler is registered with the others and marks every request handled", async () => {
    await withProgram(async (s) => {
      const registered = s.calls("add_NewWindowRequested");
      assert.equal(registered.length, 1, "one popup handler");
      assert.equal(registered[0].hr, 0);
      const order = s.programCalls().map((e) => e.method);
      assert.ok(
        order.indexOf("add_NewWindowRequested") < order.indexOf("AddScriptToExecuteOnDocumentCreated"),
        `registered before the page script is added: ${order.join(", ")}`,
      );
      const requests = [
        [appURL, true],
        [appURL + "check.html", false],
        ["https://example.com/", true],
        ["https://example.com/", false],
        [site + "help", false], // the site, but nobody asked for it
        ["https://" + host + ":443/", true],
        ["about:blank", false],
        ["javascript:alert(1)", true],
        ["", true],
        [null, true], // the address cannot be read
      ];
      for (const [uri, userInitiated] of requests) {
        const r = await s.newWindowRequested(uri, { userInitiated });
        const what = `${JSON.stringify(uri)} (user ${userInitiated})`;
        assert.equal(r.handlers, 1, `one handler ran for ${what}`);
        assert.equal(r.handled, true, `no popup opens for ${what}`);
        assert.deepEqual(r.handlerResults, [0]);
        assert.equal(r.argsHeld, 0, `the arguments of ${what} are not kept`);
      }
    });
  });

  test("a site link the user followed opens in the browser, whole, as one argument", async () => {
    const tag = randomBytes(8).toString("hex");
    // Characters a command line would split or expand, all legal in an address.
    const popup = `${site}help/a%20b?x=1&y='2';z=$(id),w!#t-${tag}-popup`;
    const navigation = `${site}account?tab=plan#t-${tag}-navigation`;
    const last = `${site}#t-${tag}-last`;
    const never = [
      [`${site}help#t-${tag}-unasked`, false, "popup"],
      [`https://tonehall.com.evil.example/#t-${tag}-lookalike`, true, "popup"],
      [`https://user@tonehall.com/#t-${tag}-userinfo`, true, "popup"],
      [`https://tonehall.com:443/#t-${tag}-port`, true, "popup"],
      [`http://tonehall.com/#t-${tag}-http`, true, "popup"],
      [`https://tonehall%2Ecom/#t-${tag}-encoded`, true, "popup"],
      [`${site}${"a".repeat(2100)}#t-${tag}-long`, true, "popup"],
      [`${site}help#t-${tag}-unasked-navigation`, false, "navigation"],
      [`https://example.com/#t-${tag}-elsewhere`, true, "navigation"],
      [`ftp://tonehall.com/#t-${tag}-ftp`, true, "navigation"],
    ];
    await withProgram(async (s) => {
      const p = await s.newWindowRequested(popup, { userInitiated: true });
      assert.equal(p.handled, true, "the popup itself never opens");
      const n = await s.navigationStarting(navigation, { userInitiated: true });
      assert.equal(n.cancelled, true, "the browser control does not go to the site");
      for (const [uri, userInitiated, how] of never) {
        const r =
          how === "popup"
            ? await s.newWindowRequested(uri, { userInitiated })
            : await s.navigationStarting(uri, { userInitiated });
        if (how === "popup") assert.equal(r.handled, true);
        else assert.equal(r.cancelled, true);
      }
      // The application's own pages still go on inside, and open nothing outside.
      const inside = await s.navigationStarting(`${appURL}#`, { userInitiated: true });
      assert.equal(inside.cancelled, false);
      await s.newWindowRequested(last, { userInitiated: true });

      const seen = await waitOpened(tag, 3);
      assert.equal(seen.length, 3, `three starts of the browser: ${JSON.stringify(seen)}`);
      // Anything that was to open would have started by now, before or with the last.
      await new Promise((r) => setTimeout(r, 1500));
      const all = await openedWith(tag);
      assert.deepEqual(
        all.map((args) => args.at(-1)).sort(),
        [popup, navigation, last].sort(),
        "exactly the site links the user followed open, each address whole",
      );
      for (const args of all) assert.equal(args.length, 1, `one argument: ${JSON.stringify(args)}`);
    });
  });
});
