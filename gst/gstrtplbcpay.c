/* SPDX-License-Identifier: BSD-2-Clause
 * Copyright (c) 2026 the lbc authors */
/* rtplbcpay: coded frames into RTP packets, clock 8000 Hz, dynamic payload
 * type, encoding name "LBC". A packet carries consecutive frames back to back
 * (24, 20 or 4 bytes each, the receiver walks them by their first bytes)
 * and the RTP timestamp of its first frame.
 *
 * Frames per packet: the ptime of the downstream caps, else max-ptime, else
 * one; never fewer than min-ptime asks nor more than max-ptime and the MTU
 * allow. Untransmitted (1-byte) frames are not sent: the packet being filled
 * goes out early, and the first packet after them has the marker bit set (as
 * the first packet of the stream and the first after a discontinuity do). */
#include "gstlbcelements.h"

#include <gst/base/gstadapter.h>
#include <gst/rtp/gstrtpbasepayload.h>
#include <gst/rtp/gstrtpbuffer.h>

GST_DEBUG_CATEGORY_STATIC (rtplbcpay_debug);
#define GST_CAT_DEFAULT rtplbcpay_debug

#define GST_TYPE_RTP_LBC_PAY (gst_rtp_lbc_pay_get_type ())
G_DECLARE_FINAL_TYPE (GstRtpLbcPay, gst_rtp_lbc_pay, GST, RTP_LBC_PAY,
    GstRTPBasePayload);

struct _GstRtpLbcPay
{
  GstRTPBasePayload parent;

  GstAdapter *adapter;          /* the frames of the packet being filled */
  guint frames;                 /* how many */
  GstClockTime first_pts;       /* the time of its first frame */
  GstClockTime next_pts;        /* where the next frame follows on */
  gboolean marker;              /* the next packet starts a talkspurt */
};

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE ("sink",
    GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS (LBC_CODED_CAPS));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE ("src",
    GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS ("application/x-rtp, media = (string) audio, "
        "payload = (int) " GST_RTP_PAYLOAD_DYNAMIC_STRING ", "
        "clock-rate = (int) 8000, encoding-name = (string) LBC"));

G_DEFINE_TYPE (GstRtpLbcPay, gst_rtp_lbc_pay, GST_TYPE_RTP_BASE_PAYLOAD);
GST_ELEMENT_REGISTER_DEFINE (rtplbcpay, "rtplbcpay", GST_RANK_SECONDARY,
    GST_TYPE_RTP_LBC_PAY);

static void
gst_rtp_lbc_pay_reset (GstRtpLbcPay * self)
{
  gst_adapter_clear (self->adapter);
  self->frames = 0;
  self->first_pts = GST_CLOCK_TIME_NONE;
  self->next_pts = GST_CLOCK_TIME_NONE;
  self->marker = TRUE;
}

static gboolean
gst_rtp_lbc_pay_set_caps (GstRTPBasePayload * payload, GstCaps * caps)
{
  (void) caps;
  gst_rtp_base_payload_set_options (payload, "audio", TRUE, "LBC",
      LBC_SAMPLE_RATE);
  return gst_rtp_base_payload_set_outcaps (payload, NULL);
}

/* The frames a full packet holds. */
static guint
gst_rtp_lbc_pay_packet_frames (GstRTPBasePayload * payload)
{
  guint max = G_MAXUINT, min, frames = 1;

  if (payload->max_ptime != -1)
    max = MAX (1, payload->max_ptime / LBC_FRAME_DURATION);
  min = MIN (payload->min_ptime / LBC_FRAME_DURATION, max);
  if (payload->ptime)
    frames = payload->ptime / LBC_FRAME_DURATION;
  else if (max != G_MAXUINT)
    frames = max;
  return CLAMP (frames, MAX (min, 1), max);
}

static GstFlowReturn
gst_rtp_lbc_pay_flush (GstRtpLbcPay * self)
{
  GstRTPBasePayload *payload = GST_RTP_BASE_PAYLOAD (self);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  GstBuffer *packet;
  guint frames = self->frames;

  if (frames == 0)
    return GST_FLOW_OK;

  packet = gst_rtp_base_payload_allocate_output_buffer (payload, 0, 0, 0);
  gst_rtp_buffer_map (packet, GST_MAP_WRITE, &rtp);
  gst_rtp_buffer_set_marker (&rtp, self->marker);
  gst_rtp_buffer_unmap (&rtp);
  if (self->marker)
    GST_BUFFER_FLAG_SET (packet, GST_BUFFER_FLAG_MARKER);
  GST_BUFFER_PTS (packet) = self->first_pts;
  GST_BUFFER_DURATION (packet) = frames * LBC_FRAME_DURATION;
  packet = gst_buffer_append (packet, gst_adapter_take_buffer_fast
      (self->adapter, gst_adapter_available (self->adapter)));

  self->frames = 0;
  self->marker = FALSE;
  GST_LOG_OBJECT (self, "packet of %u frames at %" GST_TIME_FORMAT, frames,
      GST_TIME_ARGS (self->first_pts));
  return gst_rtp_base_payload_push (payload, packet);
}

