# SPDX-License-Identifier: BSD-2-Clause
"""One file of a corpus through the telephone channel: what each worker of
``python -m lbc.corpus`` does (a module of its own, so that the workers
import it by name whatever module the command runs as)."""
import hashlib
import os
import secrets
from pathlib import Path

import numpy as np

from . import _lbc, frame_stats, loss_mask, roundtrip_frames

#: The manifest's columns; a file that failed has its reason in "error" and
#: the other columns but "path" empty.
COLUMNS = ["path", "seconds", "rate", "frames_lost", "bitrate", "error"]

#: Subtypes read and written as 16-bit samples, exactly; anything else goes
#: through float64 (libsndfile's reading scale, as the program reads).
INT16_SUBTYPES = {"PCM_16"}


def plan(relpath, rate, seed):
    """The file's rate and loss seed, from the run's seed and the file's path alone.

    rate is "6.3", "5.3" or "mix" (one of the two, by the file).
    """
    digest = hashlib.sha256(f"{seed}\n{relpath}".encode()).digest()
    if rate == "mix":
        rate = "6.3" if digest[0] & 1 == 0 else "5.3"
    return rate, int.from_bytes(digest[8:16], "little")


def temporary_name(path):
    """A name beside path for the file being written (hidden, never an input)."""
    return path.with_name(f".{path.name}.lbc-{os.getpid()}-{secrets.token_hex(4)}.tmp")


def is_temporary(name):
    return name.startswith(".") and ".lbc-" in name and name.endswith(".tmp")


def _ogg_crc_table():
    table = []
    for byte in range(256):
        r = byte << 24
        for _ in range(8):
            r = (r << 1) ^ 0x04C11DB7 if r & 0x80000000 else r << 1
        table.append(r & 0xFFFFFFFF)
    return table


OGG_CRC = _ogg_crc_table()


def ogg_crc(page):
    crc = 0
    for byte in page:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ OGG_CRC[(crc >> 24) ^ byte]
    return crc


def fix_ogg_serial(path, serial):
    """Gives the Ogg stream in path the serial number serial.

    libsndfile numbers the stream of an Ogg file it writes at random; with
    a number of the file's own, a rerun gives the same bytes. A file of more
    than one stream is left as it is.
    """
    data = bytearray(path.read_bytes())
    pages, pos = [], 0
    while pos + 27 <= len(data) and data[pos:pos + 4] == b"OggS":
        size = 27 + data[pos + 26] + sum(data[pos + 27:pos + 27 + data[pos + 26]])
        pages.append((pos, size))
        pos += size
    if pos != len(data) or len({bytes(data[p + 14:p + 18]) for p, _ in pages}) != 1:
        return
    for p, size in pages:
        data[p + 14:p + 18] = serial.to_bytes(4, "little")
        data[p + 22:p + 26] = bytes(4)
        data[p + 22:p + 26] = ogg_crc(data[p:p + size]).to_bytes(4, "little")
    path.write_bytes(data)


def code_file(in_dir, out_dir, relpath, rate, vad, complexity, loss, seed):
    """Codes IN_DIR/relpath into OUT_DIR/relpath, in its format, rate and length.

    vad, complexity: as for lbc.roundtrip; loss: None or (fraction,
    mean_burst). The output is written under a temporary name and renamed
    when complete. Returns the manifest row (a dict of COLUMNS); a file that
    cannot be read or written gives a row with its reason.
    """
    import soundfile

    rate, loss_seed = plan(relpath, rate, seed)
    src, dst = Path(in_dir) / relpath, Path(out_dir) / relpath
    try:
        info = soundfile.info(str(src))
        dtype = "int16" if info.subtype in INT16_SUBTYPES else "float64"
        data, sample_rate = soundfile.read(str(src), dtype=dtype, always_2d=True)
        if data.shape[0] == 0:
            raise ValueError("no samples")
    except Exception as e:  # noqa: BLE001 - any unreadable file is reported, the run goes on
        return failed(relpath, f"cannot read: {e}")
    samples = data.shape[0]
    try:
        frames = roundtrip_frames(samples, sample_rate)
        lost = loss_mask(frames, loss[0], loss[1], loss_seed) if loss else None
        # The (frames, channels) samples read in place as (channels, frames).
        out, coded = _lbc.roundtrip(data.T, sample_rate, rate, vad, True, complexity, lost, True)
    except ValueError as e:
        return failed(relpath, f"cannot code: {e}")
    try:
        dst.parent.mkdir(parents=True, exist_ok=True)
        tmp = temporary_name(dst)
        try:
            soundfile.write(str(tmp), np.ascontiguousarray(out.T), sample_rate, format=info.format,
                            subtype=info.subtype, endian=info.endian)
            if info.format == "OGG":
                fix_ogg_serial(tmp, loss_seed & 0xFFFFFFFF)
            os.replace(tmp, dst)
        finally:
            tmp.unlink(missing_ok=True)
    except Exception as e:  # noqa: BLE001
        return failed(relpath, f"cannot write: {e}")
    bitrate = sum(frame_stats(c).bitrate for c in coded) / len(coded)
    return {"path": relpath, "seconds": f"{samples / sample_rate:.3f}", "rate": rate,
            "frames_lost": str(int(np.count_nonzero(lost)) if lost is not None else 0),
            "bitrate": f"{bitrate:.0f}", "error": ""}


def failed(relpath, why):
    return {"path": relpath, "seconds": "", "rate": "", "frames_lost": "", "bitrate": "",
            "error": why}
