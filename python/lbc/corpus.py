# SPDX-License-Identifier: BSD-2-Clause
"""python -m lbc.corpus: a whole corpus through the telephone channel, on Dask.

    python -m lbc.corpus IN_DIR OUT_DIR [--rate 6.3|5.3|mix] [--vad[=format|robust]]
        [--complexity N] [--loss FRACTION[:BURST]] [--seed N] [--scheduler ADDRESS]
        [--workers N]

Codes every audio file under IN_DIR (by its extension: WAV, FLAC, AIFF, Ogg,
AU, CAF, Wave64, RF64, MP3, NIST SPHERE, ...; read with libsndfile through
soundfile) with lbc.roundtrip and writes it to the same relative path under
OUT_DIR, in its own format and subtype, sample rate, channels and length.
The files are coded by dask.distributed workers: a LocalCluster of --workers
processes on this machine (default: one per core), or the cluster whose
scheduler --scheduler names (its workers need the lbc package and must see
IN_DIR and OUT_DIR at the same paths).

Each file's rate (--rate mix: 6.3 or 5.3 by the file) and loss pattern come
from --seed and the file's relative path alone, so a run gives the same
bytes whatever the workers and their order. OUT_DIR/manifest.csv gets a row
per file (path, seconds, rate, frames_lost, bitrate, error) as each is done;
a file is written under a hidden temporary name and renamed when complete.
A run that stops (Ctrl-C, a killed process) is resumed by running it again:
the files in the manifest whose output is there are skipped. The options
are kept in OUT_DIR/lbc-corpus.json; resuming with others is refused.

Exit status: the number of files that failed (at most 100), 0 when all were
coded; 101 when the run cannot start (bad arguments or directories, other
options than OUT_DIR's, no scheduler there); 130 when interrupted.
"""
import argparse
import csv
import json
import logging
import os
import signal
import sys
import time
from pathlib import Path

from . import __version__
from . import _corpusfile

#: File extensions read as audio.
AUDIO_EXTENSIONS = {"wav", "wave", "flac", "aif", "aiff", "aifc", "ogg", "oga", "opus", "au", "snd",
                    "caf", "w64", "rf64", "mp3", "mpga", "mp2", "sph", "nist"}
MANIFEST = "manifest.csv"
SETTINGS = "lbc-corpus.json"
EXIT_CANNOT_START = 101
EXIT_INTERRUPTED = 130
#: --vad as lbc.roundtrip's vad, as OUT_DIR's options keep it.
VAD_SETTINGS = {None: False, "format": True, "robust": "robust"}


class CannotStart(Exception):
    """A run that cannot start; the message says why."""


def parse_loss(text):
    """FRACTION[:BURST] as (fraction, burst)."""
    fraction, _, burst = text.partition(":")
    try:
        model = (float(fraction), float(burst) if burst else 1.0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not FRACTION[:BURST]: {text}") from None
    try:
        from . import loss_mask

        loss_mask(0, *model)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return model


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"not 1 or more: {text}")
    return value


def complexity(text):
    value = int(text)
    try:
        from . import Encoder

        Encoder(complexity=value)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return value


def seed(text):
    value = int(text, 0)
    if not 0 <= value < 2**64:
        raise argparse.ArgumentTypeError(f"not 0 to 2**64 - 1: {text}")
    return value


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_CANNOT_START, f"{self.prog}: error: {message}\n")


def arguments(argv):
    p = Parser(prog="python -m lbc.corpus",
               description="Codes every audio file under IN_DIR through the lbc telephone channel "
                           "into the same path under OUT_DIR, on a Dask cluster.",
               epilog="OUT_DIR/manifest.csv lists every file; running the same command again resumes a "
                      "stopped run. Exit status: the number of files that failed (at most 100), 101 "
                      "when the run cannot start, 130 when interrupted.")
    p.add_argument("in_dir", metavar="IN_DIR", type=Path)
    p.add_argument("out_dir", metavar="OUT_DIR", type=Path)
    p.add_argument("--rate", choices=["6.3", "5.3", "mix"], default="6.3",
                   help="the rate of every file, or mix: 6.3 or 5.3 by the file (default 6.3)")
    p.add_argument("--vad", nargs="?", const="format", choices=["format", "robust"],
                   metavar="format|robust",
                   help="silence compression on: --vad or --vad=format with the format's voice "
                        "activity detector, --vad=robust with the noise-robust one (the value only "
                        "after =)")
    p.add_argument("--complexity", type=complexity, default=0, metavar="N",
                   help="encoder complexity 0 (default) to 3: higher levels code the speech better in "
                        "more time")
    p.add_argument("--loss", type=parse_loss, metavar="FRACTION[:BURST]",
                   help="frame loss: a fraction of the frames, in bursts of BURST frames on average "
                        "(default 1: independent)")
    p.add_argument("--seed", type=seed, default=0, metavar="N",
                   help="the seed of the rate mix and the loss (default 0)")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="a dask.distributed scheduler to run on (default: a LocalCluster here)")
    p.add_argument("--workers", type=positive, metavar="N",
                   help="worker processes of the LocalCluster (default: one per core)")
    p.add_argument("--version", action="version", version=f"lbc.corpus {__version__}")
    return p.parse_args(attached_vad(sys.argv[1:] if argv is None else argv))


