// The navigation guard: which addresses the browser may go to, and that every
// navigation start ends the current instrument session, let through or not.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { describe, test } from "node:test";
import { IDNO, appURL } from "./lib/texts.mjs";
import { guardTable } from "../lib/guard-table.mjs";
import { start } from "./lib/tonewick.mjs";

// address, let through; then what only the stand-in can hand over
const addresses = [
  ...guardTable(appURL),
  ["", false],
  [null, false], // the address cannot be read
];

const token = () => randomBytes(16).toString("hex");
const open = (t) => JSON.stringify({ op: "open", token: t, locale: "en", channel: 1 });

// Waits until the program shows exactly `count` message boxes (a generous limit:
// each look starts a Wine program), and gives the last look.
async function boxesUntil(run, count) {
  const until = Date.now() + 60000;
  for (;;) {
    const boxes = await run.boxes({ wait: count > 0 ? 3000 : 0 });
    if (boxes.length === count || Date.now() > until) return boxes;
  }
}

// One address with a session open: the consent box for a first session is up
// when the navigation starts. The navigation ends that session, allowed or not,
// and its page is told "closed" with "cancel" at once. A second "open" while the
// box is still up is answered "cancel" too, with no second box; answering the
// box No then sends nothing more for the first session.
async function navigateDuringSession(run, address) {
  const s = run.standin;
  const first = token();
  const second = token();
  await s.webMessage(appURL, open(first));
  const [box] = await boxesUntil(run, 1);
  assert.ok(box, "the first session asks for consent");

  const navigation = await s.navigationStarting(address);
  assert.equal(navigation.handlers, 1, "one guard is registered");
  const told = () => s.calls("PostWebMessageAsString").map((e) => e.args.text);
  assert.deepEqual(
    told().filter((t) => t.includes(first)),
    [`closed:${first}:cancel`],
    `the navigation to ${address} ended the session and told the page`,
  );

  await s.webMessage(appURL, open(second));
  assert.deepEqual(
    told().filter((t) => t.includes(second)),
    [`closed:${second}:cancel`],
    "an open while the box is up is refused at once",
  );
  assert.equal((await boxesUntil(run, 1)).length, 1, "no second box");
  await run.press(IDNO, { box: box.handle });
  assert.deepEqual(await boxesUntil(run, 0), []);
  await s.command("pending");
  assert.deepEqual(
    told().filter((t) => t.includes(first)),
    [`closed:${first}:cancel`],
    "nothing more is sent for a session that ended",
  );
  return navigation.cancelled;
}

describe("navigation guard", { concurrency: 4 }, () => {
  // The table in a few runs side by side; each run takes its addresses in turn.
  const runs = 4;
  for (let k = 0; k < runs; k++) {
    const share = addresses.filter((_, i) => i % runs === k);
    test(`addresses ${share.map(([a]) => JSON.stringify(a)).join(", ")}`, async () => {
      const run = await start();
      try {
        await run.standin.bringUp();
        for (const [address, allowed] of share) {
          const cancelled = await navigateDuringSession(run, address);
          const expected = allowed ? "goes on" : "is cancelled";
          assert.equal(cancelled, !allowed, `${JSON.stringify(address)} ${expected}`);
        }
        await run.standin.command("close");
        assert.equal((await run.exit()).status, 0);
        assert.deepEqual(run.standin.leaks(), []);
        assert.deepEqual(run.standin.faults(), []);
      } finally {
        await run.stop();
      }
    });
  }
});
