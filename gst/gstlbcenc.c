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
/* GST_DEBUG_OBJECT and the error macros below log to this category without naming it. */
#define GST_CAT_DEFAULT lbcenc_debug

#define GST_TYPE_LBC_RATE (gst_lbc_rate_get_type ())
#define GST_TYPE_LBC_VAD_DETECTOR (gst_lbc_vad_detector_get_type ())
#define GST_TYPE_LBC_ENC (gst_lbc_enc_get_type ())
G_DECLARE_FINAL_TYPE (GstLbcEnc, gst_lbc_enc, GST, LBC_ENC, GstAudioEncoder);

/* The fields fall into two groups. Those above the lock comment are the running encoder's state,
   used by start, stop and handle_frame. The properties may be written by an application thread at
   any time, so the streaming code copies them under the lock and never codes from them directly. */
struct _GstLbcEnc
{
  GstAudioEncoder parent;

  /* Exists between start and stop, and is NULL outside that span. */
  lbc_encoder *enc;
  gint enc_rate;                /* the rate enc codes at */
  guint enc_complexity;         /* the complexity enc codes at */
  /* Only tested against zero: it tells a short stream, which is padded, from a leftover, which is
     dropped. */
  guint64 frames;               /* frames coded since start */

  /* properties, under the object lock */
  gint rate;
  gboolean vad;
  gint vad_detector;
  gboolean highpass;
  guint complexity;
};

/* The voice activity detectors (vad-detector). */
enum
{
  VAD_DETECTOR_FORMAT,
  VAD_DETECTOR_ROBUST
};

/* GObject property ids must be greater than zero, so PROP_0 only takes up that value. */
enum
{
  PROP_0,
  PROP_RATE,
  PROP_VAD,
  PROP_VAD_DETECTOR,
  PROP_HIGHPASS,
  PROP_COMPLEXITY
};

/* Each default is used twice, in the property's spec and in the instance init. The specs lack
   G_PARAM_CONSTRUCT, so GObject does not write the defaults into the fields itself. */
