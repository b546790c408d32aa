# SPDX-License-Identifier: GPL-3.0-or-later
"""KPAL pictures in Pillow.

``import kpal_pillow`` registers the format with Pillow::

    import kpal_pillow
    from PIL import Image

    im = Image.open("picture.kpal")   # mode "P", the file's palette in its order
    im.save("picture.png")
    Image.open("sprite.png").save("sprite.kpal")

Reading follows the viewer: the palette is taken from byte 16 on (a
colour_count of 0 means the entries that fit below data_offset, as 256-colour
files store), the pixel data from data_offset, bottom row first. Run-length
pairs share one pixel counter across rows; a pair with count 0 paints every
remaining pixel; a pair cut after its count byte gets index 0. Indices the
palette does not define show black: the image's palette then goes on with
black entries up to the highest index used. Pixel data that end early raise
OSError when the image is loaded, as Pillow's own formats do, unless
``ImageFile.LOAD_TRUNCATED_IMAGES`` is set; then the missing pixels are black,
as every other reader shows them:

- the palette has a black entry: the missing pixels take the first one;
- it has none and fewer than 256 entries: the palette grows by one black
  entry, which the missing pixels take (the image stays mode "P");
- it has 256 entries and none is black, so that no index names black: the
  image becomes mode "RGB" when it is loaded, the decoded pixels in their
  colours and the missing ones black.

Writing gives the bytes the converter writes: a "P" image keeps its palette
as it is (order and count); "1", "L", "RGB" and "RGBA" images (alpha is
ignored) get the palette of their colours in order of first occurrence,
bottom row first. Run-length data unless they would be longer than one byte
a pixel, raw data otherwise. More than 256 colours raise ValueError.

Where libkpal (libkpal.so.1; kpal.dll on Windows) is installed, the module
works through it, by ctypes: libkpal decodes run-length data straight into the
image's memory (raw data are read into it as they stand), indexes and encodes.
The same rules and the same bytes hold; without it the module's own Python
code does the work. The
environment variable KPAL_LIBRARY names the library file to use instead;
KPAL_PILLOW_PURE=1, or setting the module's PURE_PYTHON to True, keeps to the
Python code. ``libkpal`` is the library in use, or None.
"""

import array
import ctypes
import ctypes.util
import itertools
import os
import sys
import threading

from PIL import Image, ImageFile, ImagePalette

__all__ = ["KpalImageFile", "encode"]

MAGIC = b"LAPK"
HEADER_SIZE = 16
MAX_COLOURS = 256
MAX_RUN = 254
MAX_DIMENSION = 32767
MIME_TYPE = "image/x-kpal"

_BLOCK = 64 * 1024  # bytes read, and pixels scanned, at a time
_PAIRS_AT_ONCE = 1 << 20
_SINGLE = [bytes((i,)) for i in range(256)]
_MARK = bytes([0] + [1] * 255)  # any difference becomes 1
_NO_DITHER = getattr(Image, "Dither", Image).NONE
_PLUS_ONE = bytes([(i + 1) & 0xFF for i in range(256)])


# --- libkpal -------------------------------------------------------------------


class _Header(ctypes.Structure):
    _fields_ = [
        ("magic", ctypes.c_ubyte * 4),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("encoding", ctypes.c_uint),
        ("data_offset", ctypes.c_uint),
        ("data_size", ctypes.c_uint32),
        ("colour_count", ctypes.c_uint),
    ]


class _Info(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("colour_count", ctypes.c_int),
        ("palette", ctypes.c_ubyte * (3 * MAX_COLOURS)),
        ("header", _Header),
        ("decoded", ctypes.c_uint32),
    ]


_KPAL_OK = 0
_KPAL_NOT_ENOUGH_DATA = 1
_KPAL_BAD_INDEX = 5
_KPAL_TOO_MANY_COLOURS = 6


def _library_names():
    """The files to try, in order: KPAL_LIBRARY alone when it is set. The search of
    find_library (which starts programs) only when the soname does not load."""
    chosen = os.environ.get("KPAL_LIBRARY")
    if chosen:
        yield chosen
        return
    if sys.platform != "win32":
        yield "libkpal.so.1"
    found = ctypes.util.find_library("kpal")
    if found and found != "libkpal.so.1":
        yield found


