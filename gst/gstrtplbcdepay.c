/* SPDX-License-Identifier: BSD-2-Clause
 * Copyright (c) 2026 the lbc authors */
/* rtplbcdepay: RTP packets of LBC frames back to one frame per buffer. The
 * packet is walked frame by frame with lbc_frame_bytes; frame k of a packet
 * is stamped 30 ms times k after the packet's time. A frame cut short at the
 * end of a packet is passed on as it is (the decoder conceals it). Frames a
 * sender did not transmit during silence show up as a jump in the
 * timestamps, lost packets as GAP events (rtpjitterbuffer do-lost=true):
 * lbcdec conceals both. */
#include "gstlbcelements.h"

#include <gst/rtp/gstrtpbasedepayload.h>
#include <gst/rtp/gstrtpbuffer.h>

GST_DEBUG_CATEGORY_STATIC (rtplbcdepay_debug);
#define GST_CAT_DEFAULT rtplbcdepay_debug

#define GST_TYPE_RTP_LBC_DEPAY (gst_rtp_lbc_depay_get_type ())
G_DECLARE_FINAL_TYPE (GstRtpLbcDepay, gst_rtp_lbc_depay, GST, RTP_LBC_DEPAY,
    GstRTPBaseDepayload);

struct _GstRtpLbcDepay
{
  GstRTPBaseDepayload parent;
};

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE ("sink",
    GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS ("application/x-rtp, media = (string) audio, "
        "payload = (int) " GST_RTP_PAYLOAD_DYNAMIC_STRING ", "
        "clock-rate = (int) 8000, encoding-name = (string) LBC"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE ("src",
    GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS (LBC_CODED_CAPS));

G_DEFINE_TYPE (GstRtpLbcDepay, gst_rtp_lbc_depay, GST_TYPE_RTP_BASE_DEPAYLOAD);
GST_ELEMENT_REGISTER_DEFINE (rtplbcdepay, "rtplbcdepay", GST_RANK_SECONDARY,
    GST_TYPE_RTP_LBC_DEPAY);

static gboolean
gst_rtp_lbc_depay_set_caps (GstRTPBaseDepayload * depay, GstCaps * caps)
{
  GstCaps *srccaps = gst_static_pad_template_get_caps (&src_template);
  gboolean ok;

  (void) caps;                  /* the template allows 8000 Hz only */
  depay->clock_rate = LBC_SAMPLE_RATE;
  ok = gst_pad_set_caps (GST_RTP_BASE_DEPAYLOAD_SRCPAD (depay), srccaps);
  gst_caps_unref (srccaps);
  return ok;
}

static GstBuffer *
gst_rtp_lbc_depay_process (GstRTPBaseDepayload * depay, GstRTPBuffer * rtp)
{
  GstBuffer *payload = gst_rtp_buffer_get_payload_buffer (rtp);
  GstClockTime pts = GST_BUFFER_PTS (rtp->buffer);
  GstBufferList *frames = gst_buffer_list_new ();
  GstMapInfo map;
  gsize offset = 0;

  gst_buffer_map (payload, &map, GST_MAP_READ);
  while (offset < map.size) {
    guint size = MIN ((gsize) lbc_frame_bytes (map.data[offset]),
        map.size - offset);
    GstBuffer *frame = gst_buffer_copy_region (payload,
        GST_BUFFER_COPY_MEMORY, offset, size);

    if (size < (guint) lbc_frame_bytes (map.data[offset]))
      GST_WARNING_OBJECT (depay, "packet ends inside a frame");
    GST_BUFFER_PTS (frame) = pts;
    GST_BUFFER_DURATION (frame) = LBC_FRAME_DURATION;
    gst_buffer_list_add (frames, frame);
    if (GST_CLOCK_TIME_IS_VALID (pts))
      pts += LBC_FRAME_DURATION;
    offset += size;
  }
  gst_buffer_unmap (payload, &map);
  gst_buffer_unref (payload);

  if (gst_buffer_list_length (frames) > 0)
    gst_rtp_base_depayload_push_list (depay, frames);
  else
    gst_buffer_list_unref (frames);
  return NULL;
}

static void
gst_rtp_lbc_depay_class_init (GstRtpLbcDepayClass * klass)
{
  GstElementClass *element_class = GST_ELEMENT_CLASS (klass);
  GstRTPBaseDepayloadClass *depay_class = GST_RTP_BASE_DEPAYLOAD_CLASS (klass);

  gst_element_class_add_static_pad_template (element_class, &sink_template);
  gst_element_class_add_static_pad_template (element_class, &src_template);
  gst_element_class_set_static_metadata (element_class,
      "RTP LBC depayloader", "Codec/Depayloader/Network/RTP",
      "Extracts LBC speech frames from RTP packets", "the lbc authors");

  depay_class->set_caps = GST_DEBUG_FUNCPTR (gst_rtp_lbc_depay_set_caps);
  depay_class->process_rtp_packet =
      GST_DEBUG_FUNCPTR (gst_rtp_lbc_depay_process);

  GST_DEBUG_CATEGORY_INIT (rtplbcdepay_debug, "rtplbcdepay", 0,
      "RTP LBC depayloader");
}

static void
gst_rtp_lbc_depay_init (GstRtpLbcDepay * self)
{
  (void) self;
}
