# SPDX-License-Identifier: BSD-2-Clause
# The package's coded bytes and decoded samples equal the program's output
# files, mode by mode: the streaming objects fed in chunks of uneven sizes,
# and the whole-signal functions.
import numpy as np
import pytest

import lbc
from conftest import erasure_file, raw_file, raw_samples, run

FRAME = lbc.FRAME_SAMPLES

# Encoder modes: the Encoder's arguments, the program's options, and what
# happens between frames (per-frame rates from a rate file, a reset every N
# frames as -RN does). Every complexity level at both rates, and both
# detectors.
ENCODER_MODES = {
    "6.3": ({}, ["-r63"]),
    "5.3": ({"rate": "5.3"}, ["-r53"]),
    "VAD": ({"vad": True}, ["-v"]),
    "5.3 VAD": ({"rate": "5.3", "vad": True}, ["-r53", "-v"]),
    "no high-pass": ({"highpass": False}, ["-Noh"]),
    "no high-pass VAD": ({"highpass": False, "vad": True}, ["-Noh", "-v"]),
    "rate switched": ({"vad": True}, "rates"),
    "reset every 37 frames": ({"rate": "5.3"}, ["-r53", "-R37"]),
    "complexity 1": ({"complexity": 1}, ["--complexity", "1"]),
    "complexity 2": ({"complexity": 2}, ["--complexity=2"]),
    "complexity 3": ({"complexity": 3}, ["--complexity", "3"]),
    "5.3 complexity 1": ({"rate": "5.3", "complexity": 1}, ["-r53", "--complexity", "1"]),
    "5.3 complexity 2": ({"rate": "5.3", "complexity": 2}, ["-r53", "--complexity", "2"]),
    "5.3 complexity 3": ({"rate": "5.3", "complexity": 3}, ["-r53", "--complexity", "3"]),
    "robust VAD": ({"vad": "robust"}, ["--vad=robust"]),
    "5.3 robust VAD complexity 3": ({"rate": "5.3", "vad": "robust", "complexity": 3},
                                    ["-r53", "--vad", "robust", "--complexity", "3"]),
    "format VAD complexity 2 reset every 37 frames": ({"vad": "format", "complexity": 2},
                                                       ["--vad=format", "--complexity", "2", "-R37"]),
}


