/* SPDX-License-Identifier: BSD-2-Clause
 * Copyright (c) 2026 the lbc authors */
/* lbc: the dual-rate 6.3/5.3 kbit/s CELP speech codec as a library.
 *
 * One encoder object and one decoder object per channel. Objects are
 * independent: different objects may be used from different threads at the
 * same time; one object must not be used by two threads at once (there is
 * no locking inside). Speech is 16-bit linear PCM at 8000 samples/s, mono,
 * in frames of LBC_FRAME_SAMPLES samples (30 ms). */
#ifndef LBC_LBC_H
#define LBC_LBC_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define LBC_API
#else
#define LBC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { LBC_FRAME_SAMPLES = 240, LBC_MAX_FRAME_BYTES = 24 };
enum { LBC_RATE_63 = 0, LBC_RATE_53 = 1 };
enum { LBC_VAD = 1, LBC_NO_HIGHPASS = 2, LBC_NO_POSTFILTER = 4, LBC_VAD_ROBUST = 8 }; /* flags */
/* Errors. LBC_ENOMEM names the failure of memory; the create calls report
 * it (and a bad argument) as NULL. */
enum { LBC_OK = 0, LBC_EINVAL = -1, LBC_ENOMEM = -2, LBC_EFRAME = -3 };

/* The codec's delay in samples: decoded sample n + LBC_DELAY_SAMPLES is the
 * coded version of input sample n (the encoder's look-ahead). Dropping the
 * first LBC_DELAY_SAMPLES decoded samples aligns the output with the
 * input. */
enum { LBC_DELAY_SAMPLES = 60 };

/* Frame types, the 2 low bits of a coded frame's first byte
 * (lbc_frame_type): active speech at 6.3 kbit/s (24 bytes) and at
 * 5.3 kbit/s (20 bytes), a SID frame with comfort-noise parameters (4 bytes)
 * and an untransmitted frame of silence (1 byte). */
enum {
    LBC_FRAME_ACTIVE_63 = 0,
    LBC_FRAME_ACTIVE_53 = 1,
    LBC_FRAME_SID = 2,
    LBC_FRAME_UNTRANSMITTED = 3
};

/* The alignment in bytes that memory given to lbc_encoder_init and
 * lbc_decoder_init must have; memory from malloc always has it. */
enum { LBC_OBJECT_ALIGN = 8 };

typedef struct lbc_encoder lbc_encoder;
typedef struct lbc_decoder lbc_decoder;

/* Creates an encoder in memory of its own (malloc).
 *   rate:  LBC_RATE_63 or LBC_RATE_53, the rate of the first frame.
 *   flags: LBC_VAD (silence compression: SID and untransmitted frames, with
 *          the format's voice activity detector) or LBC_VAD_ROBUST (silence
 *          compression with a noise-robust detector, for noisy rooms and
 *          cars: it sends noise as SID and untransmitted frames wherever
 *          the comfort noise can match its level, and codes louder noise as
 *          speech, at 5.3 kbit/s when the rate is 6.3), and/or
 *          LBC_NO_HIGHPASS (input high-pass filter off); LBC_NO_POSTFILTER
 *          is accepted and ignored. LBC_VAD_ROBUST with LBC_VAD is
 *          LBC_VAD_ROBUST. The decoder needs no flag for either.
 * Returns NULL on a bad argument (a rate or flags that lbc_encoder_init
 * refuses with LBC_EINVAL) or, with good arguments, when memory runs out
 * (LBC_ENOMEM). */
LBC_API lbc_encoder *lbc_encoder_create(int rate, int flags);

/* Sets up an encoder in the caller's memory, without allocating: mem holds
 * lbc_encoder_size() bytes aligned to LBC_OBJECT_ALIGN, and the encoder is
 * (lbc_encoder *)mem, used with every call below except
 * lbc_encoder_destroy; the caller frees mem when done with it. rate and flags
 * as for lbc_encoder_create; the encoder codes exactly as a created one.
 * Setting up the same memory again starts a new encoder there.
 * Returns LBC_OK, or LBC_EINVAL for NULL or misaligned memory, an unknown
 * rate or unknown flags (mem is then left as it was). */
LBC_API int lbc_encoder_init(void *mem, int rate, int flags);

/* Frees an encoder made by lbc_encoder_create. NULL is a no-op. */
LBC_API void lbc_encoder_destroy(lbc_encoder *enc);

/* Sets the rate of the frames encoded from the next call of lbc_encode on.
 *   rate: LBC_RATE_63 or LBC_RATE_53.
 * Returns LBC_OK, or LBC_EINVAL for a NULL encoder or an unknown rate. */
LBC_API int lbc_encoder_set_rate(lbc_encoder *enc, int rate);

/* Starts the encoder's signal state over as just created; the rate and the
 * complexity last set and the flags stay in force. NULL is a no-op. */
LBC_API void lbc_encoder_reset(lbc_encoder *enc);

