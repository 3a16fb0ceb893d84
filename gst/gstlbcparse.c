/* SPDX-License-Identifier: BSD-2-Clause
 * Copyright (c) 2026 the lbc authors */
/* lbcparse: splits coded frames back to back (the program's coded file) into
 * one frame per buffer, 30 ms apart. A frame's length comes from the two low
 * bits of its first byte. The format has no magic, so there is no
 * typefinding: the parser is placed in the pipeline by name. A stream that
 * ends inside a frame passes that last piece on with a warning; the decoder
 * conceals it, as the program does. */
#include "gstlbcelements.h"

#include <gst/base/gstbaseparse.h>

GST_DEBUG_CATEGORY_STATIC (lbcparse_debug);
#define GST_CAT_DEFAULT lbcparse_debug

#define GST_TYPE_LBC_PARSE (gst_lbc_parse_get_type ())
G_DECLARE_FINAL_TYPE (GstLbcParse, gst_lbc_parse, GST, LBC_PARSE,
    GstBaseParse);

struct _GstLbcParse
{
  GstBaseParse parent;
};

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE ("sink",
    GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS ("audio/x-lbc"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE ("src",
    GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS (LBC_CODED_CAPS));

G_DEFINE_TYPE (GstLbcParse, gst_lbc_parse, GST_TYPE_BASE_PARSE);
GST_ELEMENT_REGISTER_DEFINE (lbcparse, "lbcparse", GST_RANK_PRIMARY + 1,
    GST_TYPE_LBC_PARSE);

static gboolean
gst_lbc_parse_start (GstBaseParse * parse)
{
  /* 100 / 3 frames per second: 30 ms each. */
  gst_base_parse_set_frame_rate (parse, 100, 3, 0, 0);
  return TRUE;
}

static GstFlowReturn
gst_lbc_parse_handle_frame (GstBaseParse * parse, GstBaseParseFrame * frame,
    gint * skipsize)
{
  GstMapInfo map;
  guint size;

  *skipsize = 0;
  gst_buffer_map (frame->buffer, &map, GST_MAP_READ);
  size = lbc_frame_bytes (map.data[0]);
  if (map.size < size) {
    if (!GST_BASE_PARSE_DRAINING (parse)) {     /* wait for the rest */
      gst_buffer_unmap (frame->buffer, &map);
      return GST_FLOW_OK;
    }
    GST_ELEMENT_WARNING (parse, STREAM, DECODE,
        ("Coded stream ends inside a frame"),
        ("%" G_GSIZE_FORMAT " of %u bytes", map.size, size));
    size = map.size;
  }
  gst_buffer_unmap (frame->buffer, &map);

  if (G_UNLIKELY (!gst_pad_has_current_caps (GST_BASE_PARSE_SRC_PAD (parse)))) {
    GstCaps *caps = gst_static_pad_template_get_caps (&src_template);
    gst_pad_set_caps (GST_BASE_PARSE_SRC_PAD (parse), caps);
    gst_caps_unref (caps);
  }
  return gst_base_parse_finish_frame (parse, frame, size);
}

static void
gst_lbc_parse_class_init (GstLbcParseClass * klass)
{
  GstElementClass *element_class = GST_ELEMENT_CLASS (klass);
  GstBaseParseClass *parse_class = GST_BASE_PARSE_CLASS (klass);

  gst_element_class_add_static_pad_template (element_class, &sink_template);
  gst_element_class_add_static_pad_template (element_class, &src_template);
  gst_element_class_set_static_metadata (element_class,
      "LBC frame parser", "Codec/Parser/Audio",
      "Splits coded LBC speech into frames", "the lbc authors");

  parse_class->start = GST_DEBUG_FUNCPTR (gst_lbc_parse_start);
  parse_class->handle_frame = GST_DEBUG_FUNCPTR (gst_lbc_parse_handle_frame);

  GST_DEBUG_CATEGORY_INIT (lbcparse_debug, "lbcparse", 0, "LBC frame parser");
}

static void
gst_lbc_parse_init (GstLbcParse * self)
{
  (void) self;
}
