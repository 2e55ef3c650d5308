// Xvfb's screen image to PNG: the pixels come out in place and in RGB order, past
// the header and the colour map, for either byte order of the file.
import assert from "node:assert/strict";
import { test } from "node:test";
import { inflateSync } from "node:zlib";
import { xwdToPng } from "../lib/xwd.mjs";

function xwd({ width, height, pixel, bigEndian, colors = 2, name = "screen" }) {
  const headerSize = 100 + name.length + 1;
  const bytesPerLine = width * 4 + 8; // padded lines, as a server may write them
  const buf = Buffer.alloc(headerSize + colors * 12 + bytesPerLine * height);
  const put = (i, v) => (bigEndian ? buf.writeUInt32BE(v, i * 4) : buf.writeUInt32LE(v, i * 4));
  const fields = [headerSize, 7, 2, 24, width, height, 0, bigEndian ? 1 : 0, 32, 1, 32, 32, bytesPerLine];
  fields.forEach((v, i) => put(i, v));
  put(19, colors);
  buf.write(name, 100, "latin1");
  const start = headerSize + colors * 12;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const at = start + y * bytesPerLine + x * 4;
      if (bigEndian) buf.writeUInt32BE(pixel(x, y), at);
      else buf.writeUInt32LE(pixel(x, y), at);
    }
  return buf;
}

function pngPixels(png) {
  assert.deepEqual([...png.subarray(1, 4)], [0x50, 0x4e, 0x47]);
  let at = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") [width, height] = [data.readUInt32BE(0), data.readUInt32BE(4)];
    if (type === "IDAT") idat.push(data);
    at += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(idat));
  const rgb = (x, y) => {
    const i = y * (1 + width * 3) + 1 + x * 3;
    return [rows[i], rows[i + 1], rows[i + 2]];
  };
  return { width, height, rgb };
}

for (const bigEndian of [false, true]) {
  test(`a ${bigEndian ? "big" : "little"}-endian screen image becomes the same picture`, () => {
    const pixel = (x, y) => ((x * 40) << 16) | ((y * 50) << 8) | (x + y);
    const png = pngPixels(xwdToPng(xwd({ width: 5, height: 3, pixel, bigEndian })));
    assert.equal(png.width, 5);
    assert.equal(png.height, 3);
    for (let y = 0; y < 3; y++)
      for (let x = 0; x < 5; x++) assert.deepEqual(png.rgb(x, y), [x * 40, y * 50, x + y], `${x},${y}`);
  });
}
