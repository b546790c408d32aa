# SPDX-License-Identifier: GPL-3.0-or-later
"""The Pillow plug-in: reading as the viewer reads, writing the converter's bytes, hostile files."""

import io
import os
import random
import shutil
import subprocess
import sys

import pytest
from PIL import Image, ImageFile, UnidentifiedImageError

import kpal_pillow
from conftest import skip_unless_required

RED, GREEN, BLUE, WHITE, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0)
PALETTE6 = [RED, GREEN, BLUE, WHITE, (10, 20, 30), (200, 100, 50)]


def kpal_file(width, height, encoding, palette, data, colour_count=None, data_offset=None):
    """A KPAL file from its fields; colour_count and data_offset follow the palette unless given."""
    entries = len(palette)
    colour_count = entries & 0xFF if colour_count is None else colour_count
    data_offset = 16 + 3 * entries if data_offset is None else data_offset
    header = (
        b"LAPK"
        + width.to_bytes(2, "little", signed=True)
        + height.to_bytes(2, "little", signed=True)
        + bytes((encoding,))
        + data_offset.to_bytes(2, "little")
        + len(data).to_bytes(4, "little")
        + bytes((colour_count,))
    )
    return header + b"".join(bytes(c) for c in palette) + bytes(data)


def rows_of(im):
    """The image's colours, top row first, one list a row."""
    rgb = im.convert("RGB")
    pixels = list(rgb.getdata())
    return [pixels[y * im.width : (y + 1) * im.width] for y in range(im.height)]


def load(data):
    im = Image.open(io.BytesIO(data))
    im.load()
    return im


@pytest.fixture
def truncated_allowed(monkeypatch):
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)


# --- Reading -------------------------------------------------------------------

FULL256 = [(i, 255 - i, (7 * i) & 0xFF) for i in range(256)]

# name, file, expected rows (top first)
READ_CASES = [
    (
        "pairs cross the row end",
        kpal_file(3, 2, 1, [RED, BLUE], [5, 0, 1, 1]),
        [[RED, RED, BLUE], [RED, RED, RED]],
    ),
    ("pairs within a row", kpal_file(5, 1, 1, PALETTE6, [3, 0, 2, 1]), [[RED] * 3 + [GREEN] * 2]),
    (
        "one pair for the whole picture",
        kpal_file(2, 2, 1, PALETTE6, [4, 5]),
        [[PALETTE6[5]] * 2, [PALETTE6[5]] * 2],
    ),
    (
        "count 0 paints every remaining pixel",
        kpal_file(3, 2, 1, PALETTE6, [1, 1, 0, 2, 1, 3]),
        [[BLUE] * 3, [GREEN, BLUE, BLUE]],
    ),
    (
        "a pair cut after its count byte gets index 0",
        kpal_file(3, 1, 1, PALETTE6, [1, 2, 9]),
        [[BLUE, RED, RED]],
    ),
    (
        "a leftover count and bytes after the data are ignored",
        kpal_file(2, 1, 1, PALETTE6, [5, 1, 7, 2]),
        [[GREEN, GREEN]],
    ),
    ("encoding 2 is raw", kpal_file(2, 1, 2, PALETTE6, [3, 4]), [[WHITE, PALETTE6[4]]]),
    (
        "raw, bottom row first",
        kpal_file(2, 2, 0, PALETTE6, [0, 1, 2, 3]),
        [[BLUE, WHITE], [RED, GREEN]],
    ),
    (
        "indices past the palette are black",
        kpal_file(3, 1, 0, [RED, GREEN], [1, 7, 255]),
        [[GREEN, BLACK, BLACK]],
    ),
    (
        "256 colours store colour_count 0",
        kpal_file(16, 16, 0, FULL256, range(256)),
        [FULL256[(15 - y) * 16 : (16 - y) * 16] for y in range(16)],
    ),
    (
        "colour_count 0 and no room below data_offset: no palette, all black",
        kpal_file(2, 1, 0, [], [3, 0], colour_count=0, data_offset=16),
        [[BLACK, BLACK]],
    ),
    (
        "the palette stands at byte 16 whatever data_offset says",
        kpal_file(1, 1, 0, [RED, GREEN], [0, 1], data_offset=16 + 3 * 2 + 1),
        [[GREEN]],
    ),
    (
        # The last byte of data_size (0) and colour_count (1).
        "pixel data inside the header",
        kpal_file(2, 1, 0, [RED], [], data_offset=14),
        [[RED, BLACK]],
    ),
]


