// SPDX-License-Identifier: GPL-3.0-or-later
// By hand, not a test: a made 1024 x 1024 photo-like picture reduced to 256
// colours by the page's reduction (libimagequant in WebAssembly, under Node)
// and by the converter (--colours 256), dithered and not; best of RUNS.
//   node tests/web/bench-reduce.mjs SITE CONVERTER [RUNS]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import vm from "node:vm";

const [site, converterArg, runs = "3"] = process.argv.slice(2);
const converter = path.resolve(converterArg);
globalThis.kpal = await import(pathToFileURL(path.join(site, "kpal-js", "index.js")).href);
process.env.KPAL_SITE = site;
const { pngOfRGBA } = await import("./support.mjs");
vm.runInThisContext(fs.readFileSync(path.join(site, "liq", "liq.global.js"), "utf8"));
const size = 1024;
const rgba = new Uint8Array(4 * size * size);
for (let y = 0; y < size; y++) {
  for (let x = 0; x < size; x++) {
    const i = 4 * (y * size + x);
    rgba[i] = (x / 4 + 20 * Math.sin(y / 7)) & 255;
    rgba[i + 1] = (y / 4 + 30 * Math.sin(x / 41)) & 255;
    rgba[i + 2] = (128 + 100 * Math.sin((x + y) / 23) + ((x * y * 7919) % 13)) & 255;
    rgba[i + 3] = 255;
  }
}
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kpal-reduce-"));
fs.writeFileSync(path.join(dir, "photo.png"), pngOfRGBA(rgba, size, size));
const best = (f) => {
  let time = Infinity;
  for (let i = 0; i < Number(runs); i++) {
    const start = performance.now();
    f();
    time = Math.min(time, performance.now() - start);
  }
  return time;
};
for (const dither of [true, false]) {
  let page;
  const pageTime = best(() => {
    page = kpal.encode(globalThis.kpalReduce.reduce(rgba, size, size, { colours: 256, dither }));
  });
  const flags = ["--colours", "256", ...(dither ? [] : ["--no-dither"]), "--", "photo.png"];
  const convTime = best(() => execFileSync(converter, flags, { cwd: dir }));
  const same = Buffer.compare(Buffer.from(page), fs.readFileSync(path.join(dir, "photo.png.kpal"))) === 0;
  console.log(`${dither ? "dithered" : "not dithered"}: page's reduction ${pageTime.toFixed(0)} ms, ` +
    `converter ${convTime.toFixed(0)} ms (ratio ${(pageTime / convTime).toFixed(2)}), ${same ? "same bytes" : "bytes differ"}`);
}
fs.rmSync(dir, { recursive: true });
