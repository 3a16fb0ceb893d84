/* SPDX-License-Identifier: BSD-2-Clause
 * Copyright (c) 2026 the lbc authors */
/* lbcdec: coded frames in (one or more whole frames per buffer), 8 kHz mono
 * 16-bit speech out, 240 samples per frame.
 *
 * Frames that did not arrive are concealed one by one, exactly as the
 * library conceals a lost (NULL) frame: after speech they are concealed as
 * speech, after a SID or untransmitted frame they continue the comfort
 * noise. A stretch without frames shows up either as a GAP event (the
 * jitter buffer's lost packets, through the depayloader) or as a jump in the
 * timestamps (frames a payloader did not send during silence, or lost
 * without a jitter buffer). A jump is turned into a GAP event before the
 * buffer reaches the base class, so both take the base class's
 * packet-loss-concealment path and the concealed frames get their own
 * timestamps; the property "plc" of the base class switches it (on here). */
#include "gstlbcelements.h"

#include <gst/audio/gstaudiodecoder.h>

GST_DEBUG_CATEGORY_STATIC (lbcdec_debug);
#define GST_CAT_DEFAULT lbcdec_debug

#define GST_TYPE_LBC_DEC (gst_lbc_dec_get_type ())
G_DECLARE_FINAL_TYPE (GstLbcDec, gst_lbc_dec, GST, LBC_DEC, GstAudioDecoder);

struct _GstLbcDec
{
  GstAudioDecoder parent;

  lbc_decoder *dec;
  GstClockTime next_pts;        /* where the next frame is due, if known */
  GstPadChainFunction base_chain;

  gboolean postfilter;          /* property, under the object lock */
};

enum
{
  PROP_0,
  PROP_POSTFILTER
};

#define DEFAULT_POSTFILTER TRUE

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE ("sink",
    GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS (LBC_CODED_CAPS));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE ("src",
    GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS ("audio/x-raw, format = (string) S16LE, "
        "layout = (string) interleaved, rate = (int) 8000, channels = (int) 1"));

G_DEFINE_TYPE (GstLbcDec, gst_lbc_dec, GST_TYPE_AUDIO_DECODER);
GST_ELEMENT_REGISTER_DEFINE (lbcdec, "lbcdec", GST_RANK_PRIMARY,
    GST_TYPE_LBC_DEC);

static gboolean
gst_lbc_dec_start (GstAudioDecoder * base)
{
  GstLbcDec *self = GST_LBC_DEC (base);
  gboolean postfilter;

  GST_OBJECT_LOCK (self);
  postfilter = self->postfilter;
  GST_OBJECT_UNLOCK (self);

  self->dec = lbc_decoder_create (postfilter ? 0 : LBC_NO_POSTFILTER);
  if (!self->dec) {
    GST_ELEMENT_ERROR (self, LIBRARY, INIT, (NULL),
        ("lbc_decoder_create failed"));
    return FALSE;
  }
  self->next_pts = GST_CLOCK_TIME_NONE;
  /* The base class forgets this on every start. */
  gst_audio_decoder_set_plc_aware (base, TRUE);
  return TRUE;
}

static gboolean
gst_lbc_dec_stop (GstAudioDecoder * base)
{
  GstLbcDec *self = GST_LBC_DEC (base);

  lbc_decoder_destroy (self->dec);
  self->dec = NULL;
  return TRUE;
}

static gboolean
gst_lbc_dec_set_format (GstAudioDecoder * base, GstCaps * caps)
{
  GstAudioInfo info;

  (void) caps;                  /* the template allows one format only */
  gst_audio_info_set_format (&info, GST_AUDIO_FORMAT_S16LE, LBC_SAMPLE_RATE,
      1, NULL);
  return gst_audio_decoder_set_output_format (base, &info);
}

/* A new segment is a new time line: the next frame is due where it comes. */
static gboolean
gst_lbc_dec_sink_event (GstAudioDecoder * base, GstEvent * event)
{
  GstLbcDec *self = GST_LBC_DEC (base);

  if (GST_EVENT_TYPE (event) == GST_EVENT_SEGMENT)
    self->next_pts = GST_CLOCK_TIME_NONE;
  return GST_AUDIO_DECODER_CLASS (gst_lbc_dec_parent_class)->sink_event (base,
      event);
}

