// Renders the program's icon from the logo: one 256 x 256, 32-bit image in an .ico file.
// Needs rsvg-convert (Debian package librsvg2-bin); the result is committed, the build does not
// run this. Run: node scripts/gen-icon.mjs
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';

const SIZE = 256;
// The logo is drawn in one colour; the icon takes the theme's primary colour.
const PRIMARY = '#68548e';
const svg = readFileSync('assets/app/app_logo.svg', 'utf8').replaceAll('fill="#000"', `fill="${PRIMARY}"`);
const png = execFileSync('rsvg-convert', ['-w', String(SIZE), '-h', String(SIZE), '-f', 'png'], { input: svg });

// PNG from rsvg-convert: 8-bit RGBA, not interlaced.
function decodePng(data) {
  let offset = 8;
  let width = 0, height = 0;
  const idat = [];
  while (offset < data.length) {
    const length = data.readUInt32BE(offset);
    const type = data.toString('latin1', offset + 4, offset + 8);
    const body = data.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 6 || body[12] !== 0) throw new Error('expected 8-bit RGBA, not interlaced');
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? pixels[y * stride + x - 4] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? pixels[(y - 1) * stride + x - 4] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, pixels };
}

const { width, height, pixels } = decodePng(png);
if (width !== SIZE || height !== SIZE) throw new Error(`rendered ${width} x ${height}`);

// Icon image: BITMAPINFOHEADER (height doubled for the mask), bottom-up BGRA, then the AND mask.
const maskStride = SIZE / 8;
const header = Buffer.alloc(40);
header.writeUInt32LE(40, 0);
header.writeInt32LE(SIZE, 4);
header.writeInt32LE(SIZE * 2, 8);
header.writeUInt16LE(1, 12);
header.writeUInt16LE(32, 14);
header.writeUInt32LE(SIZE * SIZE * 4, 20);
const colour = Buffer.alloc(SIZE * SIZE * 4);
const mask = Buffer.alloc(maskStride * SIZE);
for (let y = 0; y < SIZE; y++) {
  const row = SIZE - 1 - y;
  for (let x = 0; x < SIZE; x++) {
    const from = (y * SIZE + x) * 4;
    const to = (row * SIZE + x) * 4;
    colour[to] = pixels[from + 2];
    colour[to + 1] = pixels[from + 1];
    colour[to + 2] = pixels[from];
    colour[to + 3] = pixels[from + 3];
    if (pixels[from + 3] === 0) mask[row * maskStride + (x >> 3)] |= 0x80 >> (x & 7);
  }
}
const image = Buffer.concat([header, colour, mask]);

const directory = Buffer.alloc(6 + 16);
directory.writeUInt16LE(0, 0);
directory.writeUInt16LE(1, 2); // icon
directory.writeUInt16LE(1, 4); // one image
directory.writeUInt8(0, 6); // 0 means 256
directory.writeUInt8(0, 7);
directory.writeUInt8(0, 8);
directory.writeUInt16LE(1, 10);
directory.writeUInt16LE(32, 12);
directory.writeUInt32LE(image.length, 14);
directory.writeUInt32LE(directory.length, 18);
writeFileSync('host/win32/app.ico', Buffer.concat([directory, image]));
console.log(`host/win32/app.ico: ${SIZE} x ${SIZE}, 32 bits, ${directory.length + image.length} bytes`);
