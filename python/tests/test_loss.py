# SPDX-License-Identifier: BSD-2-Clause
# Frame loss: loss_mask draws from the program's generator (one seed, one
# pattern), a mask conceals exactly the frames an erasure file marks, and
# roundtrip loses the frames of its mask.

import numpy as np
import pytest

import lbc
from conftest import erasure_file, raw_file, raw_samples, run

FRAME = lbc.FRAME_SAMPLES


def text(mask):
    return "".join("x" if m else "." for m in mask)


def test_the_generator_s_pattern_for_a_seed():
    # The pattern tests/test_loss.cpp fixes for the generator the program
    # uses: the same seed gives it here.
    assert text(lbc.loss_mask(64, 0.25, 2, seed=1)) == \
        "....................xxxxxx..x..................x...xx..x.x...x.."
    mask = lbc.loss_mask(1000, 0.2, 3, seed=7)
    assert mask.dtype == np.bool_ and mask.shape == (1000,)
    np.testing.assert_array_equal(mask, lbc.loss_mask(1000, 0.2, 3, seed=7))
    assert not np.array_equal(mask, lbc.loss_mask(1000, 0.2, 3, seed=8))
    assert not lbc.loss_mask(200, 0.0).any() and lbc.loss_mask(200, 1.0).all()
    assert len(lbc.loss_mask(0, 0.5)) == 0


@pytest.fixture(scope="module")
def coded(tmp_path_factory, talk, lbccode):
    d = tmp_path_factory.mktemp("loss")
    bits = d / "talk.bit"
    run(lbccode, "-n", "-c", "-v", raw_file(d / "talk.raw", talk), bits)
    return bits


@pytest.mark.parametrize("fraction, burst, seed", [(0.1, 1, 0), (0.3, 4, 99)])
def test_a_mask_conceals_what_an_erasure_file_marks(tmp_path, coded, lbccode, fraction, burst, seed):
    data = coded.read_bytes()
    mask = lbc.loss_mask(lbc.frame_stats(data).frames, fraction, burst, seed)
    assert mask.any()
    run(lbccode, "-n", "-d", f"-f{erasure_file(tmp_path / 'lost.fer', mask)}", coded, tmp_path / "out.raw")
    np.testing.assert_array_equal(lbc.decode(data, lost=mask), raw_samples(tmp_path / "out.raw"))


def test_program_loss_option_gives_the_same_mask(tmp_path, coded, lbccode):
    # The program's --loss PERCENT[:BURST] --seed N draws from the same
    # generator with fraction PERCENT / 100.
    data = coded.read_bytes()
    for percent, burst, seed in [(10, 1, 3), (25, 2.5, 12345)]:
        run(lbccode, "-n", "-d", "--loss", f"{percent}:{burst}", "--seed", seed, coded, tmp_path / "out.raw")
        mask = lbc.loss_mask(lbc.frame_stats(data).frames, percent / 100, burst, seed)
        np.testing.assert_array_equal(lbc.decode(data, lost=mask), raw_samples(tmp_path / "out.raw"))


def test_roundtrip_loses_the_frames_of_its_mask(tmp_path, talk, lbccode):
    x = talk[: 5 * 8000]
    frames = lbc.roundtrip_frames(len(x), 8000)
    mask = lbc.loss_mask(frames, 0.2, 2, seed=5)
    # The program coding the padded speech, then decoding with the mask as
    # its erasure file; the codec's delay taken off.
    padded = np.zeros(frames * FRAME, np.int16)
    padded[: len(x)] = x
    run(lbccode, "-n", "-c", raw_file(tmp_path / "in.raw", padded), tmp_path / "in.bit")
    run(lbccode, "-n", "-d", f"-f{erasure_file(tmp_path / 'lost.fer', mask)}", tmp_path / "in.bit",
        tmp_path / "out.raw")
    want = raw_samples(tmp_path / "out.raw")[lbc.DELAY_SAMPLES:lbc.DELAY_SAMPLES + len(x)]
    np.testing.assert_array_equal(lbc.roundtrip(x, 8000, loss=mask), want)
    np.testing.assert_array_equal(lbc.roundtrip(x, 8000, loss=(0.2, 2), seed=5), want)
    np.testing.assert_array_equal(lbc.roundtrip(x, 8000, loss=list(mask)), want)
    # A fraction alone is independent loss.
    np.testing.assert_array_equal(lbc.roundtrip(x, 8000, loss=0.2, seed=5),
                                  lbc.roundtrip(x, 8000, loss=lbc.loss_mask(frames, 0.2, 1, seed=5)))
    assert not np.array_equal(lbc.roundtrip(x, 8000, loss=0.2, seed=6), lbc.roundtrip(x, 8000, loss=0.2, seed=5))
