/* SPDX-License-Identifier: BSD-2-Clause
 * Copyright (c) 2026 the lbc authors */
/* The elements of the lbc plugin and what they share: the frame's length in
 * time and samples, and the caps of coded frames. */
#ifndef GST_LBC_ELEMENTS_H
#define GST_LBC_ELEMENTS_H

#include <gst/gst.h>
#include <lbc/lbc.h>

G_BEGIN_DECLS

#define LBC_SAMPLE_RATE 8000
#define LBC_FRAME_DURATION (30 * GST_MSECOND)

/* Coded frames, back to back or one per buffer. */
#define LBC_CODED_CAPS "audio/x-lbc, rate = (int) 8000, channels = (int) 1"

GST_ELEMENT_REGISTER_DECLARE (lbcenc);
GST_ELEMENT_REGISTER_DECLARE (lbcdec);
GST_ELEMENT_REGISTER_DECLARE (lbcparse);
GST_ELEMENT_REGISTER_DECLARE (rtplbcpay);
GST_ELEMENT_REGISTER_DECLARE (rtplbcdepay);

G_END_DECLS

#endif
