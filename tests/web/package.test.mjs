// SPDX-License-Identifier: GPL-3.0-or-later
// The kpal npm package against libkpal itself (kpal_native) and the
// converter: decode, encode, indexRGBA and StreamDecoder on the corpus, on
// made pictures and on hostile files; the WebAssembly module's imports and
// size; npm pack and an offline install of its tarball.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { before, describe, test } from "node:test";
import * as s from "./support.mjs";

const { kpal } = s;
const STATUS = ["OK", "NOT_ENOUGH_DATA", "NOT_KPAL", "BAD_SIZE"];

// The JavaScript decode as libkpal's: the same status, and for a picture
// the same size, palette and indices.
function assertDecodesAsLibkpal(bytes, want, what) {
  let got;
  try {
    got = kpal.decode(bytes);
  } catch (e) {
    assert.ok(e instanceof kpal.KpalError, `${what}: ${e}`);
    assert.equal(e.status, STATUS[want.status], what);
    assert.equal(e.message, kpal.statusText(e.status), what);
    return "error";
  }
  assert.equal(got.complete ? "OK" : "NOT_ENOUGH_DATA", STATUS[want.status], what);
  assert.deepEqual([got.width, got.height, got.decoded], [want.width, want.height, want.decoded], what);
  assert.ok(s.sameBytes(got.palette, want.palette), `${what}: palette`);
  assert.ok(s.sameBytes(got.indices, want.indices), `${what}: indices`);
  return got.complete ? "complete" : "short";
}

function header(fields) {
  const b = new Uint8Array(16);
  const v = new DataView(b.buffer);
  b.set([0x4c, 0x41, 0x50, 0x4b]);
  v.setInt16(4, fields.width ?? 1, true);
  v.setInt16(6, fields.height ?? 1, true);
  b[8] = fields.encoding ?? 1;
  v.setUint16(9, fields.offset ?? 16 + 3 * (fields.count ?? 1), true);
  v.setUint32(11, fields.dataSize ?? 0, true);
  b[15] = fields.count ?? 1;
  return b;
}

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

describe("the WebAssembly module", () => {
  test("imports nothing, is small, and is the one the module carries", async () => {
    const wasm = fs.readFileSync(path.join(s.site, "kpal-js", "kpal.wasm"));
    const module = new WebAssembly.Module(wasm);
    assert.deepEqual(WebAssembly.Module.imports(module), []);
    assert.ok(wasm.length < 40 * 1024, `${wasm.length} bytes`);
    assert.equal(kpal.wasmSize, wasm.length);
    const carried = (await import(path.join(s.site, "kpal-js", "kpal_wasm.js"))).default;
    assert.equal(Buffer.from(carried, "base64").compare(wasm), 0);
  });
});

