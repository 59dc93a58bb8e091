// The plugin libgstkst.so: registers the element kstsrc.
#include "gstkstsrc.h"

#include <gst/gst.h>

namespace {

gboolean plugin_init(GstPlugin* plugin) {
    return gst_element_register(plugin, "kstsrc", GST_RANK_NONE, GST_TYPE_KST_SRC);
}

} // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kst, "Kairon Multiple Channel Synthesizer as a live source",
                  plugin_init, KST_VERSION, "Proprietary", "kst", "Kairon")
