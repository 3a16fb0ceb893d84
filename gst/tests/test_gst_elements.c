/* SPDX-License-Identifier: BSD-2-Clause
 * Copyright (c) 2026 the lbc authors */
/* The plugin's elements in GstHarness and in real pipelines on the loopback,
 * against the library called directly: the encoder's frames and timestamps,
 * the decoder's concealment of missing frames (a jump in the timestamps, a
 * GAP event, the frames a payloader leaves out during silence), the
 * payloader's packets, and RTP over UDP with packets dropped on the way.
 * Run with GST_PLUGIN_PATH at the built plugin; GST_CHECKS picks one test. */
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <lbc/lbc.h>
#include <string.h>

#define FRAME_NS (30 * GST_MSECOND)
#define SAMPLE_NS (GST_SECOND / 8000)
#define RAW_CAPS "audio/x-raw, format=S16LE, layout=interleaved, " \
    "rate=8000, channels=1"
#define CODED_CAPS "audio/x-lbc, rate=8000, channels=1"

typedef struct
{
  guint8 bytes[LBC_MAX_FRAME_BYTES];
  int size;
} Frame;

/* Speech: the raw files named, back to back ("sil" is one second of
 * digital silence); *samples receives the length. */
static gint16 *
speech (const char *const *names, gsize * samples)
{
  GByteArray *all = g_byte_array_new ();

  for (; *names; names++) {
    gchar *data = NULL, *path;
    gsize size;

    if (strcmp (*names, "sil") == 0) {
      size = 16000;
      data = g_malloc0 (size);
    } else {
      path = g_strdup_printf ("%s/%s.raw", LBC_SPEECH_DIR, *names);
      fail_unless (g_file_get_contents (path, &data, &size, NULL), path);
      g_free (path);
    }
    g_byte_array_append (all, (guint8 *) data, size);
    g_free (data);
  }
  *samples = all->len / 2;
  return (gint16 *) g_byte_array_free (all, FALSE);
}

/* The library's frames for whole frames of pcm; rates[k] and levels[k], when
 * given, are the rate and the complexity of frame k on. */
static Frame *
lib_encode (const gint16 * pcm, gsize frames, int flags, const int *rates,
    const int *levels)
{
  lbc_encoder *enc = lbc_encoder_create (rates ? rates[0] : LBC_RATE_63,
      flags);
  Frame *out = g_new0 (Frame, frames);

  for (gsize k = 0; k < frames; k++) {
    if (rates)
      lbc_encoder_set_rate (enc, rates[k]);
    if (levels)
      lbc_encoder_set_complexity (enc, levels[k]);
    out[k].size = lbc_encode (enc, pcm + k * LBC_FRAME_SAMPLES, out[k].bytes);
  }
  lbc_encoder_destroy (enc);
  return out;
}

/* The library's samples for frames, the ones marked in lost (if given)
 * passed as NULL. */
static gint16 *
lib_decode (const Frame * frames, gsize n, const gboolean * lost)
{
  lbc_decoder *dec = lbc_decoder_create (0);
  gint16 *pcm = g_new (gint16, n * LBC_FRAME_SAMPLES);

  for (gsize k = 0; k < n; k++) {
    gboolean gone = lost && lost[k];
    lbc_decode (dec, gone ? NULL : frames[k].bytes, gone ? 0 : frames[k].size,
        pcm + k * LBC_FRAME_SAMPLES);
  }
  lbc_decoder_destroy (dec);
  return pcm;
}

static GstBuffer *
timed_buffer (gconstpointer data, gsize size, GstClockTime pts)
{
  GstBuffer *buf = gst_buffer_new_memdup (data, size);

  GST_BUFFER_PTS (buf) = pts;
  return buf;
}

/* Pushes samples [from, from + count) of pcm, stamped by their position. */
static void
push_samples (GstHarness * h, const gint16 * pcm, gsize from, gsize count,
    GstClockTime start)
{
  fail_unless_equals_int (gst_harness_push (h, timed_buffer (pcm + from,
              2 * count, start + from * SAMPLE_NS)), GST_FLOW_OK);
}