describe("on the converter's output for the corpus", { skip: !s.hasCorpus && "no corpus" }, () => {
  let dir;
  let converted;
  before(() => {
    dir = s.freshDir("package-corpus");
    converted = s.convertCorpus(s.corpusPictures(), dir);
  });

  test("decode gives libkpal's picture, encode and indexRGBA the converter's bytes", () => {
    assert.ok(converted.size > 100, `${converted.size} files converted`);
    const lines = [];
    const natives = s.nativeDecodeAll([...converted.values()], dir);
    let k = 0;
    for (const [rel, bytes] of converted) {
      assertDecodesAsLibkpal(bytes, natives[k++], rel);
      const picture = kpal.decode(bytes);
      assert.ok(s.sameBytes(kpal.encode(picture), bytes), `${rel}: encode`);
      const indexed = kpal.indexRGBA(kpal.toRGBA(picture), picture.width, picture.height);
      assert.ok(s.sameBytes(kpal.encode(indexed), bytes), `${rel}: indexRGBA then encode`);
      lines.push(`${rel}\t${picture.width}x${picture.height}\t${picture.palette.length / 3}`);
    }
    fs.writeFileSync(path.join(s.out, "package-corpus-compared.tsv"), lines.join("\n") + "\n");
  });

  test("cut short at every length and with bytes changed: libkpal's result or its KpalError", () => {
    const next = s.random(30);
    const files = [...converted.values()].filter((b) => b.length < 4096).slice(0, 12);
    const cases = [];
    for (const bytes of files) {
      for (let n = 0; n <= bytes.length; n += 1 + Math.floor(bytes.length / 97)) {
        cases.push([bytes.subarray(0, n), `cut at ${n}`]);
      }
      for (let k = 0; k < 20; k++) {
        const changed = bytes.slice();
        for (let j = 0; j < 3; j++) changed[Math.floor(next() * changed.length)] = Math.floor(next() * 256);
        cases.push([changed, "changed bytes"]);
      }
    }
    const natives = s.nativeDecodeAll(cases.map((c) => c[0]), dir);
    const seen = new Set(cases.map(([bytes, what], k) => assertDecodesAsLibkpal(bytes, natives[k], what)));
    assert.deepEqual([...seen].sort(), ["complete", "error", "short"]);
  });

  test("StreamDecoder in pieces of any size gives decode's rows", () => {
    const files = [...converted.values()].slice(0, 40);
    for (const bytes of files) {
      const want = kpal.decode(bytes);
      for (const piece of [1, 7, 4096]) {
        for (const cut of [bytes.length, bytes.length - 1]) {
          const d = new kpal.StreamDecoder();
          const got = new Uint8Array(want.width * want.height);
          let last = want.height;
          const put = (row) => {
            assert.ok(row.y < last, "rows bottom row first");
            last = row.y;
            got.set(row.indices, row.y * want.width);
          };
          for (let at = 0; at < cut; at += piece) d.push(bytes.subarray(at, Math.min(cut, at + piece))).forEach(put);
          d.end().forEach(put);
          const whole = kpal.decode(bytes.subarray(0, cut));
          assert.equal(d.complete, whole.complete);
          assert.deepEqual([d.header.width, d.header.height], [want.width, want.height]);
          assert.ok(s.sameBytes(d.header.palette, whole.palette));
          assert.ok(s.sameBytes(got, whole.indices), `pieces of ${piece}, ${cut} bytes`);
        }
      }
    }
  });
});

describe("decode of pictures of several strips", () => {
  // decode works through a strip of about 128 KB at a time: pictures larger
  // than that, whole and cut short anywhere (in a strip, at a row's end,
  // where one strip ends), as libkpal's kpal_decode; view: true the same.
  const next = s.random(11);
  const runs = new Uint8Array(300 * 1200);
  for (let at = 0; at < runs.length; ) {
    const n = 1 + Math.floor(next() * 600);
    runs.fill(Math.floor(next() * 5), at, at + n);
    at += n;
  }
  const pictures = [
    { what: "runs", width: 300, height: 1200, palette: new Uint8Array(15).fill(9), indices: runs },
    { what: "raw", width: 700, height: 400, palette: new Uint8Array(768).fill(3),
      indices: Uint8Array.from({ length: 700 * 400 }, () => Math.floor(next() * 256)) },
  ];
  test("whole and cut short, as libkpal", () => {
    const dir = s.freshDir("package-strips");
    const cases = [];
    for (const p of pictures) {
      const bytes = kpal.encode(p);
      const data = p.palette.length + 16;
      const cuts = [bytes.length, bytes.length - 1, data, data + 1];
      for (let k = 1; k < 24; k++) cuts.push(data + Math.floor(((bytes.length - data) * k) / 24));
      for (const n of cuts) cases.push([bytes.subarray(0, n), `${p.what} cut at ${n} of ${bytes.length}`]);
    }
    const natives = s.nativeDecodeAll(cases.map((c) => c[0]), dir);
    cases.forEach(([bytes, what], k) => {
      assert.notEqual(assertDecodesAsLibkpal(bytes, natives[k], what), "error", what);
      const view = kpal.decode(bytes, { view: true });
      assert.ok(s.sameBytes(view.indices, natives[k].indices), `${what}: view`);
      assert.equal(view.complete, natives[k].status === 0, `${what}: view`);
    });
  });
});

