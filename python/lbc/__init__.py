# SPDX-License-Identifier: BSD-2-Clause
"""lbc: the dual-rate 6.3/5.3 kbit/s CELP speech codec, numpy in and out.

Three ways in:

- Streaming objects, the C library's shape: ``Encoder`` (8 kHz int16 speech
  in whole frames of 240 samples -> coded bytes) and ``Decoder`` (coded
  bytes -> 8 kHz int16 speech, lost frames concealed).
- Whole signals: ``encode`` and ``decode`` (any sample rate and channels in,
  converted as the program ``lbccode`` converts audio files) and
  ``roundtrip``, the telephone channel in one call: int16 or float samples
  at any rate, coded, with frame loss if asked, and back at the input's
  rate, dtype, shape and length, aligned sample for sample with the input.
- Whole corpora: ``python -m lbc.corpus IN_DIR OUT_DIR`` codes every audio
  file of a tree on a Dask cluster.

Coded bytes and decoded samples equal the program's for the same input.
The frame loops run with the interpreter lock released, so that several
Python threads code in parallel.
"""
import numbers
import operator
from typing import Literal, NamedTuple, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _lbc
from ._lbc import Decoder, Encoder

__all__ = ["Encoder", "Decoder", "encode", "decode", "roundtrip", "roundtrip_frames", "loss_mask",
           "frame_stats", "FrameStats", "FRAME_SAMPLES", "SAMPLE_RATE", "DELAY_SAMPLES",
           "MAX_FRAME_BYTES", "__version__"]

__version__ = _lbc.version()

#: Samples in one frame (30 ms at 8 kHz).
FRAME_SAMPLES = _lbc.FRAME_SAMPLES
#: The codec's sample rate in Hz.
SAMPLE_RATE = _lbc.SAMPLE_RATE
#: The codec's delay in samples at 8 kHz (the encoder's look-ahead, 7.5 ms):
#: decoded sample n + DELAY_SAMPLES is the coded version of input sample n.
DELAY_SAMPLES = _lbc.DELAY_SAMPLES
#: The largest coded frame in bytes (a 6.3 kbit/s frame).
MAX_FRAME_BYTES = _lbc.MAX_FRAME_BYTES

Rate = Literal["6.3", "5.3"]
#: Silence compression: False (off), True or "format" (the format's
#: detector), "robust" (the noise-robust detector).
Vad = Union[bool, Literal["format", "robust"]]
BytesLike = Union[bytes, bytearray, memoryview]


def encode(x: npt.ArrayLike, sample_rate: int = 8000, rate: Rate = "6.3", vad: Vad = False,
           highpass: bool = True, complexity: int = 0) -> bytes:
    """Codes a whole signal and returns its coded frames, back to back.

    x: int16, float32 or float64 samples (floats in [-1, 1], 1.0 being
        32768 in 16 bits), of shape (n,) or (channels, n), any strides.
        Anything but 8 kHz mono 16-bit is converted exactly as the program
        converts an audio file: the channels averaged, the rate changed
        with libsoxr at its high quality, the samples rounded to 16 bits
        (halves away from zero, saturated).
    sample_rate: x's rate in Hz, 1000 to 768000.
    rate, vad, highpass, complexity: as for Encoder.

    Frames are coded as the program codes a file: every whole frame of the
    8 kHz speech, a trailing partial frame dropped, and speech shorter than
    one frame coded as one frame padded with zeros. The bytes equal
    ``lbccode -c`` of the same samples in a file (a raw file at 8 kHz, an
    audio file of that rate and those channels otherwise).

    Raises TypeError for another dtype, ValueError for an empty x, NaN or
    infinite samples, another shape, a sample rate out of range, or a vad
    or complexity that Encoder refuses.
    """
    return _lbc.encode(x, sample_rate, rate, vad, highpass, complexity)


def decode(data: BytesLike, lost: Optional[npt.ArrayLike] = None, postfilter: bool = True) -> np.ndarray:
    """Decodes whole coded frames into 8 kHz int16 speech, 240 samples per frame.

    data: bytes-like, coded frames back to back (as encode returns them).
    lost: None, or one boolean per frame (integers too: nonzero is lost);
        a lost frame is concealed exactly as the program conceals a frame
        marked in its erasure file (``lbccode -d -fFILE``).
    postfilter: False switches the decoder's postfilters off.

    The decoded speech is the input delayed by DELAY_SAMPLES samples.
    Raises TypeError for data that is not bytes-like, ValueError for data
    that ends inside a frame or a lost of the wrong length.
    """
    return _lbc.decode(data, lost, postfilter)


