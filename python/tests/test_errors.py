# SPDX-License-Identifier: BSD-2-Clause
# Bad input is an exception that says what is wrong, never a crash, and the
# objects go on working after it.
import numpy as np
import pytest

import lbc

FRAME = lbc.FRAME_SAMPLES
speech = np.random.default_rng(3).integers(-8000, 8000, 10 * FRAME).astype(np.int16)
floats = speech / 32768.0
coded = lbc.encode(speech)


def spoilt(x, where, value):
    x = x.copy()
    x[where] = value
    return x


CASES = {
    # name: (call, exception, words the message must hold)
    "int32 samples": (lambda: lbc.encode(speech.astype(np.int32)), TypeError, "int16, float32 or float64"),
    "complex samples": (lambda: lbc.roundtrip(floats.astype(complex), 8000), TypeError, "complex"),
    "strings": (lambda: lbc.encode("speech"), TypeError, "int16"),
    "None": (lambda: lbc.roundtrip(None, 8000), TypeError, "samples"),
    "big-endian int16": (lambda: lbc.encode(speech.astype(">i2")), TypeError, ">i2"),
    "float samples to the Encoder": (lambda: lbc.Encoder().encode(floats), TypeError, "int16"),
    "empty array": (lambda: lbc.encode(np.zeros(0, np.int16)), ValueError, "empty"),
    "empty channels": (lambda: lbc.roundtrip(np.zeros((2, 0), np.float32), 16000), ValueError, "empty"),
    "no channels": (lambda: lbc.roundtrip(np.zeros((0, 100), np.float32), 16000), ValueError, "empty"),
    "NaN": (lambda: lbc.roundtrip(spoilt(floats, 1234, np.nan), 8000), ValueError, "NaN or infinite samples (the first at index 1234)"),
    "infinity": (lambda: lbc.encode(spoilt(np.stack([floats, floats]), (1, 0), -np.inf), 16000), ValueError, "(1, 0)"),
    "float32 infinity": (lambda: lbc.roundtrip(np.full(500, np.inf, np.float32), 8000), ValueError, "infinite"),
    "3-D array": (lambda: lbc.roundtrip(np.zeros((2, 2, 100), np.int16), 8000), ValueError, "3 dimensions"),
    "a scalar": (lambda: lbc.encode(np.int16(5)), ValueError, "0 dimensions"),
    "2-D to the Encoder": (lambda: lbc.Encoder().encode(speech.reshape(2, -1)), ValueError, "(n,)"),
    "part of a frame": (lambda: lbc.Encoder().encode(speech[:1000]), ValueError, "1000 samples, not whole frames"),
    "sample rate 0": (lambda: lbc.roundtrip(speech, 0), ValueError, "sample_rate 0 Hz outside 1000 to 768000"),
    "sample rate 1 MHz": (lambda: lbc.encode(speech, 1000000), ValueError, "outside"),
    "sample rate as a float": (lambda: lbc.encode(speech, 16000.0), TypeError, "integer"),
    "unknown rate": (lambda: lbc.Encoder(rate="6.4"), ValueError, '"6.3" or "5.3"'),
    "rate as a number": (lambda: lbc.encode(speech, rate=6.3), TypeError, "string"),
    "setting an unknown rate": (lambda: setattr(lbc.Encoder(), "rate", "8"), ValueError, '"6.3" or "5.3"'),
    "unknown vad": (lambda: lbc.Encoder(vad="loud"), ValueError, 'vad must be False, True, "format" or "robust"'),
    "vad as a number": (lambda: lbc.encode(speech, vad=1), ValueError, '"format" or "robust", not 1'),
    "complexity 4": (lambda: lbc.Encoder(complexity=4), ValueError, "complexity 4 outside 0 to 3"),
    "complexity -1": (lambda: lbc.encode(speech, complexity=-1), ValueError, "complexity -1 outside 0 to 3"),
    "complexity as a string": (lambda: lbc.roundtrip(speech, 8000, complexity="2"), ValueError,
                               "complexity must be an integer 0 to 3, not str '2'"),
    "complexity as a bool": (lambda: lbc.Encoder(complexity=True), ValueError, "integer 0 to 3, not bool True"),
    "setting complexity 4": (lambda: setattr(lbc.Encoder(), "complexity", 4), ValueError, "outside 0 to 3"),
    "truncated bitstream": (lambda: lbc.decode(coded[:-5]), ValueError, "ends inside frame 9 (19 of its 24 bytes)"),
    "truncated to the Decoder": (lambda: lbc.Decoder().decode(coded[:30]), ValueError, "ends inside frame 1"),
    "truncated stats": (lambda: lbc.frame_stats(coded[:1]), ValueError, "ends inside frame 0"),
    "coded data as text": (lambda: lbc.decode("frames"), TypeError, "bytes-like"),
    "non-contiguous coded data": (lambda: lbc.decode(memoryview(coded)[::2]), TypeError, "bytes-like"),
    "lost of the wrong length": (lambda: lbc.decode(coded, lost=[True] * 9), ValueError, "10 frames"),
    "lost as floats": (lambda: lbc.decode(coded, lost=np.zeros(10)), TypeError, "booleans"),
    "roundtrip mask of the wrong length": (lambda: lbc.roundtrip(speech, 8000, loss=np.zeros(3, bool)), ValueError,
                                           "one flag per frame: 11 frames"),
    "loss fraction above 1": (lambda: lbc.roundtrip(speech, 8000, loss=1.5), ValueError, "outside 0 to 1"),
    "burst too short": (lambda: lbc.loss_mask(100, 0.1, 0.5), ValueError, "mean burst 0.5"),
    "loss too high for the burst": (lambda: lbc.loss_mask(100, 0.9, 2), ValueError, "too high for bursts of 2"),
    "loss of three values": (lambda: lbc.roundtrip(speech, 8000, loss=(0.1, 2, 3)), ValueError, "(fraction, mean_burst)"),
    "loss as text": (lambda: lbc.roundtrip(speech, 8000, loss="10%"), TypeError, "loss must be"),
    "negative seed": (lambda: lbc.loss_mask(100, 0.1, seed=-1), ValueError, "seed"),
    "negative frames": (lambda: lbc.loss_mask(-1, 0.1), ValueError, "frames"),
    "conceal -1 frames": (lambda: lbc.Decoder().conceal(-1), ValueError, "frames"),
}


@pytest.mark.parametrize("case", CASES)
def test_bad_input_raises_a_clear_exception(case):
    call, exception, words = CASES[case]
    with pytest.raises(exception) as raised:
        call()
    assert words in str(raised.value)


def test_the_objects_go_on_after_an_error():
    enc, dec = lbc.Encoder(), lbc.Decoder()
    first = enc.encode(speech[:FRAME])
    with pytest.raises(ValueError):
        enc.encode(speech[FRAME:FRAME + 100])
    with pytest.raises(ValueError):
        enc.complexity = 4
    assert enc.complexity == 0
    with pytest.raises(ValueError):
        dec.decode(coded[:30])
    # Nothing of the refused calls reached the codec.
    assert first + enc.encode(speech[FRAME:]) == coded
    np.testing.assert_array_equal(dec.decode(coded), lbc.decode(coded))


def test_out_of_range_floats_saturate_as_the_program_does():
    # Not an error: the program saturates a float file's samples too.
    loud = np.clip(floats * 8, -4, 4)
    assert lbc.encode(loud) == lbc.encode(np.clip(np.round(loud * 32768), -32768, 32767).astype(np.int16))
    out = lbc.roundtrip(loud.astype(np.float32), 16000)
    assert out.dtype == np.float32 and np.abs(out).max() <= 1.0
