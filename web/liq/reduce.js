// SPDX-License-Identifier: GPL-3.0-or-later
// Reduction to N colours through libimagequant built to WebAssembly, with
// the KPAL converter's settings (--colours N, --no-dither, --transparent).
// build.sh makes liq.global.js of this file and the module: a global
// `kpalReduce` whose reduce() gives a picture for kpal.encode, and whose
// `source` is the script's text, for workers. Needs the kpal package (kpal).

const LIQ_ERRORS = {
  101: "the palette would be too poor (quality too low)",
  102: "a value out of range",
  103: "not enough memory for colour reduction",
  104: "libimagequant was stopped",
  105: "libimagequant's bitmap is not ready",
  106: "libimagequant's settings are wrong",
  107: "a buffer is too small",
  108: "libimagequant's input is not valid",
  109: "libimagequant does not support this",
  1000: "libimagequant kept no place for the key colour",
};

// The converter counts a picture of more pixels than this at 7 bits from
// the start when it does not dither (its --no-dither).
const POSTERIZED_PIXELS = (1 << 17) + 6 * (1 << 18);

function wasmBytes() {
  const binary = atob(liqWasmBase64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

let liqModule = null;

/**
 * rgba (width × height, top row first) reduced to at most options.colours
 * colours (1..256), dithered unless options.dither is false; with
 * options.transparent (as kpal.indexRGBA takes it) pixels of alpha 0 are
 * the key and take index 0. A picture of no more colours than asked is
 * indexed as it is. Gives {width, height, palette, indices, reduced}.
 */
function reduce(rgba, width, height, options) {
  const colours = options.colours;
  if (!Number.isInteger(colours) || colours < 1 || colours > 256) {
    throw new RangeError("colours: 1 to 256");
  }
  const transparent = options.transparent;
  const pixels = width * height;
  try {
    const exact = kpal.indexRGBA(rgba, width, height, { transparent });
    if (exact.palette.length / 3 <= colours) return { ...exact, reduced: false };
  } catch (e) {
    if (e.status !== "TOO_MANY_COLOURS") throw e;
  }
  const keyed = transparent !== undefined && transparent !== null;
  const dither = options.dither !== false;
  if (!liqModule) liqModule = new WebAssembly.Module(wasmBytes());
  const x = new WebAssembly.Instance(liqModule, {}).exports;
  let n;
  let memory;
  let input;
  let indices;
  let palette;
  try {
    input = x.kq_alloc(4 * pixels);
    indices = x.kq_alloc(pixels);
    palette = x.kq_alloc(768);
    if (!input || !indices || !palette) n = -103;
    else {
      memory = new Uint8Array(x.memory.buffer);
      const p = memory.subarray(input, input + 4 * pixels);
      p.set(rgba);
      // Opaque but for the key's pixels, as the converter gives them.
      for (let i = 3; i < p.length; i += 4) p[i] = keyed && p[i] === 0 ? 0 : 255;
      n = x.kq_reduce(input, width, height, colours, dither ? 1 : 0, keyed ? 1 : 0,
        !dither && pixels > POSTERIZED_PIXELS ? 1 : 0, indices, palette);
    }
  } catch (e) {
    if (e instanceof WebAssembly.RuntimeError || e instanceof RangeError) n = -103;
    else throw e;
  }
  if (n < 0) throw new Error(LIQ_ERRORS[-n] ?? `libimagequant failed (${-n})`);
  memory = new Uint8Array(x.memory.buffer);
  // The reduced picture indexed as the converter writes it: its entries in
  // order of first occurrence, the key at index 0.
  const out = new Uint8Array(4 * pixels);
  const pal = memory.subarray(palette, palette + 3 * n);
  const idx = memory.subarray(indices, indices + pixels);
  for (let i = 0; i < pixels; i++) {
    const e = 3 * idx[i];
    out[4 * i] = pal[e];
    out[4 * i + 1] = pal[e + 1];
    out[4 * i + 2] = pal[e + 2];
    out[4 * i + 3] = keyed && rgba[4 * i + 3] === 0 ? 0 : 255;
  }
  return { ...kpal.indexRGBA(out, width, height, { transparent }), reduced: true };
}
