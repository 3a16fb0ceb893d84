# SPDX-License-Identifier: BSD-2-Clause
# Whole signals: roundtrip at any rate, dtype and channels comes back as it
# went in, aligned and of good quality; conversion as the program converts
# audio files; frame statistics.
import os
import subprocess

import numpy as np
import pytest
import soundfile

import lbc
from conftest import raw_file, raw_samples, run

FRAME = lbc.FRAME_SAMPLES


@pytest.fixture(scope="module")
def at_rate(tmp_path_factory, talk):
    """The speech at 8, 16 and 44.1 kHz (sox's resampler, not the package's)."""
    d = tmp_path_factory.mktemp("rates")
    raw = raw_file(d / "talk.raw", talk)
    signals = {8000: talk}
    for rate in (16000, 44100):
        run("sox", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", raw,
            "-t", "raw", "-r", str(rate), d / f"{rate}.raw")
        signals[rate] = raw_samples(d / f"{rate}.raw")
    return signals


def as_dtype(x, dtype):
    return x.copy() if dtype == np.int16 else (x / 32768.0).astype(dtype)


@pytest.mark.parametrize("rate", [8000, 16000, 44100])
@pytest.mark.parametrize("dtype", [np.int16, np.float32, np.float64])
def test_roundtrip_gives_the_input_dtype_shape_and_length(at_rate, rate, dtype):
    n = 2 * rate + 37
    mono = as_dtype(at_rate[rate][:n], dtype)
    other = as_dtype(at_rate[rate][n:2 * n] // 2, dtype)
    y = lbc.roundtrip(mono, rate)
    assert (y.dtype, y.shape) == (np.dtype(dtype), (n,))
    assert np.abs(y.astype(np.float64)).max() > 0.1 * np.abs(mono.astype(np.float64)).max()
    # Two channels, each coded on its own.
    stereo = lbc.roundtrip(np.stack([mono, other]), rate)
    assert (stereo.dtype, stereo.shape) == (np.dtype(dtype), (2, n))
    np.testing.assert_array_equal(stereo[0], y)
    np.testing.assert_array_equal(stereo[1], lbc.roundtrip(other, rate))


def test_16_khz_codes_as_the_program_codes_a_16_khz_wav(tmp_path, at_rate, lbccode):
    x = at_rate[16000]
    wav = tmp_path / "in.wav"
    soundfile.write(wav, x, 16000, subtype="PCM_16")
    run(lbccode, "-n", "-c", wav, tmp_path / "out.bit")
    want = (tmp_path / "out.bit").read_bytes()
    assert lbc.encode(x, 16000) == want
    # roundtrip codes the same frames, and a few more to its end.
    _, coded = lbc._lbc.roundtrip(x, 16000, "6.3", False, True, 0, None, True)
    assert coded[0][: len(want)] == want
    assert lbc.frame_stats(coded[0]).frames == lbc.roundtrip_frames(len(x), 16000)


def test_float_stereo_at_44_1_khz_codes_as_the_program_codes_that_file(tmp_path, at_rate, lbccode):
    # The channels averaged, then resampled, as the program converts.
    x = at_rate[44100][: 3 * 44100] / 32768.0
    stereo = np.stack([x, -0.5 * x[::-1]]).astype(np.float32)
    wav = tmp_path / "in.wav"
    soundfile.write(wav, stereo.T, 44100, subtype="FLOAT")
    run(lbccode, "-n", "-c", "-r53", "-v", wav, tmp_path / "out.bit")
    assert lbc.encode(stereo, 44100, rate="5.3", vad=True) == (tmp_path / "out.bit").read_bytes()


def peak_lag(x, y, span=200):
    """The lag of the cross-correlation's peak: y[n + lag] best matches x[n]."""
    x, y = x.astype(np.float64), y.astype(np.float64)
    n = len(x) - 2 * span
    return max(range(-span, span + 1), key=lambda lag: np.dot(x[span:span + n], y[span + lag:span + lag + n]))


@pytest.mark.parametrize("rate", [8000, 16000, 44100])
def test_roundtrip_is_aligned_with_its_input(at_rate, rate):
    x = at_rate[rate][: 6 * rate]
    assert abs(peak_lag(x, lbc.roundtrip(x, rate))) <= 1


def quality(tmp_path, x, y, rate):
    """The quality tool's measures of y against x at delay 0, full band:
    segmental SNR, frequency-weighted segmental SNR (dB), LLR, cepstral distance."""
    tool = os.environ.get("LBC_QUALITY")
    if not tool:
        pytest.skip("LBC_QUALITY (the quality tool) not given")
    soundfile.write(tmp_path / "x.wav", x, rate, subtype="PCM_16")
    soundfile.write(tmp_path / "y.wav", y, rate, subtype="PCM_16")
    out = subprocess.run([tool, "--csv", "--band", "full", "--delay", "0", tmp_path / "x.wav",
                          tmp_path / "y.wav"], check=True, capture_output=True, text=True).stdout
    return [float(v) for v in out.strip().split(",")[1:5]]


# Floors a little below what the codec measures on this speech at any of
# these rates (6.3: segSNR 11.0 dB, fwSegSNR 14.1 dB, LLR 0.29, CD 3.23 dB;
# 5.3: 9.9, 13.1, 0.32, 3.4). A misalignment by 2 samples at 8 kHz takes the
# segmental SNR below 5 dB.
@pytest.mark.parametrize("rate, codec, floor", [
    (8000, "6.3", (10.0, 13.5, 0.33, 3.45)),
    (16000, "6.3", (10.0, 13.5, 0.33, 3.45)),
    (44100, "5.3", (9.0, 12.5, 0.36, 3.6)),
])
def test_roundtrip_quality_floor_on_real_speech(tmp_path, at_rate, rate, codec, floor):
    x = at_rate[rate]
    seg, fwseg, llr, cd = quality(tmp_path, x, lbc.roundtrip(x, rate, rate=codec), rate)
    assert seg >= floor[0] and fwseg >= floor[1] and llr <= floor[2] and cd <= floor[3], (seg, fwseg, llr, cd)


def test_any_memory_layout_is_read_in_place_with_the_same_result(at_rate):
    x = at_rate[16000][: 32000 * 2].astype(np.float32) / 32768
    every_other = x[::2]
    np.testing.assert_array_equal(lbc.roundtrip(every_other, 16000),
                                  lbc.roundtrip(every_other.copy(), 16000))
    interleaved = x.reshape(-1, 2)  # (frames, channels), as soundfile reads
    np.testing.assert_array_equal(lbc.roundtrip(interleaved.T, 16000),
                                  lbc.roundtrip(np.ascontiguousarray(interleaved.T), 16000))
    assert lbc.encode(interleaved.T, 16000) == lbc.encode(np.ascontiguousarray(interleaved.T), 16000)
    pcm = at_rate[8000][: 10 * FRAME * 2]
    assert lbc.Encoder().encode(pcm[::2]) == lbc.Encoder().encode(pcm[::2].copy())
    assert lbc.encode(list(x[:8000].astype(np.float64)), 16000) == lbc.encode(x[:8000].astype(np.float64), 16000)


def test_roundtrip_frames_cover_the_signal():
    for n, rate in [(1, 8000), (180, 8000), (181, 8000), (44100, 44100), (12345, 11025), (7, 768000)]:
        frames = lbc.roundtrip_frames(n, rate)
        speech = round(n * 8000 / rate)
        assert (frames - 1) * FRAME < speech + lbc.DELAY_SAMPLES + 1 <= frames * FRAME
        x = np.ones(n, np.int16)
        _, coded = lbc._lbc.roundtrip(x, rate, "6.3", False, True, 0, None, True)
        assert lbc.frame_stats(coded[0]).frames == frames


def test_frame_stats_count_each_frame_type(at_rate):
    assert lbc.frame_stats(b"") == (0, 0, 0, 0, 0, 0.0, 0.0)
    x = at_rate[8000]
    pauses = np.concatenate([x[:24000], np.zeros(16000, np.int16), x[24000:48000]])
    s = lbc.frame_stats(lbc.encode(pauses, vad=True))
    assert s.frames == len(pauses) // FRAME
    assert s.active_63 > 0 and s.sid > 0 and s.untransmitted > 0 and s.active_53 == 0
    assert s.frames == s.active_63 + s.sid + s.untransmitted
    assert s.seconds == pytest.approx(s.frames * 0.03)
    size = 24 * s.active_63 + 4 * s.sid + s.untransmitted
    assert s.bitrate == pytest.approx(size * 8 / s.seconds)
    t = lbc.frame_stats(bytearray(lbc.encode(x, rate="5.3")))
    assert (t.active_53, t.bitrate) == (len(x) // FRAME, pytest.approx(20 * 8 / 0.03))
