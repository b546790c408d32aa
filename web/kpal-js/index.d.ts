// SPDX-License-Identifier: MIT
// Types of the kpal package (index.js).

/** Status names of libkpal, as in KpalError.status. */
export type KpalStatus =
  | "OK" | "NOT_ENOUGH_DATA" | "NOT_KPAL" | "BAD_SIZE" | "BAD_COLOUR_COUNT" | "BAD_INDEX"
  | "TOO_MANY_COLOURS" | "BUFFER_TOO_SMALL" | "BAD_ARGUMENT" | "OUT_OF_MEMORY" | "OPEN_ERROR"
  | "READ_ERROR" | "WRITE_ERROR" | "NEED_DATA" | "HEADER" | "ROW";

/** An indexed picture: one palette index a pixel, top row first. */
export interface Picture {
  width: number;
  height: number;
  /** Red, green, blue of each entry: 3 bytes an entry, 1 to 256 entries. */
  palette: Uint8Array;
  /** width x height indices, top row first. */
  indices: Uint8Array;
}

export interface DecodedPicture extends Picture {
  /** false when the pixel data end early: the pixels not reached are index 0. */
  complete: boolean;
  /** Pixels decoded, counted in file order (bottom row first). */
  decoded: number;
}

export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;

export interface DecodeOptions {
  /** Refuse (KpalError OUT_OF_MEMORY) a picture of more pixels than this. */
  maxPixels?: number;
  /**
   * Indices as a view into the package's WebAssembly memory, with no copy:
   * valid only until the next call of decode, encode or indexRGBA.
   */
  view?: boolean;
}

export interface IndexOptions {
  /** Key colour, "RRGGBB", "#RRGGBB" or [r, g, b]: pixels of alpha 0 take it, at index 0. */
  transparent?: string | [number, number, number];
}

/** An error of libkpal: status is its name, message libkpal's text. */
export class KpalError extends Error {
  readonly name: "KpalError";
  readonly status: KpalStatus | "UNKNOWN";
  /** TOO_MANY_COLOURS from indexRGBA: the colours the picture has. */
  readonly colours?: number;
  /** BAD_SIZE from decode: the size the file declares, and its palette. */
  readonly width?: number;
  readonly height?: number;
  readonly palette?: Uint8Array;
}

/** The WebAssembly module's size in bytes. */
export const wasmSize: number;

/** libkpal's one-line text for a status name. */
export function statusText(status: KpalStatus): string;

/** Decodes a KPAL file by libkpal's reading rules. */
export function decode(bytes: Bytes, options?: DecodeOptions): DecodedPicture;

/** RGBA bytes of a picture (alpha 255), for ImageData. */
export function toRGBA(picture: Picture): Uint8ClampedArray;

/** Encodes a picture; the same bytes as libkpal's kpal_encode. */
export function encode(picture: Picture): Uint8Array;

/** Indexes RGBA pixels (top row first) by first occurrence, as the converter does. */
export function indexRGBA(rgba: Bytes, width: number, height: number, options?: IndexOptions): Picture;

export interface StreamHeader {
  width: number;
  height: number;
  palette: Uint8Array;
}

export interface StreamRow {
  /** The row, 0 the top row; rows come bottom row first. */
  y: number;
  indices: Uint8Array;
  /** Set on the last row of a cut-short file: the pixels of it that were decoded. */
  partial?: number;
}

/** Decodes a KPAL file that arrives in pieces (e.g. from fetch(...).body). */
export class StreamDecoder {
  constructor();
  /** Header and palette, once read; null before. */
  readonly header: StreamHeader | null;
  /** After the end: whether the file held the whole picture. */
  readonly complete: boolean;
  /** The picture is complete or the decoder has failed or ended. */
  readonly done: boolean;
  /** The next piece of the file: the rows it completes. */
  push(piece: Bytes): StreamRow[];
  /** The file has ended: the rows still due. */
  end(): StreamRow[];
}
