// SPDX-License-Identifier: MIT
// kpal: KPAL pictures in JavaScript, through libkpal built to WebAssembly.
// Every function here is synchronous; the module loads with the package.
import wasmBase64 from "./kpal_wasm.js";

const STATUS_NAMES = [
  "OK",
  "NOT_ENOUGH_DATA",
  "NOT_KPAL",
  "BAD_SIZE",
  "BAD_COLOUR_COUNT",
  "BAD_INDEX",
  "TOO_MANY_COLOURS",
  "BUFFER_TOO_SMALL",
  "BAD_ARGUMENT",
  "OUT_OF_MEMORY",
  "OPEN_ERROR",
  "READ_ERROR",
  "WRITE_ERROR",
  "NEED_DATA",
  "HEADER",
  "ROW",
];
const S = Object.fromEntries(STATUS_NAMES.map((name, i) => [name, i]));
const MAX_DIMENSION = 32767;
const PAGE = 65536;
const STRIP_BYTES = 131072;

function base64Bytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const wasmModule = new WebAssembly.Module(base64Bytes(wasmBase64));

/** The WebAssembly module's bytes: libkpal as built for this package. */
export const wasmSize = base64Bytes(wasmBase64).length;

// One instance of libkpal with its own memory, and a bump allocator over the
// memory after __heap_base that is reset after every call.
class Machine {
  constructor() {
    this.instance = new WebAssembly.Instance(wasmModule, {});
    this.x = this.instance.exports;
    this.base = align(this.x.__heap_base.value);
    this.top = this.base;
    this.infoSize = this.x.kw_info_size();
  }
  get bytes() {
    return new Uint8Array(this.x.memory.buffer);
  }
  // `size` bytes, 8-aligned; a KpalError OUT_OF_MEMORY when the memory cannot grow.
  alloc(size) {
    const at = this.top;
    const end = at + align(Math.max(size, 1));
    const have = this.x.memory.buffer.byteLength;
    if (end > have) {
      try {
        this.x.memory.grow(Math.ceil((end - have) / PAGE));
      } catch {
        throw kpalError(S.OUT_OF_MEMORY);
      }
    }
    this.top = end;
    return at;
  }
  put(bytes) {
    const at = this.alloc(bytes.length);
    this.bytes.set(bytes, at);
    return at;
  }
  reset() {
    this.top = this.base;
  }
  u32(at) {
    return new DataView(this.x.memory.buffer).getUint32(at, true);
  }
  text(at) {
    const b = this.bytes;
    let end = at;
    while (b[end] !== 0) end++;
    return String.fromCharCode(...b.subarray(at, end));
  }
  // Width, height, palette (3 bytes an entry) and decoded count of a kpal_info.
  info(at) {
    const x = this.x;
    const count = x.kw_info_field(at, 2);
    const palette = this.bytes.slice(x.kw_info_palette(at), x.kw_info_palette(at) + 3 * count);
    return {
      width: x.kw_info_field(at, 0),
      height: x.kw_info_field(at, 1),
      palette,
      decoded: x.kw_info_field(at, 3) >>> 0,
    };
  }
}

function align(n) {
  return (n + 7) & ~7;
}

let shared = null;
function machine() {
  if (!shared) shared = new Machine();
  shared.reset();
  return shared;
}

const statusTexts = (() => {
  const m = new Machine();
  return STATUS_NAMES.map((_, i) => m.text(m.x.kw_status_text(i)));
})();

/** An error of libkpal: `status` is its status name, the message its text. */
export class KpalError extends Error {
  constructor(status, message, details = {}) {
    super(message);
    this.name = "KpalError";
    this.status = status;
    Object.assign(this, details);
  }
}

function kpalError(code, extra = "", details = {}) {
  return new KpalError(STATUS_NAMES[code] ?? "UNKNOWN", statusTexts[code] + extra, details);
}

/** libkpal's one-line text for a status name, e.g. "NOT_KPAL". */
export function statusText(status) {
  const code = S[status];
  return code === undefined ? "unknown status" : statusTexts[code];
}

