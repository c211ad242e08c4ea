// Draws the report's cover icon, the Talvo mark: a white rounded square with a
// teal outline and a smaller teal rounded-square outline at its centre, on
// transparent corners. 512 x 512, 8-bit RGBA. Run at build time:
//   node draw-icon.mjs <out.png>
// The picture is computed, not copied, so the build needs nothing but Node.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const SIZE = 512;
const TEAL = [0x08, 0x91, 0xb2];
const SAMPLES = 4; // per axis: 16 samples a pixel keep the curves smooth

// Inside test of a rounded rectangle given by its edges and corner radius.
function inRoundedRect(px, py, x0, y0, x1, y1, r) {
  if (px < x0 || px > x1 || py < y0 || py > y1) return false;
  const cx = Math.min(Math.max(px, x0 + r), x1 - r);
  const cy = Math.min(Math.max(py, y0 + r), y1 - r);
  return (px - cx) ** 2 + (py - cy) ** 2 <= r * r;
}

// What a sample point shows: 'teal', 'white' or null (transparent).
function sample(px, py) {
  const outer = [16, 16, 496, 496, 112];
  const outerInside = [48, 48, 464, 464, 82];
  const inner = [176, 176, 336, 336, 40];
  const innerInside = [204, 204, 308, 308, 16];
  if (!inRoundedRect(px, py, ...outer)) return null;
  if (!inRoundedRect(px, py, ...outerInside)) return 'teal';
  if (inRoundedRect(px, py, ...inner) && !inRoundedRect(px, py, ...innerInside)) return 'teal';
  return 'white';
}

function pixel(x, y) {
  let teal = 0;
  let white = 0;
  for (let sy = 0; sy < SAMPLES; sy++) {
    for (let sx = 0; sx < SAMPLES; sx++) {
      const s = sample(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES);
      if (s === 'teal') teal++;
      else if (s === 'white') white++;
    }
  }
  const covered = teal + white;
  if (covered === 0) return [0, 0, 0, 0];
  // Colour is the covered samples' mix; alpha is how much of the pixel is covered.
  const mix = (c) => Math.round((teal * c + white * 255) / covered);
  return [mix(TEAL[0]), mix(TEAL[1]), mix(TEAL[2]), Math.round((255 * covered) / (SAMPLES * SAMPLES))];
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png() {
  const raw = Buffer.alloc(SIZE * (SIZE * 4 + 1));
  let o = 0;
  for (let y = 0; y < SIZE; y++) {
    raw[o++] = 0; // filter: none
    for (let x = 0; x < SIZE; x++) {
      for (const v of pixel(x, y)) raw[o++] = v;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(SIZE, 0);
  ihdr.writeUInt32BE(SIZE, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const out = process.argv[2];
if (!out) {
  console.error('usage: node draw-icon.mjs <out.png>');
  process.exit(2);
}
writeFileSync(out, png());