static void
push_frame (GstHarness * h, const Frame * frames, gsize k)
{
  fail_unless_equals_int (gst_harness_push (h, timed_buffer (frames[k].bytes,
              frames[k].size, k * FRAME_NS)), GST_FLOW_OK);
}

/* Checks that the encoder's output, up to EOS, is frames[0..n) stamped from
 * start on, 30 ms each. */
static void
check_coded (GstHarness * h, const Frame * frames, gsize n,
    GstClockTime start)
{
  fail_unless (gst_harness_push_event (h, gst_event_new_eos ()));
  fail_unless_equals_int (gst_harness_buffers_in_queue (h), n);
  for (gsize k = 0; k < n; k++) {
    GstBuffer *buf = gst_harness_pull (h);

    fail_unless_equals_uint64 (GST_BUFFER_PTS (buf), start + k * FRAME_NS);
    fail_unless_equals_uint64 (GST_BUFFER_DURATION (buf), FRAME_NS);
    fail_unless_equals_int (gst_buffer_get_size (buf), frames[k].size);
    fail_unless (gst_buffer_memcmp (buf, 0, frames[k].bytes,
            frames[k].size) == 0, "frame %zu differs", k);
    gst_buffer_unref (buf);
  }
}

/* Checks that the decoder's output, up to EOS, is pcm[0..frames) as one
 * buffer per frame, 30 ms apart from 0 on. */
static void
check_decoded (GstHarness * h, const gint16 * pcm, gsize frames)
{
  fail_unless (gst_harness_push_event (h, gst_event_new_eos ()));
  fail_unless_equals_int (gst_harness_buffers_in_queue (h), frames);
  for (gsize k = 0; k < frames; k++) {
    GstBuffer *buf = gst_harness_pull (h);

    fail_unless_equals_uint64 (GST_BUFFER_PTS (buf), k * FRAME_NS);
    fail_unless_equals_uint64 (GST_BUFFER_DURATION (buf), FRAME_NS);
    fail_unless (gst_buffer_memcmp (buf, 0, pcm + k * LBC_FRAME_SAMPLES,
            2 * LBC_FRAME_SAMPLES) == 0, "frame %zu differs", k);
    gst_buffer_unref (buf);
  }
}

static const char *const hts1a[] = { "hts1a", NULL };
static const char *const with_pause[] = { "forig", "sil", "forig", NULL };

/* Buffers of odd sizes, starting at 1 s: 30 ms frames at 1 s + k * 30 ms,
 * the trailing partial frame dropped, bytes as the library's. */
GST_START_TEST (encoder_timestamps)
{
  GstHarness *h = gst_harness_new ("lbcenc");
  gsize samples, n = 10 * LBC_FRAME_SAMPLES + 100;
  gint16 *pcm = speech (hts1a, &samples);
  Frame *ref = lib_encode (pcm, 10, 0, NULL, NULL);

  gst_harness_set_src_caps_str (h, RAW_CAPS);
  for (gsize from = 0; from < n; from += 97)
    push_samples (h, pcm, from, MIN (97, n - from), GST_SECOND);
  check_coded (h, ref, 10, GST_SECOND);

  g_free (ref);
  g_free (pcm);
  gst_harness_teardown (h);
}

GST_END_TEST;

/* A stream shorter than a frame: one frame, padded with zeros. */
GST_START_TEST (encoder_short_stream)
{
  GstHarness *h = gst_harness_new ("lbcenc");
  gsize samples;
  gint16 *pcm = speech (hts1a, &samples);
  gint16 padded[LBC_FRAME_SAMPLES] = { 0 };
  Frame *ref;

  memcpy (padded, pcm + 4000, 2 * 100);
  ref = lib_encode (padded, 1, 0, NULL, NULL);
  gst_harness_set_src_caps_str (h, RAW_CAPS);
  push_samples (h, pcm + 4000, 0, 100, 0);
  check_coded (h, ref, 1, 0);

  g_free (ref);
  g_free (pcm);
  gst_harness_teardown (h);
}

