// SPDX-License-Identifier: GPL-3.0-or-later
// The KPAL page: views KPAL files and makes them from pictures the browser
// decodes, with the kpal package (kpal-js/kpal.global.js). A classic script,
// so that the page also works from file://; nothing is fetched.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const canvas = $("picture");
  const WORKER_PIXELS = 512 * 512; // larger pictures are converted off the page's thread
  const MAX_PIXELS = 1 << 27; // larger KPAL pictures are not shown: their RGBA would not fit
  let shown = null; // {picture, name}
  let worker = null;

  for (let z = 1; z <= 16; z++) $("zoom").add(new Option(`${z}×`, String(z)));

  function say(text, isError = false) {
    $("message").textContent = text;
    $("message").classList.toggle("error", isError);
  }

  function hex(palette, i) {
    let s = "";
    for (let c = 0; c < 3; c++) s += palette[3 * i + c].toString(16).padStart(2, "0");
    return s;
  }

  function applyZoom() {
    const z = Number($("zoom").value);
    canvas.style.width = `${canvas.width * z}px`;
    canvas.style.height = `${canvas.height * z}px`;
  }

  function showPalette(palette) {
    const list = $("palette");
    list.replaceChildren();
    for (let i = 0; i < palette.length / 3; i++) {
      const item = document.createElement("li");
      const swatch = document.createElement("div");
      swatch.className = "swatch";
      swatch.style.background = `#${hex(palette, i)}`;
      item.append(swatch, `${i} #${hex(palette, i)}`);
      list.append(item);
    }
    $("palette-title").hidden = palette.length === 0;
  }

  function clearView() {
    shown = null;
    canvas.width = 0;
    canvas.height = 0;
    $("info").textContent = "";
    $("downloads").replaceChildren();
    showPalette(new Uint8Array(0));
  }

  // Shows a picture; `kpalBytes` is the KPAL file to offer for download
  // (null when the picture came from one).
  async function show(picture, name, kpalBytes) {
    shown = { picture, name };
    canvas.width = picture.width;
    canvas.height = picture.height;
    const ctx = canvas.getContext("2d");
    ctx.putImageData(new ImageData(kpal.toRGBA(picture), picture.width, picture.height), 0, 0);
    applyZoom();
    const colours = picture.palette.length / 3;
    $("info").textContent = `${picture.width} × ${picture.height} pixels, ${colours} colour${colours === 1 ? "" : "s"}`;
    showPalette(picture.palette);
    await offerDownloads(picture, name, kpalBytes);
  }

  function link(bytes, fileName, type, label) {
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([bytes], { type }));
    a.download = fileName;
    a.textContent = label;
    a.dataset.kind = label;
    return a;
  }

  async function offerDownloads(picture, name, kpalBytes) {
    const stem = name.replace(/\.[^.]*$/, "") || "picture";
    const box = $("downloads");
    box.replaceChildren();
    const links = [];
    if (kpalBytes) links.push(link(kpalBytes, `${stem}.kpal`, "application/octet-stream", "kpal"));
    links.push(link(await indexedPng(picture), `${stem}.png`, "image/png", "png"));
    links.push(link(gplText(picture.palette, stem), `${stem}.gpl`, "text/plain", "gpl"));
    links.push(link(hexText(picture.palette), `${stem}.hex`, "text/plain", "hex"));
    if (shown && shown.picture === picture) box.replaceChildren("Download: ", ...links);
    window.kpalPage.kpal = kpalBytes; // the file offered, for the page's tests
  }

  function gplText(palette, name) {
    const clean = name.replace(/[\x00-\x1f]/g, " ") || "KPAL";
    let text = `GIMP Palette\nName: ${clean}\nColumns: 16\n#\n`;
    for (let i = 0; i < palette.length / 3; i++) {
      const [r, g, b] = [0, 1, 2].map((c) => String(palette[3 * i + c]).padStart(3, " "));
      text += `${r} ${g} ${b}\t#${hex(palette, i)}\n`;
    }
    return text;
  }

  function hexText(palette) {
    let text = "";
    for (let i = 0; i < palette.length / 3; i++) text += `${hex(palette, i)}\n`;
    return text;
  }

  // ---- indexed PNG ----

  const crcTable = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c >>> 0;
    }
    return t;
  })();

  function crc32(bytes) {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  function chunk(type, data) {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
    return out;
  }

  async function indexedPng(picture) {
    const { width, height, palette, indices } = picture;
    const head = new Uint8Array(13);
    const view = new DataView(head.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    head.set([8, 3, 0, 0, 0], 8); // 8-bit palette indices
    const rows = new Uint8Array((width + 1) * height);
    for (let y = 0; y < height; y++) rows.set(indices.subarray(y * width, (y + 1) * width), y * (width + 1) + 1);
    const zipped = new Uint8Array(await new Response(new Blob([rows]).stream().pipeThrough(new CompressionStream("deflate"))).arrayBuffer());
    const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", head), chunk("PLTE", palette), chunk("IDAT", zipped), chunk("IEND", new Uint8Array(0))];
    return new Blob(parts);
  }

  // ---- KPAL files ----

  async function openKpal(name, bytes) {
    let picture;
    try {
      picture = kpal.decode(bytes, { maxPixels: MAX_PIXELS });
    } catch (e) {
      clearView();
      say(`${name}: ${e instanceof kpal.KpalError ? e.message : String(e)}`, true);
      if (e.palette) {
        // A file of an impossible size still holds a palette.
        $("info").textContent = `declared size ${e.width} × ${e.height}, ${e.palette.length / 3} colours`;
        showPalette(e.palette);
      }
      return;
    }
    await show(picture, name, null);
    if (picture.complete) {
      say(`${name}`);
    } else {
      const all = picture.width * picture.height;
      say(`${name}: damaged: the pixel data end early (${picture.decoded} of ${all} pixels; the rest shown as index 0)`, true);
    }
  }

  // ---- pictures the browser decodes ----

  function keyColour() {
    return $("key-on").checked ? $("key").value.slice(1) : undefined;
  }

  // The bitmap's bytes as stored, through WebGL: a 2D canvas keeps its
  // pixels premultiplied, which loses the colour of transparent pixels.
  function glPixels(bitmap) {
    const c = new OffscreenCanvas(bitmap.width, bitmap.height);
    const gl = c.getContext("webgl2", { premultipliedAlpha: false, antialias: false });
    if (!gl) return null;
    try {
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      const texture = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
      const fb = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
      if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) return null;
      const data = new Uint8ClampedArray(bitmap.width * bitmap.height * 4);
      gl.readPixels(0, 0, bitmap.width, bitmap.height, gl.RGBA, gl.UNSIGNED_BYTE, data);
      if (gl.getError() !== gl.NO_ERROR) return null;
      return new ImageData(data, bitmap.width, bitmap.height);
    } finally {
      gl.getExtension("WEBGL_lose_context")?.loseContext();
    }
  }

  async function pixelsOf(file) {
    const bitmap = await createImageBitmap(file, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
    try {
      const exact = glPixels(bitmap);
      if (exact) return exact;
      const c = document.createElement("canvas");
      c.width = bitmap.width;
      c.height = bitmap.height;
      const ctx = c.getContext("2d", { willReadFrequently: true });
      ctx.drawImage(bitmap, 0, 0);
      return ctx.getImageData(0, 0, c.width, c.height);
    } finally {
      bitmap.close();
    }
  }

  // The worker: the kpal package's own text, then this function's body.
  function workerMain() {
    self.onmessage = (event) => {
      const { rgba, width, height, transparent, reduce } = event.data;
      try {
        self.postMessage({ progress: 0.4 });
        const pixels = new Uint8Array(rgba);
        const picture = reduce
          ? kpalReduce.reduce(pixels, width, height, { ...reduce, transparent })
          : kpal.indexRGBA(pixels, width, height, { transparent });
        self.postMessage({ progress: 0.8 });
        const bytes = kpal.encode(picture);
        self.postMessage({ picture, bytes }, [picture.indices.buffer, bytes.buffer]);
      } catch (e) {
        self.postMessage({ error: { message: e.message, status: e.status } });
      }
    };
  }

  function convertInWorker(image, transparent, reduce) {
    if (!worker) {
      const liq = typeof kpalReduce === "undefined" ? "" : kpalReduce.source;
      const text = `${kpal.source}\n${liq}\n(${workerMain.toString()})();\n`;
      worker = new Worker(URL.createObjectURL(new Blob([text], { type: "text/javascript" })));
    }
    const bar = $("progress");
    bar.hidden = false;
    bar.value = 0.1;
    return new Promise((resolve, reject) => {
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.progress !== undefined) {
          bar.value = m.progress;
          return;
        }
        bar.value = 1;
        bar.hidden = true;
        if (m.error) reject(m.error);
        else resolve(m);
      };
      worker.onerror = (event) => {
        bar.hidden = true;
        reject({ message: event.message || "the worker failed" });
      };
      const rgba = image.data.buffer;
      worker.postMessage({ rgba, width: image.width, height: image.height, transparent, reduce }, [rgba]);
    });
  }

  // {colours, dither} when the picture is to be reduced, else null.
  function reduceChoice() {
    if (typeof kpalReduce === "undefined" || !$("reduce-on").checked) return null;
    const colours = Math.min(256, Math.max(1, Math.round(Number($("colours").value) || 256)));
    return { colours, dither: $("dither").checked };
  }

  async function convertPicture(file) {
    let image;
    try {
      image = await pixelsOf(file);
    } catch {
      clearView();
      say(`${file.name}: the browser cannot decode this picture`, true);
      return;
    }
    const transparent = keyColour();
    const reduce = reduceChoice();
    say(`${file.name}: converting ${image.width} × ${image.height} pixels…`);
    let result;
    try {
      if (image.width * image.height > WORKER_PIXELS) {
        result = await convertInWorker(image, transparent, reduce);
      } else {
        const picture = reduce
          ? kpalReduce.reduce(image.data, image.width, image.height, { ...reduce, transparent })
          : kpal.indexRGBA(image.data, image.width, image.height, { transparent });
        result = { picture, bytes: kpal.encode(picture) };
      }
    } catch (e) {
      clearView();
      say(`${file.name}: ${e.message}`, true);
      return;
    }
    await show(result.picture, file.name, result.bytes);
    const how = result.picture.reduced ? `, reduced to ${result.picture.palette.length / 3} colours` : "";
    say(`${file.name}: converted to KPAL (${result.bytes.length} bytes${how})`);
  }

  async function open(file) {
    if (!file) return;
    const head = new Uint8Array(await file.slice(0, 4).arrayBuffer());
    const isKpal = /\.kpal$/i.test(file.name) || String.fromCharCode(...head) === "LAPK";
    try {
      if (isKpal) await openKpal(file.name, new Uint8Array(await file.arrayBuffer()));
      else await convertPicture(file);
    } catch (e) {
      // What the browser itself cannot do, such as memory for a huge picture.
      clearView();
      say(`${file.name}: ${e.message || e}`, true);
    } finally {
      // Files opened so far: what the page's tests wait on.
      document.body.dataset.done = String(Number(document.body.dataset.done || 0) + 1);
    }
  }

  $("file").addEventListener("change", (e) => {
    const file = e.target.files[0];
    e.target.value = ""; // so that choosing the same file again opens it again
    open(file);
  });
  $("zoom").addEventListener("change", applyZoom);
  const drop = $("drop");
  drop.addEventListener("dragover", (e) => {
    e.preventDefault();
    drop.classList.add("over");
  });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    open(e.dataTransfer.files[0]);
  });
  // A page laid out without libimagequant's build offers no reduction.
  if (typeof kpalReduce === "undefined") $("reduce-controls").hidden = true;
  window.kpalPage = { pixelsOf, open };
})();