def attached_vad(argv):
    """--vad takes its value only when attached (--vad=robust), as GNU options
    with an optional value do: a bare --vad is --vad=format, so that it never
    takes the next argument (IN_DIR in `--vad IN_DIR OUT_DIR`) for its value."""
    argv = list(argv)
    end = argv.index("--") if "--" in argv else len(argv)
    return ["--vad=format" if i < end and a == "--vad" else a for i, a in enumerate(argv)]


def audio_files(in_dir, out_dir):
    """The audio files under in_dir (relative POSIX paths, sorted), leaving out
    hidden ones and anything under out_dir."""
    found = []
    for root, dirs, names in os.walk(in_dir):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and Path(root, d) != out_dir)
        for name in names:
            if not name.startswith(".") and name.rpartition(".")[2].lower() in AUDIO_EXTENSIONS:
                found.append(Path(root, name).relative_to(in_dir).as_posix())
    return sorted(found)


def check_settings(out_dir, settings):
    """Refuses options other than those OUT_DIR's files were coded with."""
    path = out_dir / SETTINGS
    if path.exists():
        kept = {"complexity": 0, **json.loads(path.read_text())}  # none kept by earlier versions: 0
        if kept != settings:
            raise CannotStart(f"{out_dir} holds files coded with other options ({json.dumps(kept)}); "
                              "give those options to resume, or another OUT_DIR")


def keep_settings(out_dir, settings):
    out_dir.mkdir(parents=True, exist_ok=True)
    if not (out_dir / SETTINGS).exists():
        (out_dir / SETTINGS).write_text(json.dumps(settings) + "\n")


def completed(out_dir):
    """The manifest's rows of files coded and in place, by path."""
    path = out_dir / MANIFEST
    if not path.exists():
        return {}
    with path.open(newline="") as f:
        rows = list(csv.DictReader(f))
    return {r["path"]: r for r in rows if not r["error"] and (out_dir / r["path"]).is_file()}


def remove_temporaries(out_dir):
    """Files left half-written by a run that was stopped."""
    for root, _, names in os.walk(out_dir):
        for name in names:
            if _corpusfile.is_temporary(name):
                Path(root, name).unlink(missing_ok=True)


class Manifest:
    """manifest.csv: the rows of the files done before, then a row appended
    (and flushed) as each file is done."""

    def __init__(self, out_dir, rows):
        self.path = out_dir / MANIFEST
        self.rewrite(rows)
        self.file = self.path.open("a", newline="")
        self.writer = csv.DictWriter(self.file, _corpusfile.COLUMNS)

    def rewrite(self, rows):
        """The manifest made of rows, replaced whole."""
        tmp = _corpusfile.temporary_name(self.path)
        with tmp.open("w", newline="") as f:
            writer = csv.DictWriter(f, _corpusfile.COLUMNS)
            writer.writeheader()
            writer.writerows(rows)
        os.replace(tmp, self.path)

    def add(self, row):
        self.writer.writerow(row)
        self.file.flush()

    def close(self):
        self.file.close()

    def finish(self, order):
        """The manifest in the files' order."""
        self.close()
        with self.path.open(newline="") as f:
            rows = {r["path"]: r for r in csv.DictReader(f)}
        self.rewrite(rows[p] for p in order if p in rows)


