// The bring-up chain, step by step: each step waits for the completion before
// it, and the first navigation comes only once the page script is in place.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { describe, test } from "node:test";
import { appURL, defaultAppURL, languageLists, siteURL } from "./lib/texts.mjs";
import { start } from "./lib/tonewick.mjs";

const env = "CreateCoreWebView2EnvironmentWithOptions";
const ctrl = "CreateCoreWebView2Controller";
const script = "AddScriptToExecuteOnDocumentCreated";

// The page script as the program must add it: the template with the page origin
// in place of the first origin placeholder, the language list in place of its
// marker and the platform, "windows", in place of its own.
async function expectedScript(languages) {
  const template = await readFile(process.env.TONEWICK_PAGE_TEMPLATE, "utf8");
  const placeholder = defaultAppURL.slice(0, -1);
  assert.ok(template.includes(placeholder), "the template holds the origin placeholder");
  assert.ok(template.includes("/*LANGUAGES*/[]"), "the template holds the languages marker");
  return template
    .replace(placeholder, () => appURL.slice(0, -1))
    .replace("/*LANGUAGES*/[]", () => JSON.stringify(languages))
    .replace('/*PLATFORM*/"windows"', () => '"windows"');
}

// Waits until every line the stand-in sent so far has been read: one round trip
// through the program's message loop.
const settle = (s) => s.command("pending");

async function finish(run) {
  await run.standin.command("close");
  assert.equal((await run.exit()).status, 0);
  assert.deepEqual(run.standin.faults(), []);
}

describe("bring-up chain", { concurrency: 4 }, () => {
  for (const lang of ["en", "ko"]) {
    test(`each step waits for the one before (${lang})`, async () => {
      const run = await start({ lang });
      try {
        const s = run.standin;
        const loaderCall = await s.waitCall(env);
        await settle(s);
        assert.deepEqual(s.calls(ctrl), [], "no controller before the environment");

        let from = s.events.length;
        await s.command("complete", { pending: loaderCall.pending, hr: 0 });
        const asked = s.events.slice(from).filter((e) => e.method === ctrl);
        assert.equal(asked.length, 1);
        const window = await s.command("window");
        assert.equal(asked[0].args.parent, window.handle, "the controller is hosted in the window");
        assert.deepEqual(s.calls("get_CoreWebView2"), []);

        from = s.events.length;
        await s.complete(ctrl);
        const steps = s
          .programCalls()
          .filter((e) => e.seq > s.events[from - 1].seq)
          // The window may get the focus at any time from the display (other
          // programs' windows come and go beside it); handing it on is no step.
          .filter((e) => e.method !== "MoveFocus")
          .map((e) => e.method);
        assert.deepEqual(steps, [
          "get_CoreWebView2",
          "put_Bounds",
          "put_IsVisible",
          "add_NavigationStarting",
          "add_WebMessageReceived",
          "add_NewWindowRequested",
          "add_PermissionRequested",
          "add_ProcessFailed",
          "add_NavigationCompleted",
          script,
        ]);
        const [added] = s.calls(script);
        assert.equal(added.args.script, await expectedScript(languageLists[lang]));
        assert.ok(
          s.calls("AddRef").some((e) => e.on.startsWith("controller")),
          "the controller is held",
        );

        await settle(s);
        assert.deepEqual(s.calls("Navigate"), [], "no navigation before the script is added");
        await s.complete(script);
        const navigations = s.calls("Navigate");
        assert.equal(navigations.length, 1);
        assert.equal(navigations[0].args.uri, appURL);
        await finish(run);
        assert.deepEqual(s.leaks(), []);
      } finally {
        await run.stop();
      }
    });
  }

  // The first address for each command line.
  const id = "0123456789abcdef0123456789abcdef";
  const room = appURL + "#" + id;
  const addresses = [
    ["no argument", [], appURL],
    ["the application's room link", [defaultAppURL + "#" + id], room],
    ["the application's r/ link", [defaultAppURL + "r/" + id], room],
    ["the site's room link", [siteURL + "#" + id], room],
    ["the site's r/ link", [siteURL + "r/" + id], room],
    ["a tonewick link", ["tonewick://join/" + id], room],
    ["a tonehall link", ["tonehall://join/" + id], room],
    ["a link whose id is in capitals", ["tonewick://join/" + id.toUpperCase()], appURL],
    ["a link with a blank before it", [" tonehall://join/" + id], appURL],
    ["two arguments, the first a valid link", ["tonewick://join/" + id, "x"], appURL],
  ];
  for (const [name, args, expected] of addresses) {
    test(`first navigation for ${name}`, async () => {
      const run = await start({ args });
      try {
        const navigate = await run.standin.bringUp();
        assert.equal(navigate.args.uri, expected);
        await finish(run);
      } finally {
        await run.stop();
      }
    });
  }
});