function asBytes(data, what) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError(`${what}: a Uint8Array, ArrayBuffer or typed array is needed`);
}

/**
 * Decodes a KPAL file. A file whose pixel data end early gives the pixels it
 * holds (the rest index 0) with complete: false; other faults throw KpalError
 * (BAD_SIZE with the file's width, height and palette). With options.view
 * the indices are a view into the package's WebAssembly memory rather than
 * an array of their own: no copy is made, and they stay valid only until
 * the next call of decode, encode or indexRGBA.
 */
export function decode(bytes, options = {}) {
  const data = asBytes(bytes, "decode");
  const m = machine();
  const input = m.put(data);
  const info = m.alloc(m.infoSize);
  const head = m.x.kw_read_header(input, data.length, info);
  if (head === S.BAD_SIZE) {
    // The header and palette are read all the same: the error carries them.
    const { width, height, palette } = m.info(info);
    throw kpalError(head, "", { width, height, palette });
  }
  if (head !== S.OK) throw kpalError(head);
  const { width, height } = m.info(info);
  const pixels = width * height;
  if (options.maxPixels !== undefined && pixels > options.maxPixels) {
    throw kpalError(S.OUT_OF_MEMORY, `: ${width} × ${height} pixels, more than ${options.maxPixels}`);
  }
  if (options.view) return decodeInPlace(m, input, data.length, info, width, height);
  const result = decodeInStrips(m, input, data.length, width, height);
  m.reset();
  return result;
}

// decode's usual way: strip by strip into a buffer of the module's (about
// 128 KB, at least one row), each copied out while it is in the cache:
// faster than one decode of the whole picture in the module and one copy of
// it all.
function decodeInStrips(m, input, size, width, height) {
  const rows = Math.max(1, Math.min(height, Math.floor(STRIP_BYTES / width)));
  const stream = m.alloc(m.x.kw_stream_size());
  const at = m.alloc(8);
  const strip = m.alloc(rows * width);
  let indices;
  try {
    indices = new Uint8Array(width * height);
  } catch {
    throw kpalError(S.OUT_OF_MEMORY);
  }
  m.bytes.fill(0, at, at + 8);
  m.x.kw_stream_init(stream);
  let top = height - rows;
  let bottom = height; // the strip's rows are top .. bottom - 1
  let status;
  for (;;) {
    status = m.x.kw_decode_strip(stream, input, size, at, strip, top);
    if (status !== S.ROW && status !== S.OK && status !== S.NOT_ENOUGH_DATA) throw kpalError(status);
    // The rows of the strip that were reached: all but those above a short ending.
    const reached = Math.ceil((m.x.kw_info_field(m.x.kw_stream_info(stream), 3) >>> 0) / width);
    const first = Math.max(top, height - reached);
    if (first < bottom) {
      indices.set(m.bytes.subarray(strip + (first - top) * width, strip + (bottom - top) * width), first * width);
    }
    if (status !== S.ROW) break;
    bottom = top;
    top = Math.max(0, top - rows);
  }
  const got = m.info(m.x.kw_stream_info(stream));
  return { width, height, palette: got.palette, indices, complete: status === S.OK, decoded: got.decoded };
}

// decode with options.view: the whole picture decoded in the module's memory
// and handed out as a view of it, without a copy.
function decodeInPlace(m, input, size, info, width, height) {
  const pixels = width * height;
  const indices = m.alloc(pixels);
  const status = m.x.kw_decode(input, size, info, indices, pixels);
  if (status !== S.OK && status !== S.NOT_ENOUGH_DATA) throw kpalError(status);
  const got = m.info(info);
  return {
    width,
    height,
    palette: got.palette,
    indices: m.bytes.subarray(indices, indices + pixels),
    complete: status === S.OK,
    decoded: got.decoded,
  };
}

