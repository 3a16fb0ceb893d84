# SPDX-License-Identifier: BSD-2-Clause
# python -m lbc.corpus run as a user runs it, on real LocalClusters: the same
# bytes with 1 and 2 workers, a stopped run resumed, a killed worker, a
# broken file reported, the detector and complexity options, the progress bar
# on a terminal.
import csv
import json
import os
import pty
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import psutil
import pytest
import soundfile

import lbc
import lbc.corpus
from lbc import _corpusfile
from conftest import raw_file, raw_samples, run, speech

NAMES = ["hts1a", "hts2a", "forig", "kristoff", "mmt1", "morig"]


def resampled(pcm, rate, tmp):
    run("sox", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", raw_file(tmp / "in.raw", pcm),
        "-t", "raw", "-r", str(rate), tmp / "out.raw")
    return raw_samples(tmp / "out.raw")


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    """WAV files at 16 kHz mono 16-bit and FLAC files at 44.1 kHz stereo
    24-bit, an Ogg Vorbis file, a broken WAV file and a text file."""
    d = tmp_path_factory.mktemp("small")
    tree = d / "in"
    (tree / "a").mkdir(parents=True)
    (tree / "b" / "c").mkdir(parents=True)
    for name in NAMES:
        x = speech(name)
        soundfile.write(tree / "a" / f"{name}.wav", resampled(x, 16000, d), 16000, subtype="PCM_16")
        y = resampled(x, 44100, d) / 32768.0
        soundfile.write(tree / "b" / "c" / f"{name}.flac", np.stack([y, -0.5 * y], axis=1), 44100,
                        subtype="PCM_24")
    soundfile.write(tree / "b" / "talk.ogg", resampled(speech("hts1a", "forig"), 22050, d) / 32768.0, 22050,
                    format="OGG", subtype="VORBIS")
    (tree / "b" / "broken.wav").write_bytes(b"RIFF\x10\x00\x00\x00WAVEfmt garbage")
    (tree / "notes.txt").write_text("not audio\n")
    return tree


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """40 files of 4 s at 48 kHz stereo: long enough a run to stop halfway."""
    d = tmp_path_factory.mktemp("large")
    tree = d / "in"
    tree.mkdir()
    y = resampled(np.concatenate([speech(n) for n in NAMES]), 48000, d) / 32768.0
    for i in range(40):
        part = np.roll(y, 20011 * i)[: 4 * 48000]
        soundfile.write(tree / f"{i:02d}.{'wav' if i % 2 else 'flac'}", np.stack([part, part[::-1]], axis=1),
                        48000, subtype="PCM_16")
    return tree


def corpus(*args, **kwargs):
    return subprocess.run([sys.executable, "-m", "lbc.corpus", *map(str, args)], capture_output=True,
                          text=True, timeout=300, **kwargs)