@pytest.mark.parametrize("name, data, expected", READ_CASES, ids=[c[0] for c in READ_CASES])
def test_read_follows_the_viewer(name, data, expected):
    im = load(data)
    assert im.format == "KPAL" and im.mode == "P"
    assert rows_of(im) == expected


def test_palette_is_the_files_in_order():
    im = load(kpal_file(2, 1, 0, [BLUE, RED, GREEN], [2, 0]))
    assert im.getpalette() == [0, 0, 255, 255, 0, 0, 0, 255, 0]
    assert list(im.getdata()) == [2, 0]


# name, file, palette once loaded, indices
PALETTE_END_CASES = [
    ("raw", kpal_file(3, 1, 0, [RED, GREEN], [1, 4, 0]), [RED, GREEN] + [BLACK] * 3, [1, 4, 0]),
    ("run-length", kpal_file(3, 1, 1, [RED, GREEN], [1, 1, 2, 4]), [RED, GREEN] + [BLACK] * 3, [1, 4, 4]),
    (
        "an index past the palette after the data changes nothing",
        kpal_file(3, 1, 1, [RED, GREEN], [3, 1, 9, 7]),
        [RED, GREEN],
        [1, 1, 1],
    ),
    (
        "no palette, a pair cut after its count byte: index 0",
        kpal_file(2, 1, 1, [], [2], colour_count=0, data_offset=16),
        [BLACK],
        [0, 0],
    ),
]


@pytest.mark.parametrize(
    "name, data, palette, indices", PALETTE_END_CASES, ids=[c[0] for c in PALETTE_END_CASES]
)
def test_indices_past_the_palette_extend_it_with_black(name, data, palette, indices):
    im = load(data)
    assert im.getpalette() == [v for colour in palette for v in colour]
    assert list(im.getdata()) == indices


@pytest.mark.filterwarnings("ignore::pytest.PytestUnhandledThreadExceptionWarning")
@pytest.mark.parametrize("threads", ["start", "cannot start", "fail"])
@pytest.mark.parametrize("at", [0, -1], ids=["first pixel in the file", "last pixel in the file"])
def test_a_large_picture_extends_the_palette_wherever_the_index_lies(at, threads, monkeypatch):
    # Large enough to be counted in bands of rows, on threads of their own.
    width, height = 2048, 1024
    indices = bytearray(width * height)
    indices[at] = 9
    if threads == "cannot start":

        def refuse(thread):
            raise RuntimeError("can't start new thread")

        monkeypatch.setattr(kpal_pillow.threading.Thread, "start", refuse)
    elif threads == "fail":
        frombuffer = Image.frombuffer

        def fail_off_the_main_thread(*args):
            if kpal_pillow.threading.current_thread() is not kpal_pillow.threading.main_thread():
                raise MemoryError
            return frombuffer(*args)

        monkeypatch.setattr(Image, "frombuffer", fail_off_the_main_thread)
    im = load(kpal_file(width, height, 0, [RED, GREEN, BLUE], indices))
    assert len(im.getpalette()) == 3 * 10
    assert im.getpixel((0, height - 1) if at == 0 else (width - 1, 0)) == 9


def test_a_file_ending_inside_the_palette_reads_the_missing_bytes_as_0(truncated_allowed):
    im = load(kpal_file(1, 1, 0, [RED, GREEN], [1])[: 16 + 4])
    assert im.getpalette()[:6] == [255, 0, 0, 0, 0, 0]
    assert rows_of(im) == [[BLACK]]


