// The Linux program for a person (scripts/run.sh): against the stand-in
// application served from this machine ("yes") or the real one, until its window
// closes; with a screenshot folder, a short tour instead (window, consent box,
// live page) written as PNG files.
//   node scripts/run-linux.mjs <standin yes|no> <shots folder or ""> <link or "">
import { mkdirSync } from "node:fs";
import path from "node:path";
import { App } from "../tests/linux/lib/app.mjs";
import { instrument, pageStats } from "../tests/linux/lib/flow.mjs";
import { Program, sleep } from "../tests/linux/lib/program.mjs";

const [standin, shots, link] = process.argv.slice(2);
const app = standin === "yes" ? await App.start() : null;
const env = { PULSE_SERVER: process.env.TONEWICK_PULSE_SERVER || process.env.PULSE_SERVER || "" };
const language = (process.env.LANGUAGE || process.env.LANG || "en").split(/[.:]/)[0];
const program = await Program.start(app, { args: link ? [link] : [], env, language });
const stop = async () => {
  await program.stop();
  if (app) await app.close();
};
process.on("SIGINT", () => stop().then(() => process.exit(130)));

try {
  await program.mainWindow();
  if (!shots) {
    console.log("Tonewick is running; close its window to end.");
    const exit = await program.exit(24 * 3600 * 1000);
    console.log(`Tonewick exited: ${JSON.stringify(exit)}`);
  } else {
    if (!app) throw new Error("the tour needs the stand-in application");
    mkdirSync(shots, { recursive: true });
    await app.event((e) => e.type === "load", { what: "the first page", limit: 60000 });
    await sleep(1500);
    await program.screenshot(path.join(shots, "1-window.png"));
    app.run(instrument(1));
    const [box] = await program.boxesUntil(1);
    await sleep(800);
    await program.screenshot(path.join(shots, "2-consent.png"));
    await program.answer(box, "yes");
    await app.event((e) => e.type === "first-block", { what: "the first block" });
    // The live page shows its own figures while the tone streams.
    app.run(`setInterval(() => {
      const s = window.__flow;
      document.getElementById("state").textContent =
        "live: " + s.blocks + " blocks from channel 1, last #" + s.last + ", gaps " + s.gaps +
        ", peak " + s.peak;
    }, 100);`);
    await sleep(3000);
    await program.screenshot(path.join(shots, "3-live.png"));
    console.log(`page figures: ${JSON.stringify(await pageStats(app))}`);
    console.log(`screenshots in ${shots}`);
  }
} finally {
  await stop();
}