def roundtrip(x: npt.ArrayLike, sample_rate: int, rate: Rate = "6.3", vad: Vad = False,
              loss: Union[None, float, Tuple[float, float], npt.ArrayLike] = None, seed: int = 0,
              postfilter: bool = True, highpass: bool = True, complexity: int = 0) -> np.ndarray:
    """The telephone channel in one call: x coded, decoded, back as it came.

    x: int16, float32 or float64 samples (floats in [-1, 1]), of shape (n,)
        or (channels, n); each channel is coded on its own.
    sample_rate: x's rate in Hz, 1000 to 768000. Each channel is converted
        to 8 kHz mono 16-bit as the program converts audio files, coded,
        decoded, and converted back to sample_rate.
    rate, vad, highpass, complexity: as for Encoder; postfilter: as for
        Decoder.
    loss: frames lost on the way: None (none), a fraction (each frame lost
        independently with that probability), (fraction, mean_burst) (lost
        in bursts of mean_burst frames on average, two-state model), or one
        boolean per frame, roundtrip_frames(n, sample_rate) of them. Every
        channel loses the same frames.
    seed: the seed of the loss pattern (loss_mask(frames, fraction,
        mean_burst, seed) is the pattern used).

    The result has x's dtype, shape and length and is aligned with x: the
    codec's delay is taken off (libsoxr's conversions have none), so
    sample n of the result is the channel's version of sample n of x. The
    8 kHz speech is coded to its end (the last frames padded with zeros).
    int16 comes back rounded and saturated, floats as fractions of full
    scale clipped to [-1, 1], as from a 16-bit channel. Raises TypeError and ValueError as encode does,
    and ValueError for a loss model out of range or a mask of the wrong
    length.
    """
    samples = np.shape(x)[-1] if np.ndim(x) in (1, 2) else 0
    if loss is None or isinstance(loss, np.ndarray) or isinstance(loss, list):
        lost = loss
    else:
        fraction, mean_burst = _loss_model(loss)
        lost = loss_mask(_lbc.roundtrip_frames(samples, sample_rate), fraction, mean_burst, seed)
    out, _ = _lbc.roundtrip(x, sample_rate, rate, vad, highpass, complexity, lost, postfilter)
    return out


def roundtrip_frames(samples: int, sample_rate: int) -> int:
    """The number of frames roundtrip codes for a signal of `samples` samples at sample_rate Hz.

    Enough for every sample after conversion to 8 kHz and the codec's delay;
    a loss mask given to roundtrip has this many flags.
    """
    return _lbc.roundtrip_frames(operator.index(samples), sample_rate)


def loss_mask(frames: int, fraction: float, mean_burst: float = 1.0, seed: int = 0) -> np.ndarray:
    """The frames lost on a lossy channel: a boolean array, True for a lost frame.

    frames: the number of frames.
    fraction: the long-run share of lost frames, 0 to 1.
    mean_burst: the mean length of a run of lost frames, 1 or more. 1 loses
        every frame independently with probability fraction; above 1 the
        pattern is a two-state Markov chain whose bursts last mean_burst
        frames on average (fraction then at most mean_burst / (mean_burst + 1)).
    seed: an integer, 0 to 2**64 - 1.

    The pattern depends on the arguments alone, the same on every machine
    and in every release; the program's loss option uses the same generator
    (``--loss PERCENT[:BURST] --seed N``, fraction = PERCENT / 100), so one
    seed gives one pattern in both. Raises ValueError for arguments out of
    range.
    """
    frames = operator.index(frames)
    return _lbc.loss_mask(frames, _real(fraction, "fraction"), _real(mean_burst, "mean_burst"),
                          _seed(seed))


class FrameStats(NamedTuple):
    """What frame_stats counts in coded data.

    frames: all frames; active_63: active speech at 6.3 kbit/s (24 bytes);
    active_53: active speech at 5.3 kbit/s (20 bytes); sid: SID frames,
    the comfort-noise parameters (4 bytes); untransmitted: silence frames
    (1 byte); seconds: the speech's duration (30 ms a frame); bitrate: the
    mean bit rate in bits per second (0.0 for no frames).
    """

    frames: int
    active_63: int
    active_53: int
    sid: int
    untransmitted: int
    seconds: float
    bitrate: float


def frame_stats(data: BytesLike) -> FrameStats:
    """Counts the frames of coded data by type, with their duration and bit rate.

    Raises TypeError for data that is not bytes-like, ValueError for data
    that ends inside a frame.
    """
    active_63, active_53, sid, untransmitted, size = _lbc.frame_counts(data)
    frames = active_63 + active_53 + sid + untransmitted
    seconds = frames * FRAME_SAMPLES / SAMPLE_RATE
    return FrameStats(frames, active_63, active_53, sid, untransmitted, seconds,
                      size * 8 / seconds if frames else 0.0)


def _real(value, name):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    return float(value)


def _seed(seed):
    seed = operator.index(seed)
    if not 0 <= seed < 2**64:
        raise ValueError(f"seed must be 0 to 2**64 - 1, not {seed}")
    return seed


def _loss_model(loss):
    """(fraction, mean_burst) from roundtrip's loss: a fraction or a pair."""
    if isinstance(loss, tuple):
        if len(loss) != 2:
            raise ValueError(f"loss as a tuple is (fraction, mean_burst), not {len(loss)} values")
        return _real(loss[0], "the loss fraction"), _real(loss[1], "the loss mean_burst")
    if isinstance(loss, numbers.Real) and not isinstance(loss, bool):
        return float(loss), 1.0
    raise TypeError("loss must be None, a fraction, (fraction, mean_burst) or one boolean per frame, "
                    f"not {type(loss).__name__}")
