# SPDX-License-Identifier: BSD-2-Clause
# Threads: the frame loops release the interpreter lock, so other Python
# threads keep running while a signal is coded, and coding on several
# threads at once gives what coding one after another gives.
import threading

import numpy as np

import lbc

FRAME = lbc.FRAME_SAMPLES


def main_thread_turns(call):
    """How often the main thread runs its loop while another thread is in call()."""
    state = {"started": False, "done": False}

    def work():
        state["started"] = True
        call()
        state["done"] = True

    worker = threading.Thread(target=work)
    turns = 0
    worker.start()
    while not state["started"]:
        pass
    while not state["done"]:
        turns += 1
    worker.join()
    return turns


def test_the_main_thread_runs_while_another_codes(talk):
    x = np.tile(talk, 8)  # 100 s of speech
    whole = x[: len(x) // FRAME * FRAME]
    calls = [lambda: lbc.encode(x), lambda: lbc.roundtrip(x, 16000), lambda: lbc.Encoder().encode(whole)]
    for call in calls:
        released = main_thread_turns(call)
        lbc._lbc._hold_lock(True)
        try:
            held = main_thread_turns(call)
        finally:
            lbc._lbc._hold_lock(False)
        # Holding the lock, the main thread runs only while the worker is
        # outside the frame loop; released, all the time the loop takes.
        assert released > 10 * held + 10000, (released, held)


def test_threads_code_as_one_thread_does(talk):
    signals = [np.roll(talk, 1000 * i)[: 8 * 8000] for i in range(4)]
    alone = [(lbc.encode(s, vad=True), lbc.roundtrip(s, 8000, rate="5.3")) for s in signals]
    together = [None] * 4

    def work(i):
        together[i] = (lbc.encode(signals[i], vad=True), lbc.roundtrip(signals[i], 8000, rate="5.3"))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for (a_bits, a_pcm), (b_bits, b_pcm) in zip(alone, together):
        assert a_bits == b_bits
        np.testing.assert_array_equal(a_pcm, b_pcm)


def test_one_encoder_shared_by_threads_codes_one_call_at_a_time(talk):
    chunks = [talk[i * 40 * FRAME:(i + 1) * 40 * FRAME] for i in range(2)]
    enc, out = lbc.Encoder(), {}

    def work(i):
        out[i] = enc.encode(chunks[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    orders = []
    for first, second in ((0, 1), (1, 0)):
        e = lbc.Encoder()
        orders.append({first: e.encode(chunks[first]), second: e.encode(chunks[second])})
    assert out in orders
