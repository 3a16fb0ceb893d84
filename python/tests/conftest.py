# SPDX-License-Identifier: BSD-2-Clause
# Shared pieces of the package's tests: real speech, the program lbccode
# (LBCCODE), the quality tool (LBC_QUALITY) and the repository
# (LBC_SOURCE_DIR), as CTest passes them.
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

SPEECH_DIR = Path("/usr/share/codec2/raw")
SOURCE_DIR = Path(os.environ.get("LBC_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def speech(*names):
    """8 kHz int16 speech of the codec2-examples files, concatenated."""
    return np.concatenate([np.fromfile(SPEECH_DIR / f"{n}.raw", dtype="<i2") for n in names])


@pytest.fixture(scope="session")
def talk():
    """About 12 s of real speech of four talkers."""
    return speech("hts1a", "forig", "kristoff", "morig")


@pytest.fixture(scope="session")
def lbccode():
    path = os.environ.get("LBCCODE")
    if not path:
        pytest.skip("LBCCODE (the program) not given")
    return path


def run(*args, **kwargs):
    """Runs a command; it must succeed."""
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, **kwargs)


def raw_file(path, pcm):
    np.asarray(pcm, dtype="<i2").tofile(path)
    return path


def raw_samples(path):
    return np.fromfile(path, dtype="<i2")


def erasure_file(path, lost):
    """One 16-bit little-endian word per frame, 1 for a lost frame."""
    np.asarray(lost, dtype="<i2").tofile(path)
    return path
