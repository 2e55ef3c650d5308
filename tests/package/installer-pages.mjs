// Screenshots of the installer's and the uninstaller's pages under Wine, for
// docs/screenshots: a fresh prefix and a private Xvfb display, the installer run
// with its window, each page taken with ImageMagick's `import` and left with the
// Enter key (its default button). Not a test: run by hand.
//
//   node tests/package/installer-pages.mjs SETUP.exe OUT-FOLDER
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

const [setup, out] = process.argv.slice(2);
if (!setup || !out) {
  console.error("usage: node tests/package/installer-pages.mjs SETUP.exe OUT-FOLDER");
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const wine = "/usr/lib/wine/wine64";
const scratch = mkdtempSync(path.join(os.tmpdir(), "tonewick-pages-"));
const display = `:${700 + (process.pid % 90)}`;
const env = {
  ...process.env,
  WINEPREFIX: path.join(scratch, "prefix"),
  HOME: scratch,
  WINEDEBUG: "-all",
  WINEDLLOVERRIDES: "mscoree,mshtml=;winemenubuilder.exe=d",
  DISPLAY: display,
  LANG: "en_US.UTF-8",
  LC_ALL: "en_US.UTF-8",
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = (cmd, args) => execFileSync(cmd, args, { env, stdio: ["ignore", "pipe", "ignore"] }).toString();

const xvfb = spawn("Xvfb", [display, "-screen", "0", "800x600x24", "-nolisten", "tcp"], { stdio: "ignore" });
try {
  await sleep(1000);
  run(wine, ["wineboot", "-i"]);
  run("/usr/lib/wine/wineserver", ["-w"]);
  run(wine, ["reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/t", "REG_SZ", "/d", "N", "/f"]);

  // The prefix has no WebView2 Runtime, so the installer shows its notice;
  // Yes opens the download page with this program, which does nothing.
  run(wine, ["reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/t", "REG_SZ", "/d", "/bin/true",
             "/f"]);

  // Takes each page once the window shows it, then presses Enter. A name
  // starting with "+" is a box over the main window, another window of the
  // same title.
  async function pages(program, args, title, names) {
    const child = spawn(wine, [program, ...args], { env, stdio: "ignore" });
    let main = "";
    for (const entry of names) {
      const box = entry.startsWith("+");
      const name = box ? entry.slice(1) : entry;
      let id = "";
      for (let i = 0; i < 100 && !id; i++) {
        await sleep(300);
        try {
          const ids = run("xdotool", ["search", "--onlyvisible", "--name", title]).trim().split("\n");
          id = (box ? ids.find((w) => w !== main) : main && ids.includes(main) ? main : ids[0]) ?? "";
        } catch {
          id = "";
        }
      }
      if (!box) main = id;
      if (!id) throw new Error(`no window "${title}" for ${name}`);
      await sleep(1500); // the page drawn whole
      run("import", ["-window", "root", "-crop", `${run("xdotool", ["getwindowgeometry", "--shell", id])
        .match(/WIDTH=(\d+)/)[1]}x${run("xdotool", ["getwindowgeometry", "--shell", id]).match(/HEIGHT=(\d+)/)[1]}+` +
        `${run("xdotool", ["getwindowgeometry", "--shell", id]).match(/X=(\d+)/)[1]}+` +
        `${run("xdotool", ["getwindowgeometry", "--shell", id]).match(/Y=(\d+)/)[1]}`, path.join(out, `${name}.png`)]);
      console.log(path.join(out, `${name}.png`));
      run("xdotool", ["windowfocus", "--sync", id]);
      run("xdotool", ["key", "Return"]);
    }
    await new Promise((r) => child.on("close", r));
  }

  await pages(setup, [], "Tonewick Setup", ["windows-installer-welcome", "windows-installer-licence",
                                            "+windows-installer-webview2-missing", "windows-installer-finish"]);
  const uninstaller = path.join(env.WINEPREFIX, "drive_c/users", os.userInfo().username,
                                "AppData/Local/Programs/Tonewick/Uninstall.exe");
  if (existsSync(uninstaller)) {
    await pages(uninstaller, [], "Tonewick Uninstall", ["windows-uninstaller-confirm", "windows-uninstaller-done"]);
  }
} finally {
  try {
    run("/usr/lib/wine/wineserver", ["-k"]);
  } catch {}
  xvfb.kill();
  rmSync(scratch, { recursive: true, force: true });
}
