// The offline page: a main-frame navigation that fails for want of the service
// shows our own page (NavigateToString) in the user's language, the guard lets
// exactly that document through, and the same address, fragment included, is
// loaded again: by the page's "Try again" link at once, and by a timer after 2 s,
// then 4 s. A cancelled navigation (status 14) shows nothing.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { appURL } from "./lib/texts.mjs";
import { documentAddress } from "./lib/standin.mjs";
import { start } from "./lib/tonewick.mjs";

const room = "0123456789abcdef0123456789abcdef";
const link = `tonewick://join/${room}`;
const invited = `${appURL}#${room}`;
const retryURL = "https://offline.tonewick.invalid/retry";

// Every COREWEBVIEW2_WEB_ERROR_STATUS but 14 (operation cancelled); 1 to 5 are
// certificate failures.
const failures = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18];
const insecure = (status) => status >= 1 && status <= 5;

const headings = {
  en: { unreachable: "Tonehall cannot be reached", insecure: "The connection to Tonehall is not secure", button: "Try again" },
  ja: { unreachable: "Tonehallに接続できません", insecure: "Tonehallへの接続は安全ではありません", button: "再試行" },
  ko: { unreachable: "Tonehall에 연결할 수 없어요", insecure: "Tonehall 연결이 안전하지 않아요", button: "다시 시도" },
};

// A program started with the invitation, brought up to its first Navigate.
async function invitedProgram(lang) {
  const run = await start({ args: [link], lang });
  const navigate = await run.standin.bringUp();
  assert.equal(navigate.args.uri, invited, "the launch address holds the invitation");
  return run;
}

async function closeInOrder(run) {
  await run.standin.command("close");
  assert.equal((await run.exit()).status, 0);
  assert.deepEqual(run.standin.leaks(), []);
  assert.deepEqual(run.standin.faults(), []);
}

// The navigation to address fails with status: the offline page comes; its own
// navigation is let through. Gives the page's HTML.
async function failAndShow(s, address, status) {
  const started = await s.navigationStarting(address);
  assert.equal(started.cancelled, false, `${address} goes on`);
  const mark = s.events.length;
  const done = await s.navigationCompleted({ status, navigationId: started.navigationId });
  assert.equal(done.handlers, 1, "one NavigationCompleted handler");
  const shown = await s.waitCall("NavigateToString", { from: mark });
  assert.equal(shown.hr, 0);
  const html = shown.args.html;
  const page = await s.navigationStarting(documentAddress(html));
  assert.equal(page.cancelled, false, "the guard lets the offline page through");
  await s.navigationCompleted({ isSuccess: true, navigationId: page.navigationId });
  return html;
}

// The page's "Try again" link: cancelled by the guard, then the same address.
async function tryAgain(s) {
  const mark = s.events.length;
  const pressed = await s.navigationStarting(retryURL, { userInitiated: true });
  assert.equal(pressed.cancelled, true, "the link itself goes nowhere");
  return (await s.waitCall("Navigate", { from: mark })).args.uri;
}