def _bind(library):
    """The library with the argument and result types of the calls used here."""
    size_t, pointer, info = ctypes.c_size_t, ctypes.c_void_p, ctypes.POINTER(_Info)
    calls = {
        "kpal_decode": ([pointer, size_t, info, pointer, size_t], ctypes.c_int),
        "kpal_encode_bound": ([ctypes.c_int, ctypes.c_int, ctypes.c_int], size_t),
        "kpal_encode": ([info, pointer, pointer, size_t, ctypes.POINTER(size_t)], ctypes.c_int),
        "kpal_index_rgb": ([pointer, ctypes.c_int, ctypes.c_int, info, pointer], ctypes.c_int),
        "kpal_status_text": ([ctypes.c_int], ctypes.c_char_p),
    }
    for name, (argtypes, restype) in calls.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = restype
    return library


def _load_libkpal():
    """libkpal through ctypes, or None where it cannot be had."""
    if os.environ.get("KPAL_PILLOW_PURE", "") not in ("", "0"):
        return None
    for name in _library_names():
        try:
            return _bind(ctypes.CDLL(name))
        except (OSError, AttributeError):
            continue
    return None


libkpal = _load_libkpal()
PURE_PYTHON = False  # True: the Python code reads and writes even where libkpal is there


def _native():
    return libkpal is not None and not PURE_PYTHON


def _status_text(status):
    return libkpal.kpal_status_text(status).decode("ascii", "replace")


def _accept(prefix):
    return prefix[:4] == MAGIC


# --- Reading ------------------------------------------------------------------


def _parse_header(head):
    """The fields of a header; bytes a short file does not give read as 0."""
    head = head.ljust(HEADER_SIZE, b"\0")
    return {
        "width": int.from_bytes(head[4:6], "little", signed=True),
        "height": int.from_bytes(head[6:8], "little", signed=True),
        "encoding": head[8],
        "data_offset": int.from_bytes(head[9:11], "little"),
        "data_size": int.from_bytes(head[11:15], "little"),
        "colour_count": head[15],
    }