/** RGBA bytes (alpha 255) of a picture, for ImageData; indices beyond the palette are black. */
export function toRGBA(picture) {
  const { width, height, palette, indices } = picture;
  const lut = new Uint32Array(256);
  const view = new DataView(lut.buffer);
  for (let i = 0; i < 256; i++) {
    const at = 3 * i;
    const r = at < palette.length ? palette[at] : 0;
    const g = at < palette.length ? palette[at + 1] : 0;
    const b = at < palette.length ? palette[at + 2] : 0;
    view.setUint32(4 * i, ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0, false);
  }
  const out = new Uint8ClampedArray(width * height * 4);
  const words = new Uint32Array(out.buffer);
  const n = width * height;
  for (let i = 0; i < n; i++) words[i] = lut[indices[i]];
  return out;
}

function checkPicture(picture) {
  const { width, height, palette, indices } = picture;
  if (!Number.isInteger(width) || !Number.isInteger(height)) throw kpalError(S.BAD_SIZE);
  if (width < 1 || height < 1 || width > MAX_DIMENSION || height > MAX_DIMENSION) {
    throw kpalError(S.BAD_SIZE);
  }
  const pal = asBytes(palette, "encode: palette");
  if (pal.length % 3 !== 0 || pal.length < 3 || pal.length > 768) {
    throw kpalError(S.BAD_COLOUR_COUNT);
  }
  const idx = asBytes(indices, "encode: indices");
  if (idx.length !== width * height) {
    throw kpalError(S.BAD_ARGUMENT, `: ${idx.length} indices for ${width} x ${height} pixels`);
  }
  return { pal, idx };
}

/** Encodes {width, height, palette, indices} as libkpal's kpal_encode does. */
export function encode(picture) {
  const { pal, idx } = checkPicture(picture);
  const { width, height } = picture;
  const m = machine();
  const count = pal.length / 3;
  const info = m.alloc(m.infoSize);
  m.x.kw_info_set(info, width, height, count);
  m.bytes.set(pal, m.x.kw_info_palette(info));
  const indices = m.put(idx);
  const bound = m.x.kw_encode_bound(width, height, count) >>> 0;
  const out = m.alloc(bound);
  const written = m.alloc(4);
  const status = m.x.kw_encode(info, indices, out, bound, written);
  if (status !== S.OK) throw kpalError(status);
  const result = m.bytes.slice(out, out + m.u32(written));
  m.reset();
  return result;
}

function keyColour(transparent) {
  if (transparent === undefined || transparent === null) return null;
  let rgb = transparent;
  if (typeof transparent === "string") {
    const m = /^#?([0-9a-fA-F]{6})$/.exec(transparent);
    if (!m) throw new TypeError(`transparent: a colour as RRGGBB or #RRGGBB, not "${transparent}"`);
    const v = parseInt(m[1], 16);
    rgb = [v >> 16, (v >> 8) & 255, v & 255];
  }
  if (!Array.isArray(rgb) || rgb.length !== 3 || rgb.some((c) => !(c >= 0 && c <= 255))) {
    throw new TypeError("transparent: [red, green, blue] or RRGGBB");
  }
  return rgb.map((c) => c | 0);
}

// Distinct colours of packed RGB data, for the too-many-colours message.
function countColours(rgb, pixels, key) {
  const seen = new Uint32Array(1 << 19);
  let count = 0;
  const mark = (c) => {
    const bit = 1 << (c & 31);
    if ((seen[c >>> 5] & bit) === 0) {
      seen[c >>> 5] |= bit;
      count++;
    }
  };
  if (key) mark((key[0] << 16) | (key[1] << 8) | key[2]);
  for (let i = 0, at = 0; i < pixels; i++, at += 3) mark((rgb[at] << 16) | (rgb[at + 1] << 8) | rgb[at + 2]);
  return count;
}

/**
 * Indexes RGBA pixels (top row first) as the converter does: the palette in
 * order of first occurrence, bottom row first; alpha dropped, or with
 * options.transparent (RRGGBB or [r, g, b]) pixels of alpha 0 take that
 * colour and it stands at index 0. More than 256 colours: KpalError
 * TOO_MANY_COLOURS with .colours, the count.
 */