describe("offline page", { concurrency: 4 }, () => {
  const runs = 3;
  for (let k = 0; k < runs; k++) {
    const share = failures.filter((_, i) => i % runs === k);
    const lang = ["en", "ja", "ko"][k];
    test(`statuses ${share.join(", ")} (${lang}): page, then the same address`, async () => {
      const run = await invitedProgram(lang);
      try {
        const s = run.standin;
        for (const status of share) {
          const html = await failAndShow(s, invited, status);
          const words = headings[lang];
          const heading = insecure(status) ? words.insecure : words.unreachable;
          const other = insecure(status) ? words.unreachable : words.insecure;
          assert.ok(html.includes(`<h1>${heading}</h1>`), `status ${status}: ${html}`);
          assert.ok(!html.includes(other), `status ${status} says only one thing`);
          assert.ok(html.includes(`>${words.button}</a>`), `status ${status}: the button`);
          assert.ok(!/<script/i.test(html) && !html.includes(appURL), "nothing of ours runs");
          assert.equal(await tryAgain(s), invited, `status ${status}: retried with the fragment`);
        }
        await closeInOrder(run);
      } finally {
        await run.stop();
      }
    });
  }

  // Started in one room, the page moves to another (location.hash: no navigation
  // of the shell's), the network goes, the page reloads: the retry opens the room
  // the page was in.
  test("an outage after the page moved to another room: the retry keeps that room", async () => {
    const moved = `${appURL}#fedcba9876543210fedcba9876543210`;
    const run = await invitedProgram("en");
    try {
      const s = run.standin;
      const first = await s.navigationStarting(invited);
      await s.navigationCompleted({ isSuccess: true, navigationId: first.navigationId });
      await s.setSource(moved);
      await failAndShow(s, moved, 13);  // the reload, while the network is gone
      assert.equal(await tryAgain(s), moved, "the retry opens the room the page was in");
      await closeInOrder(run);
    } finally {
      await run.stop();
    }
  });

  test("a cancelled navigation shows nothing, and no other data: document passes", async () => {
    const run = await invitedProgram("en");
    try {
      const s = run.standin;
      const stray = await s.navigationStarting("data:text/html,<p>x</p>");
      assert.equal(stray.cancelled, true, "no page is pending: a data: document is refused");
      const started = await s.navigationStarting(invited);
      await s.navigationCompleted({ status: 14, navigationId: started.navigationId });
      // A failure of an older navigation than the newest one counts for nothing either.
      const newer = await s.navigationStarting(invited);
      await s.navigationCompleted({ status: 6, navigationId: newer.navigationId - 1 });
      await s.command("pending");
      assert.deepEqual(s.calls("NavigateToString"), [], "no offline page");
      const pressed = await s.navigationStarting(retryURL, { userInitiated: true });
      assert.equal(pressed.cancelled, true);
      await s.command("pending");
      assert.equal(s.calls("Navigate").length, 1, "nothing to retry: only the launch navigation");

      // Once the page is shown, its one document passes and a second does not.
      const html = await failAndShow(s, invited, 13);
      const again = await s.navigationStarting(documentAddress(html));
      assert.equal(again.cancelled, true, "only one document of ours per showing");
      // The service is back: the retried navigation succeeds and no timer fires later.
      assert.equal(await tryAgain(s), invited);
      const retried = await s.navigationStarting(invited);
      await s.navigationCompleted({ isSuccess: true, navigationId: retried.navigationId });
      const navigations = s.calls("Navigate").length;
      await new Promise((r) => setTimeout(r, 5000));
      assert.equal(s.calls("Navigate").length, navigations, "no retry once the service is back");
      await closeInOrder(run);
    } finally {
      await run.stop();
    }
  });

  test("retries by itself after 2 s, then 4 s, with the invitation", async () => {
    const run = await invitedProgram("en");
    try {
      const s = run.standin;
      const gaps = [];
      for (let i = 0; i < 2; i++) {
        await failAndShow(s, invited, 11);
        const shown = s.calls("NavigateToString").at(-1);
        const retry = await s.waitCall("Navigate", { from: s.events.indexOf(shown) });
        assert.equal(retry.args.uri, invited);
        gaps.push((retry.t - shown.t) / 1e6);
      }
      console.log(`retry waits: ${gaps.map((g) => g.toFixed(2)).join(" s, ")} s (2 s, 4 s asked)`);
      // A timer never fires early; how late it is on a loaded machine is not judged.
      assert.ok(gaps[0] >= 1.9, `first retry after ${gaps[0]} s`);
      assert.ok(gaps[1] >= 3.9, `second retry after ${gaps[1]} s`);
      await closeInOrder(run);
    } finally {
      await run.stop();
    }
  });

  // The window message the network watch posts when the system reports a change.
  const msgNetworkChanged = 0x8000 + 0x41;

  test("a network change retries at once and starts the schedule again", async () => {
    const run = await invitedProgram("en");
    try {
      const s = run.standin;
      // Unnoticed while nothing failed: the message is handled before the next command.
      await s.command("post", { message: msgNetworkChanged, wParam: 0, lParam: 0 });
      await s.command("pending");
      assert.equal(s.calls("Navigate").length, 1, "nothing to retry");
      // Six failures in a row: the timer's next turn is a minute away.
      for (let i = 0; i < 5; i++) {
        await failAndShow(s, invited, 12);
        assert.equal(await tryAgain(s), invited);
      }
      await failAndShow(s, invited, 12);
      const before = s.calls("Navigate").length;
      await s.command("post", { message: msgNetworkChanged, wParam: 0, lParam: 0 });
      await s.command("pending");
      const now = s.calls("Navigate");
      assert.equal(now.length, before + 1, "retried at once");
      assert.equal(now.at(-1).args.uri, invited);
      // The next failure waits 2 s again, not a minute.
      await failAndShow(s, invited, 12);
      const shown = s.calls("NavigateToString").at(-1);
      const retry = await s.waitCall("Navigate", { from: s.events.indexOf(shown), timeout: 30000 });
      console.log(`retry wait after the network change: ${((retry.t - shown.t) / 1e6).toFixed(2)} s`);
      await closeInOrder(run);
    } finally {
      await run.stop();
    }
  });
});