# name, file, expected rows with LOAD_TRUNCATED_IMAGES (missing pixels black)
TRUNCATED_CASES = [
    (
        "run-length data stop where a pair is due",
        kpal_file(3, 2, 1, PALETTE6, [4, 1]),
        [[GREEN, BLACK, BLACK], [GREEN] * 3],
    ),
    ("raw data too short", kpal_file(2, 2, 0, PALETTE6, [0, 1, 2]), [[BLUE, BLACK], [RED, GREEN]]),
    (
        "data_offset past the end",
        kpal_file(2, 1, 1, PALETTE6, [], data_offset=4000),
        [[BLACK, BLACK]],
    ),
    (
        # No index names black: the image becomes RGB.
        "a full palette without black",
        kpal_file(16, 16, 1, [(i, i, 1) for i in range(256)], [255, 3]),
        [[(3, 3, 1)] * 15 + [BLACK]] + [[(3, 3, 1)] * 16] * 15,
    ),
    (
        "a full palette without black, cut inside the bottom row",
        kpal_file(16, 3, 0, [(255, i, 7) for i in range(256)], range(9)),
        [[BLACK] * 16] * 2 + [[(255, i, 7) for i in range(9)] + [BLACK] * 7],
    ),
]

NO_BLACK = [(i, 255, i) for i in range(256)]
WITH_BLACK = NO_BLACK[:200] + [BLACK] + NO_BLACK[201:]


# name, palette, mode once loaded, palette entries then (None: no palette), the missing pixels'
# index (None in RGB)
MISSING_PIXEL_CASES = [
    ("a black entry is taken", [RED, BLUE, BLACK, BLACK, GREEN], "P", 5, 2),
    ("no black entry: the palette grows by one", PALETTE6, "P", 7, 6),
    ("a full palette's black entry is taken", WITH_BLACK, "P", 256, 200),
    ("a full palette without black: RGB", NO_BLACK, "RGB", None, None),
]


@pytest.mark.parametrize(
    "name, palette, mode, entries, missing",
    MISSING_PIXEL_CASES,
    ids=[c[0] for c in MISSING_PIXEL_CASES],
)
def test_missing_pixels_are_black_whatever_the_palette(
    name, palette, mode, entries, missing, truncated_allowed
):
    # 4 x 2, raw, indices 1 0 3 then the data end: the bottom row has one pixel missing, the top
    # row all four.
    im = Image.open(io.BytesIO(kpal_file(4, 2, 0, palette, [1, 0, 3])))
    assert im.mode == "P"
    im.load()
    assert im.mode == mode
    colour = [tuple(palette[i]) for i in (1, 0, 3)]
    assert rows_of(im) == [[BLACK] * 4, colour + [BLACK]]
    if mode == "P":
        assert len(im.getpalette()) == 3 * entries
        assert list(im.getdata()) == [missing] * 4 + [1, 0, 3, missing]
    else:
        assert im.palette is None


@pytest.mark.parametrize("name, data, expected", TRUNCATED_CASES, ids=[c[0] for c in TRUNCATED_CASES])
def test_truncated_data_raise_oserror_on_load(name, data, expected):
    im = Image.open(io.BytesIO(data))
    with pytest.raises(OSError, match="truncated"):
        im.load()


@pytest.mark.parametrize("name, data, expected", TRUNCATED_CASES, ids=[c[0] for c in TRUNCATED_CASES])
def test_truncated_data_show_black_when_allowed(name, data, expected, truncated_allowed):
    assert rows_of(load(data)) == expected


@pytest.mark.parametrize(
    "data",
    [b"", b"LAP", b"PNG\x89" + bytes(20), b"lapk" + bytes(20)],
    ids=["empty", "short", "other magic", "lower case"],
)
def test_not_kpal_is_not_identified(data):
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(data))


@pytest.mark.parametrize(
    "data",
    [
        b"LAPK",
        kpal_file(0, 5, 0, [RED], [0]),
        kpal_file(3, -1, 0, [RED], [0]),
        kpal_file(-32768, 1, 1, [RED], [1, 0]),
    ],
    ids=["magic only", "width 0", "negative height", "negative width"],
)
def test_no_picture_size_is_an_oserror(data):
    with pytest.raises(OSError, match="no picture can be made"):
        Image.open(io.BytesIO(data))


# --- Writing -------------------------------------------------------------------


def picture(mode, width, height, pixels):
    im = Image.new(mode, (width, height))
    im.putdata(pixels)
    return im


def runs(width, height, lengths, colours):
    """A picture whose pixel order (bottom row first) is runs of the given lengths."""
    order = []
    for i, n in enumerate(lengths):
        order += [colours[i % len(colours)]] * n
    order += [colours[0]] * (width * height - len(order))
    top_first = [order[(height - 1 - y) * width + x] for y in range(height) for x in range(width)]
    return picture("RGB", width, height, top_first)