GST_END_TEST;

/* rate changed while playing: from the next frame on. */
GST_START_TEST (encoder_rate_while_playing)
{
  GstHarness *h = gst_harness_new ("lbcenc");
  const int rates[10] = { 0, 0, 0, 0, 1, 1, 1, 1, 0, 0 };
  gsize samples;
  gint16 *pcm = speech (hts1a, &samples);
  Frame *ref = lib_encode (pcm + 20 * LBC_FRAME_SAMPLES, 10, 0, rates, NULL);

  gst_harness_set_src_caps_str (h, RAW_CAPS);
  for (gsize k = 0; k < 10; k++) {
    gst_util_set_object_arg (G_OBJECT (h->element), "rate",
        rates[k] ? "5.3" : "6.3");
    push_samples (h, pcm + 20 * LBC_FRAME_SAMPLES, k * LBC_FRAME_SAMPLES,
        LBC_FRAME_SAMPLES, 0);
  }
  fail_unless_equals_int (ref[3].size, 24);
  fail_unless_equals_int (ref[4].size, 20);
  check_coded (h, ref, 10, 0);

  g_free (ref);
  g_free (pcm);
  gst_harness_teardown (h);
}

GST_END_TEST;

/* complexity changed while playing, with the rate and on its own: from the
 * next frame on. */
GST_START_TEST (encoder_complexity_while_playing)
{
  GstHarness *h = gst_harness_new ("lbcenc");
  const int rates[10] = { 1, 1, 1, 1, 0, 0, 0, 0, 1, 1 };
  const int levels[10] = { 0, 0, 3, 3, 2, 2, 0, 1, 3, 0 };
  gsize samples;
  gint16 *pcm = speech (hts1a, &samples);
  const gint16 *from = pcm + 20 * LBC_FRAME_SAMPLES;
  Frame *ref = lib_encode (from, 10, 0, rates, levels);
  Frame *plain = lib_encode (from, 10, 0, rates, NULL);

  gst_harness_set_src_caps_str (h, RAW_CAPS);
  for (gsize k = 0; k < 10; k++) {
    g_object_set (h->element, "rate", rates[k], "complexity",
        (guint) levels[k], NULL);
    push_samples (h, from, k * LBC_FRAME_SAMPLES, LBC_FRAME_SAMPLES, 0);
  }
  /* The first frame at a higher level is another frame than level 0's. */
  fail_unless (memcmp (ref[2].bytes, plain[2].bytes, ref[2].size) != 0);
  check_coded (h, ref, 10, 0);

  g_free (plain);
  g_free (ref);
  g_free (pcm);
  gst_harness_teardown (h);
}

GST_END_TEST;

/* Frames 8, 9 and 10 of speech missing: a decoder harness and the library's
 * frames and samples, with those frames lost. */
typedef struct
{
  GstHarness *h;
  Frame *frames;
  gint16 *ref;
} GapFixture;

static GapFixture
gap_fixture (void)
{
  gboolean lost[20] = { FALSE };
  gsize samples;
  gint16 *pcm = speech (hts1a, &samples);
  GapFixture f;

  lost[8] = lost[9] = lost[10] = TRUE;
  f.h = gst_harness_new ("lbcdec");
  gst_harness_set_src_caps_str (f.h, CODED_CAPS);
  f.frames = lib_encode (pcm + 20 * LBC_FRAME_SAMPLES, 20, 0, NULL, NULL);
  f.ref = lib_decode (f.frames, 20, lost);
  g_free (pcm);
  return f;
}

static void
gap_fixture_free (GapFixture * f)
{
  g_free (f->frames);
  g_free (f->ref);
  gst_harness_teardown (f->h);
}

