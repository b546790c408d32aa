# SPDX-License-Identifier: GPL-3.0-or-later
"""The build backend of pyproject.toml: setuptools' own, run in a copy of
this folder in a temporary one, so that `pip install` leaves no build/ and
no *.egg-info here. Editable installs stay here: they point at this folder."""

import os
import shutil
import tempfile

from setuptools import build_meta as _setuptools

# The files a build needs; everything else here (caches, earlier builds) stays out.
_SOURCES = ("pyproject.toml", "out_of_tree.py", "kpal_pillow.py")


def _in_copy(hook, target, *args, manifest=None):
    here = os.getcwd()
    target = os.path.abspath(target)
    with tempfile.TemporaryDirectory(prefix="kpal-pillow-") as folder:
        copy = os.path.join(folder, "source")
        os.mkdir(copy)
        for name in _SOURCES:
            if os.path.exists(name):
                shutil.copy2(name, copy)
        if manifest:
            with open(os.path.join(copy, "MANIFEST.in"), "w", encoding="utf-8") as f:
                f.write(manifest)
        os.chdir(copy)
        try:
            return hook(target, *args)
        finally:
            os.chdir(here)


def get_requires_for_build_wheel(config_settings=None):
    return _setuptools.get_requires_for_build_wheel(config_settings)


def get_requires_for_build_sdist(config_settings=None):
    return _setuptools.get_requires_for_build_sdist(config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    # The metadata are made again in the copy: a folder made elsewhere is not used.
    return _in_copy(_setuptools.build_wheel, wheel_directory, config_settings)


def build_sdist(sdist_directory, config_settings=None):
    # The backend too, so that the sdist builds again.
    manifest = "include out_of_tree.py\n"
    return _in_copy(_setuptools.build_sdist, sdist_directory, config_settings, manifest=manifest)


get_requires_for_build_editable = getattr(_setuptools, "get_requires_for_build_editable", None)
build_editable = getattr(_setuptools, "build_editable", None)
prepare_metadata_for_build_editable = getattr(_setuptools, "prepare_metadata_for_build_editable", None)
if build_editable is None:
    del get_requires_for_build_editable, build_editable, prepare_metadata_for_build_editable