def noise(width, height, colours, seed):
    rng = random.Random(seed)
    palette = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(colours)]
    return picture("RGB", width, height, [rng.choice(palette) for _ in range(width * height)])


WRITE_CASES = [
    ("one colour, 40 pairs", picture("RGB", 100, 100, [GREEN] * 10000)),
    ("runs of 254 and 255 across rows", runs(100, 7, [254, 255, 1, 90, 254], [RED, BLUE, WHITE])),
    ("four colours, raw", picture("RGB", 2, 2, [RED, GREEN, BLUE, WHITE])),
    ("equal to one byte a pixel stays run-length", picture("RGB", 2, 2, [RED, RED, BLUE, BLUE])),
    ("256 colours", picture("RGB", 16, 16, FULL256)),
    ("busy picture", noise(61, 37, 200, 1)),
    (
        "colours a step apart",
        picture(
            "RGB",
            64,
            9,
            [(200 + (i & 3), 100 + (i >> 2 & 3), 50 + (i >> 4 & 3)) for i in (x * 7 + y for y in range(9) for x in range(64))],
        ),
    ),
    ("cartoon", runs(97, 53, [1, 3, 500, 2, 40, 17, 254, 1000, 5], PALETTE6)),
    ("one pixel", picture("RGB", 1, 1, [BLUE])),
    ("grey", picture("L", 40, 30, [(x * 7 + y * 3) % 256 for y in range(30) for x in range(40)])),
    ("bi-level", picture("1", 9, 5, [255 * ((x + y) % 3 == 0) for y in range(5) for x in range(9)])),
    (
        "alpha is ignored",
        picture("RGBA", 3, 2, [(9, 9, 9, 0), (9, 9, 9, 255), (1, 2, 3, 7), RED + (0,), RED + (1,), (1, 2, 3, 0)]),
    ),
]


@pytest.mark.parametrize("name, im", WRITE_CASES, ids=[c[0] for c in WRITE_CASES])
def test_save_writes_the_converters_bytes(name, im, tmp_path, converter):
    png = tmp_path / "picture.png"
    im.save(png)
    saved = io.BytesIO()
    im.save(saved, "KPAL")
    assert saved.getvalue() == converter(png)


def test_save_by_extension_and_round_trip(tmp_path):
    im = WRITE_CASES[6][1]
    im.save(tmp_path / "p.kpal")
    back = Image.open(tmp_path / "p.kpal")
    assert back.format == "KPAL"
    assert back.convert("RGB").tobytes() == im.tobytes()
    back.save(tmp_path / "again.kpal")
    assert (tmp_path / "again.kpal").read_bytes() == (tmp_path / "p.kpal").read_bytes()


def test_save_keeps_a_palette_as_given():
    # Order not by first occurrence, an unused entry and a repeated colour.
    im = picture("P", 3, 2, [2, 2, 0, 3, 3, 3])
    im.putpalette(bytes(WHITE + RED + BLUE + GREEN + BLUE))
    saved = io.BytesIO()
    im.save(saved, "KPAL")
    data = saved.getvalue()
    assert data[15] == 5 and data[16:31] == bytes(WHITE + RED + BLUE + GREEN + BLUE)
    back = load(data)
    assert back.getpalette() == im.getpalette()
    assert list(back.getdata()) == [2, 2, 0, 3, 3, 3]


