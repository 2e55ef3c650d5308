// The navigation guard of the real program: which addresses a top-level
// navigation may go to (the Windows guard's table, as WebKit hands the addresses
// on), and that a navigation start ends the session, let through or not.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { guardTable } from "../lib/guard-table.mjs";
import { appURL } from "./lib/app.mjs";
import { endRun, listenToShell, openMessage, post, startRun, token } from "./lib/flow.mjs";
import { sleep } from "./lib/program.mjs";

const host = new URL(appURL).host;

// WebKit parses an address before the guard sees it: the scheme and host are
// lower-cased, the default port and an empty user part are dropped and the root's
// "/" is added, so these rows reach the guard as the application root and go on;
// the rest decide as on Windows.
const normalised = new Set([
  appURL.slice(0, -1),
  "https://" + host + ":443/",
  "https://" + host.toUpperCase() + "/",
  "https://@" + host + "/",
]);
const addresses = [
  ...guardTable(appURL).map(([address, on]) => [address, on || normalised.has(address)]),
  [appURL + "frame.html", false],
  ["data:text/html,<p>x</p>", false],
];

// From a page of kind check.html, so that every address is a new document.
async function fromCheckPage(app) {
  const here = app.events.length;
  app.run(`location.href = "${appURL}check.html";`);
  return app.event((e) => e.type === "load" && e.kind === "check", { from: here,
    what: "the check page" });
}

describe("navigation guard", { concurrency: 2 }, () => {
  const runs = 2;
  for (let k = 0; k < runs; k++) {
    const share = addresses.filter((_, i) => i % runs === k);
    test(`addresses ${share.map(([a]) => JSON.stringify(a)).join(", ")}`, async () => {
      const run = await startRun();
      const { app } = run;
      try {
        let page = await fromCheckPage(app);
        for (const [address, allowed] of share) {
          const before = { events: app.events.length, requests: app.requests.length,
            refused: app.refused.length };
          app.run(`location.href = ${JSON.stringify(address)};`);
          if (allowed) {
            const load = await app.event((e) => e.type === "load" && e.page !== page.page,
              { from: before.events, what: `the load of ${address}` });
            assert.equal(load.top, true);
            page = await fromCheckPage(app);
            continue;
          }
          // Cancelled: the page stays, and nothing was asked of any server.
          await sleep(600);
          const ping = app.events.length;
          app.run(`report({ type: "here" })`);
          const here = await app.event((e) => e.type === "here", { from: ping,
            what: `the page after ${address}` });
          assert.equal(here.page, page.page, `${JSON.stringify(address)} is cancelled`);
          assert.deepEqual(app.requests.slice(before.requests), [], `no request for ${address}`);
          assert.deepEqual(app.refused.slice(before.refused), [], `no attempt at ${address}`);
        }
      } finally {
        await endRun(run);
      }
    });
  }

  // A first session asks for consent when the navigation starts; a second "open"
  // is accepted only when the navigation ended the first. Both boxes answered No:
  // each session is told "closed" with "cancel" once.
  for (const [address, allowed] of [["https://example.com/", false],
                                    [appURL + "check.html", true]]) {
    test(`a navigation to ${address} ends the session`, async () => {
      const run = await startRun();
      const { app, program } = run;
      try {
        const first = token();
        const second = token();
        app.run(listenToShell + post(openMessage(first)));
        const [box] = await program.boxesUntil(1);
        assert.ok(box, "the first session asks for consent");
        const before = app.events.length;
        // The page goes on running while the box is up: the navigation starts then.
        app.run(`location.href = ${JSON.stringify(address)};`);
        if (allowed) {
          await app.event((e) => e.type === "load" && e.page !== run.load.page,
            { from: before, what: "the new page" });
        } else {
          await sleep(800);
        }
        await program.answer(box, "no");
        assert.deepEqual(await program.boxesUntil(0), []);
        if (allowed) {
          // Back on the root document, whose messages the shell takes.
          const back = app.events.length;
          app.run(`location.href = ${JSON.stringify(appURL)};`);
          await app.event((e) => e.type === "load" && e.kind === "main", { from: back,
            what: "the root page again" });
        }
        app.run(listenToShell + post(openMessage(second)));
        const boxes = await program.boxesUntil(1);
        assert.equal(boxes.length, 1, "the second session asks for consent");
        await program.answer(boxes[0], "no");
        const told = await app.event((e) => e.type === "shell" && e.data.includes(second),
          { from: before, what: "the second session's end" });
        assert.equal(told.data, `closed:${second}:cancel`);
        await sleep(500);
        // The session the navigation ended is told "cancel" once, before the
        // navigation goes on; a document that the navigation replaced may miss it.
        const ended = app.events.filter((e) => e.type === "shell" && e.data.includes(first))
          .map((e) => e.data);
        if (allowed) {
          assert.ok(ended.length <= 1 && ended.every((d) => d === `closed:${first}:cancel`),
            `at most one "cancel" for the session the navigation ended: ${JSON.stringify(ended)}`);
        } else {
          assert.deepEqual(ended, [`closed:${first}:cancel`],
            "the session the navigation ended hears cancel, and nothing else");
        }
      } finally {
        await endRun(run);
      }
    });
  }
});