/* Frames [from, to) in one buffer. */
static void
push_frames (GstHarness * h, const Frame * frames, gsize from, gsize to)
{
  GByteArray *bytes = g_byte_array_new ();

  for (gsize k = from; k < to; k++)
    g_byte_array_append (bytes, frames[k].bytes, frames[k].size);
  fail_unless_equals_int (gst_harness_push (h, timed_buffer (bytes->data,
              bytes->len, from * FRAME_NS)), GST_FLOW_OK);
  g_byte_array_unref (bytes);
}

/* The gap as a jump in the timestamps, between buffers of several frames. */
GST_START_TEST (decoder_conceals_timestamp_gap)
{
  GapFixture f = gap_fixture ();

  push_frames (f.h, f.frames, 0, 8);
  push_frames (f.h, f.frames, 11, 20);
  check_decoded (f.h, f.ref, 20);
  gap_fixture_free (&f);
}

GST_END_TEST;

/* The same gap as a GAP event: concealed once, not again by the jump in the
 * timestamps that follows it. */
GST_START_TEST (decoder_conceals_gap_event)
{
  GapFixture f = gap_fixture ();

  for (gsize k = 0; k < 20; k++) {
    if (k == 8)
      fail_unless (gst_harness_push_event (f.h,
              gst_event_new_gap (8 * FRAME_NS, 3 * FRAME_NS)));
    if (k < 8 || k > 10)
      push_frame (f.h, f.frames, k);
  }
  check_decoded (f.h, f.ref, 20);
  gap_fixture_free (&f);
}

GST_END_TEST;

/* With silence compression, the untransmitted frames left out (as the
 * payloader leaves them out): the samples equal the library's decoding of
 * every frame, i.e. the program's. */
GST_START_TEST (decoder_silence_gap)
{
  GstHarness *h = gst_harness_new ("lbcdec");
  gsize samples, n, left_out = 0;
  gint16 *pcm = speech (with_pause, &samples);
  Frame *frames;
  gint16 *ref;

  n = samples / LBC_FRAME_SAMPLES;
  frames = lib_encode (pcm, n, LBC_VAD, NULL, NULL);
  ref = lib_decode (frames, n, NULL);
  gst_harness_set_src_caps_str (h, CODED_CAPS);
  for (gsize k = 0; k < n; k++) {
    if (frames[k].size == 1)
      left_out++;
    else
      push_frame (h, frames, k);
  }
  fail_unless (left_out > 10);
  fail_unless (frames[n - 1].size != 1);
  check_decoded (h, ref, n);

  g_free (ref);
  g_free (frames);
  g_free (pcm);
  gst_harness_teardown (h);
}

GST_END_TEST;

/* Walks the frames of a packet's payload into out (from *n on). */
static void
walk_payload (GstRTPBuffer * rtp, Frame * out, gsize * n)
{
  const guint8 *p = gst_rtp_buffer_get_payload (rtp);
  guint len = gst_rtp_buffer_get_payload_len (rtp);

  for (guint off = 0; off < len; (*n)++) {
    out[*n].size = lbc_frame_bytes (p[off]);
    memcpy (out[*n].bytes, p + off, out[*n].size);
    off += out[*n].size;
  }
}

/* Runs frames[0..n) through rtplbcpay, set up by prop (a property=value,
 * or NULL) and by the caps downstream asks for, and checks the packets:
 * payload type 96, RTP time 240 per frame, consecutive frames per_packet to
 * a packet unless silence or the end comes first, no untransmitted frame,
 * the marker on the first packet and on the first after silence. Then
 * rtplbcdepay gives every sent frame back with its time. */
