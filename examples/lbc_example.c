/* SPDX-License-Identifier: BSD-2-Clause */
/* Encodes a raw speech file (16-bit little-endian PCM, 8 kHz, mono) with the
 * lbc library and decodes it again:
 *
 *   lbc_example [-r53] [-v] speech.raw coded.bit decoded.raw
 *
 * A trailing partial frame of the input is dropped. */
#include <lbc/lbc.h>

#include <stdio.h>
#include <string.h>

/* One loop passes each frame through the encoder and straight on to the decoder, so the coded and
   decoded files grow together. Both codec objects carry state between frames, so frames must go
   through the same pair in order. A failed step ends the program with the 1 that fail returns. */
static int fail(const char *what, const char *name)
{
    fprintf(stderr, "lbc_example: %s %s\n", what, name);
    return 1;
}

int main(int argc, char **argv)
{
    int rate = LBC_RATE_63, flags = 0, arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; arg++) {
        if (strcmp(argv[arg], "-r53") == 0)
            rate = LBC_RATE_53;
        else if (strcmp(argv[arg], "-v") == 0)
            flags |= LBC_VAD;
        else
            return fail("unknown option", argv[arg]);
    }
    if (argc - arg != 3) {
        fprintf(stderr, "usage: lbc_example [-r53] [-v] speech.raw coded.bit decoded.raw\n");
        return 1;
    }
    FILE *in = fopen(argv[arg], "rb");
    if (!in)
        return fail("cannot open", argv[arg]);
    FILE *bits = fopen(argv[arg + 1], "wb");
    if (!bits)
        return fail("cannot create", argv[arg + 1]);
    FILE *out = fopen(argv[arg + 2], "wb");
    if (!out)
        return fail("cannot create", argv[arg + 2]);

    /* Decoder flags of 0 leave the postfilter on. */
    lbc_encoder *enc = lbc_encoder_create(rate, flags);
    lbc_decoder *dec = lbc_decoder_create(0);
    if (!enc || !dec)
        return fail("cannot create the codec:", lbc_strerror(LBC_ENOMEM));

    int16_t pcm[LBC_FRAME_SAMPLES];
    uint8_t frame[LBC_MAX_FRAME_BYTES];
    long frames = 0, bytes = 0;
    while (fread(pcm, sizeof pcm[0], LBC_FRAME_SAMPLES, in) == LBC_FRAME_SAMPLES) {
        int n = lbc_encode(enc, pcm, frame);
        if (n < 0)
            return fail("encoding failed:", lbc_strerror(n));
        /* The encoder is done with pcm, so the decoded frame can overwrite it. A good decode
           returns the length given by the frame's header, which equals n; error codes are
           negative. */
        int used = lbc_decode(dec, frame, (size_t)n, pcm);
        if (used != n)
            return fail("decoding failed:", lbc_strerror(used));
        if (fwrite(frame, 1, (size_t)n, bits) != (size_t)n ||
            fwrite(pcm, sizeof pcm[0], LBC_FRAME_SAMPLES, out) != LBC_FRAME_SAMPLES)
            return fail("write error on", argv[arg + 1]);
        frames++;
        bytes += n;
    }
    lbc_encoder_destroy(enc);
    lbc_decoder_destroy(dec);
    fclose(in);
    /* Buffered output may reach the disk only here, so closing can still report a write error. */
    if (fclose(bits) != 0 || fclose(out) != 0)
        return fail("write error on", argv[arg + 2]);
    /* A frame lasts 30 ms and bits per ms equal kbit/s: 100 frames of 24 bytes give 19200 / 3000 =
       6.40. With no frames the division is skipped. */
    printf("lbc %s: %ld frames, %.2f kbit/s\n", lbc_version(), frames,
           frames ? bytes * 8.0 / (frames * 30.0) : 0.0);
    return 0;
}