export function indexRGBA(rgba, width, height, options = {}) {
  const data = asBytes(rgba, "indexRGBA");
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 ||
      width > MAX_DIMENSION || height > MAX_DIMENSION) {
    throw kpalError(S.BAD_SIZE);
  }
  const pixels = width * height;
  if (data.length !== pixels * 4) {
    throw kpalError(S.BAD_ARGUMENT, `: ${data.length} bytes for ${width} x ${height} RGBA pixels`);
  }
  const key = keyColour(options.transparent);
  const m = machine();
  const rgb = m.put(data);
  const info = m.alloc(m.infoSize);
  const indices = m.alloc(pixels);
  m.x.kw_rgba_to_rgb(rgb, pixels, key ? 1 : 0, ...(key ?? [0, 0, 0]));
  const status = m.x.kw_index_rgb(rgb, width, height, info, indices);
  const tooMany = () => {
    const colours = countColours(m.bytes.subarray(rgb, rgb + 3 * pixels), pixels, key);
    m.reset();
    return kpalError(S.TOO_MANY_COLOURS, `: ${colours} colours; at most 256 fit`, { colours });
  };
  if (status === S.TOO_MANY_COLOURS) throw tooMany();
  if (status !== S.OK) throw kpalError(status);
  if (key && !m.x.kw_key_first(info, indices, pixels, ...key)) throw tooMany();
  const got = m.info(info);
  const result = { width, height, palette: got.palette, indices: m.bytes.slice(indices, indices + pixels) };
  m.reset();
  return result;
}

const ROW_ROOM = 32768; // the widest row the format holds, and then some

/**
 * Decodes a KPAL file that arrives in pieces: push(Uint8Array) and end() give
 * the rows completed, in file order (bottom row first), as {y, indices};
 * `header` holds {width, height, palette} once it has been read.
 */
export class StreamDecoder {
  constructor() {
    this.m = new Machine();
    const m = this.m;
    this.stream = m.alloc(m.x.kw_stream_size());
    this.used = m.alloc(8);
    this.row = m.alloc(ROW_ROOM);
    this.input = m.top;
    m.x.kw_stream_init(this.stream);
    this.header = null;
    this.complete = false;
    this.done = false;
    this.failed = null;
  }

  /** Takes the next piece of the file; the rows it completes. */
  push(piece) {
    const data = asBytes(piece, "StreamDecoder.push");
    this.check();
    const m = this.m;
    m.top = this.input;
    const at = m.put(data);
    const rows = [];
    let offset = 0;
    while (!this.done) {
      const status = m.x.kw_stream_feed(this.stream, at + offset, data.length - offset, this.used,
        this.row, this.rowSize());
      offset += m.u32(this.used);
      if (status === S.NEED_DATA) break;
      this.take(status, rows);
    }
    return rows;
  }

  /** The file has ended: the rows still due, and `complete` set. */
  end() {
    this.check();
    this.ended = true;
    const rows = [];
    while (!this.done) this.take(this.m.x.kw_stream_end(this.stream, this.row, this.rowSize()), rows);
    return rows;
  }

  rowSize() {
    return this.header && this.header.width > 0 && this.header.width <= MAX_DIMENSION ? this.header.width : 0;
  }

  check() {
    if (this.failed) throw this.failed;
    if (this.ended) throw kpalError(S.BAD_ARGUMENT, ": the file has already ended");
  }

  take(status, rows) {
    const m = this.m;
    const x = m.x;
    if (status === S.HEADER) {
      this.header = m.info(x.kw_stream_info(this.stream));
      delete this.header.decoded;
    } else if (status === S.ROW) {
      const w = this.header.width;
      rows.push({ y: x.kw_stream_y(this.stream), indices: m.bytes.slice(this.row, this.row + w) });
    } else if (status === S.OK || status === S.NOT_ENOUGH_DATA) {
      this.done = true;
      this.complete = status === S.OK;
      const filled = x.kw_stream_x(this.stream);
      if (!this.complete && filled > 0) {
        const indices = new Uint8Array(this.header.width);
        indices.set(m.bytes.subarray(this.row, this.row + filled));
        rows.push({ y: x.kw_stream_y(this.stream), indices, partial: filled });
      }
    } else {
      this.done = true;
      this.failed = kpalError(status);
      throw this.failed;
    }
  }
}