static void
check_payloader (const Frame * frames, gsize n, const char *prop,
    const char *downstream, gsize per_packet)
{
  GstHarness *pay = gst_harness_new ("rtplbcpay");
  GstHarness *depay = gst_harness_new ("rtplbcdepay");
  Frame *carried = g_new0 (Frame, n);
  gsize *index = g_new0 (gsize, n);
  gsize packets, sent = 0, before = 0;
  guint32 rtptime0 = 0;

  for (gsize k = 0; k < n; k++)
    if (frames[k].size != 1)
      index[sent++] = k;
  if (prop) {
    gchar **kv = g_strsplit (prop, "=", 2);
    gst_util_set_object_arg (G_OBJECT (pay->element), kv[0], kv[1]);
    g_strfreev (kv);
  }
  gst_harness_set_sink_caps_str (pay, downstream);
  gst_harness_set_src_caps_str (pay, CODED_CAPS);
  for (gsize k = 0; k < n; k++)
    push_frame (pay, frames, k);
  fail_unless (gst_harness_push_event (pay, gst_event_new_eos ()));

  gst_harness_set_src_caps (depay, gst_pad_get_current_caps (pay->sinkpad));
  packets = gst_harness_buffers_in_queue (pay);
  for (gsize i = 0; i < packets; i++) {
    GstBuffer *packet = gst_harness_pull (pay);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gsize from = before, head = index[before], count;

    fail_unless (gst_rtp_buffer_map (packet, GST_MAP_READ, &rtp));
    if (i == 0)
      rtptime0 = gst_rtp_buffer_get_timestamp (&rtp);
    fail_unless_equals_int (gst_rtp_buffer_get_payload_type (&rtp), 96);
    fail_unless_equals_int (gst_rtp_buffer_get_timestamp (&rtp) - rtptime0,
        head * LBC_FRAME_SAMPLES);
    fail_unless_equals_int (gst_rtp_buffer_get_marker (&rtp),
        head == 0 || frames[head - 1].size == 1);
    walk_payload (&rtp, carried, &before);
    gst_rtp_buffer_unmap (&rtp);
    count = before - from;
    fail_unless (count >= 1 && count <= per_packet, "%s: packet %zu of %zu "
        "frames", prop, i, count);
    fail_unless_equals_int (index[before - 1] - head + 1, count);
    fail_unless (count == per_packet || before == sent ||
        frames[head + count].size == 1, "%s: packet %zu cut early", prop, i);
    fail_unless_equals_int (gst_harness_push (depay, packet), GST_FLOW_OK);
  }
  fail_unless_equals_int (before, sent);
  for (gsize j = 0; j < sent; j++) {
    const Frame *f = &frames[index[j]];
    GstBuffer *buf = gst_harness_pull (depay);

    fail_unless_equals_int (carried[j].size, f->size);
    fail_unless (memcmp (carried[j].bytes, f->bytes, f->size) == 0);
    fail_unless_equals_uint64 (GST_BUFFER_PTS (buf), index[j] * FRAME_NS);
    fail_unless (gst_buffer_memcmp (buf, 0, f->bytes, f->size) == 0);
    gst_buffer_unref (buf);
  }

  g_free (index);
  g_free (carried);
  gst_harness_teardown (depay);
  gst_harness_teardown (pay);
}

/* Frames per packet from max-ptime, min-ptime and the ptime of the
 * downstream caps, with silence compression. */
GST_START_TEST (payloader_packets)
{
  static const struct
  {
    const char *prop, *downstream;
    gsize per_packet;
  } cases[] = {
    {NULL, "application/x-rtp", 1},
    {"max-ptime=60000000", "application/x-rtp", 2},
    {"min-ptime=90000000", "application/x-rtp", 3},
    {NULL, "application/x-rtp, ptime=(uint)120", 4},
    {"max-ptime=60000000", "application/x-rtp, ptime=(uint)120", 2},
  };
  gsize samples, n;
  gint16 *pcm = speech (with_pause, &samples);
  Frame *frames;

  n = samples / LBC_FRAME_SAMPLES;
  frames = lib_encode (pcm, n, LBC_VAD, NULL, NULL);
  for (gsize c = 0; c < G_N_ELEMENTS (cases); c++)
    check_payloader (frames, n, cases[c].prop, cases[c].downstream,
        cases[c].per_packet);
  g_free (frames);
  g_free (pcm);
}

GST_END_TEST;

/* The loopback test: packets 5, 6 and 30, and the first packet after the
 * pause, are dropped between the payloader and udpsink; the frames they
 * carried are marked lost. */