def switching_rates(frames):
    """Blocks of 5 frames alternating, with single-frame switches."""
    return [((k // 5) % 2) ^ (k % 13 == 0) for k in range(frames)]


def stream_encode(enc, pcm, rates=None, reset=0):
    """Encodes pcm in chunks of 1 to 8 frames, switching the rate and
    resetting between chunks where asked."""
    out, k, frames = [], 0, len(pcm) // FRAME
    sizes = [1, 3, 8, 2, 5, 7, 4, 6]
    while k < frames:
        n = min(sizes[len(out) % len(sizes)], frames - k)
        if rates is not None or reset:
            n = 1
            if reset and k and k % reset == 0:
                enc.reset()
            if rates is not None:
                enc.rate = ("6.3", "5.3")[rates[k]]
        out.append(enc.encode(pcm[k * FRAME:(k + n) * FRAME]))
        k += n
    return b"".join(out)


@pytest.fixture(scope="module")
def coded(tmp_path_factory, talk, lbccode):
    """The program's coded file of each encoder mode, and its input."""
    d = tmp_path_factory.mktemp("coded")
    pcm = talk[: len(talk) // FRAME * FRAME]
    raw = raw_file(d / "talk.raw", pcm)
    files = {}
    for name, (_, opts) in ENCODER_MODES.items():
        if opts == "rates":
            (d / "switch.rate").write_bytes(bytes(switching_rates(len(pcm) // FRAME)))
            opts = [f"-r{d / 'switch.rate'}", "-v"]
        files[name] = d / f"{name.replace(' ', '_')}.bit"
        run(lbccode, "-n", "-c", *opts, raw, files[name])
    return pcm, files


@pytest.mark.parametrize("mode", ENCODER_MODES)
def test_encoder_equals_the_program(coded, mode):
    pcm, files = coded
    kwargs, opts = ENCODER_MODES[mode]
    reset = 37 if "-R37" in opts else 0
    rates = switching_rates(len(pcm) // FRAME) if opts == "rates" else None
    got = stream_encode(lbc.Encoder(**kwargs), pcm, rates, reset)
    assert got == files[mode].read_bytes()
    if rates is None and not reset:
        assert lbc.encode(pcm, **kwargs) == got


def test_whole_signal_encode_codes_frames_as_the_program(tmp_path, talk, lbccode):
    # A trailing partial frame is dropped; speech shorter than a frame is
    # one frame padded with zeros.
    for n in (len(talk), 3 * FRAME + 100, 100):
        raw = raw_file(tmp_path / "in.raw", talk[:n])
        run(lbccode, "-n", "-c", "-v", raw, tmp_path / "out.bit")
        assert lbc.encode(talk[:n], vad=True) == (tmp_path / "out.bit").read_bytes(), n


# Decoder modes: the coded file (of an encoder mode above), the Decoder's
# arguments, lost frames (an erasure file for the program), a reset every N.
DECODER_MODES = {
    "postfilter": ("6.3", {}, None, 0),
    "no postfilter": ("5.3 VAD", {"postfilter": False}, None, 0),
    "SID and untransmitted frames, rate switched": ("rate switched", {}, None, 0),
    "lost frames": ("6.3", {}, "every 7th and bursts", 0),
    "lost frames in silence, no postfilter": ("5.3 VAD", {"postfilter": False}, "every 7th and bursts", 0),
    "reset every 37 frames": ("rate switched", {}, None, 37),
}


def lost_pattern(frames):
    return np.array([k % 7 == 6 or 20 <= k % 50 <= 22 for k in range(frames)])


def frame_sizes(data):
    sizes, pos = [], 0
    while pos < len(data):
        sizes.append((24, 20, 4, 1)[data[pos] & 3])
        pos += sizes[-1]
    return sizes


@pytest.mark.parametrize("mode", DECODER_MODES)
def test_decoder_equals_the_program(tmp_path, coded, lbccode, mode):
    source, kwargs, loss, reset = DECODER_MODES[mode]
    bits = coded[1][source]
    data = bits.read_bytes()
    sizes = frame_sizes(data)
    lost = lost_pattern(len(sizes)) if loss else None
    opts = [] if kwargs.get("postfilter", True) else ["-Nop"]
    if loss:
        opts.append(f"-f{erasure_file(tmp_path / 'lost.fer', lost)}")
    if reset:
        opts.append(f"-R{reset}")
    run(lbccode, "-n", "-d", *opts, bits, tmp_path / "out.raw")
    want = raw_samples(tmp_path / "out.raw")

    # Chunks of 1 to 6 frames, as packets come.
    dec, out, k = lbc.Decoder(**kwargs), [], 0
    while k < len(sizes):
        n = 1 if reset else min(1 + len(out) % 6, len(sizes) - k)
        if reset and k and k % reset == 0:
            dec.reset()
        start = sum(sizes[:k])
        chunk = memoryview(data)[start:start + sum(sizes[k:k + n])]
        out.append(dec.decode(chunk, None if lost is None else lost[k:k + n]))
        k += n
    got = np.concatenate(out)
    assert got.dtype == np.int16
    np.testing.assert_array_equal(got, want)
    if not reset:
        np.testing.assert_array_equal(lbc.decode(data, lost=lost, **kwargs), want)


def test_conceal_is_a_lost_frame(coded):
    data = coded[1]["6.3"].read_bytes()[: 24 * 30]
    a, b = lbc.Decoder(), lbc.Decoder()
    a.decode(data[: 24 * 20])
    b.decode(data[: 24 * 20])
    np.testing.assert_array_equal(
        np.concatenate([a.conceal(3), a.decode(data[24 * 23:])]),
        b.decode(data[24 * 20:], lost=[True, True, True] + [False] * 7))


@pytest.mark.parametrize("kwargs, opts", [
    ({"rate": "5.3"}, ["-r53"]),
    ({"vad": "robust", "complexity": 2}, ["--vad=robust", "--complexity", "2"]),
], ids=["5.3", "robust VAD complexity 2"])
def test_roundtrip_at_8_khz_is_the_program_both_ways_without_its_delay(tmp_path, talk, lbccode, kwargs, opts):
    # The program's -b mode on the speech padded to the frames roundtrip
    # codes, its first DELAY_SAMPLES samples dropped.
    frames = lbc.roundtrip_frames(len(talk), 8000)
    padded = np.zeros(frames * FRAME, np.int16)
    padded[: len(talk)] = talk
    run(lbccode, "-n", "-b", *opts, raw_file(tmp_path / "in.raw", padded), tmp_path / "out.raw")
    want = raw_samples(tmp_path / "out.raw")[lbc.DELAY_SAMPLES:lbc.DELAY_SAMPLES + len(talk)]
    np.testing.assert_array_equal(lbc.roundtrip(talk, 8000, **kwargs), want)


def test_settings_are_kept():
    enc = lbc.Encoder(rate="5.3", vad=True, highpass=False)
    assert (enc.rate, enc.vad, enc.highpass, enc.complexity) == ("5.3", True, False, 0)
    assert repr(enc) == 'lbc.Encoder(rate="5.3", vad=True, highpass=False, complexity=0)'
    # vad reads back False, True or "robust": true whenever silence compression is on.
    for vad, read in ((False, False), (True, True), ("format", True), ("robust", "robust")):
        assert lbc.Encoder(vad=vad).vad == read
    assert repr(lbc.Encoder(vad="robust", complexity=3)) == \
        'lbc.Encoder(rate="6.3", vad="robust", highpass=True, complexity=3)'
    assert lbc.Decoder(postfilter=False).postfilter is False
    # A rate set holds from the next frame on; reset keeps it.
    enc, noise = lbc.Encoder(), np.random.default_rng(1).integers(-3000, 3000, FRAME, np.int16)
    assert len(enc.encode(noise)) == 24
    enc.rate = "5.3"
    assert enc.rate == "5.3"
    assert len(enc.encode(noise)) == 20
    enc.reset()
    assert len(enc.encode(noise)) == 20
    assert enc.encode(np.zeros(0, np.int16)) == b""


def test_a_complexity_set_holds_from_the_next_frame_and_through_a_reset(coded):
    pcm, files = coded
    plain, fuller = files["5.3"].read_bytes(), files["5.3 complexity 3"].read_bytes()
    split = 40  # frames; 5.3 kbit/s frames are 20 bytes
    enc = lbc.Encoder(rate="5.3")
    before = enc.encode(pcm[:split * FRAME])
    enc.complexity = 3
    after = enc.encode(pcm[split * FRAME:])
    assert enc.complexity == 3
    assert before == plain[:split * 20]
    assert after[:20] != plain[split * 20:(split + 1) * 20]  # the very next frame is coded at level 3
    enc.reset()
    assert enc.encode(pcm) == fuller