static GstFlowReturn
gst_lbc_dec_chain (GstPad * pad, GstObject * parent, GstBuffer * buffer)
{
  GstLbcDec *self = GST_LBC_DEC (parent);
  GstClockTime pts = GST_BUFFER_PTS (buffer);

  if (GST_CLOCK_TIME_IS_VALID (pts) && GST_CLOCK_TIME_IS_VALID (self->next_pts)
      && pts > self->next_pts + LBC_FRAME_DURATION / 2) {
    GST_DEBUG_OBJECT (self, "no frames from %" GST_TIME_FORMAT " to %"
        GST_TIME_FORMAT, GST_TIME_ARGS (self->next_pts), GST_TIME_ARGS (pts));
    gst_pad_send_event (pad, gst_event_new_gap (self->next_pts,
            pts - self->next_pts));
  }
  return self->base_chain (pad, parent, buffer);
}

/* Pushes one frame of samples as a part of the current input buffer. */
static GstFlowReturn
gst_lbc_dec_push (GstLbcDec * self, const int16_t pcm[LBC_FRAME_SAMPLES])
{
  GstBuffer *out = gst_buffer_new_allocate (NULL, 2 * LBC_FRAME_SAMPLES, NULL);
  GstMapInfo map;
  int i;

  gst_buffer_map (out, &map, GST_MAP_WRITE);
  for (i = 0; i < LBC_FRAME_SAMPLES; i++)
    GST_WRITE_UINT16_LE (map.data + 2 * i, (guint16) pcm[i]);
  gst_buffer_unmap (out, &map);
  return gst_audio_decoder_finish_subframe (GST_AUDIO_DECODER (self), out);
}

/* Conceals the frames from where the next one was due (or from the gap's
 * start, before the first frame) to the end of the gap, rounded to whole
 * frames. */
static GstFlowReturn
gst_lbc_dec_conceal (GstLbcDec * self, GstClockTime pts, GstClockTime duration)
{
  GstClockTime start = GST_CLOCK_TIME_IS_VALID (self->next_pts) ?
      self->next_pts : pts;
  GstClockTime end = pts + (GST_CLOCK_TIME_IS_VALID (duration) ? duration : 0);
  GstFlowReturn ret = GST_FLOW_OK;
  int16_t pcm[LBC_FRAME_SAMPLES];
  guint64 frames = 0;

  if (end > start)
    frames = (end - start + LBC_FRAME_DURATION / 2) / LBC_FRAME_DURATION;
  GST_DEBUG_OBJECT (self, "concealing %" G_GUINT64_FORMAT " frames", frames);
  for (guint64 i = 0; i < frames && ret == GST_FLOW_OK; i++) {
    lbc_decode (self->dec, NULL, 0, pcm);
    ret = gst_lbc_dec_push (self, pcm);
  }
  self->next_pts = start + frames * LBC_FRAME_DURATION;
  return ret;
}

/* Decodes the frames of a buffer in turn; a frame cut short at its end is
 * concealed, as the library does. */
static GstFlowReturn
gst_lbc_dec_decode (GstLbcDec * self, GstBuffer * buffer)
{
  GstClockTime pts = GST_BUFFER_PTS (buffer);
  GstFlowReturn ret = GST_FLOW_OK;
  int16_t pcm[LBC_FRAME_SAMPLES];
  GstMapInfo map;
  gsize offset = 0;
  guint frames = 0;

  gst_buffer_map (buffer, &map, GST_MAP_READ);
  while (offset < map.size && ret == GST_FLOW_OK) {
    int used = lbc_decode (self->dec, map.data + offset, map.size - offset,
        pcm);
    if (used < 0) {
      GST_WARNING_OBJECT (self, "frame cut short (%" G_GSIZE_FORMAT
          " of %d bytes), concealed", map.size - offset,
          lbc_frame_bytes (map.data[offset]));
      used = map.size - offset;
    }
    offset += used;
    frames++;
    ret = gst_lbc_dec_push (self, pcm);
  }
  gst_buffer_unmap (buffer, &map);

  if (!GST_CLOCK_TIME_IS_VALID (pts))
    pts = self->next_pts;
  if (GST_CLOCK_TIME_IS_VALID (pts))
    self->next_pts = pts + frames * LBC_FRAME_DURATION;
  return ret;
}