/* Adds one frame (its bytes at offset of buffer) to the packet. */
static GstFlowReturn
gst_rtp_lbc_pay_add (GstRtpLbcPay * self, GstBuffer * buffer, gsize offset,
    guint size, GstClockTime pts)
{
  GstRTPBasePayload *payload = GST_RTP_BASE_PAYLOAD (self);
  guint room = gst_rtp_buffer_calc_payload_len (payload->mtu, 0, 0);
  GstFlowReturn ret = GST_FLOW_OK;
  gboolean follows = !GST_CLOCK_TIME_IS_VALID (pts) ||
      !GST_CLOCK_TIME_IS_VALID (self->next_pts) ||
      (pts + LBC_FRAME_DURATION / 2 > self->next_pts &&
      pts < self->next_pts + LBC_FRAME_DURATION / 2);

  if (!follows) {
    GST_DEBUG_OBJECT (self, "discontinuity at %" GST_TIME_FORMAT,
        GST_TIME_ARGS (pts));
    ret = gst_rtp_lbc_pay_flush (self);
    self->marker = TRUE;
  }
  self->next_pts = GST_CLOCK_TIME_IS_VALID (pts) ?
      pts + LBC_FRAME_DURATION : GST_CLOCK_TIME_NONE;
  if (ret != GST_FLOW_OK)
    return ret;

  if (size == 1) {              /* untransmitted: silence until the next one */
    ret = gst_rtp_lbc_pay_flush (self);
    self->marker = TRUE;
    return ret;
  }
  if (gst_adapter_available (self->adapter) + size > room)
    ret = gst_rtp_lbc_pay_flush (self);
  if (ret != GST_FLOW_OK)
    return ret;

  if (self->frames == 0)
    self->first_pts = pts;
  gst_adapter_push (self->adapter, gst_buffer_copy_region (buffer,
          GST_BUFFER_COPY_MEMORY, offset, size));
  self->frames++;
  if (self->frames >= gst_rtp_lbc_pay_packet_frames (payload))
    ret = gst_rtp_lbc_pay_flush (self);
  return ret;
}

/* A buffer holds one or more whole frames, 30 ms apart from its time on. */
static GstFlowReturn
gst_rtp_lbc_pay_handle_buffer (GstRTPBasePayload * payload, GstBuffer * buffer)
{
  GstRtpLbcPay *self = GST_RTP_LBC_PAY (payload);
  GstClockTime pts = GST_BUFFER_PTS (buffer);
  GstFlowReturn ret = GST_FLOW_OK;
  GstMapInfo map;
  gsize offset = 0;

  if (GST_BUFFER_IS_DISCONT (buffer)) {
    ret = gst_rtp_lbc_pay_flush (self);
    self->marker = TRUE;
  }

  gst_buffer_map (buffer, &map, GST_MAP_READ);
  while (offset < map.size && ret == GST_FLOW_OK) {
    guint size = lbc_frame_bytes (map.data[offset]);

    if (size > map.size - offset) {
      GST_WARNING_OBJECT (self, "dropping a frame cut short (%" G_GSIZE_FORMAT
          " of %u bytes)", map.size - offset, size);
      break;
    }
    ret = gst_rtp_lbc_pay_add (self, buffer, offset, size, pts);
    offset += size;
    if (GST_CLOCK_TIME_IS_VALID (pts))
      pts += LBC_FRAME_DURATION;
  }
  gst_buffer_unmap (buffer, &map);
  gst_buffer_unref (buffer);
  return ret;
}

static gboolean
gst_rtp_lbc_pay_sink_event (GstRTPBasePayload * payload, GstEvent * event)
{
  GstRtpLbcPay *self = GST_RTP_LBC_PAY (payload);

  switch (GST_EVENT_TYPE (event)) {
    case GST_EVENT_EOS:
      gst_rtp_lbc_pay_flush (self);
      break;
    case GST_EVENT_FLUSH_STOP:
      gst_rtp_lbc_pay_reset (self);
      break;
    default:
      break;
  }
  return GST_RTP_BASE_PAYLOAD_CLASS (gst_rtp_lbc_pay_parent_class)->sink_event
      (payload, event);
}

static GstStateChangeReturn
gst_rtp_lbc_pay_change_state (GstElement * element, GstStateChange transition)
{
  GstRtpLbcPay *self = GST_RTP_LBC_PAY (element);
  GstStateChangeReturn ret;

  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED)
    gst_rtp_lbc_pay_reset (self);
  ret = GST_ELEMENT_CLASS (gst_rtp_lbc_pay_parent_class)->change_state
      (element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY)
    gst_rtp_lbc_pay_reset (self);
  return ret;
}

static void
gst_rtp_lbc_pay_finalize (GObject * object)
{
  GstRtpLbcPay *self = GST_RTP_LBC_PAY (object);

  g_object_unref (self->adapter);
  G_OBJECT_CLASS (gst_rtp_lbc_pay_parent_class)->finalize (object);
}

static void
gst_rtp_lbc_pay_class_init (GstRtpLbcPayClass * klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS (klass);
  GstRTPBasePayloadClass *payload_class = GST_RTP_BASE_PAYLOAD_CLASS (klass);

  gobject_class->finalize = gst_rtp_lbc_pay_finalize;
  element_class->change_state = GST_DEBUG_FUNCPTR (gst_rtp_lbc_pay_change_state);

  gst_element_class_add_static_pad_template (element_class, &sink_template);
  gst_element_class_add_static_pad_template (element_class, &src_template);
  gst_element_class_set_static_metadata (element_class,
      "RTP LBC payloader", "Codec/Payloader/Network/RTP",
      "Puts LBC speech frames into RTP packets", "the lbc authors");

  payload_class->set_caps = GST_DEBUG_FUNCPTR (gst_rtp_lbc_pay_set_caps);
  payload_class->handle_buffer =
      GST_DEBUG_FUNCPTR (gst_rtp_lbc_pay_handle_buffer);
  payload_class->sink_event = GST_DEBUG_FUNCPTR (gst_rtp_lbc_pay_sink_event);

  GST_DEBUG_CATEGORY_INIT (rtplbcpay_debug, "rtplbcpay", 0,
      "RTP LBC payloader");
}

static void
gst_rtp_lbc_pay_init (GstRtpLbcPay * self)
{
  self->adapter = gst_adapter_new ();
  gst_rtp_lbc_pay_reset (self);
}