/* Encoder complexity: how hard the encoder searches for the parameters of
 * each frame. 0, the default, is the plain search, frame for frame the
 * encoder of library versions before 1.2; 1 to LBC_COMPLEXITY_MAX search
 * more widely and code the speech better, in more encoder time. Every level
 * writes ordinary frames of the same format, which any decoder decodes; the
 * decoder has no such setting. */
enum { LBC_COMPLEXITY_MAX = 3 };

/* Sets the complexity of the frames encoded from the next call of
 * lbc_encode on.
 *   complexity: 0 to LBC_COMPLEXITY_MAX.
 * Returns LBC_OK, or LBC_EINVAL for a NULL encoder or a complexity out of
 * range (the setting is then left as it was). */
LBC_API int lbc_encoder_set_complexity(lbc_encoder *enc, int complexity);

/* The complexity in force: 0 to LBC_COMPLEXITY_MAX, or LBC_EINVAL for a
 * NULL encoder. */
LBC_API int lbc_encoder_get_complexity(const lbc_encoder *enc);

/* Encodes one frame.
 *   pcm: in, LBC_FRAME_SAMPLES samples.
 *   out: out, room for LBC_MAX_FRAME_BYTES bytes; the frame is written at
 *        its start.
 * Returns the bytes written: 24 (6.3 kbit/s), 20 (5.3 kbit/s), 4 (SID) or
 * 1 (untransmitted, only with LBC_VAD or LBC_VAD_ROBUST); LBC_EINVAL for a
 * NULL argument. */
LBC_API int lbc_encode(lbc_encoder *enc, const int16_t pcm[LBC_FRAME_SAMPLES],
                       uint8_t out[LBC_MAX_FRAME_BYTES]);

/* Creates a decoder in memory of its own (malloc).
 *   flags: LBC_NO_POSTFILTER (pitch and formant postfilters and gain
 *          scaling off); the encoder flags are accepted and ignored.
 * Returns NULL on a bad argument (flags that lbc_decoder_init refuses with
 * LBC_EINVAL) or, with good flags, when memory runs out (LBC_ENOMEM). */
LBC_API lbc_decoder *lbc_decoder_create(int flags);

/* Sets up a decoder in the caller's memory, without allocating: mem holds
 * lbc_decoder_size() bytes aligned to LBC_OBJECT_ALIGN, and the decoder is
 * (lbc_decoder *)mem, used with every call below except
 * lbc_decoder_destroy; the caller frees mem when done with it. flags as for
 * lbc_decoder_create; the decoder decodes exactly as a created one.
 * Returns LBC_OK, or LBC_EINVAL for NULL or misaligned memory or unknown
 * flags (mem is then left as it was). */
LBC_API int lbc_decoder_init(void *mem, int flags);

/* Frees a decoder made by lbc_decoder_create. NULL is a no-op. */
LBC_API void lbc_decoder_destroy(lbc_decoder *dec);

/* Starts the decoder's signal state over as just created; the flags stay
 * in force. NULL is a no-op. */
LBC_API void lbc_decoder_reset(lbc_decoder *dec);

/* Decodes one frame.
 *   frame: in, the coded frame (its size comes from its first byte), or
 *          NULL for an erased (lost) frame, which is concealed.
 *   len:   in, the bytes available at frame; 0 also means erased. Bytes
 *          beyond the frame's size are not read.
 *   pcm:   out, LBC_FRAME_SAMPLES samples.
 * Returns the bytes used (24, 20, 4 or 1; 0 for an erased frame), so that a
 * caller can walk a packet of several frames; LBC_EFRAME when len is
 * shorter than the frame's size (pcm is then filled by concealment);
 * LBC_EINVAL for a NULL decoder or pcm (nothing is written). */
LBC_API int lbc_decode(lbc_decoder *dec, const uint8_t *frame, size_t len,
                       int16_t pcm[LBC_FRAME_SAMPLES]);

/* The size in bytes of a coded frame, from the 2 header bits of its first
 * byte: 24, 20, 4 or 1. */
LBC_API int lbc_frame_bytes(uint8_t first_byte);

/* The type of a coded frame, from the 2 header bits of its first byte:
 * LBC_FRAME_ACTIVE_63, LBC_FRAME_ACTIVE_53, LBC_FRAME_SID or
 * LBC_FRAME_UNTRANSMITTED. */
LBC_API int lbc_frame_type(uint8_t first_byte);

/* The library's version, "MAJOR.MINOR.PATCH". */
LBC_API const char *lbc_version(void);

/* A short English description of an error code (or of LBC_OK). */
LBC_API const char *lbc_strerror(int err);

/* The bytes of memory one encoder or decoder object holds (its per-channel
 * state), the size lbc_encoder_init and lbc_decoder_init need; the same for
 * every object of one build of the library. */
LBC_API size_t lbc_encoder_size(void);
LBC_API size_t lbc_decoder_size(void);

#ifdef __cplusplus
}
#endif

#endif /* LBC_LBC_H */