describe("encode", () => {
  const next = s.random(7);
  const noise = (n, colours) => Uint8Array.from({ length: n }, () => Math.floor(next() * colours));
  const palette = (n) => Uint8Array.from({ length: 3 * n }, (_, i) => (i * 37) & 255);
  const cases = [
    { what: "1 x 1", width: 1, height: 1, palette: palette(1), indices: new Uint8Array(1) },
    { what: "noise: raw data", width: 61, height: 17, palette: palette(256), indices: noise(61 * 17, 256) },
    { what: "runs longer than 254", width: 1000, height: 3, palette: palette(2), indices: new Uint8Array(3000).fill(1, 700, 2900) },
    { what: "unused entries and any order", width: 5, height: 4, palette: palette(9), indices: noise(20, 9) },
    { what: "widest row", width: 32767, height: 1, palette: palette(3), indices: noise(32767, 3) },
    { what: "two colours, short runs", width: 33, height: 33, palette: palette(2), indices: noise(33 * 33, 2) },
  ];
  test("gives libkpal's kpal_encode bytes", () => {
    const dir = s.freshDir("package-encode");
    for (const c of cases) assert.ok(s.sameBytes(kpal.encode(c), s.nativeEncode(c, dir)), c.what);
  });

  test("refuses what no KPAL file holds, with libkpal's status and text", () => {
    const ok = { width: 2, height: 1, palette: palette(2), indices: new Uint8Array([0, 1]) };
    const bad = [
      ["width 0", { ...ok, width: 0 }, "BAD_SIZE"],
      ["width 32768", { ...ok, width: 32768, indices: new Uint8Array(32768) }, "BAD_SIZE"],
      ["no palette", { ...ok, palette: new Uint8Array(0) }, "BAD_COLOUR_COUNT"],
      ["257 entries", { ...ok, palette: palette(257) }, "BAD_COLOUR_COUNT"],
      ["an index beyond the palette", { ...ok, indices: new Uint8Array([0, 2]) }, "BAD_INDEX"],
      ["indices for another size", { ...ok, indices: new Uint8Array(3) }, "BAD_ARGUMENT"],
    ];
    for (const [what, picture, status] of bad) {
      assert.throws(() => kpal.encode(picture), (e) => e instanceof kpal.KpalError && e.status === status &&
        e.message.startsWith(kpal.statusText(status)), what);
    }
  });
});

describe("indexRGBA", () => {
  const rgba = (...pixels) => Uint8Array.from(pixels.flat());
  const red = [255, 0, 0, 255];
  const green = [0, 255, 0, 255];
  const clear = [9, 9, 9, 0];
  const cases = [
    // 2 x 2 pictures, top row first: the palette is in order from the bottom row.
    { what: "first occurrence, bottom row first", px: [red, green, green, red], want: [[0, 255, 0, 255, 0, 0], [1, 0, 0, 1]] },
    { what: "alpha dropped without a key", px: [clear, red, red, red], want: [[255, 0, 0, 9, 9, 9], [1, 0, 0, 0]] },
    { what: "key in the picture: moved to 0", key: "00ff00", px: [red, red, red, green], want: [[0, 255, 0, 255, 0, 0], [1, 1, 1, 0]] },
    { what: "key from alpha 0", key: "#0000ff", px: [clear, red, green, red], want: [[0, 0, 255, 0, 255, 0, 255, 0, 0], [0, 2, 1, 2]] },
    { what: "key absent: put first", key: [1, 2, 3], px: [red, red, green, green], want: [[1, 2, 3, 0, 255, 0, 255, 0, 0], [2, 2, 1, 1]] },
  ];
  for (const c of cases) {
    test(c.what, () => {
      const got = kpal.indexRGBA(rgba(...c.px), 2, 2, { transparent: c.key });
      assert.deepEqual([[...got.palette], [...got.indices]], c.want);
    });
  }

  test("more than 256 colours: TOO_MANY_COLOURS with the count", () => {
    const many = (n) => Uint8Array.from({ length: n * 4 }, (_, i) => (i % 4 === 3 ? 255 : i % 4 === 0 ? (i >> 2) & 255 : (i >> 10)));
    for (const [n, key, count] of [[300, undefined, 300], [256, "fefefe", 257], [4096, undefined, 4096]]) {
      assert.throws(() => kpal.indexRGBA(many(n), n, 1, { transparent: key }),
        (e) => e instanceof kpal.KpalError && e.status === "TOO_MANY_COLOURS" && e.colours === count &&
          e.message === `more than 256 colours: ${count} colours; at most 256 fit`);
    }
    assert.equal(kpal.indexRGBA(many(256), 256, 1).palette.length, 768);
  });
});