class Progress:
    """Files done, speed and time left on standard error, when it is a terminal."""

    def __init__(self, total):
        self.total, self.done, self.start, self.shown = total, 0, time.monotonic(), 0.0
        self.live = sys.stderr.isatty()

    def step(self):
        self.done += 1
        now = time.monotonic()
        if self.live and (now - self.shown >= 0.1 or self.done == self.total):
            self.shown = now
            elapsed = max(now - self.start, 1e-9)
            speed = self.done / elapsed
            left = (self.total - self.done) / speed if speed > 0 else 0
            width = 30
            bar = "#" * (width * self.done // max(self.total, 1))
            sys.stderr.write(f"\r{self.done}/{self.total} files [{bar:<{width}}] "
                             f"{speed:.1f} files/s, {clock(left)} left ")
            sys.stderr.flush()

    def clear(self):
        """A clean line for a message."""
        if self.live and self.done:
            sys.stderr.write("\r\033[K")

    def end(self):
        if self.live and self.done:
            sys.stderr.write("\n")


def clock(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def connect(args):
    """A client of the scheduler asked for, or of a new LocalCluster."""
    from distributed import Client, LocalCluster

    if args.scheduler:
        if args.workers:
            print("lbc.corpus: --workers ignored: the cluster at --scheduler has its own",
                  file=sys.stderr)
        try:
            return Client(args.scheduler, timeout="20s"), None
        except OSError as e:
            raise CannotStart(f"no scheduler at {args.scheduler}: {e}") from None
    workers = args.workers or len(os.sched_getaffinity(0))
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=logging.CRITICAL)
    return Client(cluster), cluster


def interrupt(signum, frame):
    raise KeyboardInterrupt


def run(args):
    in_dir, out_dir = args.in_dir.resolve(), args.out_dir.resolve()
    if not in_dir.is_dir():
        raise CannotStart(f"not a directory: {args.in_dir}")
    if in_dir == out_dir:
        raise CannotStart("OUT_DIR must not be IN_DIR")
    settings = {"rate": args.rate, "vad": VAD_SETTINGS[args.vad], "complexity": args.complexity,
                "loss": list(args.loss) if args.loss else None, "seed": args.seed}
    check_settings(out_dir, settings)
    files = audio_files(in_dir, out_dir)
    done = completed(out_dir)
    todo = [p for p in files if p not in done]
    start = time.monotonic()
    # OUT_DIR is written once the cluster is there.
    client, cluster = connect(args) if todo else (None, None)
    failures, speech = 0, 0.0
    progress = Progress(len(todo))
    manifest = futures = None
    try:
        keep_settings(out_dir, settings)
        remove_temporaries(out_dir)
        manifest = Manifest(out_dir, [done[p] for p in files if p in done])
        if todo:
            from distributed import as_completed

            futures = client.map(_corpusfile.code_file, [str(in_dir)] * len(todo), [str(out_dir)] * len(todo),
                                 todo, rate=args.rate, vad=settings["vad"], complexity=args.complexity,
                                 loss=args.loss, seed=args.seed, pure=False)
            path_of = {f.key: p for f, p in zip(futures, todo)}
            # Results fetched as they come, side by side (not one round trip each).
            for future, row in as_completed(futures, with_results=True, raise_errors=False):
                if future.status != "finished":  # a task lost with its workers, again and again
                    why = row[1] if isinstance(row, tuple) else row
                    row = _corpusfile.failed(path_of[future.key], f"not coded: {why}")
                if row["error"]:
                    failures += 1
                    progress.clear()
                    print(f"lbc.corpus: {row['path']}: {row['error']}", file=sys.stderr)
                else:
                    speech += float(row["seconds"])
                manifest.add(row)
                progress.step()
    except KeyboardInterrupt:
        progress.end()
        print(f"lbc.corpus: interrupted after {progress.done} of {len(todo)} files; "
              "run the same command again to resume", file=sys.stderr)
        if manifest is not None:
            manifest.close()
        return EXIT_INTERRUPTED
    finally:
        if futures:
            client.cancel(futures)
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    progress.end()
    remove_temporaries(out_dir)  # left by a worker killed while writing
    manifest.finish(files)
    wall = time.monotonic() - start
    print(f"lbc.corpus: {len(files) - failures} of {len(files)} files coded ({len(done)} done before, "
          f"{failures} failed); this run {len(todo)} files, {speech / 3600:.3f} h of speech in "
          f"{clock(wall)}: {len(todo) / max(wall, 1e-9):.1f} files/s, "
          f"{speech / max(wall, 1e-9):.0f} x real time; manifest {out_dir / MANIFEST}")
    return min(failures, 100)


def main(argv=None):
    args = arguments(argv)
    signal.signal(signal.SIGTERM, interrupt)
    try:
        return run(args)
    except CannotStart as e:
        print(f"lbc.corpus: {e}", file=sys.stderr)
        return EXIT_CANNOT_START
    except KeyboardInterrupt:  # while the cluster was starting
        print("lbc.corpus: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED


if __name__ == "__main__":
    sys.exit(main())