#define DEFAULT_RATE LBC_RATE_63
#define DEFAULT_VAD FALSE
#define DEFAULT_VAD_DETECTOR VAD_DETECTOR_FORMAT
#define DEFAULT_HIGHPASS TRUE
#define DEFAULT_COMPLEXITY 0

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE ("sink",
    GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS ("audio/x-raw, format = (string) S16LE, "
        "layout = (string) interleaved, rate = (int) 8000, channels = (int) 1"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE ("src",
    GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS (LBC_CODED_CAPS));

G_DEFINE_TYPE (GstLbcEnc, gst_lbc_enc, GST_TYPE_AUDIO_ENCODER);
/* Defines the register function that plugin_init calls. The primary rank makes the element a
   candidate for automatic plugging. */
GST_ELEMENT_REGISTER_DEFINE (lbcenc, "lbcenc", GST_RANK_PRIMARY,
    GST_TYPE_LBC_ENC);

/* The enum type NAME of VALUES, registered on the first call from any
 * thread and kept in *TYPE. */
static GType
gst_lbc_enum_type (GType * type, const gchar * name, const GEnumValue * values)
{
  /* One thread gets TRUE while *type is still 0, and others wait here until g_once_init_leave
     stores the type. *type must therefore be static storage that starts at 0. */
  if (g_once_init_enter (type)) {
    GType t = g_enum_register_static (name, values);
    g_once_init_leave (type, t);
  }
  return *type;
}

static GType
gst_lbc_rate_get_type (void)
{
  /* GLib keeps a pointer to this table instead of copying it, so it has to be static, and the zero
     entry ends it. The last string of an entry is the nick, which can be used in a pipeline
     description, as in rate=5.3. */
  static const GEnumValue rates[] = {
    {LBC_RATE_63, "6.3 kbit/s, multipulse (MP-MLQ)", "6.3"},
    {LBC_RATE_53, "5.3 kbit/s, algebraic codebook (ACELP)", "5.3"},
    {0, NULL, NULL}
  };
  static GType type = 0;

  return gst_lbc_enum_type (&type, "GstLbcRate", rates);
}

static GType
gst_lbc_vad_detector_get_type (void)
{
  static const GEnumValue detectors[] = {
    {VAD_DETECTOR_FORMAT, "The format's detector, when vad is true",
        "format"},
    {VAD_DETECTOR_ROBUST, "The noise-robust detector, for noisy rooms and "
          "cars (silence compression on, whatever vad is)", "robust"},
    {0, NULL, NULL}
  };
  static GType type = 0;

  return gst_lbc_enum_type (&type, "GstLbcVadDetector", detectors);
}

/* The encoder's flags: the robust detector implies silence compression, as
 * LBC_VAD_ROBUST does in the library. */
static gint
gst_lbc_enc_flags (GstLbcEnc * self)
{
  /* Call with the object lock held, since three properties are read. The high-pass flag is
     inverted: the filter is on unless LBC_NO_HIGHPASS is given. For example, highpass TRUE, vad
     FALSE and the format detector give 0. */
  gint flags = self->highpass ? 0 : LBC_NO_HIGHPASS;

  /* Tested before vad, so that with the robust detector the value of vad makes no difference. */
  if (self->vad_detector == VAD_DETECTOR_ROBUST)
    flags |= LBC_VAD_ROBUST;
  else if (self->vad)
    flags |= LBC_VAD;
  return flags;
}

/* Builds a new encoder from the current properties. The flags are handed over only here, so a
   change to vad, vad-detector or highpass waits for the next start, while rate and complexity are
   followed frame by frame. */
static gboolean
gst_lbc_enc_start (GstAudioEncoder * base)
{
  GstLbcEnc *self = GST_LBC_ENC (base);
  gint flags;

  /* One locked section gives a consistent set of settings. It ends before the error path because
     posting an element message takes the object lock, which is not recursive. */
  GST_OBJECT_LOCK (self);
  flags = gst_lbc_enc_flags (self);
  self->enc_rate = self->rate;
  self->enc_complexity = self->complexity;
  GST_OBJECT_UNLOCK (self);

  self->enc = lbc_encoder_create (self->enc_rate, flags);
  if (!self->enc) {
    GST_ELEMENT_ERROR (self, LIBRARY, INIT, (NULL),
        ("lbc_encoder_create failed"));
    return FALSE;
  }
  /* Needed although enc_complexity is already set: gst_lbc_enc_follow_settings calls the library
     only on a difference, so it would not pass on this first value. */
  lbc_encoder_set_complexity (self->enc, (int) self->enc_complexity);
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
  /* Equal limits fix the input at 240 samples per call. The hard minimum is left off, so the base
     class still hands over a shorter leftover when it drains. */
  gst_audio_encoder_set_frame_samples_min (base, LBC_FRAME_SAMPLES);
  gst_audio_encoder_set_frame_samples_max (base, LBC_FRAME_SAMPLES);
  gst_audio_encoder_set_frame_max (base, 1);
  /* A frame cannot be coded before its last sample is in, hence one frame of latency. */
  gst_audio_encoder_set_latency (base, LBC_FRAME_DURATION, LBC_FRAME_DURATION);

  /* The template holds single values only, so its caps are already fixed and can serve as the
     output format. */
  caps = gst_static_pad_template_get_caps (&src_template);
  ok = gst_audio_encoder_set_output_format (base, caps);
  gst_caps_unref (caps);
  return ok;
}

/* The rate and the complexity set last take effect from the next frame on. */
static void
gst_lbc_enc_follow_settings (GstLbcEnc * self)
{
  gint rate;
  guint complexity;

  /* Only the copies are made under the lock, so a thread setting a property does not wait for the
     library. */
  GST_OBJECT_LOCK (self);
  rate = self->rate;
  complexity = self->complexity;
  GST_OBJECT_UNLOCK (self);
  /* Compares with what the encoder was last told. A rate switched to 5.3 and back to 6.3 between
     two frames causes no call at all. */
  if (rate != self->enc_rate) {
    lbc_encoder_set_rate (self->enc, rate);
    self->enc_rate = rate;
  }
  if (complexity != self->enc_complexity) {
    lbc_encoder_set_complexity (self->enc, (int) complexity);
    self->enc_complexity = complexity;
  }
}

/* Codes one frame in three steps: unpack the samples, settle what to do with a short buffer, then
   apply changed settings and encode. */
static GstFlowReturn
gst_lbc_enc_handle_frame (GstAudioEncoder * base, GstBuffer * buffer)
{
  GstLbcEnc *self = GST_LBC_ENC (base);
  /* The zeros are the padding: a whole stream of 100 samples leaves pcm[100] to pcm[239] at zero. */
  int16_t pcm[LBC_FRAME_SAMPLES] = { 0 };
  uint8_t coded[LBC_MAX_FRAME_BYTES];
  GstMapInfo map;
  gsize samples, i;
  int bytes;

  if (!buffer)                  /* draining: nothing is held back */
    return GST_FLOW_OK;

  gst_buffer_map (buffer, &map, GST_MAP_READ);
  /* Two bytes make a sample, and the upper limit keeps the loop inside pcm. */
  samples = MIN (map.size / 2, LBC_FRAME_SAMPLES);
  /* The caps promise little-endian samples, so they are read that way whatever the host's byte
     order. */
  for (i = 0; i < samples; i++)
    pcm[i] = (int16_t) GST_READ_UINT16_LE (map.data + 2 * i);
  gst_buffer_unmap (buffer, &map);

  /* Only the leftover at the end of the stream is shorter than a frame. */
  if (samples < LBC_FRAME_SAMPLES && self->frames > 0) {
    GST_DEBUG_OBJECT (self, "dropping a trailing partial frame of %"
        G_GSIZE_FORMAT " samples", samples);
    /* A NULL buffer with a sample count tells the base class to discard that input. A stream of
       500 samples gives two frames and drops the last 20 here. */
    return gst_audio_encoder_finish_frame (base, NULL, samples);
  }

  /* Done just before encoding, so a setting never changes in the middle of a frame. */
  gst_lbc_enc_follow_settings (self);
  bytes = lbc_encode (self->enc, pcm, coded);
  if (bytes < 0) {
    GST_ELEMENT_ERROR (self, STREAM, ENCODE, (NULL), ("lbc_encode: %s",
            lbc_strerror (bytes)));
    return GST_FLOW_ERROR;
  }
  self->frames++;
  /* The coded length varies, so only the bytes written are copied out of the stack array. A padded
     frame also counts as 240 samples, the length that was coded. */
  return gst_audio_encoder_finish_frame (base,
      gst_buffer_new_memdup (coded, bytes), LBC_FRAME_SAMPLES);
}

/* Only stores the value; the encoder itself is not touched from the caller's thread. GObject has
   already fitted the value to the property's spec, so no range is checked here. */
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
    case PROP_VAD_DETECTOR:
      self->vad_detector = g_value_get_enum (value);
      break;
    case PROP_HIGHPASS:
      self->highpass = g_value_get_boolean (value);
      break;
    case PROP_COMPLEXITY:
      self->complexity = g_value_get_uint (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK (self);
}

/* Returns the value set last, which the encoder may not have taken up yet. */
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
    case PROP_VAD_DETECTOR:
      g_value_set_enum (value, self->vad_detector);
      break;
    case PROP_HIGHPASS:
      g_value_set_boolean (value, self->highpass);
      break;
    case PROP_COMPLEXITY:
      g_value_set_uint (value, self->complexity);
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

  /* The playing flag matches gst_lbc_enc_follow_settings, which picks up a new rate before each
     coded frame. */
  g_object_class_install_property (gobject_class, PROP_RATE,
      g_param_spec_enum ("rate", "Rate",
          "Bit rate of the frames, changeable while playing (from the next "
          "frame on)", GST_TYPE_LBC_RATE, DEFAULT_RATE,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
          GST_PARAM_MUTABLE_PLAYING));
  /* The ready flag is information for applications and does not block a later write. Such a write
     is stored, but has no effect until the next start. */
  g_object_class_install_property (gobject_class, PROP_VAD,
      g_param_spec_boolean ("vad", "VAD",
          "Voice activity detection and comfort noise: background noise is "
          "sent as SID and untransmitted frames", DEFAULT_VAD,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
          GST_PARAM_MUTABLE_READY));
  g_object_class_install_property (gobject_class, PROP_VAD_DETECTOR,
      g_param_spec_enum ("vad-detector", "VAD detector",
          "Voice activity detector: format (the format's own, used when vad "
          "is true) or robust (noise-robust, for noisy rooms and cars; it "
          "turns silence compression on even when vad is false)",
          GST_TYPE_LBC_VAD_DETECTOR, DEFAULT_VAD_DETECTOR,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
          GST_PARAM_MUTABLE_READY));
  g_object_class_install_property (gobject_class, PROP_HIGHPASS,
      g_param_spec_boolean ("highpass", "High-pass",
          "Input high-pass filter", DEFAULT_HIGHPASS,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
          GST_PARAM_MUTABLE_READY));
  g_object_class_install_property (gobject_class, PROP_COMPLEXITY,
      g_param_spec_uint ("complexity", "Complexity",
          "Encoder complexity: 0 is the plain encoder, higher levels search "
          "harder for better speech in the same format, in more time; "
          "changeable while playing (from the next frame on)", 0,
          LBC_COMPLEXITY_MAX, DEFAULT_COMPLEXITY,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
          GST_PARAM_MUTABLE_PLAYING));

  gst_element_class_add_static_pad_template (element_class, &sink_template);
  gst_element_class_add_static_pad_template (element_class, &src_template);
  gst_element_class_set_static_metadata (element_class,
      "LBC speech encoder", "Codec/Encoder/Audio",
      "Encodes 8 kHz speech at 6.3 or 5.3 kbit/s", "the lbc authors");

  /* The base class calls start first, then set_format once the input caps are known, handle_frame
     for the data, and stop at the end. */
  enc_class->start = GST_DEBUG_FUNCPTR (gst_lbc_enc_start);
  enc_class->stop = GST_DEBUG_FUNCPTR (gst_lbc_enc_stop);
  enc_class->set_format = GST_DEBUG_FUNCPTR (gst_lbc_enc_set_format);
  enc_class->handle_frame = GST_DEBUG_FUNCPTR (gst_lbc_enc_handle_frame);

  /* Lists the enum types in the plugin's generated documentation, as they appear in public
     properties. */
  gst_type_mark_as_plugin_api (GST_TYPE_LBC_RATE, 0);
  gst_type_mark_as_plugin_api (GST_TYPE_LBC_VAD_DETECTOR, 0);
  GST_DEBUG_CATEGORY_INIT (lbcenc_debug, "lbcenc", 0, "LBC speech encoder");
}

/* Sets the properties only. The encoder's own fields stay zeroed, as GObject allocates them, until
   start fills them. */
static void
gst_lbc_enc_init (GstLbcEnc * self)
{
  self->rate = DEFAULT_RATE;
  self->vad = DEFAULT_VAD;
  self->vad_detector = DEFAULT_VAD_DETECTOR;
  self->highpass = DEFAULT_HIGHPASS;
  self->complexity = DEFAULT_COMPLEXITY;
}