static GstFlowReturn
gst_lbc_dec_handle_frame (GstAudioDecoder * base, GstBuffer * buffer)
{
  GstLbcDec *self = GST_LBC_DEC (base);
  GstFlowReturn ret;

  if (!buffer)                  /* draining: nothing is held back */
    return GST_FLOW_OK;

  /* An empty buffer is the base class's GAP: time to fill. */
  if (gst_buffer_get_size (buffer) == 0)
    ret = gst_lbc_dec_conceal (self, GST_BUFFER_PTS (buffer),
        GST_BUFFER_DURATION (buffer));
  else
    ret = gst_lbc_dec_decode (self, buffer);
  if (ret != GST_FLOW_OK)
    return ret;
  return gst_audio_decoder_finish_subframe (base, NULL);
}

static void
gst_lbc_dec_set_property (GObject * object, guint prop_id,
    const GValue * value, GParamSpec * pspec)
{
  GstLbcDec *self = GST_LBC_DEC (object);

  switch (prop_id) {
    case PROP_POSTFILTER:
      GST_OBJECT_LOCK (self);
      self->postfilter = g_value_get_boolean (value);
      GST_OBJECT_UNLOCK (self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
gst_lbc_dec_get_property (GObject * object, guint prop_id, GValue * value,
    GParamSpec * pspec)
{
  GstLbcDec *self = GST_LBC_DEC (object);

  switch (prop_id) {
    case PROP_POSTFILTER:
      GST_OBJECT_LOCK (self);
      g_value_set_boolean (value, self->postfilter);
      GST_OBJECT_UNLOCK (self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
gst_lbc_dec_class_init (GstLbcDecClass * klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS (klass);
  GstAudioDecoderClass *dec_class = GST_AUDIO_DECODER_CLASS (klass);

  gobject_class->set_property = gst_lbc_dec_set_property;
  gobject_class->get_property = gst_lbc_dec_get_property;

  g_object_class_install_property (gobject_class, PROP_POSTFILTER,
      g_param_spec_boolean ("postfilter", "Postfilter",
          "Pitch and formant postfilters and gain scaling", DEFAULT_POSTFILTER,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
          GST_PARAM_MUTABLE_READY));

  gst_element_class_add_static_pad_template (element_class, &sink_template);
  gst_element_class_add_static_pad_template (element_class, &src_template);
  gst_element_class_set_static_metadata (element_class,
      "LBC speech decoder", "Codec/Decoder/Audio",
      "Decodes 6.3 and 5.3 kbit/s speech, concealing lost frames",
      "the lbc authors");

  dec_class->start = GST_DEBUG_FUNCPTR (gst_lbc_dec_start);
  dec_class->stop = GST_DEBUG_FUNCPTR (gst_lbc_dec_stop);
  dec_class->set_format = GST_DEBUG_FUNCPTR (gst_lbc_dec_set_format);
  dec_class->sink_event = GST_DEBUG_FUNCPTR (gst_lbc_dec_sink_event);
  dec_class->handle_frame = GST_DEBUG_FUNCPTR (gst_lbc_dec_handle_frame);

  GST_DEBUG_CATEGORY_INIT (lbcdec_debug, "lbcdec", 0, "LBC speech decoder");
}

static void
gst_lbc_dec_init (GstLbcDec * self)
{
  GstPad *sinkpad = GST_AUDIO_DECODER_SINK_PAD (self);

  self->postfilter = DEFAULT_POSTFILTER;
  self->next_pts = GST_CLOCK_TIME_NONE;
  self->base_chain = GST_PAD_CHAINFUNC (sinkpad);
  gst_pad_set_chain_function (sinkpad, GST_DEBUG_FUNCPTR (gst_lbc_dec_chain));
  gst_audio_decoder_set_plc (GST_AUDIO_DECODER (self), TRUE);
}