typedef struct
{
  gsize packets;
  gboolean *lost;               /* per frame */
  guint32 rtptime0;
} Dropper;

static GstPadProbeReturn
drop_packets (GstPad * pad, GstPadProbeInfo * info, gpointer data)
{
  Dropper *d = data;
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  gsize i = d->packets++;
  gboolean drop;
  Frame frames[64];
  gsize n = 0, head;

  (void) pad;
  gst_rtp_buffer_map (GST_PAD_PROBE_INFO_BUFFER (info), GST_MAP_READ, &rtp);
  if (i == 0)
    d->rtptime0 = gst_rtp_buffer_get_timestamp (&rtp);
  head = (gst_rtp_buffer_get_timestamp (&rtp) - d->rtptime0) /
      LBC_FRAME_SAMPLES;
  drop = i == 5 || i == 6 || i == 30 || (i > 0 &&
      gst_rtp_buffer_get_marker (&rtp));
  if (drop) {
    walk_payload (&rtp, frames, &n);
    for (gsize k = 0; k < n; k++)
      d->lost[head + k] = TRUE;
  }
  gst_rtp_buffer_unmap (&rtp);
  return drop ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

static gboolean
wait_eos (GstElement * pipeline, GstClockTime timeout)
{
  GstBus *bus = gst_element_get_bus (pipeline);
  GstMessage *msg = gst_bus_timed_pop_filtered (bus, timeout,
      GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
  gboolean eos = msg && GST_MESSAGE_TYPE (msg) == GST_MESSAGE_EOS;

  if (msg)
    gst_message_unref (msg);
  gst_object_unref (bus);
  return eos;
}

/* lbcenc vad=true ! rtplbcpay ! udpsink to udpsrc ! rtpjitterbuffer
 * do-lost=true ! rtplbcdepay ! lbcdec on 127.0.0.1, in real time, with
 * packets dropped: the decoded stream lasts as long as the input and its
 * samples equal the library's decoding with the dropped frames (and the
 * untransmitted ones) lost. */
GST_START_TEST (rtp_loopback_with_drops)
{
  gchar *dir = g_dir_make_tmp ("lbc-rtp-XXXXXX", NULL);
  gchar *in = g_build_filename (dir, "in.raw", NULL);
  gchar *out = g_build_filename (dir, "out.raw", NULL);
  GSocket *socket = g_socket_new (G_SOCKET_FAMILY_IPV4,
      G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, NULL);
  GInetAddress *lo = g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4);
  GSocketAddress *addr = g_inet_socket_address_new (lo, 0);
  GstElement *sender, *receiver, *pay;
  GstPad *paysrc;
  gsize samples, n, decoded;
  gint16 *pcm = speech (with_pause, &samples);
  gchar *desc, *got;
  Frame *frames;
  gint16 *ref;
  Dropper d = { 0 };
  guint port;

  n = samples / LBC_FRAME_SAMPLES;
  frames = lib_encode (pcm, n, LBC_VAD, NULL, NULL);
  d.lost = g_new0 (gboolean, n);
  for (gsize k = 0; k < n; k++)
    d.lost[k] = frames[k].size == 1;
  fail_unless (g_file_set_contents (in, (gchar *) pcm, 2 * samples, NULL));

  fail_unless (g_socket_bind (socket, addr, FALSE, NULL));
  g_object_unref (addr);
  addr = g_socket_get_local_address (socket, NULL);
  port = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (addr));

  desc = g_strdup_printf ("udpsrc name=src caps=\"application/x-rtp, "
      "media=audio, clock-rate=8000, encoding-name=LBC, payload=96\" ! "
      "rtpjitterbuffer do-lost=true ! rtplbcdepay ! lbcdec ! "
      "filesink location=\"%s\"", out);
  receiver = gst_parse_launch (desc, NULL);
  g_free (desc);
  fail_unless (receiver != NULL);
  gst_child_proxy_set (GST_CHILD_PROXY (receiver), "src::socket", socket,
      NULL);
  desc = g_strdup_printf ("filesrc location=\"%s\" ! rawaudioparse "
      "format=pcm pcm-format=s16le sample-rate=8000 num-channels=1 ! "
      "lbcenc vad=true ! rtplbcpay name=pay max-ptime=60000000 ! "
      "udpsink host=127.0.0.1 port=%u", in, port);
  sender = gst_parse_launch (desc, NULL);
  g_free (desc);
  fail_unless (sender != NULL);
  pay = gst_bin_get_by_name (GST_BIN (sender), "pay");
  paysrc = gst_element_get_static_pad (pay, "src");
  gst_pad_add_probe (paysrc, GST_PAD_PROBE_TYPE_BUFFER, drop_packets, &d,
      NULL);

  fail_if (gst_element_set_state (receiver, GST_STATE_PLAYING) ==
      GST_STATE_CHANGE_FAILURE);
  fail_if (gst_element_set_state (sender, GST_STATE_PLAYING) ==
      GST_STATE_CHANGE_FAILURE);
  fail_unless (wait_eos (sender, 20 * GST_SECOND));
  /* The last packets through the jitter buffer's latency, then the end. */
  g_usleep (500 * 1000);
  gst_element_send_event (receiver, gst_event_new_eos ());
  fail_unless (wait_eos (receiver, 10 * GST_SECOND));
  gst_element_set_state (sender, GST_STATE_NULL);
  gst_element_set_state (receiver, GST_STATE_NULL);

  fail_unless (d.packets > 40);
  fail_unless (!d.lost[0] && !d.lost[n - 1]);
  fail_unless (g_file_get_contents (out, &got, &decoded, NULL));
  fail_unless_equals_int (decoded, 2 * n * LBC_FRAME_SAMPLES);
  ref = lib_decode (frames, n, d.lost);
  for (gsize k = 0; k < n; k++)
    fail_unless (memcmp (got + 2 * k * LBC_FRAME_SAMPLES,
            ref + k * LBC_FRAME_SAMPLES, 2 * LBC_FRAME_SAMPLES) == 0,
        "frame %zu differs", k);

  g_free (ref);
  g_free (got);
  gst_object_unref (paysrc);
  gst_object_unref (pay);
  gst_object_unref (sender);
  gst_object_unref (receiver);
  g_object_unref (addr);
  g_object_unref (lo);
  g_object_unref (socket);
  g_free (d.lost);
  g_free (frames);
  g_free (pcm);
  g_unlink (in);
  g_unlink (out);
  g_rmdir (dir);
  g_free (in);
  g_free (out);
  g_free (dir);
}

