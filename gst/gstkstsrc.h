// The live source element kstsrc: the synthesizer's recorded channels as one audio/x-raw
// stream, configured through the element's properties and the negotiated caps.
#pragma once

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_KST_SRC (gst_kst_src_get_type())
G_DECLARE_FINAL_TYPE(GstKstSrc, gst_kst_src, GST, KST_SRC, GstPushSrc)

G_END_DECLS

// Names of the custom downstream events and bus messages (structure names).
inline constexpr const char* kKstBlockEndEvent = "kst-block-end";
inline constexpr const char* kKstSequenceEndEvent = "kst-sequence-end";
inline constexpr const char* kKstAmplitudeMessage = "kst-signal-amplitude";
inline constexpr const char* kKstOverrangeMessage = "kst-overrange";
