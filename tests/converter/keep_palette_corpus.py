# SPDX-License-Identifier: GPL-3.0-or-later
"""converter --keep-palette on every picture of the corpus that has a colour
table (palette PNG, GIF, BMP and icon images of 1 to 8 bits, colour-mapped
TGA): the output's palette must be the file's table, entry for entry, and
each pixel's index its index in the file.

The tables and the indices are read here from the files' own bytes, by a
reader of each format's few table layouts, except the indices of PNG and GIF
pictures, which come from Pillow. The KPAL output is read here as well. Prints how many files were compared, how many are identical,
and each exception with its reason.

Usage: keep_palette_corpus.py CONVERTER CORPUS
Exits 77 (skipped) without the corpus or without Pillow."""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile

Image = None  # Pillow's, once main has found it

# Files whose table --keep-palette refuses to keep, on purpose: an index past
# the table has no entry the palette could give it.
DIFFERENT = {
    "bmp/bmpsuite/b/pal8badindex.bmp": "index past the table",
    "gif/pygif/invalid-colors.gif": "index past the table",
}


def read_kpal(data):
    """(palette, indices top row first) of a KPAL file."""
    if data[:4] != b"LAPK":
        raise ValueError("not a KPAL file")
    width, height, encoding, offset, size = struct.unpack_from("<hhBHI", data, 4)
    palette = [tuple(data[16 + 3 * i:19 + 3 * i]) for i in range((offset - 16) // 3)]
    body = data[offset:offset + size]
    if encoding == 0:
        order = list(body)
    else:
        order = []
        for i in range(0, len(body), 2):
            order += [body[i + 1]] * body[i]
    rows = [order[y * width:(y + 1) * width] for y in range(height)]  # bottom row first
    return palette, [i for row in reversed(rows) for i in row]


def pillow_indices(im):
    """The indices Pillow holds for a picture of mode P, L or 1."""
    if im.mode == "1":
        return [1 if v else 0 for v in im.convert("L").tobytes()]
    if im.mode in ("P", "L"):
        return list(im.tobytes())
    raise ValueError("Pillow reads it as " + im.mode)


def png_table(data):
    """The PLTE chunk's entries of a palette PNG, or None for other PNGs."""
    if data[25] != 3:
        return None
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        if kind == b"PLTE":
            body = data[at + 8:at + 8 + length]
            return [tuple(body[i:i + 3]) for i in range(0, len(body) - 2, 3)]
        at += 12 + length
    return None


def gif_first_image(data):
    """(table, background index, left, top, width, height) of the first
    image: the table it is drawn with is its own, else the global one."""
    flags, background = data[10], data[11]
    at = 13
    table = None
    if flags & 0x80:
        n = 2 << (flags & 7)
        table = [tuple(data[at + 3 * i:at + 3 * i + 3]) for i in range(n)]
        at += 3 * n
    while data[at] == 0x21:  # extension: label, then sub-blocks
        at += 2
        while data[at]:
            at += data[at] + 1
        at += 1
    if data[at] != 0x2C:
        raise ValueError("no image")
    left, top, width, height, local = struct.unpack_from("<HHHHB", data, at + 1)
    if local & 0x80:
        n = 2 << (local & 7)
        table = [tuple(data[at + 10 + 3 * i:at + 13 + 3 * i]) for i in range(n)]
    return table, background, left, top, width, height


def gif_expected(path, data):
    """Pillow's indices inside the first image; around it, on a screen grown
    to hold it, the background entry."""
    table, background, left, top, width, height = gif_first_image(data)
    if table is None:
        return None
    im = Image.open(path)
    inside = pillow_indices(im)
    indices = []
    for y in range(im.size[1]):
        for x in range(im.size[0]):
            within = left <= x < left + width and top <= y < top + height
            indices.append(inside[y * im.size[0] + x] if within else background)
    return [(table, indices)]


def dib_table(data, at, pixels_at=None):
    """(bits, entries as RGB) of the DIB whose header starts at `at`; the
    table ends where the pixels start, when the file says where."""
    size = struct.unpack_from("<I", data, at)[0]
    if size == 12:
        bits = struct.unpack_from("<H", data, at + 10)[0]
        entry, used, compression = 3, 0, 0
    else:
        bits, compression = struct.unpack_from("<HI", data, at + 14)
        used = struct.unpack_from("<I", data, at + 32)[0]
        entry = 4
    if bits > 8:
        return bits, None
    table_at = at + size + (12 if size == 40 and compression == 3 else 0)
    end = len(data) if pixels_at is None else min(pixels_at, len(data))
    count = min(used if used else 1 << bits, 256, (end - table_at) // entry)
    table = []
    for i in range(count):
        b, g, r = data[table_at + entry * i:table_at + entry * i + 3]
        table.append((r, g, b))
    return bits, table


def unpacked(row, width, bits):
    per_byte = 8 // bits
    return [(row[x // per_byte] >> (8 - bits - bits * (x % per_byte))) & ((1 << bits) - 1)
            for x in range(width)]


def rle_rows(data, width, height, four):
    """RLE8 or RLE4 data as rows, bottom row first; skipped pixels are 0."""
    rows = [[0] * width for _ in range(height)]
    x = y = at = 0
    while at + 1 < len(data):
        count, value = data[at], data[at + 1]
        at += 2
        if count:
            for i in range(count):
                if x < width and y < height:
                    rows[y][x] = (value >> (0 if i % 2 else 4)) & 15 if four else value
                x += 1
        elif value == 0:
            x, y = 0, y + 1
        elif value == 1:
            break
        elif value == 2:
            x, y = x + data[at], y + data[at + 1]
            at += 2
        else:
            stored = (value + 1) // 2 if four else value
            for i in range(value):
                byte = data[at + (i // 2 if four else i)]
                if x < width and y < height:
                    rows[y][x] = (byte >> (0 if i % 2 else 4)) & 15 if four else byte
                x += 1
            at += (stored + 1) // 2 * 2
    return rows


def bmp_expected(data):
    pixels_at = struct.unpack_from("<I", data, 10)[0]
    bits, table = dib_table(data, 14, pixels_at)
    if table is None:
        return None
    if struct.unpack_from("<I", data, 14)[0] == 12:
        width, height = struct.unpack_from("<HH", data, 18)
        compression = 0
    else:
        width, height, _, _, compression = struct.unpack_from("<iiHHI", data, 18)
    body = data[pixels_at:]
    if compression in (1, 2):
        rows = rle_rows(body, width, height, compression == 2)
    else:
        stride = (width * bits + 31) // 32 * 4
        rows = [unpacked(body[i * stride:(i + 1) * stride], width, bits) for i in range(abs(height))]
        if height < 0:
            rows.reverse()
    return [(table, [i for row in reversed(rows) for i in row])]


def dib_indices(data, at, width, height, bits, table_entries):
    """The indices of an icon image's uncompressed DIB, top row first."""
    size = struct.unpack_from("<I", data, at)[0]
    stride = (width * bits + 31) // 32 * 4
    pixels = at + size + 4 * table_entries
    rows = [unpacked(data[pixels + i * stride:pixels + (i + 1) * stride], width, bits)
            for i in range(height)]
    return [i for row in reversed(rows) for i in row]


def ico_candidates(data):
    """(table, indices) of each image of an icon file that has a table."""
    count = struct.unpack_from("<H", data, 4)[0]
    found = []
    for k in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * k + 8)
        image = data[offset:offset + size]
        if image[:8] == b"\x89PNG\r\n\x1a\n":
            table = png_table(image)
            if table is not None:
                found.append((table, pillow_indices(Image.open(io.BytesIO(image)))))
            continue
        if len(image) < 40:
            continue
        width, height2 = struct.unpack_from("<ii", image, 4)
        bits, table = dib_table(image, 0)
        if table is None or struct.unpack_from("<I", image, 16)[0] != 0:
            continue
        stored = struct.unpack_from("<I", image, 32)[0] or (1 << bits)
        try:
            indices = dib_indices(image, 0, width, height2 // 2, bits, stored)
        except IndexError:
            continue
        found.append((table, indices))
    return found


def icon_with_mask(data):
    """For an icon file of one DIB image with a table and transparent pixels:
    (the --transparent colour to give, the table, the indices the output
    should have). The colour is that of the table's last entry; transparent
    pixels take its first entry of that colour."""
    if struct.unpack_from("<H", data, 4)[0] != 1:
        return None
    size, offset = struct.unpack_from("<II", data, 14)
    image = data[offset:offset + size]
    if image[:8] == b"\x89PNG\r\n\x1a\n":
        return None
    width, height2 = struct.unpack_from("<ii", image, 4)
    height = height2 // 2
    bits, table = dib_table(image, 0)
    if table is None:
        return None
    stored = struct.unpack_from("<I", image, 32)[0] or (1 << bits)
    indices = dib_indices(image, 0, width, height, bits, stored)
    mask_at = 40 + 4 * stored + (width * bits + 31) // 32 * 4 * height
    stride = (width + 31) // 32 * 4
    key = table[-1]
    masked = False
    for i in range(height):  # stored bottom row first
        row = image[mask_at + i * stride:mask_at + (i + 1) * stride]
        for x in range(width):
            if x // 8 < len(row) and (row[x // 8] >> (7 - x % 8)) & 1:
                indices[(height - 1 - i) * width + x] = table.index(key)
                masked = True
    return ("%02X%02X%02X" % key, table, indices) if masked else None


def tga_expected(data):
    """The colour map of a colour-mapped TGA, entry 0 the first stored, and
    each pixel's entry: the stored index less the map's first-entry index.
    Pixels the data do not reach take the map's first black entry."""
    id_length, _, kind, first, length, bits = struct.unpack_from("<BBBHHB", data, 0)
    width, height, depth, descriptor = struct.unpack_from("<HHBB", data, 12)
    if kind not in (1, 9) or depth not in (8, 16):
        return None
    step = (bits + 7) // 8
    at = 18 + id_length
    table = []
    for i in range(length):
        p = data[at + step * i:at + step * (i + 1)]
        if step == 2:
            v = p[0] | p[1] << 8
            table.append((((v >> 10) & 31) << 3, ((v >> 5) & 31) << 3, (v & 31) << 3))
        else:
            table.append((p[2], p[1], p[0]))
    at += step * length
    size = depth // 8
    values = []
    while len(values) < width * height and at + size <= len(data):
        if kind == 1:
            values.append(int.from_bytes(data[at:at + size], "little") - first)
            at += size
            continue
        head, at = data[at], at + 1
        count = (head & 127) + 1
        for i in range(1 if head & 128 else count):
            if at + size > len(data):
                break
            values += [int.from_bytes(data[at:at + size], "little") - first] * (
                count if head & 128 else 1)
            at += size
    values = values[:width * height]
    values += [table.index((0, 0, 0))] * (width * height - len(values))
    rows = [values[y * width:(y + 1) * width] for y in range(height)]
    if descriptor & 0x10:
        rows = [row[::-1] for row in rows]
    if not descriptor & 0x20:
        rows.reverse()
    return [(table, [i for row in rows for i in row])]


def expected(path):
    """A list of (table, indices) the output may be; None for a picture
    without a colour table."""
    data = open(path, "rb").read()
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        table = png_table(data)
    elif data[:3] == b"GIF":
        return gif_expected(path, data)
    elif data[:2] == b"BM":
        return bmp_expected(data)
    elif data[:4] in (b"\0\0\1\0", b"\0\0\2\0"):
        return ico_candidates(data) or None
    elif path.lower().endswith(".tga"):
        return tga_expected(data)
    else:
        return None
    if table is None:
        return None
    return [(table, pillow_indices(Image.open(path)))]


def convert(converter, work, path, options):
    """The KPAL file the converter writes from a copy of path, or the run."""
    copy = os.path.join(work, "in" + os.path.splitext(path)[1])
    shutil.copy(path, copy)
    run = subprocess.run([converter] + options + [copy], capture_output=True, timeout=120)
    if run.returncode != 0 or not os.path.exists(copy + ".kpal"):
        return None, run
    kpal = read_kpal(open(copy + ".kpal", "rb").read())
    os.remove(copy + ".kpal")
    return kpal, run


def transparent_icon(converter, work, path, faults):
    """1 when the icon's transparent pixels take the table's first entry of
    the --transparent colour; 0 when it has none; a fault otherwise."""
    wanted = icon_with_mask(open(path, "rb").read())
    if not wanted:
        return 0
    key, table, indices = wanted
    got, run = convert(converter, work, path, ["--keep-palette", "--transparent", key])
    if got == (table, indices):
        return 1
    said = run.stderr.decode().strip().replace(work + "/", "")
    faults.append((os.path.basename(path), None, f"--transparent {key}: output differs: {said}"))
    return 0


def main():
    global Image
    converter, corpus = sys.argv[1:3]
    try:
        from PIL import Image
    except ImportError:
        return 77
    if not os.path.isdir(corpus):
        return 77
    compared = {}
    identical = masked = 0
    refused = []
    faults = []
    work = tempfile.mkdtemp()
    try:
        for root, _, names in sorted(os.walk(corpus)):
            for name in sorted(names):
                path = os.path.join(root, name)
                rel = os.path.relpath(path, corpus)
                try:
                    wanted = expected(path)
                except Exception:  # not read here: not a picture to compare
                    continue
                if not wanted:
                    continue
                compared[rel.split("/")[0]] = compared.get(rel.split("/")[0], 0) + 1
                why = DIFFERENT.get(rel)
                got, run = convert(converter, work, path, ["--keep-palette"])
                said = run.stderr.decode().strip().replace(work + "/", "")
                if got is None and convert(converter, work, path, [])[0] is None:
                    refused.append(rel)  # the converter refuses it with or without the option
                elif got is None:
                    faults.append((rel, why, f"exit {run.returncode}: {said}"))
                elif any(got == (table, indices) for table, indices in wanted):
                    identical += 1
                    if why:
                        faults.append((rel, None, "identical, though listed as different"))
                else:
                    what = "palette differs" if got[0] != wanted[0][0] else "indices differ"
                    faults.append((rel, why, f"{what}: {said}"))
                if rel.startswith("ico/") and got is not None:
                    masked += transparent_icon(converter, work, path, faults)
    finally:
        shutil.rmtree(work)
    kinds = ", ".join(f"{n} in {kind}/" for kind, n in sorted(compared.items()))
    print(f"--keep-palette against the files' tables: {sum(compared.values())} files ({kinds}); "
          f"{identical} identical, {len(refused)} refused with or without the option, "
          f"{len(faults)} others; {masked} icons with transparent pixels identical under "
          f"--transparent")
    if refused:
        print("refused with or without the option: " + ", ".join(refused))
    unexpected = 0
    for rel, why, what in faults:
        print(f"{rel}: {what}" + (f" (expected: {why})" if why else ""))
        unexpected += why is None
    return 0 if unexpected == 0 and identical > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