GST_END_TEST;

static Suite *
lbc_suite (void)
{
  Suite *s = suite_create ("lbc");
  TCase *tc = tcase_create ("elements");

  tcase_set_timeout (tc, 40);
  tcase_add_test (tc, encoder_timestamps);
  tcase_add_test (tc, encoder_short_stream);
  tcase_add_test (tc, encoder_rate_while_playing);
  tcase_add_test (tc, encoder_complexity_while_playing);
  tcase_add_test (tc, decoder_conceals_timestamp_gap);
  tcase_add_test (tc, decoder_conceals_gap_event);
  tcase_add_test (tc, decoder_silence_gap);
  tcase_add_test (tc, payloader_packets);
  tcase_add_test (tc, rtp_loopback_with_drops);
  suite_add_tcase (s, tc);
  return s;
}

/* A registry of its own, in a temporary directory, for every run. */
int
main (int argc, char **argv)
{
  gchar *dir = g_dir_make_tmp ("lbc-gst-XXXXXX", NULL);
  gchar *registry = g_build_filename (dir, "registry.bin", NULL);
  int failed;

  g_setenv ("GST_REGISTRY", registry, TRUE);
  gst_check_init (&argc, &argv);
  failed = gst_check_run_suite (lbc_suite (), "lbc", __FILE__);
  g_unlink (registry);
  g_rmdir (dir);
  g_free (registry);
  g_free (dir);
  return failed;
}
