// SPDX-License-Identifier: GPL-3.0-or-later
// The page (web/) in headless Chromium, served from 127.0.0.1 by a static
// server of the test's own: KPAL files shown as libkpal decodes them, damaged
// ones with their line, pictures converted to the converter's bytes (with a
// key colour too), a sweep of the corpus through the page's conversion, no
// request beyond the server's files, and screenshots at 1x and 4x.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import * as s from "./support.mjs";

const { chromium } = createRequire(path.join(process.env.KPAL_WEB_DEPS, "/"))("playwright-core");
const { kpal } = s;
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };

// Serves the site's files, GET only, nothing outside it.
function serve(root) {
  const served = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const file = path.join(root, path.normalize(decodeURIComponent(url.pathname === "/" ? "/index.html" : url.pathname)));
    if (req.method !== "GET" || !file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    served.push(url.pathname);
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, served })));
}

// Chromium's own connections (updates, sync and the like) are turned off,
// so that every request the test sees is the page's.
const ARGS = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--disable-default-apps"];

const picked = [
  "png/pngsuite/basn3p08.png",
  "png/pngsuite/basn0g08.png",
  "png/pngsuite/basn2c08.png",
  "png/pngsuite/basn3p02.png",
  "png/pngsuite/s09n3p02.png",
  "gif/pillow/hopper.gif",
  "gif/pillow/chi.gif",
  "gif/gdk-pixbuf/circular-table.gif",
  "bmp/bmpsuite/g/pal8.bmp",
  "bmp/bmpsuite/g/pal4.bmp",
];

