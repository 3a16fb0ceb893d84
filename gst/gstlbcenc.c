/* SPDX-License-Identifier: BSD-2-Clause
 * Copyright (c) 2026 the lbc authors */
/* lbcenc: 8 kHz mono 16-bit speech in, one coded 30 ms frame per buffer out.
 *
 * The base class hands over 240 samples at a time and keeps the timestamps:
 * every frame carries the time of its first sample and lasts 30 ms. At the
 * end of the stream a trailing partial frame is dropped, except that a
 * stream shorter than one frame is coded as one frame padded with zeros, as
 * the program does with a file. */
#include "gstlbcelements.h"

#include <gst/audio/gstaudioencoder.h>
#include <string.h>

GST_DEBUG_CATEGORY_STATIC (lbcenc_debug);
#define GST_CAT_DEFAULT lbcenc_debug

#define GST_TYPE_LBC_RATE (gst_lbc_rate_get_type ())
#define GST_TYPE_LBC_ENC (gst_lbc_enc_get_type ())
G_DECLARE_FINAL_TYPE (GstLbcEnc, gst_lbc_enc, GST, LBC_ENC, GstAudioEncoder);

struct _GstLbcEnc
{
  GstAudioEncoder parent;

  lbc_encoder *enc;
  gint enc_rate;                /* the rate enc codes at */
  guint64 frames;               /* frames coded since start */

  /* properties, under the object lock */
  gint rate;
  gboolean vad;
  gboolean highpass;
};

enum
{
  PROP_0,
  PROP_RATE,
  PROP_VAD,
  PROP_HIGHPASS
};