@pytest.mark.parametrize(
    "im, count",
    [
        (picture("RGB", 257, 1, [(i % 256, i // 256, 0) for i in range(257)]), 257),
        (noise(64, 64, 1000, 2), None),
    ],
    ids=["257 colours", "1000 colours"],
)
def test_more_than_256_colours_is_a_value_error_saying_how_many(im, count):
    count = count or len(im.getcolors(4096))
    with pytest.raises(ValueError, match=f"^{count} colours; at most 256"):
        im.save(io.BytesIO(), "KPAL")


def test_refusals():
    with pytest.raises(OSError, match="cannot write mode I"):
        Image.new("I", (2, 2)).save(io.BytesIO(), "KPAL")
    p = picture("P", 2, 1, [0, 3])
    p.putpalette(bytes(RED + GREEN))
    with pytest.raises(ValueError, match="index 3 lies outside the palette of 2 colours"):
        p.save(io.BytesIO(), "KPAL")
    with pytest.raises(ValueError, match="32768 x 1 pixels"):
        Image.new("L", (32768, 1)).save(io.BytesIO(), "KPAL")


# --- Against libkpal -----------------------------------------------------------


def viewer_colours(palette, decoded, indices, width, height):
    """libkpal's decode as the viewer shows it: pixels not decoded are black."""
    colours = [tuple(palette[3 * i : 3 * i + 3]) for i in indices]
    # decoded counts in file order, from the bottom-left pixel.
    for k in range(decoded, width * height):
        y = height - 1 - k // width
        colours[y * width + k % width] = BLACK
    return colours


def assert_reads_as_libkpal(path, reference, monkeypatch):
    status, width, height, palette, decoded, indices = reference.decode(path)
    assert status in (0, 1), f"libkpal gives status {status}"
    with monkeypatch.context() as m:
        m.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
        im = Image.open(path)
        im.load()
    assert im.size == (width, height)
    assert list(im.convert("RGB").getdata()) == viewer_colours(
        palette, decoded, indices, width, height
    )
    if status == 0:
        assert im.tobytes() == indices


ALL_READ_CASES = READ_CASES + TRUNCATED_CASES


@pytest.mark.parametrize("data", [c[1] for c in ALL_READ_CASES], ids=[c[0] for c in ALL_READ_CASES])
def test_every_test_file_reads_as_libkpal(data, tmp_path, reference, monkeypatch):
    path = tmp_path / "case.kpal"
    path.write_bytes(data)
    assert_reads_as_libkpal(path, reference, monkeypatch)


@pytest.mark.parametrize("name, im", WRITE_CASES, ids=[c[0] for c in WRITE_CASES])
def test_save_is_libkpals_encode(name, im, tmp_path, reference, monkeypatch):
    saved = io.BytesIO()
    im.save(saved, "KPAL")
    back = load(saved.getvalue())
    palette = bytes(back.getpalette())
    assert saved.getvalue() == reference.encode(im.width, im.height, palette, back.tobytes())
    path = tmp_path / "saved.kpal"
    path.write_bytes(saved.getvalue())
    assert_reads_as_libkpal(path, reference, monkeypatch)


def test_palette_as_given_is_libkpals_encode(reference):
    im = picture("P", 4, 3, [4, 4, 1, 0, 0, 0, 0, 0, 2, 2, 2, 4])
    palette = bytes(BLUE + BLUE + WHITE + RED + GREEN + BLACK + (1, 2, 3))
    im.putpalette(palette)
    saved = io.BytesIO()
    im.save(saved, "KPAL")
    assert saved.getvalue() == reference.encode(4, 3, palette, im.tobytes())


# --- Hostile files ---------------------------------------------------------------


def mutations(seed, count):
    """Files made from valid ones by flipping, cutting and rewriting bytes."""
    rng = random.Random(seed)
    bases = [case[1] for case in READ_CASES + TRUNCATED_CASES]
    for _, im in WRITE_CASES:
        saved = io.BytesIO()
        im.save(saved, "KPAL")
        bases.append(saved.getvalue())
    for _ in range(count):
        data = bytearray(rng.choice(bases))
        for _ in range(rng.randrange(1, 6)):
            what = rng.randrange(4)
            if what == 0 and data:
                data[rng.randrange(len(data))] = rng.randrange(256)
            elif what == 1:
                del data[rng.randrange(len(data) + 1) :]
            elif what == 2 and len(data) >= 16:
                at = rng.choice([4, 6, 9, 11])
                value = rng.choice([0, 1, 2, 3, 255, 256, 784, 4097, 32767, 32768, 65535])
                data[at : at + 2] = value.to_bytes(2, "little")
            else:
                data[8:9] = bytes((rng.choice([0, 1, 2, 255]),))
        yield bytes(data)


@pytest.mark.filterwarnings("ignore::PIL.Image.DecompressionBombWarning")
@pytest.mark.parametrize("truncated", [False, True], ids=["strict", "truncated allowed"])
def test_hostile_files_raise_only_pillows_errors(truncated, monkeypatch):
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", truncated)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 4096 * 4096)
    for data in mutations(7 + truncated, 400):
        try:
            im = Image.open(io.BytesIO(data))
            im.load()
            im.convert("RGB")
        except (SyntaxError, OSError, ValueError, Image.DecompressionBombError):
            pass


def test_hostile_files_read_as_libkpal(tmp_path, reference, monkeypatch):
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    path = tmp_path / "hostile.kpal"
    for data in mutations(11, 150):
        path.write_bytes(data)
        status = reference.decode(path)[0]
        if status in (0, 1):
            assert_reads_as_libkpal(path, reference, monkeypatch)
        else:
            with pytest.raises(OSError):
                Image.open(path).load()


def outcome(data):
    """What opening and loading a file gives: the image's mode, size, palette and bytes, or the
    error's type and text."""
    try:
        im = Image.open(io.BytesIO(data))
        im.load()
        return im.mode, im.size, im.getpalette(), im.tobytes()
    except UnidentifiedImageError:
        return UnidentifiedImageError  # its text names the file object
    except Exception as error:  # noqa: BLE001  (the errors themselves are compared)
        return type(error), str(error)


@pytest.mark.filterwarnings("ignore::PIL.Image.DecompressionBombWarning")
@pytest.mark.parametrize("truncated", [False, True], ids=["strict", "truncated allowed"])
def test_python_code_and_libkpal_give_the_same_images(truncated, monkeypatch):
    if kpal_pillow.libkpal is None:
        skip_unless_required("libkpal could not be loaded (KPAL_LIBRARY names it)")
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", truncated)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 4096 * 4096)
    files = [c[1] for c in ALL_READ_CASES + PALETTE_END_CASES] + list(mutations(23 + truncated, 300))
    for data in files:
        monkeypatch.setattr(kpal_pillow, "PURE_PYTHON", True)
        python = outcome(data)
        monkeypatch.setattr(kpal_pillow, "PURE_PYTHON", False)
        assert outcome(data) == python, data[:32]


def run_python(script, cwd, **environment):
    env = dict(os.environ, **environment)
    run = subprocess.run(
        [sys.executable, "-c", script], cwd=cwd, env=env, capture_output=True, text=True, timeout=60
    )
    assert run.returncode == 0, run.stderr
    return run.stdout.strip()


@pytest.mark.parametrize(
    "environment, loaded",
    [
        ({"KPAL_PILLOW_PURE": "1"}, "None"),
        ({"KPAL_LIBRARY": "/no/such/libkpal.so"}, "None"),
        ({"KPAL_LIBRARY": "libc.so.6"}, "None"),  # a library without libkpal's calls
    ],
    ids=["forced", "missing", "not libkpal"],
)
def test_without_libkpal_the_python_code_reads(environment, loaded, tmp_path):
    (tmp_path / "p.kpal").write_bytes(READ_CASES[0][1])
    script = (
        "import kpal_pillow; from PIL import Image; "
        "print(kpal_pillow.libkpal, Image.open('p.kpal').convert('RGB').getpixel((2, 0)))"
    )
    assert run_python(script, tmp_path, **environment) == f"{loaded} {BLUE}"


# --- Packaging -------------------------------------------------------------------


def test_pip_installs_the_module(tmp_path):
    source = os.environ.get("KPAL_PILLOW_SOURCE")
    if not source:
        skip_unless_required("KPAL_PILLOW_SOURCE is not set")
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode:
        skip_unless_required("pip is not installed (Debian: python3-pip)")
    # Straight from the source folder, which the build leaves as it was (no
    # build/, no *.egg-info): it builds in a copy of its own.
    def listing():
        return sorted(os.path.relpath(os.path.join(d, f), source) for d, _, fs in os.walk(source) for f in fs)

    before = listing()
    target = tmp_path / "site"
    pip = [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index"]
    subprocess.run(pip + ["--target", str(target), source], capture_output=True, check=True, timeout=120)
    assert listing() == before
    assert sorted(p.name for p in target.glob("*.dist-info")) == ["kpal-1.1.0.dist-info"]
    (tmp_path / "p.kpal").write_bytes(READ_CASES[0][1])
    script = (
        "import kpal_pillow; from PIL import Image; "
        "print(kpal_pillow.__file__); Image.open('p.kpal').save('p.png')"
    )
    env = dict(os.environ, PYTHONPATH=str(target))
    run = subprocess.run(
        [sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == str(target / "kpal_pillow.py")
    assert rows_of(Image.open(tmp_path / "p.png")) == READ_CASES[0][2]
