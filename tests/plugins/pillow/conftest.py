# SPDX-License-Identifier: GPL-3.0-or-later
"""Fixtures of the Pillow plug-in's tests: the programs they compare with.

CTest sets KPAL_CONVERTER (the converter), KPAL_REFERENCE (a small program
over libkpal: `decode FILE` and `encode`) and KPAL_LIBRARY (the built
libkpal.so, which the plug-in then reads and writes through); a test that
needs one that is not set skips itself, or fails with KPAL_PLUGINS_REQUIRED=1
(CI), where nothing may skip.

Every test runs twice: with the plug-in's Python code, and through libkpal.
"""

import os
import struct
import subprocess

import pytest

_TIMEOUT = 60


def skip_unless_required(reason):
    """Skips the test, or fails it where every plug-in test must run."""
    if os.environ.get("KPAL_PLUGINS_REQUIRED") == "1":
        pytest.fail(f"{reason}, and KPAL_PLUGINS_REQUIRED=1", pytrace=False)
    pytest.skip(reason)


def _program(variable):
    path = os.environ.get(variable)
    if not path:
        skip_unless_required(f"{variable} is not set")
    return path


class Reference:
    """libkpal's decode and encode, through the reference program."""

    def __init__(self, path):
        self.path = path

    def decode(self, file_path):
        """(status, width, height, palette bytes of 256 entries, decoded, indices top row first)."""
        run = subprocess.run(
            [self.path, "decode", str(file_path)], capture_output=True, timeout=_TIMEOUT, check=True
        )
        out = run.stdout
        status, width, height, decoded = struct.unpack("<iiiI", out[:16])
        palette = out[16 : 16 + 768]
        return status, width, height, palette, decoded, out[16 + 768 :]

    def encode(self, width, height, palette, indices_top_first):
        """The file libkpal writes for the picture."""
        entries = len(palette) // 3
        head = struct.pack("<iii", width, height, entries)
        run = subprocess.run(
            [self.path, "encode"],
            input=head + bytes(palette) + bytes(indices_top_first),
            capture_output=True,
            timeout=_TIMEOUT,
        )
        if run.returncode != 0:
            raise AssertionError(f"reference encode failed: {run.stderr.decode(errors='replace')}")
        return run.stdout


@pytest.fixture(autouse=True, params=["python", "libkpal"])
def implementation(request, monkeypatch):
    """The plug-in's own Python code, or libkpal, reads and writes."""
    import kpal_pillow

    if request.param == "libkpal" and kpal_pillow.libkpal is None:
        skip_unless_required("libkpal could not be loaded (KPAL_LIBRARY names it)")
    monkeypatch.setattr(kpal_pillow, "PURE_PYTHON", request.param == "python")
    return request.param


@pytest.fixture(scope="session")
def reference():
    return Reference(_program("KPAL_REFERENCE"))


@pytest.fixture(scope="session")
def converter():
    path = _program("KPAL_CONVERTER")

    def convert(picture_path):
        """The bytes the converter writes for a picture file."""
        subprocess.run(
            [path, str(picture_path)], capture_output=True, timeout=_TIMEOUT, check=True
        )
        with open(f"{picture_path}.kpal", "rb") as f:
            return f.read()

    return convert