def start(*args):
    return subprocess.Popen([sys.executable, "-m", "lbc.corpus", *map(str, args)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def manifest(out):
    with (out / "manifest.csv").open(newline="") as f:
        return list(csv.DictReader(f))


def outputs(out):
    """Every file under out but the manifest, by relative path: its bytes."""
    return {p.relative_to(out).as_posix(): p.read_bytes() for p in sorted(out.rglob("*"))
            if p.is_file() and p.name != "manifest.csv"}


def audio(tree):
    return sorted(p.relative_to(tree).as_posix() for p in tree.rglob("*") if p.suffix in (".wav", ".flac", ".ogg"))


OPTIONS = ["--rate", "mix", "--loss", "0.05:2", "--seed", "7"]


@pytest.fixture(scope="module")
def one_worker(small, tmp_path_factory):
    out = tmp_path_factory.mktemp("one") / "out"
    return out, corpus(small, out, *OPTIONS, "--workers", "1")


def test_every_file_is_coded_in_its_format_rate_and_length(small, one_worker):
    out, done = one_worker
    assert done.returncode == 1, done.stderr  # one file failed
    assert "b/broken.wav: cannot read" in done.stderr
    assert done.stdout.startswith("lbc.corpus: 13 of 14 files coded (0 done before, 1 failed)")
    rows = manifest(out)
    assert [r["path"] for r in rows] == audio(small)
    for row in rows:
        src = small / row["path"]
        if row["path"] == "b/broken.wav":
            assert row["error"].startswith("cannot read") and not (out / row["path"]).exists()
            continue
        a, b = soundfile.info(src), soundfile.info(out / row["path"])
        assert (b.format, b.subtype, b.samplerate, b.channels, b.frames) == \
               (a.format, a.subtype, a.samplerate, a.channels, a.frames)
        assert float(row["seconds"]) == pytest.approx(a.frames / a.samplerate, abs=1e-3)
        assert row["error"] == ""
    # The rate and loss of each file are its plan's.
    assert {r["rate"] for r in rows} == {"6.3", "5.3", ""}
    assert sum(int(r["frames_lost"] or 0) for r in rows) > 0
    row = next(r for r in rows if r["path"] == "a/forig.wav")
    rate, seed = _corpusfile.plan("a/forig.wav", "mix", 7)
    x, sr = soundfile.read(small / "a/forig.wav", dtype="int16")
    mask = lbc.loss_mask(lbc.roundtrip_frames(len(x), sr), 0.05, 2, seed)
    assert row["rate"] == rate and int(row["frames_lost"]) == mask.sum()
    y, _ = soundfile.read(out / "a/forig.wav", dtype="int16")
    np.testing.assert_array_equal(y, lbc.roundtrip(x, sr, rate=rate, loss=mask))


def test_two_workers_give_the_bytes_of_one(small, one_worker, tmp_path):
    done = corpus(small, tmp_path, *OPTIONS, "--workers", "2")
    assert done.returncode == 1, done.stderr
    assert outputs(tmp_path) == outputs(one_worker[0])
    assert manifest(tmp_path) == manifest(one_worker[0])


def test_a_cluster_named_by_its_scheduler_gives_the_same_bytes(small, one_worker, tmp_path):
    from distributed import LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster:
        done = corpus(small, tmp_path, *OPTIONS, "--scheduler", cluster.scheduler_address, "--workers", "5")
    assert done.returncode == 1, done.stderr
    assert "--workers ignored" in done.stderr
    assert outputs(tmp_path) == outputs(one_worker[0])


def test_a_run_again_skips_what_is_done_and_other_options_are_refused(small, one_worker):
    out = one_worker[0]
    before = {p: os.stat(out / p).st_mtime_ns for p in outputs(out)}
    again = corpus(small, out, *OPTIONS, "--workers", "1")
    assert again.returncode == 1 and "(13 done before, 1 failed); this run 1 files" in again.stdout
    assert {p: os.stat(out / p).st_mtime_ns for p in outputs(out)} == before
    refused = corpus(small, out, "--rate", "5.3")
    assert refused.returncode == 101 and "holds files coded with other options" in refused.stderr
    assert corpus(small / "nowhere", out).returncode == 101
    assert corpus(small, out, "--loss", "1.5").returncode == 101


def test_the_detector_and_the_complexity_are_options_of_the_run(small, tmp_path):
    tree, out = small / "a", tmp_path / "out"  # six 16 kHz WAV files
    done = corpus(tree, out, "--vad=robust", "--complexity", "2", "--workers", "2")
    assert done.returncode == 0, done.stderr
    x, sr = soundfile.read(tree / "forig.wav", dtype="int16")
    y, _ = soundfile.read(out / "forig.wav", dtype="int16")
    np.testing.assert_array_equal(y, lbc.roundtrip(x, sr, vad="robust", complexity=2))
    settings = json.loads((out / "lbc-corpus.json").read_text())
    assert (settings["vad"], settings["complexity"]) == ("robust", 2)
    refused = corpus(tree, out, "--vad=robust", "--complexity", "3")
    assert refused.returncode == 101 and "holds files coded with other options" in refused.stderr
    # Options kept without a complexity (by earlier versions) are level 0's.
    del settings["complexity"]
    (out / "lbc-corpus.json").write_text(json.dumps(settings))
    again = corpus(tree, out, "--vad=robust")
    assert again.returncode == 0 and "(6 done before, 0 failed)" in again.stdout, again.stderr
    for bad, words in ((["--complexity", "4"], "complexity 4 outside 0 to 3"),
                       (["--complexity", "two"], "invalid complexity value: 'two'"),
                       (["--vad=loud"], "invalid choice: 'loud'")):
        refused = corpus(tree, tmp_path / "other", *bad)
        assert refused.returncode == 101 and words in refused.stderr, refused.stderr


@pytest.fixture(scope="module")
def reference(large, tmp_path_factory):
    out = tmp_path_factory.mktemp("ref") / "out"
    done = corpus(large, out, "--vad", "--loss", "0.1", "--workers", "3")
    assert done.returncode == 0, done.stderr
    return outputs(out)


def wait_for_rows(proc, out, rows):
    while proc.poll() is None:
        if (out / "manifest.csv").exists() and len(manifest(out)) >= rows:
            return True
        time.sleep(0.01)
    return False


def test_a_stopped_run_resumes_and_codes_every_file_once(large, reference, tmp_path):
    proc = start(large, tmp_path, "--vad", "--loss", "0.1", "--workers", "1")
    assert wait_for_rows(proc, tmp_path, 4), "the run ended before it could be stopped"
    proc.send_signal(signal.SIGINT)
    _, err = proc.communicate(timeout=120)
    assert proc.returncode == 130 and "interrupted after" in err
    first = {r["path"]: os.stat(tmp_path / r["path"]) for r in manifest(tmp_path)}
    assert 4 <= len(first) < 40
    again = corpus(large, tmp_path, "--vad", "--loss", "0.1", "--workers", "2")
    assert again.returncode == 0, again.stderr
    assert f"({len(first)} done before, 0 failed)" in again.stdout
    assert [r["path"] for r in manifest(tmp_path)] == audio(large)
    for path, st in first.items():  # not coded again
        now = os.stat(tmp_path / path)
        assert (now.st_ino, now.st_mtime_ns) == (st.st_ino, st.st_mtime_ns)
    assert outputs(tmp_path) == reference


def test_a_killed_worker_loses_no_file(large, reference, tmp_path):
    proc = start(large, tmp_path, "--vad", "--loss", "0.1", "--workers", "2")
    assert wait_for_rows(proc, tmp_path, 4), "the run ended before a worker could be killed"
    workers = [p for p in psutil.Process(proc.pid).children(recursive=True)
               if "spawn_main" in " ".join(p.cmdline())]
    assert len(workers) == 2
    workers[0].kill()
    assert len(manifest(tmp_path)) < 40
    out, err = proc.communicate(timeout=300)
    assert proc.returncode == 0, err
    assert [r["path"] for r in manifest(tmp_path)] == audio(large)
    assert outputs(tmp_path) == reference


def test_progress_bar_on_a_terminal(small, tmp_path):
    main, side = pty.openpty()
    proc = subprocess.Popen([sys.executable, "-m", "lbc.corpus", str(small), str(tmp_path), "--workers", "2"],
                            stdout=subprocess.PIPE, stderr=side, text=True)
    os.close(side)
    shown = b""
    while True:
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the terminal's other side closed
            break
        if not chunk:
            break
        shown += chunk
    proc.wait(timeout=120)
    os.close(main)
    text = shown.decode()
    assert "\r14/14 files [" in text and "files/s" in text and "0:00:00 left" in text
    assert "b/broken.wav: cannot read" in text
    assert "13 of 14 files coded" in proc.stdout.read()


@pytest.mark.parametrize("argv, vad, in_dir", [
    (["--vad", "IN", "OUT"], "format", "IN"),  # a bare --vad never takes IN_DIR for its value
    (["IN", "OUT", "--vad"], "format", "IN"),
    (["IN", "OUT", "--vad=robust"], "robust", "IN"),
    (["IN", "OUT"], None, "IN"),
    (["--", "--vad", "OUT"], None, "--vad"),  # after --, a directory named --vad
])
def test_vad_takes_its_value_only_when_attached(argv, vad, in_dir):
    args = lbc.corpus.arguments(argv)
    assert (args.vad, str(args.in_dir)) == (vad, in_dir)

