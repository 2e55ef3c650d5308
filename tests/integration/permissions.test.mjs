// Permissions for the service alone: the stand-in raises PermissionRequested for
// every kind, from the application's origin and from others (a foreign frame, a
// popup's origin, an address that cannot be the application's). Only the
// application's microphone, camera and notifications keep the default state,
// so that the browser control asks the user in its own prompt; every other
// request is denied before any prompt, and the denial is kept out of the profile.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { appURL } from "./lib/texts.mjs";
import { start } from "./lib/tonewick.mjs";

const appOrigin = appURL.replace(/\/$/, "");
const state = { default: 0, deny: 2 };
// COREWEBVIEW2_PERMISSION_KIND: 0 unknown, 1 microphone, 2 camera, 3 geolocation,
// 4 notifications, 5 other sensors, 6 clipboard read, 7 automatic downloads,
// 8 file read/write, 9 autoplay, 10 local fonts, 11 MIDI system exclusive
// messages, 12 window management; 13 and 40 stand for kinds of later runtimes.
const kinds = [...Array(14).keys(), 40];
const asked = new Set([1, 2, 4]);
const ours = [appURL, appOrigin];
const others = [
  "https://ads.example.com/", // a foreign frame inside the application
  "https://tonehall.com/", // the public site, in a frame or a popup
  `http://${new URL(appURL).host}/`,
  `${appOrigin}:8443/`,
  "https://offline.tonewick.invalid/",
  "null",
  "",
];

describe("permission requests", { concurrency: 2 }, () => {
  for (const [what, origins] of [["the application", ours], ["other origins", others]]) {
    test(`from ${what}: each kind`, async () => {
      const run = await start();
      const s = run.standin;
      try {
        await s.bringUp();
        for (const uri of origins) {
          for (const kind of kinds) {
            const reply = await s.command("permissionRequested", { uri, kind, userInitiated: true });
            assert.equal(reply.handlers, 1, "one PermissionRequested handler");
            assert.equal(reply.argsHeld, 0, "the event's arguments are not kept");
            const expected = origins === ours && asked.has(kind) ? state.default : state.deny;
            assert.equal(reply.state, expected, `${JSON.stringify(uri)}, kind ${kind}`);
            // A denial is not written into the browser profile; the control's own
            // prompt is left as it is.
            assert.equal(reply.savesInProfile, expected !== state.deny, `${JSON.stringify(uri)}, kind ${kind}`);
          }
        }
        // A runtime whose arguments have no SavesInProfile: denied all the same.
        for (const kind of [1, 3]) {
          const reply = await s.command("permissionRequested", { uri: others[0], kind, newer: false });
          assert.equal(reply.state, state.deny);
        }
        assert.deepEqual(await run.boxes(), [], "no box of the program's own");
        await s.command("close");
        assert.equal((await run.exit()).status, 0);
        assert.deepEqual(s.leaks(), []);
        assert.deepEqual(s.faults(), []);
      } finally {
        await run.stop();
      }
    });
  }
});