describe("the page in headless Chromium", { skip: !s.hasCorpus && "no corpus" }, () => {
  let browser, page, origin, served, server, dir, converted;
  const requests = [];

  before(async () => {
    dir = s.freshDir("browser");
    converted = s.convertCorpus(s.corpusPictures(), dir);
    ({ server, served } = await serve(s.site));
    origin = `http://127.0.0.1:${server.address().port}`;
    const args = [...ARGS];
    if (process.getuid?.() === 0) args.push("--no-sandbox");
    browser = await chromium.launch({ executablePath: process.env.KPAL_CHROMIUM, args, timeout: 60000 });
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1000, height: 800 } });
    context.setDefaultTimeout(20000);
    page = await context.newPage();
    page.on("request", (r) => requests.push(r.url()));
    page.on("pageerror", (e) => requests.push(`page error: ${e.message}`));
    await page.goto(`${origin}/index.html`);
    await page.waitForFunction(() => !!window.kpalPage);
  });

  after(async () => {
    await browser?.close();
    server?.close();
  });

  let opened = 0;
  async function open(file) {
    opened++;
    await page.setInputFiles("#file", file);
    await page.waitForFunction((n) => Number(document.body.dataset.done || 0) >= n, opened);
    assert.equal(Number(await page.evaluate(() => document.body.dataset.done)), opened,
      `${path.basename(file)}: the page says: ${await page.textContent("#message")}`);
  }

  async function canvasPixels() {
    return page.evaluate(() => {
      const c = document.getElementById("picture");
      const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let text = "";
      for (let i = 0; i < data.length; i += 8192) text += String.fromCharCode(...data.subarray(i, i + 8192));
      return { width: c.width, height: c.height, rgba: btoa(text), gl: !!new OffscreenCanvas(1, 1).getContext("webgl2") };
    });
  }

  function rgbaOfNative(want) {
    return kpal.toRGBA({ width: want.width, height: want.height, palette: want.palette, indices: want.indices });
  }

  async function download(kind) {
    const link = page.locator(`#downloads a[data-kind=${kind}]`);
    assert.equal(await link.count(), 1, `no ${kind} link; the page says: ${await page.textContent("#message")}`);
    const [d] = await Promise.all([page.waitForEvent("download"), page.click(`#downloads a[data-kind=${kind}]`)]);
    return new Uint8Array(fs.readFileSync(await d.path()));
  }

  test("a KPAL file is shown as libkpal decodes it, with its palette and size", async () => {
    const files = [...converted.keys()].filter((rel) => picked.some((p) => rel.startsWith(p))).slice(0, 10);
    assert.ok(files.length >= 5, files.join(" "));
    for (const rel of files) {
      const file = path.join(dir, s.flatName(rel) + ".kpal");
      await open(file);
      const want = s.nativeDecode(converted.get(rel), dir);
      const got = await canvasPixels();
      assert.deepEqual([got.width, got.height], [want.width, want.height], rel);
      assert.ok(s.sameBytes(Buffer.from(got.rgba, "base64"), rgbaOfNative(want)), `${rel}: canvas pixels`);
      const swatches = await page.locator("#palette li").allTextContents();
      assert.equal(swatches.length, want.palette.length / 3, rel);
      assert.equal(swatches[0], `0 #${Buffer.from(want.palette.subarray(0, 3)).toString("hex")}`);
      assert.match(await page.textContent("#info"), new RegExp(`^${want.width} × ${want.height} pixels, ${want.palette.length / 3} colour`));
    }
  });

  test("a file dropped on the page opens as one chosen", async () => {
    const rel = "bmp/bmpsuite/g/pal8.bmp";
    const b64 = Buffer.from(converted.get(rel)).toString("base64");
    opened++;
    await page.evaluate((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], "dropped.kpal"));
      document.getElementById("drop").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, b64);
    await page.waitForFunction((n) => Number(document.body.dataset.done || 0) >= n, opened);
    assert.equal(await page.textContent("#message"), "dropped.kpal");
    const want = s.nativeDecode(converted.get(rel), dir);
    assert.ok(s.sameBytes(Buffer.from((await canvasPixels()).rgba, "base64"), rgbaOfNative(want)));
  });

  test("screenshots at 1x and 4x", async () => {
    await open(path.join(dir, s.flatName("png/pngsuite/basn3p08.png") + ".kpal"));
    for (const zoom of ["1", "4"]) {
      await page.selectOption("#zoom", zoom);
      const box = await page.locator("#picture").boundingBox();
      assert.equal(Math.round(box.width), 32 * Number(zoom));
      await page.screenshot({ path: path.join(s.out, `page-${zoom}x.png`), fullPage: true });
    }
    await page.selectOption("#zoom", "1");
  });

  test("a damaged file says what is wrong in one line and shows what it holds", async () => {
    const bytes = converted.get("png/pngsuite/basn3p08.png");
    const cut = bytes.subarray(0, bytes.length - 200);
    const cases = [
      ["cut.kpal", cut, /^cut\.kpal: damaged: the pixel data end early \(\d+ of 1024 pixels; the rest shown as index 0\)$/],
      ["not.kpal", new TextEncoder().encode("GIF89a, not a KPAL file"), /^not\.kpal: not a KPAL file$/],
      ["huge.kpal", Uint8Array.from([...Buffer.from("LAPK"), 255, 127, 255, 127, 1, 19, 0, 0, 0, 0, 0, 1, 0, 0, 0]), /^huge\.kpal: out of memory: 32767 × 32767 pixels, more than \d+$/],
      ["size.kpal", Uint8Array.from([...Buffer.from("LAPK"), 0, 0, 1, 0, 1, 19, 0, 0, 0, 0, 0, 1, 0, 0, 0]), /^size\.kpal: width or height outside 1 to 32767$/],
    ];
    for (const [name, data, line] of cases) {
      const file = path.join(dir, name);
      fs.writeFileSync(file, data);
      await open(file);
      assert.match(await page.textContent("#message"), line);
    }
    assert.equal(await page.textContent("#palette li"), "0 #000000", "the palette of size.kpal, all the same");
    await open(path.join(dir, "cut.kpal"));
    const want = s.nativeDecode(cut, dir);
    assert.equal(want.status, 1, "libkpal: not enough data");
    assert.ok(s.sameBytes(Buffer.from((await canvasPixels()).rgba, "base64"), rgbaOfNative(want)));
  });

  test("a picture becomes the converter's KPAL file, PNG, .gpl and .hex", async () => {
    const files = [...converted.keys()].filter((rel) => picked.some((p) => rel.startsWith(p)));
    const first = files[0];
    await open(path.join(dir, s.flatName(first)));
    const picture = kpal.decode(converted.get(first));
    assert.match(new TextDecoder().decode(await download("gpl")), /^GIMP Palette\nName: .*\nColumns: 16\n#\n/);
    const hex = new TextDecoder().decode(await download("hex")).trim().split("\n");
    assert.equal(hex.length, picture.palette.length / 3);
    assert.equal(hex[0], Buffer.from(picture.palette.subarray(0, 3)).toString("hex"));
    const png = await download("png");
    const shown = await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const image = await window.kpalPage.pixelsOf(new Blob([bytes]));
      let text = "";
      for (let i = 0; i < image.data.length; i += 8192) text += String.fromCharCode(...image.data.subarray(i, i + 8192));
      return btoa(text);
    }, Buffer.from(png).toString("base64"));
    assert.ok(s.sameBytes(Buffer.from(shown, "base64"), kpal.toRGBA(picture)), "the indexed PNG");
    assert.ok(s.sameBytes(await download("kpal"), converted.get(first)), `${first}: KPAL bytes`);
    for (const rel of files.slice(1, 10)) {
      await open(path.join(dir, s.flatName(rel)));
      const offered = await page.evaluate(() => Array.from(window.kpalPage.kpal ?? []));
      assert.ok(s.sameBytes(Uint8Array.from(offered), converted.get(rel)), `${rel}: KPAL bytes`);
    }
  });

  test("the key colour: alpha 0 takes it, at index 0, as --transparent does", async () => {
    const rel = "png/pngsuite/tbbn3p08.png";
    const keyDir = s.freshDir("browser-key");
    const want = s.convertCorpus([rel], keyDir, ["--transparent", "12ab34"]).get(rel);
    assert.ok(want, "the converter converts it");
    await page.check("#key-on");
    await page.fill("#key", "#12ab34");
    await open(path.join(dir, s.flatName(rel)));
    const got = await download("kpal");
    assert.deepEqual([...kpal.decode(got).palette.subarray(0, 3)], [0x12, 0xab, 0x34]);
    assert.ok(s.sameBytes(got, want), "the converter's bytes");
    await page.uncheck("#key-on");
  });

  test("more than 256 colours are refused with the count; a large picture goes through the worker", async () => {
    await open(path.join(s.corpus, "png/pngsuite/basn2c16.png"));
    assert.match(await page.textContent("#message"), /^basn2c16\.png: more than 256 colours: \d+ colours; at most 256 fit$/);
    // 1024 x 1024 pixels of 4 colours, made here as a KPAL file, shown, then as a PNG converted back.
    const big = { width: 1024, height: 1024, palette: Uint8Array.from([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255]),
      indices: Uint8Array.from({ length: 1 << 20 }, (_, i) => ((i >> 4) ^ (i >> 14)) & 3) };
    fs.writeFileSync(path.join(dir, "big.kpal"), kpal.encode(big));
    await open(path.join(dir, "big.kpal"));
    fs.writeFileSync(path.join(dir, "big.png"), await download("png"));
    await open(path.join(dir, "big.png"));
    assert.ok(s.sameBytes(await download("kpal"), kpal.encode(kpal.indexRGBA(kpal.toRGBA(big), 1024, 1024))));
  });

  // A made photo-like picture: gradients, waves and a little noise, with
  // transparent pixels where a key colour is to take them.
  function photo(width, height, clear) {
    const rgba = new Uint8Array(4 * width * height);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const i = 4 * (y * width + x);
        rgba[i] = (x * 255 / width + 20 * Math.sin(y / 7)) & 255;
        rgba[i + 1] = (y * 255 / height) & 255;
        rgba[i + 2] = (128 + 100 * Math.sin((x + y) / 23) + ((x * y * 7919) % 13)) & 255;
        rgba[i + 3] = clear && (x - width / 2) ** 2 + (y - height / 2) ** 2 < (width / 5) ** 2 ? 0 : 255;
      }
    }
    return rgba;
  }

  test("reduced to N colours: the converter's --colours N bytes, or its error within 1 %", { skip: !s.hasReduction && process.env.CI !== "true" && "no libimagequant build for the page (web/liq/fetch.sh)" }, async () => {
    assert.ok(s.hasReduction, "no libimagequant build for the page: web/liq/fetch.sh failed (see the build's output)");
    const cases = [
      { what: "64 colours, dithered", width: 160, height: 120, colours: 64, dither: true },
      { what: "64 colours, not dithered", width: 160, height: 120, colours: 64, dither: false },
      { what: "16 colours and a key colour", width: 100, height: 100, colours: 16, dither: true, key: "12ab34" },
      { what: "200 colours in the worker, not dithered", width: 600, height: 600, colours: 200, dither: false },
      { what: "a corpus photo, 32 colours", corpus: "png/pngsuite/basn2c16.png", colours: 32, dither: true },
    ];
    const reduceDir = s.freshDir("browser-reduce");
    const lines = [];
    for (const c of cases) {
      const name = c.corpus ? path.basename(c.corpus) : `${c.what.replace(/\W+/g, "-")}.png`;
      const file = path.join(reduceDir, name);
      if (c.corpus) fs.copyFileSync(path.join(s.corpus, c.corpus), file);
      else fs.writeFileSync(file, s.pngOfRGBA(photo(c.width, c.height, !!c.key), c.width, c.height));
      const flags = ["--colours", String(c.colours), ...(c.dither ? [] : ["--no-dither"]), ...(c.key ? ["--transparent", c.key] : [])];
      const want = s.convertFiles([name], reduceDir, flags).get(name);
      assert.ok(want, `${c.what}: the converter reduces it`);
      await page.check("#reduce-on");
      await page.fill("#colours", String(c.colours));
      await page.setChecked("#dither", c.dither);
      await page.setChecked("#key-on", !!c.key);
      if (c.key) await page.fill("#key", `#${c.key}`);
      await open(file);
      assert.match(await page.textContent("#message"), /reduced to \d+ colours\)$/, c.what);
      const got = await download("kpal");
      const mine = kpal.decode(got);
      const theirs = kpal.decode(want);
      assert.ok(mine.palette.length / 3 <= c.colours, `${c.what}: ${mine.palette.length / 3} colours`);
      if (c.key) assert.deepEqual([...mine.palette.subarray(0, 3)], [0x12, 0xab, 0x34], `${c.what}: the key at 0`);
      const rgba = Buffer.from(await page.evaluate(async (b64) => {
        const image = await window.kpalPage.pixelsOf(new Blob([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))]));
        let text = "";
        for (let i = 0; i < image.data.length; i += 8192) text += String.fromCharCode(...image.data.subarray(i, i + 8192));
        return btoa(text);
      }, fs.readFileSync(file).toString("base64")), "base64");
      const same = s.sameBytes(got, want);
      const [e1, e2] = [s.meanSquaredError(mine, rgba), s.meanSquaredError(theirs, rgba)];
      lines.push(`${c.what}\t${flags.join(" ")}\t${same ? "same bytes" : "differs"}\tpage ${e1.toFixed(3)}\tconverter ${e2.toFixed(3)}`);
      if (!same) assert.ok(e1 <= 1.01 * e2, `${c.what}: the page's error ${e1} against the converter's ${e2}`);
    }
    await page.uncheck("#reduce-on");
    await page.uncheck("#key-on");
    fs.writeFileSync(path.join(s.out, "browser-reduce.tsv"), lines.join("\n") + "\n");
  });

  test("the corpus through the page's conversion: the converter's bytes where the browser decodes alike", async () => {
    const browserFormats = /\.(png|gif|bmp|jpe?g|ico)$/i;
    const files = s.corpusPictures().filter((rel) => browserFormats.test(rel));
    const lines = [];
    for (let i = 0; i < files.length; i += 40) {
      const batch = files.slice(i, i + 40);
      const inputs = batch.map((rel) => fs.readFileSync(path.join(s.corpus, rel)).toString("base64"));
      const results = await page.evaluate(async (list) => {
        const out = [];
        for (const b64 of list) {
          try {
            const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
            const image = await window.kpalPage.pixelsOf(new Blob([bytes]));
            const picture = kpal.indexRGBA(image.data, image.width, image.height);
            const file = kpal.encode(picture);
            let text = "";
            for (let i = 0; i < file.length; i += 8192) text += String.fromCharCode(...file.subarray(i, i + 8192));
            out.push({ kpal: btoa(text) });
          } catch (e) {
            out.push({ error: e.status ?? "not decoded" });
          }
        }
        return out;
      }, inputs);
      batch.forEach((rel, k) => {
        const mine = converted.get(rel);
        const r = results[k];
        let verdict;
        if (r.error) verdict = mine ? `page: ${r.error}; converter: converted` : `page: ${r.error}; converter: not converted`;
        else if (!mine) verdict = "converter: not converted";
        else verdict = s.sameBytes(Buffer.from(r.kpal, "base64"), mine) ? "same" : "differs";
        lines.push(`${rel}\t${verdict}`);
      });
    }
    fs.writeFileSync(path.join(s.out, "browser-corpus.tsv"), lines.join("\n") + "\n");
    const verdict = new Map(lines.map((l) => l.split("\t")));
    for (const rel of ["png/pngsuite/basn3p08.png", "png/pngsuite/basn0g08.png", "bmp/bmpsuite/g/pal8.bmp"]) {
      assert.equal(verdict.get(rel), "same", rel);
    }
  });

  test("no request beyond the local server's files", () => {
    const foreign = requests.filter((url) => !url.startsWith("blob:") && !url.startsWith("data:") &&
      !(url.startsWith(`${origin}/`) && served.includes(new URL(url).pathname)));
    assert.deepEqual(foreign, []);
    assert.ok(served.includes("/kpal-js/kpal.global.js"));
  });
});
