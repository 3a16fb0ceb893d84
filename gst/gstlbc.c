/* SPDX-License-Identifier: BSD-2-Clause
 * Copyright (c) 2026 the lbc authors */
/* The lbc plugin: encoder, decoder, parser, RTP payloader and depayloader
 * of the 6.3/5.3 kbit/s speech codec. */
#include "gstlbcelements.h"

/* The source package named in the plugin's description. */
#define PACKAGE "lbc"

static gboolean
plugin_init (GstPlugin * plugin)
{
  gboolean ok = GST_ELEMENT_REGISTER (lbcenc, plugin);
  ok &= GST_ELEMENT_REGISTER (lbcdec, plugin);
  ok &= GST_ELEMENT_REGISTER (lbcparse, plugin);
  ok &= GST_ELEMENT_REGISTER (rtplbcpay, plugin);
  ok &= GST_ELEMENT_REGISTER (rtplbcdepay, plugin);
  return ok;
}

GST_PLUGIN_DEFINE (GST_VERSION_MAJOR, GST_VERSION_MINOR, lbc,
    "Dual-rate 6.3/5.3 kbit/s CELP speech codec", plugin_init, LBC_VERSION,
    "BSD", PACKAGE, "lbc")