describe("hostile files", () => {
  const cases = [
    ["empty", new Uint8Array(0), "NOT_KPAL"],
    ["another format", new TextEncoder().encode("\x89PNG\r\n\x1a\n...."), "NOT_KPAL"],
    ["the magic alone", new Uint8Array([0x4c, 0x41, 0x50, 0x4b]), "BAD_SIZE"],
    ["width 0", header({ width: 0 }), "BAD_SIZE"],
    ["negative height", header({ height: -5 }), "BAD_SIZE"],
    ["no pixel data", header({ width: 300, height: 200 }), "NOT_ENOUGH_DATA"],
    ["data offset inside the header", concat(header({ offset: 2, width: 4 }), new Uint8Array(3)), null],
    ["count 0 and a far data offset", concat(header({ count: 0, offset: 60000 }), new Uint8Array(100)), null],
    ["a count of 0 paints the rest", concat(header({ width: 400, height: 400 }), new Uint8Array([0, 0, 0, 0, 0, 0]), new Uint8Array([0, 0])), null],
    ["raw data short", concat(header({ encoding: 0, width: 9, height: 9 }), new Uint8Array(3), new Uint8Array(40)), null],
  ];
  test("give libkpal's result or its KpalError, never another exception", () => {
    const natives = s.nativeDecodeAll(cases.map((c) => c[1]), s.freshDir("package-hostile"));
    for (const [k, [what, bytes, status]] of cases.entries()) {
      const got = assertDecodesAsLibkpal(bytes, natives[k], what);
      if (status === "NOT_ENOUGH_DATA") assert.equal(got, "short", what);
      else if (status) assert.throws(() => kpal.decode(bytes), (e) => e.status === status, what);
    }
  });

  test("the largest size a file can claim, refused by maxPixels; not bytes at all, a TypeError", () => {
    const huge = header({ width: 32767, height: 32767 });
    assert.throws(() => kpal.decode(huge, { maxPixels: 1 << 24 }), (e) => e instanceof kpal.KpalError && e.status === "OUT_OF_MEMORY");
    assert.throws(() => kpal.decode("LAPK"), TypeError);
    const palette = [1, 2, 3, 4, 5, 6];
    assert.throws(() => kpal.decode(concat(header({ width: 0, height: 7, count: 2 }), Uint8Array.from(palette))),
      (e) => e.status === "BAD_SIZE" && e.width === 0 && e.height === 7 && e.palette.join() === palette.join());
  });

  test("StreamDecoder: an error is a KpalError, and stays", () => {
    const d = new kpal.StreamDecoder();
    assert.deepEqual(d.push(new Uint8Array([1, 2, 3])), []);
    assert.throws(() => d.end(), (e) => e.status === "NOT_KPAL");
    assert.throws(() => d.push(new Uint8Array(1)), (e) => e.status === "NOT_KPAL");
    const sized = new kpal.StreamDecoder();
    assert.throws(() => sized.push(concat(header({ width: -1 }), new Uint8Array(3))), (e) => e.status === "BAD_SIZE");
    assert.equal(sized.header.width, -1, "the header is had all the same");
    const ended = new kpal.StreamDecoder();
    ended.push(kpal.encode({ width: 1, height: 1, palette: new Uint8Array(3), indices: new Uint8Array(1) }));
    assert.deepEqual(ended.end(), []);
    assert.throws(() => ended.push(new Uint8Array(1)), (e) => e.status === "BAD_ARGUMENT");
  });
});

describe("npm pack", () => {
  let npm = true;
  try {
    execFileSync("npm", ["--version"], { stdio: "ignore", timeout: 30000 });
  } catch {
    npm = false;
  }
  test("gives a tarball that installs offline and works", { skip: !npm && "npm not found" }, () => {
    const dir = s.freshDir("package-pack");
    const packed = execFileSync("npm", ["pack", "--silent", "--pack-destination", dir, path.join(s.site, "kpal-js")],
      { timeout: 60000, cwd: dir }).toString().trim().split("\n").pop();
    const project = path.join(dir, "user");
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "user", private: true, type: "module" }));
    execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", path.join(dir, packed)],
      { cwd: project, timeout: 60000, stdio: "ignore" });
    const installed = path.join(project, "node_modules", "kpal");
    for (const f of ["index.d.ts", "kpal.global.js", "LICENSE"]) assert.ok(fs.existsSync(path.join(installed, f)), f);
    const run = `import {decode, encode} from "kpal";
      const f = encode({width: 2, height: 1, palette: new Uint8Array([1,2,3]), indices: new Uint8Array(2)});
      console.log(decode(f).width);`;
    const got = execFileSync(process.execPath, ["--input-type=module", "-e", run], { cwd: project, timeout: 30000 });
    assert.equal(got.toString().trim(), "2");
  });
});