def _palette_entries(colour_count, data_offset):
    """Palette entries a reader takes: colour_count, or for 0 what fits below data_offset."""
    if colour_count != 0:
        return colour_count
    if data_offset <= HEADER_SIZE:
        return 0
    return min((data_offset - HEADER_SIZE) // 3, MAX_COLOURS)


def _read_up_to(read, size):
    """Up to size bytes, fewer only at the end; never asks for more than a block at once."""
    pieces = []
    left = size
    while left > 0:
        piece = read(min(left, _BLOCK))
        if not piece:
            break
        pieces.append(piece)
        left -= len(piece)
    return b"".join(pieces)


def _read_pairs(read, total):
    """The run-length pairs that paint the picture, as far as the data go.

    Whole pairs (a pair cut after its count byte gets index 0) up to the one that
    completes the picture or has count 0, and how many pixels they paint.
    """
    chunks = []
    painted = 0
    carry = b""
    while painted < total:
        block = read(_BLOCK)
        data = carry + block
        if not block:
            if not data:
                break
            data += b"\0"
        carry = data[-1:] if len(data) % 2 else b""
        data = data[: len(data) - len(carry)]
        counts = data[0::2]
        zero = counts.find(0)
        if zero >= 0:
            counts = counts[:zero]
        if painted + sum(counts) >= total:
            last = next(k for k, end in enumerate(itertools.accumulate(counts)) if painted + end >= total)
            chunks.append(data[: 2 * last + 2])
            return b"".join(chunks), total
        if zero >= 0:
            # A count of 0 never runs out: it paints the rest of the picture.
            chunks.append(data[: 2 * zero + 2])
            return b"".join(chunks), total
        chunks.append(data)
        painted += sum(counts)
        if not block:
            break
    return b"".join(chunks), painted


def _expand_pairs(pairs, total):
    """The index bytes the pairs paint, at most total."""
    # The bytes of every run: entry count | index << 8 is `count` times `index`.
    runs = [b""] * 65536
    for index in set(pairs[1::2]):
        one = _SINGLE[index]
        runs[index << 8 : (index + 1) << 8] = [one * count for count in range(256)]
    # Each pair as one 16-bit number: count in the low byte, index in the high one.
    keys = array.array("H", pairs)
    if sys.byteorder == "big":
        keys.byteswap()
    # A million pairs at a time: the list join makes stays small.
    pieces = [
        b"".join(map(runs.__getitem__, keys[at : at + _PAIRS_AT_ONCE]))
        for at in range(0, len(keys), _PAIRS_AT_ONCE)
    ]
    pixels = pieces[0] if len(pieces) == 1 else b"".join(pieces)
    if len(pixels) > total:
        return pixels[:total]  # the last pair runs past the picture
    if pairs and pairs[-2] == 0:
        pixels += _SINGLE[pairs[-1]] * (total - len(pixels))
    return pixels


class _Decoded:
    """What decoding found: the highest index the picture uses, or a bound on it below the
    palette's end, when known; and, for a picture cut short whose palette cannot name black,
    how many pixels (in file order) the data gave."""

    highest = None
    painted = None
    done = False  # the image holds the picture: libkpal decoded it


def _black_entry(palette, entries):
    """The first entry of the palette that is black, or None."""
    for i in range(entries):
        if palette[3 * i : 3 * i + 3] == b"\0\0\0":
            return i
    return None


def _missing_pixels_index(palette, entries, decoded, painted, total):
    """The index the pixels after the first `painted` take: OSError unless
    LOAD_TRUNCATED_IMAGES is set; for a palette that cannot name black, the pixels the data
    gave are noted (the image becomes RGB) and 0 is given."""
    if not ImageFile.LOAD_TRUNCATED_IMAGES:
        missing = total - painted
        raise OSError(f"image file is truncated ({missing} of {total} pixels missing)")
    black = _black_entry(palette, entries)
    if black is None and entries < MAX_COLOURS:
        black = entries  # the palette grows by one black entry
    if black is None:
        # No index shows black: the image becomes RGB once loaded.
        decoded.painted = painted
        black = 0
    if decoded.highest is not None:
        decoded.highest = max(decoded.highest, black)
    return black


def _read_file_start(fd, size):
    """The first `size` bytes of the file (fewer if it is shorter)."""
    fd.seek(0, os.SEEK_END)
    length = fd.tell()
    fd.seek(0)
    return fd.read(min(size, length))


def _blacken_top_first(out, width, height, painted, black):
    """Sets the pixels after the first `painted` (in file order, from the bottom-left) of a
    picture held top row first to `black`."""
    row, x = divmod(painted, width)
    y = height - 1 - row  # the row the data end in, counted from the top
    start = ctypes.addressof(out)
    ctypes.memset(start, black, y * width)
    ctypes.memset(start + y * width + x, black, width - x)


def _pixel_memory(size):
    """A ctypes array of `size` bytes that owns its memory, not cleared where that can be had
    (libkpal writes every byte): the image's memory once decoded."""
    address = _raw_malloc(size) if _raw_malloc else None
    if not address:
        return (ctypes.c_char * size)()
    owner = type("_Pixels", (ctypes.c_char * size,), {"__del__": lambda self: _raw_free(address)})
    return owner.from_address(address)


def _raw_allocator():
    """CPython's PyMem_RawMalloc and PyMem_RawFree, or None, None (then ctypes arrays, which
    it clears, serve)."""
    try:
        malloc, free = ctypes.pythonapi.PyMem_RawMalloc, ctypes.pythonapi.PyMem_RawFree
    except (AttributeError, OSError):
        return None, None
    malloc.argtypes, malloc.restype = [ctypes.c_size_t], ctypes.c_void_p
    free.argtypes, free.restype = [ctypes.c_void_p], None
    return malloc, free


_raw_malloc, _raw_free = _raw_allocator()


class _KpalDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        run_length, palette, entries, decoded, _ = self.args
        if decoded.done:
            return -1, 0  # libkpal's decoding is the image already
        total = self.state.xsize * self.state.ysize
        if run_length:
            pairs, painted = _read_pairs(self.fd.read, total)
            indices = _expand_pairs(pairs, painted)
            decoded.highest = max(pairs[1::2], default=None)
        else:
            indices = _read_up_to(self.fd.read, total)
        if len(indices) < total:
            black = _missing_pixels_index(palette, entries, decoded, len(indices), total)
            indices += _SINGLE[black] * (total - len(indices))
        self.set_as_raw(indices, ("P", 0, -1))
        return -1, 0


def _decode_native(fp, size, args):
    """The picture, as the core of a mode "P" image over memory of its own: run-length data
    through libkpal's decoding; raw data, which need none, read straight into that memory."""
    run_length, palette, entries, decoded, data_offset = args
    width, height = size
    total = width * height
    out = _pixel_memory(total)
    if run_length:
        painted = _decode_pairs_native(fp, out, total, args)
        orientation = 1  # libkpal gives the top row first
    else:
        painted = _read_into(fp, data_offset, out)
        orientation = -1  # file order: the bottom row first
    if painted < total:
        black = _missing_pixels_index(palette, entries, decoded, painted, total)
        if orientation == 1:
            _blacken_top_first(out, width, height, painted, black)
        else:
            ctypes.memset(ctypes.addressof(out) + painted, black, total - painted)
    if decoded.highest is None and entries < MAX_COLOURS:
        decoded.highest = _highest_index(out, size)
    decoded.done = True
    return Image.frombuffer("P", size, out, "raw", "P", 0, orientation).im


def _decode_pairs_native(fp, out, total, args):
    """libkpal's decoding of run-length data into out, top row first: the pixels decoded."""
    _, _, entries, decoded, data_offset = args
    # Header, palette and as many bytes of pixel data as the picture can use.
    data = _read_file_start(fp, max(HEADER_SIZE + 3 * entries, data_offset) + 2 * total + 1)
    info = _Info()
    status = libkpal.kpal_decode(data, len(data), ctypes.byref(info), out, total)
    if status not in (_KPAL_OK, _KPAL_NOT_ENOUGH_DATA):
        raise OSError(f"cannot read the KPAL picture: {_status_text(status)}")
    # The index bytes of every pair, and perhaps some bytes after them: all inside the palette
    # means the picture's are.
    if entries and not data[data_offset + 1 :: 2].translate(None, bytes(range(entries))):
        decoded.highest = entries - 1
    return info.decoded


_PIXELS_A_BAND = 1 << 20  # a picture of fewer pixels is counted on one thread
_MOST_BANDS = 4


def _highest_index(out, size):
    """The highest index of the picture in out (one byte a pixel): Pillow's histogram, of a
    large picture in bands of rows, one thread each."""
    width, height = size
    bands = min(_MOST_BANDS, os.cpu_count() or 1, height, max(1, width * height // _PIXELS_A_BAND))
    rows = -(-height // bands)
    counts = {}

    def count(top):
        n = min(rows, height - top)
        band = (ctypes.c_char * (n * width)).from_address(ctypes.addressof(out) + top * width)
        counts[top] = Image.frombuffer("L", (width, n), band, "raw", "L", 0, 1).histogram()

    threads = []
    for top in range(rows, height, rows):
        thread = threading.Thread(target=count, args=(top,))
        try:
            thread.start()
        except RuntimeError:  # no thread to be had: this one counts the band
            continue
        threads.append(thread)
    count(0)
    for thread in threads:
        thread.join()
    # The bands no thread could start on, or whose thread failed, are counted here.
    for top in range(0, height, rows):
        if top not in counts:
            count(top)
    used = [any(band[i] for band in counts.values()) for i in range(256)]
    return max(i for i in range(256) if used[i])


def _read_into(fp, offset, out):
    """Reads the file from offset into out, as far as it goes: the bytes read."""
    fp.seek(offset)
    view = memoryview(out).cast("B")
    if not hasattr(fp, "readinto"):
        data = _read_up_to(fp.read, len(view))
        view[: len(data)] = data
        return len(data)
    got = 0
    while got < len(view):
        n = fp.readinto(view[got:])
        if not n:
            break
        got += n
    return got


class KpalImageFile(ImageFile.ImageFile):
    format = "KPAL"
    format_description = "KPAL palette picture"

    def _open(self):
        head = self.fp.read(HEADER_SIZE)
        if not _accept(head):
            raise SyntaxError("not a KPAL file")
        h = _parse_header(head)
        entries = _palette_entries(h["colour_count"], h["data_offset"])
        # A file that ends inside the palette: the missing bytes read as 0.
        palette = self.fp.read(3 * entries).ljust(3 * entries, b"\0")
        width, height = h["width"], h["height"]
        if width <= 0 or height <= 0:
            raise OSError(f"no picture can be made of {width} x {height} pixels")

        self._size = (width, height)
        self._set_mode("P")
        self.palette = ImagePalette.raw("RGB", palette)
        self._kpal_palette = palette
        self.info["compression"] = "rle" if h["encoding"] == 1 else "raw"
        self._kpal_decoded = _Decoded()
        args = (h["encoding"] == 1, palette, entries, self._kpal_decoded, h["data_offset"])
        self.tile = [("KPAL", (0, 0, width, height), h["data_offset"], args)]

    def _set_mode(self, mode):
        if isinstance(getattr(Image.Image, "mode", None), property):
            self._mode = mode
        else:
            self.mode = mode

    def load_prepare(self):
        # libkpal decodes the whole picture into memory that then is the image's.
        if _native() and not self._kpal_decoded.done:
            self.im = _decode_native(self.fp, self.size, self.tile[0][3])
        super().load_prepare()

    def _missing_pixels_black(self, painted):
        """The picture in RGB, the pixels after the first `painted` (in file order, from the
        bottom-left) black."""
        width, height = self.size
        rgb = self.im.convert("RGB")
        whole_rows, part = divmod(painted, width)
        top = height - whole_rows  # rows top .. height - 1 are whole
        if part:
            rgb.paste((0, 0, 0), (part, top - 1, width, top))
            top -= 1
        if top > 0:
            rgb.paste((0, 0, 0), (0, 0, width, top))
        self.im = rgb
        self._set_mode("RGB")
        self.palette = None

    def load_end(self):
        if self._kpal_decoded.painted is not None:
            self._missing_pixels_black(self._kpal_decoded.painted)
            return
        # Indices past the palette show black: the palette goes on with black
        # entries up to the highest index the picture uses.
        entries = len(self._kpal_palette) // 3
        highest = self._kpal_decoded.highest
        if highest is None and entries < MAX_COLOURS:
            histogram = self.im.histogram()
            highest = max(i for i, n in enumerate(histogram) if n)
        if highest is not None and highest >= entries:
            padded = self._kpal_palette + b"\0" * (3 * (highest + 1 - entries))
            self.palette = ImagePalette.raw("RGB", padded)


# --- Writing ------------------------------------------------------------------


def _run_pairs(indices):
    """Run-length pairs (counts, indices) of at most 254 pixels, or None when they take more
    bytes than raw data."""
    n = len(indices)
    if n == 1:
        return None  # one pair takes two bytes
    # Byte k of diff is not 0 where pixel k + 1 differs from pixel k.
    diff = int.from_bytes(indices[1:], "little") ^ int.from_bytes(indices[:-1], "little")
    marks = diff.to_bytes(n - 1, "little").translate(_MARK)
    runs = marks.count(1) + 1
    if 2 * runs > n:
        return None
    # Each run is one more than the stretch of equal neighbours between two marks.
    stretches = []
    carried = 0
    for at in range(0, len(marks), _BLOCK):
        piece = list(map(len, marks[at : at + _BLOCK].split(b"\x01")))
        piece[0] += carried
        carried = piece.pop()
        stretches.extend(piece)
    stretches.append(carried)
    starts = itertools.accumulate(stretches[:-1], lambda at, s: at + s + 1, initial=0)
    values = bytes(map(indices.__getitem__, starts))
    if max(stretches) < MAX_RUN:
        counts = bytes(stretches).translate(_PLUS_ONE)
    else:
        counts, values = _split_long_runs(stretches, values)
    if 2 * len(counts) > n:
        return None
    return counts, values


def _split_long_runs(stretches, values):
    """Runs longer than 254 pixels become pairs of 254 and one pair for the rest."""
    counts = bytearray()
    split_values = bytearray()
    for stretch, value in zip(stretches, values):
        length = stretch + 1
        whole, rest = divmod(length, MAX_RUN)
        counts += bytes((MAX_RUN,)) * whole
        split_values += bytes((value,)) * whole
        if rest:
            counts.append(rest)
            split_values.append(value)
    return bytes(counts), bytes(split_values)


def encode(width, height, palette, indices):
    """The bytes of a KPAL file.

    palette: 3 bytes (red, green, blue) for each of 1 to 256 entries, written as given;
    indices: width x height palette indices in pixel order, the bottom row first.
    """
    if not (1 <= width <= MAX_DIMENSION and 1 <= height <= MAX_DIMENSION):
        raise ValueError(
            f"{width} x {height} pixels: a KPAL picture has 1 to {MAX_DIMENSION} pixels each way"
        )
    entries, rest = divmod(len(palette), 3)
    if rest or not 1 <= entries <= MAX_COLOURS:
        raise ValueError(f"a KPAL palette holds 1 to {MAX_COLOURS} colours, not {len(palette) / 3:g}")
    if len(indices) != width * height:
        raise ValueError(f"{len(indices)} indices for {width} x {height} pixels")
    if _native():
        top_first = Image.frombytes("L", (width, height), indices, "raw", "L", 0, -1)
        data = _encode_native(width, height, palette, top_first.tobytes())
        if data is not None:
            return data
    outside = indices.translate(None, bytes(range(entries)))
    if outside:
        raise ValueError(f"index {max(outside)} lies outside the palette of {entries} colours")
    return _encode_python(width, height, entries, palette, indices)


def _encode_native(width, height, palette, indices):
    """The file libkpal writes for indices top row first; None for an index outside the
    palette."""
    info = _Info(width=width, height=height, colour_count=len(palette) // 3)
    ctypes.memmove(info.palette, bytes(palette), len(palette))
    return _encode_info(info, indices)


def _encode_info(info, indices):
    """libkpal's file of info's size and palette and the indices; None for an index outside
    the palette."""
    bound = libkpal.kpal_encode_bound(info.width, info.height, info.colour_count)
    out = _pixel_memory(bound)
    written = ctypes.c_size_t()
    status = libkpal.kpal_encode(ctypes.byref(info), indices, out, bound, ctypes.byref(written))
    if status == _KPAL_BAD_INDEX:
        return None
    if status != _KPAL_OK:
        raise ValueError(f"cannot write the KPAL picture: {_status_text(status)}")
    return ctypes.string_at(out, written.value)


def _encode_colours_native(im):
    """The converter's file for a "1", "L", "RGB" or "RGBA" image through libkpal's indexing
    (colours in order of first occurrence); None for more than 256 colours."""
    rgb = im if im.mode == "RGB" else im.convert("RGB")
    width, height = rgb.size
    info = _Info()
    indices = _pixel_memory(width * height)
    status = libkpal.kpal_index_rgb(rgb.tobytes(), width, height, ctypes.byref(info), indices)
    if status == _KPAL_TOO_MANY_COLOURS:
        return None
    if status != _KPAL_OK:
        raise ValueError(f"cannot write the KPAL picture: {_status_text(status)}")
    return _encode_info(info, indices)


def _encode_python(width, height, entries, palette, indices):
    pairs = _run_pairs(indices)
    if pairs is None:
        encoding, data = 0, indices
    else:
        encoding = 1
        data = bytearray(2 * len(pairs[0]))
        data[0::2], data[1::2] = pairs
    header = (
        MAGIC
        + width.to_bytes(2, "little")
        + height.to_bytes(2, "little")
        + bytes((encoding,))
        + (HEADER_SIZE + 3 * entries).to_bytes(2, "little")
        + len(data).to_bytes(4, "little")
        + bytes((entries & 0xFF,))
    )
    return b"".join((header, bytes(palette), bytes(data)))


def _first_occurrence(data):
    """The distinct bytes of data in the order they first appear."""
    order = []
    seen = b""
    for at in range(0, len(data), _BLOCK):
        new = data[at : at + _BLOCK].translate(None, seen)
        if new:
            order.extend(dict.fromkeys(new))
            seen = bytes(order)
            if len(order) == 256:
                break
    return order


def _in_first_occurrence_order(codes, palette_of_code):
    """Palette and indices from one code byte a pixel (pixel order) and the colour of each code:
    the colours in the order the pixels first show them."""
    order = _first_occurrence(codes)
    table = bytearray(256)
    for i, code in enumerate(order):
        table[code] = i
    palette = b"".join(palette_of_code[3 * code : 3 * code + 3] for code in order)
    return palette, codes.translate(table)


def _grey_picture(im):
    """Palette and indices of an "L" image: its grey levels in first-occurrence order."""
    levels = im.tobytes("raw", "L", 0, -1)
    greys = b"".join(bytes((level, level, level)) for level in range(256))
    return _in_first_occurrence_order(levels, greys)


def _exact_codes(im, palette):
    """One byte a pixel, pixel order: the entry of palette (the image's own colours) each pixel
    has, through Pillow's palette conversion; None when that conversion is not exact."""
    target = Image.new("P", (1, 1))
    target.putpalette(palette)
    codes = im.quantize(palette=target, dither=_NO_DITHER)
    # The conversion goes through a cache of nearby colours, so colours that differ only in
    # their lowest bits can meet the same entry: it counts only when every pixel comes back.
    if codes.convert("RGB").tobytes() != im.tobytes():
        return None
    return codes.tobytes("raw", "P", 0, -1)


def _colour_picture(im):
    """Palette and indices of an "RGB" image of at most 256 colours, in first-occurrence order."""
    colours = im.getcolors(MAX_COLOURS)
    if colours is None:
        count = len(im.getcolors(im.width * im.height))
        raise ValueError(f"{count} colours; at most {MAX_COLOURS} fit in a KPAL file")
    palette = b"".join(bytes(colour) for _, colour in colours)
    codes = _exact_codes(im, palette)
    if codes is not None:
        return _in_first_occurrence_order(codes, palette)
    # One 32-bit number a pixel: red, green, blue and a fourth byte that is the same for all.
    keys = memoryview(im.tobytes("raw", "RGBX", 0, -1)).cast("I")
    order = dict.fromkeys(keys)
    table = {key: i for i, key in enumerate(order)}
    palette = b"".join(key.to_bytes(4, "little")[:3] for key in order)
    return palette, bytes(map(table.__getitem__, keys))


def _picture(im):
    """Palette bytes and indices in pixel order of an image, as the converter indexes it."""
    if im.mode == "P":
        palette = bytes(im.getpalette("RGB") or b"")
        return palette, im.tobytes("raw", "P", 0, -1)
    if im.mode in ("1", "L"):
        return _grey_picture(im.convert("L"))
    if im.mode in ("RGB", "RGBA"):
        return _colour_picture(im.convert("RGB") if im.mode == "RGBA" else im)
    raise OSError(f"cannot write mode {im.mode} as KPAL")


def _save(im, fp, filename):
    width, height = im.size
    if not (1 <= width <= MAX_DIMENSION and 1 <= height <= MAX_DIMENSION):
        raise ValueError(
            f"{width} x {height} pixels: a KPAL picture has 1 to {MAX_DIMENSION} pixels each way"
        )
    if _native() and im.mode in ("1", "L", "RGB", "RGBA"):
        data = _encode_colours_native(im)
        if data is not None:
            fp.write(data)
            return
    palette, indices = _picture(im)  # more than 256 colours: refused, saying how many
    fp.write(encode(width, height, palette, indices))


Image.register_open(KpalImageFile.format, KpalImageFile, _accept)
Image.register_save(KpalImageFile.format, _save)
Image.register_extension(KpalImageFile.format, ".kpal")
Image.register_mime(KpalImageFile.format, MIME_TYPE)
Image.register_decoder(KpalImageFile.format, _KpalDecoder)
