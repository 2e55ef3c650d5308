// Draws the product icon, "tonewick-icon.png": a flame with a sound wave on each
// side on a dark violet rounded square, 32 by 32 RGBA (the program makes a 32 by
// 32 window icon from it). Drawn from shapes at build time, so the picture is
// reviewable as code and needs no image tools.
//
//   node package/icon.mjs OUT.png
//   node package/icon.mjs OUT.ico   (the same picture as a Windows icon file, for
//                                    the installer's shortcut and registry entries)
import { writeFileSync } from "node:fs";
import { crc32, deflateSync } from "node:zlib";

const size = 32;
const samples = 4; // per side, for smooth edges

const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

// The rounded square's gradient, top to bottom.
const top = [0x4a, 0x3a, 0xb0];
const bottom = [0x22, 0x1a, 0x5c];
const flameOuter = [0xff, 0xa8, 0x3a];
const flameInner = [0xff, 0xe9, 0xa8];
const wave = [0xd4, 0xcf, 0xff];

function inRoundedSquare(x, y) {
  const r = 7;
  const dx = Math.max(r - x, x - (size - r), 0);
  const dy = Math.max(r - y, y - (size - r), 0);
  return x >= 0 && y >= 0 && x <= size && y <= size && dx * dx + dy * dy <= r * r;
}

// A teardrop with its tip up: a circle below, narrowing to the tip above it.
function inFlame(x, y, cx, cy, r, tip) {
  if (y >= cy) return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
  if (y < tip) return false;
  const half = r * ((y - tip) / (cy - tip)) ** 1.4;
  return Math.abs(x - cx) <= half;
}

// Arcs of a ring around the flame, within 40 degrees of the horizontal.
function inWave(x, y, cx, cy, radius, width) {
  const d = Math.hypot(x - cx, y - cy);
  if (Math.abs(d - radius) > width / 2) return false;
  return Math.abs(Math.atan2(y - cy, Math.abs(x - cx))) <= (40 * Math.PI) / 180;
}

function colourAt(x, y) {
  if (!inRoundedSquare(x, y)) return null;
  const cx = 16;
  const cy = 19.5;
  if (inFlame(x, y, cx, cy, 3.2, 12.5)) return flameInner;
  if (inFlame(x, y, cx, cy, 6, 5)) return flameOuter;
  if (inWave(x, y, cx, cy, 9.5, 1.8) || inWave(x, y, cx, cy, 13, 1.8)) return wave;
  return mix(top, bottom, y / size);
}

function pixels() {
  const rows = Buffer.alloc(size * (1 + size * 4));
  for (let py = 0; py < size; py++) {
    const row = py * (1 + size * 4);
    for (let px = 0; px < size; px++) {
      let sum = [0, 0, 0];
      let covered = 0;
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const c = colourAt(px + (sx + 0.5) / samples, py + (sy + 0.5) / samples);
          if (!c) continue;
          sum = sum.map((v, i) => v + c[i]);
          covered++;
        }
      }
      const o = row + 1 + px * 4;
      if (covered) for (let i = 0; i < 3; i++) rows[o + i] = Math.round(sum[i] / covered);
      rows[o + 3] = Math.round((255 * covered) / (samples * samples));
    }
  }
  return rows;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

const header = Buffer.alloc(13);
header.writeUInt32BE(size, 0);
header.writeUInt32BE(size, 4);
header[8] = 8; // bits per channel
header[9] = 6; // RGBA
const out = process.argv[2];
if (!out) {
  console.error("usage: node package/icon.mjs OUT.png|OUT.ico");
  process.exit(2);
}
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk("IHDR", header),
  chunk("IDAT", deflateSync(pixels(), { level: 9 })),
  chunk("IEND", Buffer.alloc(0)),
]);
if (out.endsWith(".ico")) {
  // An icon directory of one entry holding the PNG as it is (Windows Vista on).
  const dir = Buffer.alloc(6 + 16);
  dir.writeUInt16LE(1, 2); // type: icon
  dir.writeUInt16LE(1, 4); // one image
  dir[6] = size;
  dir[7] = size;
  dir.writeUInt16LE(1, 10); // planes
  dir.writeUInt16LE(32, 12); // bits per pixel
  dir.writeUInt32LE(png.length, 14);
  dir.writeUInt32LE(dir.length, 18);
  writeFileSync(out, Buffer.concat([dir, png]));
} else {
  writeFileSync(out, png);
}