#define DEFAULT_RATE LBC_RATE_63
#define DEFAULT_VAD FALSE
#define DEFAULT_HIGHPASS TRUE

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE ("sink",
    GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS ("audio/x-raw, format = (string) S16LE, "
        "layout = (string) interleaved, rate = (int) 8000, channels = (int) 1"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE ("src",
    GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS (LBC_CODED_CAPS));

G_DEFINE_TYPE (GstLbcEnc, gst_lbc_enc, GST_TYPE_AUDIO_ENCODER);
GST_ELEMENT_REGISTER_DEFINE (lbcenc, "lbcenc", GST_RANK_PRIMARY,
    GST_TYPE_LBC_ENC);

static GType
gst_lbc_rate_get_type (void)
{
  static const GEnumValue rates[] = {
    {LBC_RATE_63, "6.3 kbit/s, multipulse (MP-MLQ)", "6.3"},
    {LBC_RATE_53, "5.3 kbit/s, algebraic codebook (ACELP)", "5.3"},
    {0, NULL, NULL}
  };
  static GType type = 0;

  if (g_once_init_enter (&type)) {
    GType t = g_enum_register_static ("GstLbcRate", rates);
    g_once_init_leave (&type, t);
  }
  return type;
}

static gboolean
gst_lbc_enc_start (GstAudioEncoder * base)
{
  GstLbcEnc *self = GST_LBC_ENC (base);
  gint flags;

  GST_OBJECT_LOCK (self);
  flags = (self->vad ? LBC_VAD : 0) | (self->highpass ? 0 : LBC_NO_HIGHPASS);
  self->enc_rate = self->rate;
  GST_OBJECT_UNLOCK (self);

  self->enc = lbc_encoder_create (self->enc_rate, flags);
  if (!self->enc) {
    GST_ELEMENT_ERROR (self, LIBRARY, INIT, (NULL),
        ("lbc_encoder_create failed"));
    return FALSE;
  }
  self->frames = 0;
  return TRUE;
}

static gboolean
gst_lbc_enc_stop (GstAudioEncoder * base)
{
  GstLbcEnc *self = GST_LBC_ENC (base);

  lbc_encoder_destroy (self->enc);
  self->enc = NULL;
  return TRUE;
}

static gboolean
gst_lbc_enc_set_format (GstAudioEncoder * base, GstAudioInfo * info)
{
  GstCaps *caps;
  gboolean ok;

  (void) info;                  /* the template allows one format only */
  gst_audio_encoder_set_frame_samples_min (base, LBC_FRAME_SAMPLES);
  gst_audio_encoder_set_frame_samples_max (base, LBC_FRAME_SAMPLES);
  gst_audio_encoder_set_frame_max (base, 1);
  gst_audio_encoder_set_latency (base, LBC_FRAME_DURATION, LBC_FRAME_DURATION);

  caps = gst_static_pad_template_get_caps (&src_template);
  ok = gst_audio_encoder_set_output_format (base, caps);
  gst_caps_unref (caps);
  return ok;
}

/* The rate set last takes effect from the next frame on. */
static void
gst_lbc_enc_follow_rate (GstLbcEnc * self)
{
  gint rate;

  GST_OBJECT_LOCK (self);
  rate = self->rate;
  GST_OBJECT_UNLOCK (self);
  if (rate != self->enc_rate) {
    lbc_encoder_set_rate (self->enc, rate);
    self->enc_rate = rate;
  }
}

static GstFlowReturn
gst_lbc_enc_handle_frame (GstAudioEncoder * base, GstBuffer * buffer)
{
  GstLbcEnc *self = GST_LBC_ENC (base);
  int16_t pcm[LBC_FRAME_SAMPLES] = { 0 };
  uint8_t coded[LBC_MAX_FRAME_BYTES];
  GstMapInfo map;
  gsize samples, i;
  int bytes;

  if (!buffer)                  /* draining: nothing is held back */
    return GST_FLOW_OK;

  gst_buffer_map (buffer, &map, GST_MAP_READ);
  samples = MIN (map.size / 2, LBC_FRAME_SAMPLES);
  for (i = 0; i < samples; i++)
    pcm[i] = (int16_t) GST_READ_UINT16_LE (map.data + 2 * i);
  gst_buffer_unmap (buffer, &map);

  /* Only the leftover at the end of the stream is shorter than a frame. */
  if (samples < LBC_FRAME_SAMPLES && self->frames > 0) {
    GST_DEBUG_OBJECT (self, "dropping a trailing partial frame of %"
        G_GSIZE_FORMAT " samples", samples);
    return gst_audio_encoder_finish_frame (base, NULL, samples);
  }

  gst_lbc_enc_follow_rate (self);
  bytes = lbc_encode (self->enc, pcm, coded);
  if (bytes < 0) {
    GST_ELEMENT_ERROR (self, STREAM, ENCODE, (NULL), ("lbc_encode: %s",
            lbc_strerror (bytes)));
    return GST_FLOW_ERROR;
  }
  self->frames++;
  return gst_audio_encoder_finish_frame (base,
      gst_buffer_new_memdup (coded, bytes), LBC_FRAME_SAMPLES);
}

static void
gst_lbc_enc_set_property (GObject * object, guint prop_id,
    const GValue * value, GParamSpec * pspec)
{
  GstLbcEnc *self = GST_LBC_ENC (object);

  GST_OBJECT_LOCK (self);
  switch (prop_id) {
    case PROP_RATE:
      self->rate = g_value_get_enum (value);
      break;
    case PROP_VAD:
      self->vad = g_value_get_boolean (value);
      break;
    case PROP_HIGHPASS:
      self->highpass = g_value_get_boolean (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK (self);
}

static void
gst_lbc_enc_get_property (GObject * object, guint prop_id, GValue * value,
    GParamSpec * pspec)
{
  GstLbcEnc *self = GST_LBC_ENC (object);

  GST_OBJECT_LOCK (self);
  switch (prop_id) {
    case PROP_RATE:
      g_value_set_enum (value, self->rate);
      break;
    case PROP_VAD:
      g_value_set_boolean (value, self->vad);
      break;
    case PROP_HIGHPASS:
      g_value_set_boolean (value, self->highpass);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK (self);
}

static void
gst_lbc_enc_class_init (GstLbcEncClass * klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS (klass);
  GstAudioEncoderClass *enc_class = GST_AUDIO_ENCODER_CLASS (klass);

  gobject_class->set_property = gst_lbc_enc_set_property;
  gobject_class->get_property = gst_lbc_enc_get_property;

  g_object_class_install_property (gobject_class, PROP_RATE,
      g_param_spec_enum ("rate", "Rate",
          "Bit rate of the frames, changeable while playing (from the next "
          "frame on)", GST_TYPE_LBC_RATE, DEFAULT_RATE,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
          GST_PARAM_MUTABLE_PLAYING));
  g_object_class_install_property (gobject_class, PROP_VAD,
      g_param_spec_boolean ("vad", "VAD",
          "Voice activity detection and comfort noise: background noise is "
          "sent as SID and untransmitted frames", DEFAULT_VAD,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
          GST_PARAM_MUTABLE_READY));
  g_object_class_install_property (gobject_class, PROP_HIGHPASS,
      g_param_spec_boolean ("highpass", "High-pass",
          "Input high-pass filter", DEFAULT_HIGHPASS,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
          GST_PARAM_MUTABLE_READY));

  gst_element_class_add_static_pad_template (element_class, &sink_template);
  gst_element_class_add_static_pad_template (element_class, &src_template);
  gst_element_class_set_static_metadata (element_class,
      "LBC speech encoder", "Codec/Encoder/Audio",
      "Encodes 8 kHz speech at 6.3 or 5.3 kbit/s", "the lbc authors");

  enc_class->start = GST_DEBUG_FUNCPTR (gst_lbc_enc_start);
  enc_class->stop = GST_DEBUG_FUNCPTR (gst_lbc_enc_stop);
  enc_class->set_format = GST_DEBUG_FUNCPTR (gst_lbc_enc_set_format);
  enc_class->handle_frame = GST_DEBUG_FUNCPTR (gst_lbc_enc_handle_frame);

  gst_type_mark_as_plugin_api (GST_TYPE_LBC_RATE, 0);
  GST_DEBUG_CATEGORY_INIT (lbcenc_debug, "lbcenc", 0, "LBC speech encoder");
}

static void
gst_lbc_enc_init (GstLbcEnc * self)
{
  self->rate = DEFAULT_RATE;
  self->vad = DEFAULT_VAD;
  self->highpass = DEFAULT_HIGHPASS;
}
