// SPDX-License-Identifier: GPL-3.0-or-later
// What the web tests share: the package as built into the site, libkpal's
// own decode and encode (kpal_native), and the corpus pictures converted by
// the converter into a folder of the test's.
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { pathToFileURL } from "node:url";

export const site = process.env.KPAL_SITE;
export const out = process.env.KPAL_WEB_OUT;
export const corpus = process.env.KPAL_CORPUS;
export const hasCorpus = !!corpus && fs.existsSync(path.join(corpus, "INDEX.tsv"));

export const kpal = await import(pathToFileURL(path.join(site, "kpal-js", "index.js")).href);

/** A fresh folder under the test's output folder. */
export function freshDir(name) {
  const dir = path.join(out, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

/**
 * libkpal's kpal_decode of each byte array, in one run of kpal_native:
 * [{status, width, height, palette, indices, decoded}].
 */
export function nativeDecodeAll(list, dir) {
  const files = list.map((bytes, i) => {
    const file = path.join(dir, `native-in-${i}.kpal`);
    fs.writeFileSync(file, bytes);
    return file;
  });
  const got = execFileSync(process.env.KPAL_NATIVE, ["decode", ...files], { timeout: 60000, maxBuffer: 1 << 30 });
  const results = [];
  let at = 0;
  for (let i = 0; i < list.length; i++) {
    const end = got.indexOf(10, at);
    const [status, width, height, count, decoded] = got.subarray(at, end).toString().split(" ").map(Number);
    const picture = status === 0 || status === 1;
    const palette = got.subarray(end + 1, end + 1 + (picture ? 3 * count : 0));
    const indices = got.subarray(end + 1 + palette.length, end + 1 + palette.length + (picture ? width * height : 0));
    results.push({ status, width, height, palette, indices, decoded });
    at = end + 1 + palette.length + indices.length;
  }
  for (const file of files) fs.rmSync(file);
  return results;
}

/** libkpal's kpal_decode of one byte array. */
export function nativeDecode(bytes, dir) {
  return nativeDecodeAll([bytes], dir)[0];
}

/** libkpal's kpal_encode of a picture: the file's bytes, or {status}. */
export function nativeEncode(picture, dir) {
  const head = Buffer.alloc(6);
  head.writeUInt16LE(picture.width, 0);
  head.writeUInt16LE(picture.height, 2);
  head.writeUInt16LE(picture.palette.length / 3, 4);
  const file = path.join(dir, "native-in.bin");
  fs.writeFileSync(file, Buffer.concat([head, picture.palette, picture.indices]));
  return new Uint8Array(execFileSync(process.env.KPAL_NATIVE, ["encode", file], { timeout: 30000 }));
}

/** Every picture of the corpus, as paths relative to it. */
export function corpusPictures() {
  const found = [];
  const walk = (rel) => {
    for (const e of fs.readdirSync(path.join(corpus, rel), { withFileTypes: true })) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(r);
      else if (/\.(png|gif|bmp|jpe?g|tga|ico|cur)$/i.test(e.name)) found.push(r);
    }
  };
  walk("");
  return found.sort();
}

/** A flat file name for a corpus path. */
export function flatName(rel) {
  return rel.replaceAll("/", "__");
}

/**
 * Converts corpus pictures with the converter (extra arguments before them):
 * a Map from corpus path to the KPAL file's bytes, for those it converted.
 */
/** The page's build has libimagequant for its reduction to N colours. */
export const hasReduction = fs.existsSync(path.join(site, "liq", "liq.global.js"));

/** The converter run in dir on files there: name -> the KPAL file's bytes. */
export function convertFiles(names, dir, extra = []) {
  spawnSync(process.env.KPAL_CONVERTER, [...extra, "--", ...names], {
    cwd: dir,
    timeout: 120000,
    stdio: "ignore",
    env: { ...process.env, DISPLAY: "", WAYLAND_DISPLAY: "" },
  });
  const converted = new Map();
  for (const name of names) {
    const file = path.join(dir, name + ".kpal");
    if (fs.existsSync(file)) converted.set(name, new Uint8Array(fs.readFileSync(file)));
  }
  return converted;
}

/** The converter run in dir on corpus pictures linked there: path -> the KPAL file's bytes. */
export function convertCorpus(pictures, dir, extra = []) {
  for (const rel of pictures) fs.symlinkSync(path.join(corpus, rel), path.join(dir, flatName(rel)));
  const byName = convertFiles(pictures.map(flatName), dir, extra);
  const converted = new Map();
  for (const rel of pictures) {
    if (byName.has(flatName(rel))) converted.set(rel, byName.get(flatName(rel)));
  }
  return converted;
}

/** true when two byte arrays hold the same bytes. */
export function sameBytes(a, b) {
  return a.length === b.length && Buffer.compare(Buffer.from(a.buffer, a.byteOffset, a.length),
    Buffer.from(b.buffer, b.byteOffset, b.length)) === 0;
}

/** A small seeded generator, so that a failing case can be made again. */
export function random(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 4294967296;
  };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function pngChunk(type, data) {
  const b = Buffer.alloc(12 + data.length);
  b.writeUInt32BE(data.length, 0);
  b.write(type, 4, "latin1");
  data.copy(b, 8);
  let c = ~0;
  for (const x of b.subarray(4, 8 + data.length)) c = CRC_TABLE[(c ^ x) & 255] ^ (c >>> 8);
  b.writeUInt32BE(~c >>> 0, 8 + data.length);
  return b;
}

/** An 8-bit RGBA PNG file of rgba (width x height, top row first). */
export function pngOfRGBA(rgba, width, height) {
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head[8] = 8;
  head[9] = 6;
  const raw = Buffer.alloc((4 * width + 1) * height);
  for (let y = 0; y < height; y++) Buffer.from(rgba.buffer, rgba.byteOffset + 4 * width * y, 4 * width).copy(raw, y * (4 * width + 1) + 1);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), pngChunk("IHDR", head),
    pngChunk("IDAT", zlib.deflateSync(raw)), pngChunk("IEND", Buffer.alloc(0))]);
}

/** Mean squared error per channel (red, green, blue) of a picture against rgba. */
export function meanSquaredError(picture, rgba) {
  let sum = 0;
  for (let i = 0; i < picture.indices.length; i++) {
    const e = 3 * picture.indices[i];
    for (let k = 0; k < 3; k++) sum += (picture.palette[e + k] - rgba[4 * i + k]) ** 2;
  }
  return sum / (3 * picture.indices.length);
}
