// SPDX-License-Identifier: GPL-3.0-or-later
// By hand, not a test: decoding a 4096 x 4096 cartoon (flat shapes of 16
// colours) in the kpal package under Node, with and without options.view,
// against libkpal's kpal_decode.
//   node tests/web/bench-decode.mjs SITE_KPAL_JS KPAL_NATIVE [RUNS]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [dir, native, runs = "10"] = process.argv.slice(2);
const kpal = await import(pathToFileURL(path.join(dir, "index.js")).href);
const size = 4096;
const indices = new Uint8Array(size * size);
for (let k = 0; k < 60; k++) {
  const cx = (k * 2654435761) % size, cy = (k * 40503 * 7) % size, r = 100 + ((k * 97) % 600);
  for (let y = Math.max(0, cy - r); y < Math.min(size, cy + r); y++) {
    const w = Math.floor(Math.sqrt(r * r - (y - cy) * (y - cy)));
    indices.fill(k % 16, y * size + Math.max(0, cx - w), y * size + Math.min(size, cx + w));
  }
}
const palette = Uint8Array.from({ length: 48 }, (_, i) => (i * 53) & 255);
const file = kpal.encode({ width: size, height: size, palette, indices });
const where = path.join(os.tmpdir(), "kpal-cartoon-4096.kpal");
fs.writeFileSync(where, file);
function best(options) {
  let time = Infinity;
  for (let i = 0; i < Number(runs); i++) {
    const start = performance.now();
    kpal.decode(file, options);
    time = Math.min(time, performance.now() - start);
  }
  return time;
}
const copied = best({}), viewed = best({ view: true });
const [reused, fresh] = execFileSync(native, ["time", where, runs]).toString().split(" ").map(Number);
console.log(`file ${file.length} bytes; kpal package (Node ${process.version}) ${copied.toFixed(2)} ms ` +
  `(ratio ${(copied / reused).toFixed(2)}), view: true ${viewed.toFixed(2)} ms (ratio ${(viewed / reused).toFixed(2)}); ` +
  `libkpal ${reused.toFixed(2)} ms into one buffer, ${fresh.toFixed(2)} ms into fresh memory`);
