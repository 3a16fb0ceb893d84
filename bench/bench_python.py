#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Speed of the Python package lbc (a measurement, not a test).

    VENV/bin/python bench/bench_python.py --lbccode build/release/lbccode [--runs 5] [--cpu N]

Prints markdown tables of:
- whole-signal coding of 10 minutes of speech (the codec2-examples speech,
  repeated) through the package against the C API on the same samples (the
  program lbccode, which codes through it, run on a raw file: its CPU time
  includes starting the process and reading and writing the files), and
  the streaming Encoder fed one frame a call; one core, pinned;
- the same against the C API at encoder complexity 1 to 3 and with the
  noise-robust detector, on the first minute of that speech;
- roundtrip of the same speech at 16 kHz against 8 kHz;
- 4 signals coded on 4 threads against one after another on one thread;
- python -m lbc.corpus on a corpus of WAV files with 1, 4 and all workers:
  files per second and hours of speech per hour, for the whole command
  (with the LocalCluster's start) and from its first file done to its last
  (the manifest's rows, as they come).
CPU times are medians over the runs.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np
import soundfile

import lbc

SPEECH = ["hts1a", "hts2a", "forig", "morig", "kristoff", "mmt1", "cq_ref", "vk5qi", "ve9qrp", "big_dog",
          "cross", "hts", "hts1", "hts2", "g3plx"]


def ten_minutes():
    x = np.concatenate([np.fromfile(f"/usr/share/codec2/raw/{n}.raw", dtype="<i2") for n in SPEECH])
    return np.tile(x, 600 * 8000 // len(x) + 1)[: 600 * 8000]


def at_16k(x, tmp):
    raw = tmp / "x8.raw"
    x.tofile(raw)
    subprocess.run(["sox", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", raw,
                    "-t", "raw", "-r", "16000", tmp / "x16.raw"], check=True)
    return np.fromfile(tmp / "x16.raw", dtype="<i2")


def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def cpu_of(call):
    start = cpu()
    call()
    return cpu() - start


def child_cpu(*cmd):
    p = subprocess.Popen([str(c) for c in cmd], stdout=subprocess.DEVNULL)
    _, status, r = os.wait4(p.pid, 0)
    assert status == 0, cmd
    return r.ru_utime + r.ru_stime


def median(runs, call):
    return statistics.median(call() for _ in range(runs))


def paired(runs, a, b):
    """a and b measured alternately: the medians of each and of their ratios b / a."""
    pairs = [(a(), b()) for _ in range(runs)]
    return (statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
            statistics.median(p[1] / p[0] for p in pairs))


def table(head, rows):
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join("---" if i == 0 else "---:" for i in range(len(head))) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()


def api_table(x, lbccode, tmp, runs):
    raw, bits, out = tmp / "x.raw", tmp / "x.bit", tmp / "out.raw"
    x.tofile(raw)
    subprocess.run([lbccode, "-n", "-c", raw, bits], check=True, stdout=subprocess.DEVNULL)
    data = bits.read_bytes()
    assert lbc.encode(x) == data
    frames = x[: len(x) // 240 * 240].reshape(-1, 240)

    def per_frame():
        enc = lbc.Encoder()
        for f in frames:
            enc.encode(f)

    c_enc, p_enc, r_enc = paired(runs, lambda: child_cpu(lbccode, "-n", "-c", raw, bits),
                                 lambda: cpu_of(lambda: lbc.encode(x)))
    c_dec, p_dec, r_dec = paired(runs, lambda: child_cpu(lbccode, "-n", "-d", bits, out),
                                 lambda: cpu_of(lambda: lbc.decode(data)))
    c_frame, p_frame, r_frame = paired(runs, lambda: child_cpu(lbccode, "-n", "-c", raw, bits),
                                 lambda: cpu_of(per_frame))
    print(f"10 minutes of speech (8 kHz, {len(frames)} frames), CPU seconds, medians of {runs} "
          "measured in turn, one core:\n")
    table(["", "C API (lbccode)", "package", "package / C API"], [
        ["encode 6.3 (lbc.encode)", f"{c_enc:.3f}", f"{p_enc:.3f}", f"{r_enc:.3f}"],
        ["decode (lbc.decode)", f"{c_dec:.3f}", f"{p_dec:.3f}", f"{r_dec:.3f}"],
        ["encode, Encoder.encode one frame a call", f"{c_frame:.3f}", f"{p_frame:.3f}", f"{r_frame:.3f}"],
    ])


def settings_table(x, lbccode, tmp, runs):
    raw, bits = tmp / "x.raw", tmp / "x.bit"
    x = x[: 60 * 8000]
    x.tofile(raw)
    rows = []
    for name, opts, kwargs in [(f"complexity {n}", ["--complexity", str(n)], {"complexity": n}) for n in (1, 2, 3)] + [
            ("robust VAD", ["--vad=robust"], {"vad": "robust"})]:
        subprocess.run([lbccode, "-n", "-c", *opts, raw, bits], check=True, stdout=subprocess.DEVNULL)
        assert lbc.encode(x, **kwargs) == bits.read_bytes(), name
        c, p, r = paired(runs, lambda: child_cpu(lbccode, "-n", "-c", *opts, raw, bits),
                         lambda: cpu_of(lambda: lbc.encode(x, **kwargs)))
        rows.append([f"encode 6.3, {name}", f"{c:.3f}", f"{p:.3f}", f"{r:.3f}"])
    print(f"1 minute of speech (8 kHz), CPU seconds, medians of {runs} measured in turn, one core:\n")
    table(["", "C API (lbccode)", "package", "package / C API"], rows)


def roundtrip_table(x, x16, runs):
    t8, t16, r16 = paired(runs, lambda: cpu_of(lambda: lbc.roundtrip(x, 8000)),
                          lambda: cpu_of(lambda: lbc.roundtrip(x16, 16000)))
    f16 = x16.astype(np.float32) / 32768
    _, t16f, r16f = paired(runs, lambda: cpu_of(lambda: lbc.roundtrip(x, 8000)),
                           lambda: cpu_of(lambda: lbc.roundtrip(f16, 16000)))
    print(f"roundtrip of the 10 minutes, CPU seconds, medians of {runs} measured in turn with 8 kHz, one core:\n")
    table(["input", "CPU s", "x real time", "/ 8 kHz"], [
        ["8 kHz int16", f"{t8:.3f}", f"{600 / t8:.0f}", "1.000"],
        ["16 kHz int16", f"{t16:.3f}", f"{600 / t16:.0f}", f"{r16:.3f}"],
        ["16 kHz float32", f"{t16f:.3f}", f"{600 / t16f:.0f}", f"{r16f:.3f}"],
    ])


def threads_table(x, x16, runs):
    rows = []
    for name, call in [("lbc.encode, 8 kHz", lambda s: lbc.encode(s[0])),
                       ("lbc.roundtrip, 16 kHz", lambda s: lbc.roundtrip(s[1], 16000))]:
        signals = [(np.roll(x, 8000 * i), np.roll(x16, 16000 * i)) for i in range(4)]

        def one_thread():
            start = time.perf_counter()
            for s in signals:
                call(s)
            return time.perf_counter() - start

        def four_threads():
            threads = [threading.Thread(target=call, args=(s,)) for s in signals]
            start = time.perf_counter()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            return time.perf_counter() - start

        t1 = median(runs, one_thread)
        t4 = median(runs, four_threads)
        rows.append([name, f"{t1:.2f}", f"{t4:.2f}", f"{t1 / t4:.2f}"])
    print(f"4 signals of 10 minutes, wall seconds, median of {runs} (load average "
          f"{os.getloadavg()[0]:.1f} after):\n")
    table(["", "1 thread", "4 threads", "speed-up"], rows)


def run_corpus(tree, out, workers):
    """Runs the corpus tool; returns its wall time and the times at which its
    first and last files were done (rows in the manifest)."""
    manifest = out / "manifest.csv"
    start = time.perf_counter()
    proc = subprocess.Popen([sys.executable, "-m", "lbc.corpus", tree, out, "--rate", "mix", "--loss", "0.05",
                             "--workers", str(workers)], stdout=subprocess.DEVNULL)
    first = last = None
    rows = 0
    while proc.poll() is None:
        n = manifest.read_bytes().count(b"\n") - 1 if manifest.exists() else 0
        now = time.perf_counter() - start
        if n > rows:
            first = now if first is None else first
            last, rows = now, n
        time.sleep(0.005)
    assert proc.returncode == 0
    return time.perf_counter() - start, first, last, rows


def corpus_table(x16, tmp, files):
    tree = tmp / "corpus"
    tree.mkdir()
    seconds = 10
    for i in range(files):
        soundfile.write(tree / f"{i:04d}.wav", np.roll(x16, 7919 * i)[: seconds * 16000], 16000, subtype="PCM_16")
    cores = len(os.sched_getaffinity(0))
    rows = []
    for workers in sorted({1, 4, cores}):
        wall, first, last, seen = run_corpus(tree, tmp / f"out{workers}", workers)
        speech = files * seconds / 3600
        steady = (seen - 1) / (last - first)
        rows.append([str(workers), f"{wall:.1f}", f"{files / wall:.1f}", f"{speech / (wall / 3600):.0f}",
                     f"{first:.1f}", f"{steady:.1f}", f"{steady * seconds:.0f}"])
    print(f"python -m lbc.corpus, {files} WAV files of {seconds} s at 16 kHz mono ({files * seconds / 3600:.2f} h "
          "of speech), --rate mix --loss 0.05; the whole command, and from its first file done to its last:\n")
    table(["workers", "wall s", "files/s", "h of speech per h", "first file done at s",
           "files/s, first to last", "h per h, first to last"], rows)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--lbccode", required=True, type=Path)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--cpu", type=int, help="the core of the one-core measurements (default: the last allowed)")
    p.add_argument("--files", type=int, default=1000, help="files of the corpus (default 1000)")
    args = p.parse_args()
    allowed = os.sched_getaffinity(0)
    print(f"lbc {lbc.__version__}, load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores "
          f"at the start\n")
    with tempfile.TemporaryDirectory() as d:
        tmp = Path(d)
        x = ten_minutes()
        x16 = at_16k(x, tmp)
        os.sched_setaffinity(0, {args.cpu if args.cpu is not None else max(allowed)})
        api_table(x, args.lbccode.resolve(), tmp, args.runs)
        settings_table(x, args.lbccode.resolve(), tmp, args.runs)
        roundtrip_table(x, x16, args.runs)
        os.sched_setaffinity(0, allowed)
        threads_table(x, x16, args.runs)
        corpus_table(x16, tmp, args.files)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
