// Xvfb keeps its screen as an XWD image when started with -fbdir; this turns that
// image into a PNG, so that the headless tour can show Wine's window and its boxes.
import { crc32, deflateSync } from "node:zlib";

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// Only the form Xvfb writes at depth 24: a 32-bit ZPixmap, one pixel per word.
export function xwdToPng(xwd) {
  const big = xwd.readUInt32BE(4) === 7; // file version 7, in the writer's byte order
  const word = (i) => (big ? xwd.readUInt32BE(i * 4) : xwd.readUInt32LE(i * 4));
  const headerSize = word(0);
  const format = word(2);
  const width = word(4);
  const height = word(5);
  const byteOrder = word(7); // 0: least significant byte first
  const bitsPerPixel = word(11);
  const bytesPerLine = word(12);
  const colors = word(19);
  if (format !== 2 || bitsPerPixel !== 32) throw new Error("not a 32-bit ZPixmap XWD image");
  const start = headerSize + colors * 12;
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    const out = y * (1 + width * 3);
    rows[out] = 0; // no filter
    for (let x = 0; x < width; x++) {
      const at = start + y * bytesPerLine + x * 4;
      const pixel = byteOrder === 0 ? xwd.readUInt32LE(at) : xwd.readUInt32BE(at);
      rows[out + 1 + x * 3] = (pixel >> 16) & 0xff;
      rows[out + 2 + x * 3] = (pixel >> 8) & 0xff;
      rows[out + 3 + x * 3] = pixel & 0xff;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bits per channel
  ihdr[9] = 2; // truecolour
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
