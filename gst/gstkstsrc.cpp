// The kstsrc element: properties, caps, the hosted session's states and the streaming loop.
#include "gstkstsrc.h"

#include "acquire_options.h"
#include "channel_signals.h"
#include "chunk_assembler.h"
#include "signal_settings.h"
#include "source_session.h"

#include <platform/filetime.h>
#include <platform/kernel.h>

#include <gst/audio/audio.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Turns a hosted capture graph into a live GStreamer push source that stamps its buffers on the
// pipeline's running time. Properties collected under the object lock become SourceSettings in
// start(), which builds the session around the ChunkAssembler; set_caps() then gives both the
// negotiated format and pauses the graph. The first create() runs the graph and maps the wall
// clock to running time, and later calls take finished chunks, stamp them and hand them on, while
// block and sequence ends follow their data as custom events. The state-change and streaming
// threads meet in Runtime, where sessionLock guards the session and format. A pause first stops
// the assembler's flow and then pauses the graph, and the next create() runs it again with a fresh
// clock mapping.
GST_DEBUG_CATEGORY_STATIC(gst_kst_src_debug);
#define GST_CAT_DEFAULT gst_kst_src_debug

namespace {

using kst::gst::Chunk;
using kst::gst::ChunkAssembler;
using kst::gst::SourceSession;
using kst::gst::SourceSettings;
using kst::recording::SampleFormat;

// Same upper bound as the rate range in KST_CAPS; the two have to change together, or the property
// could ask for a rate the pad template excludes.
constexpr guint kMaxRate = 10240000;
constexpr guint kDefaultRate = 12800;
constexpr double kDefaultMediaSampleLength = 0.1;
constexpr double kDefaultBufferLength = 1.0;
constexpr double kDefaultOverrangeThreshold = 99.85;
constexpr double kDefaultSignalAmplitude = 0.5;
constexpr double kDefaultSignalToNoiseRatio = -70.0;
constexpr const char* kDefaultChannels = "1-16";
// Chunks that may wait for the streaming thread before the channels' threads wait.
constexpr std::size_t kMaxPendingChunks = 4;
constexpr double kUnitsPerSecond = 10000000.0;

// The channel range is only the template's outer limit; get_caps() narrows it to the exact number
// of configured channels.
#define KST_CAPS                                                                                                       \
    "audio/x-raw, format = (string) { S16LE, S32LE, F32LE, F64LE }, rate = (int) [ 1, 10240000 ], channels = (int) [ " \
    "1, 16 ], layout = (string) { interleaved, non-interleaved }"

GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(KST_CAPS));

// GObject reserves property id 0, so the real ids start after PROP_0.
enum {
    PROP_0,
    PROP_CHANNELS,
    PROP_RATE,
    PROP_MEDIA_SAMPLE_LENGTH,
    PROP_BUFFER_LENGTH,
    PROP_INPUT_RANGE,
    PROP_PREROLL,
    PROP_SAMPLES_PER_BLOCK,
    PROP_BLOCK_COUNT,
    PROP_SEQUENCE_INDEX,
    PROP_OVERRANGE_THRESHOLD,
    PROP_AMPLITUDE_INTERVAL,
    PROP_SIGNAL_FREQUENCY,
    PROP_SIGNAL_AMPLITUDE,
    PROP_SIGNAL_TO_NOISE_RATIO,
    PROP_DURATION,
    PROP_NOISE_SEED,
    PROP_CHANNEL_SIGNALS,
};

// The properties as set; guarded by the object lock.
struct Properties {
    // The text and the parsed value are kept side by side: the text is what get_property returns,
    // the parsed form is what start() uses. A setter replaces both or neither.
    std::string channelsText = kDefaultChannels;
    // Empty after construction; gst_kst_src_init() fills it by parsing the default text, so the
    // two agree from the start.
    std::vector<int> channels;
    guint rate = kDefaultRate;
    double mediaSampleLength = kDefaultMediaSampleLength;
    // Unset is passed on to the session as unset, while get_property shows the default in its
    // place.
    std::optional<double> bufferLength;
    std::string rangeText;
    std::vector<std::pair<std::vector<int>, double>> ranges;
    guint preroll = 0;
    guint64 samplesPerBlock = 0;
    gint blockCount = 1;
    gint sequenceIndex = -1;
    double overrangeThreshold = kDefaultOverrangeThreshold;
    // Negative means no monitoring; start() leaves the setting out for any value below 0, not just
    // for -1.
    double amplitudeInterval = -1.0;
    double signalFrequency = 0.0;
    // Optional rather than marked by a special number, because every value in the property's
    // range, -1 to 1, is a legal amplitude. The same goes for the noise ratio below.
    std::optional<double> signalAmplitude;
    std::optional<double> signalToNoiseRatio;
    double duration = 0.0;
    std::optional<std::uint32_t> noiseSeed;
    std::string channelSignalsText;
    std::vector<kst::gst::ChannelSignal> channelSignals;
};

// What a run keeps. The session and the negotiated format are guarded by sessionLock (the
// state-change and streaming threads both reach them); the rest is the streaming thread's,
// reset by start() before the streaming thread exists.
struct Runtime {
    std::mutex sessionLock;
    // Declared before the session, so that C++ destroys it after the session that was built on it.
    ChunkAssembler assembler;
    std::unique_ptr<SourceSession> session;               // guarded by sessionLock
    GstAudioInfo info{};                                  // guarded by sessionLock; the negotiated format
    bool negotiated = false;                              // guarded by sessionLock
    // Keeps negotiate() from posting a second, vaguer error on top of the one set_caps() gave for
    // a refused format.
    bool capsRefused = false;                             // set_caps posted its error; streaming thread
    double mediaSampleLength = kDefaultMediaSampleLength; // guarded by sessionLock
    // Copied from the properties by start(), so that set_caps() can work out the frame limit
    // without taking the object lock.
    double duration = 0.0;

    std::vector<GstEvent*> pendingEvents; // pushed before the next buffer
    bool eosPending = false;
    bool anyBuffer = false;
    // Frames handed downstream in this run. It gives the buffer offsets and is compared with
    // frameLimit, so chunks dropped after a pause count towards neither.
    std::uint64_t framesOut = 0;
    std::uint64_t frameLimit = 0; // 0: none
    // How many of the session's reported errors and amplitudes have been looked at; LookAtEvents()
    // compares them with the session's running counts to find what is new.
    std::size_t errorsSeen = 0;
    int amplitudesSeen = 0;
    bool clockMapped = false;
    // One instant read on two clocks: wall time here and the pipeline's running time, in
    // nanoseconds, below. Stamp() moves the second one when it has to shift the stream.
    std::int64_t wallAtMap = 0; // 100-ns units
    GstClockTimeDiff runningAtMap = 0;
    bool resumed = false;                       // the graph ran again after a pause
    bool discontNext = false;                   // data was dropped before the next buffer
    GstClockTime lastEnd = GST_CLOCK_TIME_NONE; // PTS + duration of the last buffer pushed

    // For events that will not be pushed: the list owns a reference to each, which has to be
    // released here. PushPendingEvents() hands the references to the pad instead.
    void DropEvents() {
        for (GstEvent* e : pendingEvents)
            gst_event_unref(e);
        pendingEvents.clear();
    }
};

// The formats here have to match the list in KST_CAPS; anything else gives nullopt, which
// set_caps() turns into a negotiation error.
std::optional<SampleFormat> SampleFormatOf(GstAudioFormat format) {
    switch (format) {
    case GST_AUDIO_FORMAT_S16LE:
        return SampleFormat::Int16;
    case GST_AUDIO_FORMAT_S32LE:
        return SampleFormat::Int32;
    case GST_AUDIO_FORMAT_F32LE:
        return SampleFormat::Float32;
    case GST_AUDIO_FORMAT_F64LE:
        return SampleFormat::Float64;
    default:
        return std::nullopt;
    }
}

// "[CHANNELS:]VOLTS" entries separated by ';'; throws std::invalid_argument with the reason.
std::vector<std::pair<std::vector<int>, double>> ParseRanges(const std::string& text) {
    // For example, "1-4:10;5-8:1" gives two entries, channels 1 to 4 with 10 V and channels 5 to 8
    // with 1 V, while "10" gives one entry with an empty channel list.
    std::vector<std::pair<std::vector<int>, double>> ranges;
    std::size_t begin = 0;
    while (begin <= text.size() && !text.empty()) {
        // Without a further ';' find() returns npos, and min() turns that into the end of the
        // text; begin then lands one past the size and the loop ends.
        const std::size_t end = std::min(text.find(';', begin), text.size());
        const std::string entry = text.substr(begin, end - begin);
        // Empty entries are skipped, so a trailing or doubled ';' does no harm.
        if (!entry.empty()) {
            const kst::cli::ChannelAssignment a = kst::cli::SplitChannelAssignment(entry);
            const std::optional<double> volts = kst::cli::ParseInputRange(a.value);
            if (!volts) {
                throw std::invalid_argument("'" + a.value +
                                            "' is none of the full-scale voltages 31.62278, 10, 5, 3.162278, 1, "
                                            "0.3162278, 0.1, 0.2");
            }
            ranges.emplace_back(a.channels.value_or(std::vector<int>{}), *volts);
        }
        begin = end + 1;
    }
    return ranges;
}

} // namespace

// GObject allocates this struct as zeroed memory and runs no C++ constructors, so members that
// need one live behind pointers: gst_kst_src_init() creates them and finalize() deletes them.
struct _GstKstSrc {
    GstPushSrc parent;
    Properties* props; // guarded by the object lock
    Runtime* rt;
};

G_DEFINE_TYPE(GstKstSrc, gst_kst_src, GST_TYPE_PUSH_SRC)

namespace {

GstKstSrc* Self(gpointer object) { return GST_KST_SRC(object); }

// Takes the object lock itself. That lock is not recursive, so a caller must not hold it already.
std::size_t ChannelCount(GstKstSrc* self) {
    GST_OBJECT_LOCK(self);
    const std::size_t n = self->props->channels.size();
    GST_OBJECT_UNLOCK(self);
    return n;
}

// Configuration properties change only while the filter is stopped.
bool Settable(GstKstSrc* self, GParamSpec* pspec) {
    if (GST_STATE(self) <= GST_STATE_READY) return true;
    g_warning("kstsrc: the property '%s' can only be changed in the NULL and READY states", pspec->name);
    return false;
}

// Runs entirely under the object lock. Unusable text is reported with g_warning rather than an
// element message, because posting a message takes the object lock again and would deadlock.
void gst_kst_src_set_property(GObject* object, guint prop_id, const GValue* value, GParamSpec* pspec) {
    GstKstSrc* self = Self(object);
    GST_OBJECT_LOCK(self);
    Properties& p = *self->props;
    if (!Settable(self, pspec)) {
        GST_OBJECT_UNLOCK(self);
        return;
    }
    switch (prop_id) {
    case PROP_CHANNELS: {
        const char* text = g_value_get_string(value);
        try {
            // Parsed into a local first: if parsing throws or yields no channel, the old list and
            // its text both stay. A null string is treated as empty text and ends in the same
            // warning.
            std::vector<int> channels = kst::cli::ParseChannelList(text != nullptr ? text : "");
            if (channels.empty()) throw std::invalid_argument("no channel given");
            p.channels = std::move(channels);
            p.channelsText = text;
        } catch (const std::exception& e) {
            g_warning("kstsrc: channels: '%s' is no channel list (%s; numbers 1 to 16 and ranges, e.g. 1-4,9); "
                      "keeping '%s'",
                      text != nullptr ? text : "", e.what(), p.channelsText.c_str());
        }
        break;
    }
    case PROP_RATE:
        p.rate = g_value_get_uint(value);
        break;
    case PROP_MEDIA_SAMPLE_LENGTH:
        p.mediaSampleLength = g_value_get_double(value);
        break;
    case PROP_BUFFER_LENGTH:
        p.bufferLength = g_value_get_double(value);
        break;
    case PROP_INPUT_RANGE: {
        const char* text = g_value_get_string(value);
        try {
            // The parser throws before the assignment happens, so a bad entry anywhere in the text
            // leaves all the earlier ranges in place. Empty text is valid and clears them.
            p.ranges = ParseRanges(text != nullptr ? text : "");
            p.rangeText = text != nullptr ? text : "";
        } catch (const std::exception& e) {
            g_warning("kstsrc: input-range: '%s': %s; keeping '%s'", text != nullptr ? text : "", e.what(),
                      p.rangeText.c_str());
        }
        break;
    }
    case PROP_PREROLL:
        p.preroll = g_value_get_uint(value);
        break;
    case PROP_SAMPLES_PER_BLOCK:
        p.samplesPerBlock = g_value_get_uint64(value);
        break;
    case PROP_BLOCK_COUNT:
        p.blockCount = g_value_get_int(value);
        break;
    case PROP_SEQUENCE_INDEX:
        p.sequenceIndex = g_value_get_int(value);
        break;
    case PROP_OVERRANGE_THRESHOLD:
        p.overrangeThreshold = g_value_get_double(value);
        break;
    case PROP_AMPLITUDE_INTERVAL:
        p.amplitudeInterval = g_value_get_double(value);
        break;
    case PROP_SIGNAL_FREQUENCY:
        p.signalFrequency = g_value_get_double(value);
        break;
    case PROP_SIGNAL_AMPLITUDE:
        p.signalAmplitude = g_value_get_double(value);
        break;
    case PROP_SIGNAL_TO_NOISE_RATIO:
        p.signalToNoiseRatio = g_value_get_double(value);
        break;
    case PROP_DURATION:
        p.duration = g_value_get_double(value);
        break;
    case PROP_NOISE_SEED: {
        const gint64 seed = g_value_get_int64(value);
        // The property is a 64-bit integer so that -1 can stand beside the full 32-bit seed range;
        // its upper limit of G_MAXUINT32 means that the cast loses nothing.
        p.noiseSeed = seed < 0 ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(seed));
        break;
    }
    case PROP_CHANNEL_SIGNALS: {
        const char* text = g_value_get_string(value);
        try {
            p.channelSignals = kst::gst::ParseChannelSignals(text != nullptr ? text : "");
            p.channelSignalsText = text != nullptr ? text : "";
        } catch (const std::exception& e) {
            g_warning("kstsrc: channel-signals: %s; keeping '%s'", e.what(), p.channelSignalsText.c_str());
        }
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

void gst_kst_src_get_property(GObject* object, guint prop_id, GValue* value, GParamSpec* pspec) {
    GstKstSrc* self = Self(object);
    GST_OBJECT_LOCK(self);
    const Properties& p = *self->props;
    switch (prop_id) {
    case PROP_CHANNELS:
        g_value_set_string(value, p.channelsText.c_str());
        break;
    case PROP_RATE:
        g_value_set_uint(value, p.rate);
        break;
    case PROP_MEDIA_SAMPLE_LENGTH:
        g_value_set_double(value, p.mediaSampleLength);
        break;
    case PROP_BUFFER_LENGTH:
        // An unset value reads as the documented default, although start() passes it on as unset;
        // reading the property therefore does not tell whether it was set. The amplitude and noise
        // ratio below behave alike.
        g_value_set_double(value, p.bufferLength.value_or(kDefaultBufferLength));
        break;
    case PROP_INPUT_RANGE:
        g_value_set_string(value, p.rangeText.c_str());
        break;
    case PROP_PREROLL:
        g_value_set_uint(value, p.preroll);
        break;
    case PROP_SAMPLES_PER_BLOCK:
        g_value_set_uint64(value, p.samplesPerBlock);
        break;
    case PROP_BLOCK_COUNT:
        g_value_set_int(value, p.blockCount);
        break;
    case PROP_SEQUENCE_INDEX:
        g_value_set_int(value, p.sequenceIndex);
        break;
    case PROP_OVERRANGE_THRESHOLD:
        g_value_set_double(value, p.overrangeThreshold);
        break;
    case PROP_AMPLITUDE_INTERVAL:
        g_value_set_double(value, p.amplitudeInterval);
        break;
    case PROP_SIGNAL_FREQUENCY:
        g_value_set_double(value, p.signalFrequency);
        break;
    case PROP_SIGNAL_AMPLITUDE:
        g_value_set_double(value, p.signalAmplitude.value_or(kDefaultSignalAmplitude));
        break;
    case PROP_SIGNAL_TO_NOISE_RATIO:
        g_value_set_double(value, p.signalToNoiseRatio.value_or(kDefaultSignalToNoiseRatio));
        break;
    case PROP_DURATION:
        g_value_set_double(value, p.duration);
        break;
    case PROP_NOISE_SEED:
        g_value_set_int64(value, p.noiseSeed ? static_cast<gint64>(*p.noiseSeed) : -1);
        break;
    case PROP_CHANNEL_SIGNALS:
        g_value_set_string(value, p.channelSignalsText.c_str());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

// ---- Caps ------------------------------------------------------------------------------------

GstCaps* gst_kst_src_get_caps(GstBaseSrc* src, GstCaps* filter) {
    GstKstSrc* self = Self(src);
    const std::size_t channels = ChannelCount(self);
    GstCaps* caps = gst_static_pad_template_get_caps(&src_template);
    // The template's caps are shared, so they are made writable before the structure is changed.
    caps = gst_caps_make_writable(caps);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    gst_structure_set(s, "channels", G_TYPE_INT, static_cast<gint>(channels), nullptr);
    // The channels are independent inputs, not loudspeaker positions.
    if (channels > 1) gst_structure_set(s, "channel-mask", GST_TYPE_BITMASK, G_GUINT64_CONSTANT(0), nullptr);
    if (filter != nullptr) {
        // Intersecting with the filter first keeps the order of preference of whoever asked.
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

// Settles what negotiation left open: the allowed rate nearest to the property, and interleaved
// layout if the peer takes it. With rate at 12800 and a peer that accepts only 44100 or 48000,
// 44100 is chosen. The parent fixates the remaining fields, such as the format.
GstCaps* gst_kst_src_fixate(GstBaseSrc* src, GstCaps* caps) {
    GstKstSrc* self = Self(src);
    GST_OBJECT_LOCK(self);
    const gint rate = static_cast<gint>(self->props->rate);
    GST_OBJECT_UNLOCK(self);
    caps = gst_caps_make_writable(caps);
    caps = gst_caps_truncate(caps);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    gst_structure_fixate_field_nearest_int(s, "rate", rate);
    gst_structure_fixate_field_string(s, "layout", "interleaved");
    return GST_BASE_SRC_CLASS(gst_kst_src_parent_class)->fixate(src, caps);
}

// Carries the agreed caps into the session. It checks format and channel count first, then sets up
// session and assembler together under the session lock, and records the result only when all of
// that has succeeded.
gboolean gst_kst_src_set_caps(GstBaseSrc* src, GstCaps* caps) {
    GstKstSrc* self = Self(src);
    Runtime& rt = *self->rt;
    GstAudioInfo info;
    if (!gst_audio_info_from_caps(&info, caps)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("kstsrc cannot read the caps %" GST_PTR_FORMAT, caps), (nullptr));
        return FALSE;
    }
    const std::optional<SampleFormat> format = SampleFormatOf(GST_AUDIO_INFO_FORMAT(&info));
    // Read before sessionLock is taken, so the object lock is not taken inside it here.
    const std::size_t channels = ChannelCount(self);
    if (!format || static_cast<std::size_t>(GST_AUDIO_INFO_CHANNELS(&info)) != channels) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("kstsrc delivers S16LE, S32LE, F32LE or F64LE with %u channels, not %" GST_PTR_FORMAT,
                           static_cast<unsigned>(channels), caps),
                          (nullptr));
        return FALSE;
    }
    std::lock_guard lock(rt.sessionLock);
    // Equal caps may be set again; returning early leaves a configured or running graph
    // undisturbed.
    if (rt.negotiated && gst_audio_info_is_equal(&info, &rt.info)) return TRUE;
    if (!rt.session) return FALSE;
    try {
        // Session and assembler get the same format, and both before Pause(), so the assembler is
        // ready for the data by the time the graph leaves its stopped state. Running the graph is
        // left to create().
        rt.session->SetFormat(*format, GST_AUDIO_INFO_RATE(&info));
        rt.assembler.Configure(channels, *format, GST_AUDIO_INFO_RATE(&info),
                               GST_AUDIO_INFO_LAYOUT(&info) == GST_AUDIO_LAYOUT_INTERLEAVED, kMaxPendingChunks);
        rt.session->Pause();
    } catch (const std::exception& e) {
        rt.capsRefused = true;
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("kstsrc: the caps cannot be used: %s", e.what()),
                          ("caps %" GST_PTR_FORMAT, caps));
        return FALSE;
    }
    rt.info = info;
    rt.negotiated = true;
    // The limit depends on the negotiated rate, so it cannot be worked out in start(): 2.5 s at
    // 12800 per second gives 32000 frames.
    rt.frameLimit =
        rt.duration > 0.0 ? static_cast<std::uint64_t>(std::llround(rt.duration * GST_AUDIO_INFO_RATE(&info))) : 0;
    // A limit of 0 means none, so a duration that rounds to zero frames, such as 0.00001 s at
    // 12800 (0.128 frames), becomes one frame rather than an endless stream.
    if (rt.duration > 0.0 && rt.frameLimit == 0) rt.frameLimit = 1;
    return TRUE;
}

// Leaves the work to the base class and adds an error that shows both sides' caps when no
// agreement was found.
gboolean gst_kst_src_negotiate(GstBaseSrc* src) {
    if (GST_BASE_SRC_CLASS(gst_kst_src_parent_class)->negotiate(src)) return TRUE;
    GstKstSrc* self = Self(src);
    if (!self->rt->capsRefused) {
        GstCaps* ours = gst_kst_src_get_caps(src, nullptr);
        // The peer query can return null, as it does when nothing is linked, so the result is
        // checked before it is released.
        GstCaps* peer = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(src), nullptr);
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("kstsrc: downstream accepts none of the caps it offers"),
                          ("kstsrc offers %" GST_PTR_FORMAT "; downstream accepts %" GST_PTR_FORMAT, ours, peer));
        gst_caps_unref(ours);
        if (peer != nullptr) gst_caps_unref(peer);
    }
    return FALSE;
}

// ---- States ----------------------------------------------------------------------------------

gboolean gst_kst_src_start(GstBaseSrc* src) {
    GstKstSrc* self = Self(src);
    Runtime& rt = *self->rt;
    // A copy taken under the object lock, so the session can be built without holding that lock.
    SourceSettings settings;
    GST_OBJECT_LOCK(self);
    const Properties& p = *self->props;
    settings.channels = p.channels;
    settings.sampleRate = p.rate;
    settings.mediaSampleLength = p.mediaSampleLength;
    settings.bufferLength = p.bufferLength;
    settings.ranges = p.ranges;
    settings.preroll = p.preroll;
    settings.samplesPerBlock = p.samplesPerBlock;
    settings.blockCount = p.blockCount;
    settings.sequenceIndex = p.sequenceIndex;
    settings.overrangeThreshold = p.overrangeThreshold;
    // The special values end here: an interval below 0 and a frequency of 0 leave their settings
    // unset instead of being passed on as numbers.
    if (p.amplitudeInterval >= 0.0) settings.amplitudeInterval = p.amplitudeInterval;
    if (p.signalFrequency > 0.0) settings.signalFrequency = p.signalFrequency;
    settings.signalAmplitude = p.signalAmplitude;
    settings.signalToNoiseRatio = p.signalToNoiseRatio;
    settings.noiseSeed = p.noiseSeed;
    settings.channelSignals = p.channelSignals;
    rt.duration = p.duration;
    // Released before anything below can fail, because GST_ELEMENT_ERROR needs the object lock to
    // post its message.
    GST_OBJECT_UNLOCK(self);

    rt.DropEvents();
    rt.eosPending = false;
    rt.anyBuffer = false;
    rt.framesOut = 0;
    rt.frameLimit = 0;
    rt.errorsSeen = 0;
    rt.amplitudesSeen = 0;
    rt.clockMapped = false;
    rt.resumed = false;
    rt.discontNext = false;
    rt.lastEnd = GST_CLOCK_TIME_NONE;
    rt.capsRefused = false;
    // Taken before the assembler is reset and held until the session stands, so a latency query
    // from another thread sees either no session or a complete one with its length.
    std::lock_guard lock(rt.sessionLock);
    rt.assembler.Reset();
    rt.negotiated = false;
    try {
        rt.session = std::make_unique<SourceSession>(settings, rt.assembler);
        // The length comes from the session rather than from the property, so the latency answer
        // follows what the session actually uses.
        rt.mediaSampleLength = rt.session->MediaSampleLength();
    } catch (const kst::cli::FilterInputError& e) {
        // Unusable settings are reported apart from a graph that could not be built, so an
        // application can tell a wrong property value from an installation problem.
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("kstsrc: %s", e.what()), (nullptr));
        return FALSE;
    } catch (const std::exception& e) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ_WRITE, ("kstsrc: %s", e.what()),
                          ("the synthesizer and the components module must be registered (kst register)"));
        return FALSE;
    }
    return TRUE;
}

// Can be called without a session, as finalize() does after a normal stop; it then just closes the
// assembler and drops the events.
gboolean gst_kst_src_stop(GstBaseSrc* src) {
    GstKstSrc* self = Self(src);
    Runtime& rt = *self->rt;
    std::unique_ptr<SourceSession> session;
    {
        std::lock_guard lock(rt.sessionLock);
        // The session is moved out under the lock and stopped after it is released, so a latency
        // query during a slow stop finds no session and returns at once.
        session = std::move(rt.session);
        rt.negotiated = false;
    }
    // Closed before the graph is stopped: nobody takes chunks any more, and a channel thread still
    // waiting for room would hold up Stop().
    rt.assembler.Close();
    bool ok = true;
    if (session) {
        try {
            session->Stop();
        } catch (const std::exception& e) {
            // A failed stop is a warning, not an error, and the session is destroyed all the same;
            // the FALSE result tells the base class.
            GST_ELEMENT_WARNING(self, RESOURCE, CLOSE, ("kstsrc: %s", e.what()), (nullptr));
            ok = false;
        }
        session.reset();
    }
    rt.DropEvents();
    return ok ? TRUE : FALSE;
}

// The parent acts first and its result is passed on unchanged, because a live source answers
// NO_PREROLL when it goes to PAUSED and the pipeline needs to see that.
GstStateChangeReturn gst_kst_src_change_state(GstElement* element, GstStateChange transition) {
    const GstStateChangeReturn ret = GST_ELEMENT_CLASS(gst_kst_src_parent_class)->change_state(element, transition);
    if (ret == GST_STATE_CHANGE_FAILURE) return ret;
    if (transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED) {
        // The graph pauses with the pipeline; a create() still running goes on taking chunks,
        // and the next one waits for PLAYING in the base class, then runs the graph again.
        GstKstSrc* self = Self(element);
        std::lock_guard lock(self->rt->sessionLock);
        // Running() is false if create() has not run the graph yet, for instance when the pipeline
        // leaves PLAYING very early; there is then nothing to pause.
        if (self->rt->session && self->rt->session->Running()) {
            // The streaming thread may be held downstream now (a sink waiting for PLAYING): the
            // channels must not wait for it, or the graph's pause waits for them for ever.
            self->rt->assembler.SetFlowing(false);
            try {
                self->rt->session->Pause();
            } catch (const std::exception& e) {
                GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("kstsrc: %s", e.what()), (nullptr));
                return GST_STATE_CHANGE_FAILURE;
            }
        }
    }
    return ret;
}

// Called from another thread to free a streaming thread that waits in Take(); create() then
// returns FLUSHING. Take() can wait again only after unlock_stop().
gboolean gst_kst_src_unlock(GstBaseSrc* src) {
    Self(src)->rt->assembler.Unlock();
    return TRUE;
}

gboolean gst_kst_src_unlock_stop(GstBaseSrc* src) {
    Self(src)->rt->assembler.UnlockStop();
    return TRUE;
}

// Answers the latency query itself and leaves the others to the base class.
gboolean gst_kst_src_query(GstBaseSrc* src, GstQuery* query) {
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        GstKstSrc* self = Self(src);
        double length = 0.0;
        {
            std::lock_guard lock(self->rt->sessionLock);
            if (!self->rt->session) return FALSE; // not started: no latency yet
            length = self->rt->mediaSampleLength;
        }
        // A media sample's data is complete one media sample after its first sample; chunks
        // waiting for the streaming thread may add up to the bound.
        const GstClockTime min = static_cast<GstClockTime>(std::llround(length * GST_SECOND));
        // With media samples of 0.1 s this reports a minimum of 100 ms and a maximum of 500 ms:
        // one media sample being filled plus the four chunks that may be pending.
        gst_query_set_latency(query, TRUE, min, min * (kMaxPendingChunks + 1));
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(gst_kst_src_parent_class)->query(src, query);
}

// ---- Streaming -------------------------------------------------------------------------------

void PushPendingEvents(GstKstSrc* self) {
    Runtime& rt = *self->rt;
    for (GstEvent* e : rt.pendingEvents)
        gst_pad_push_event(GST_BASE_SRC_PAD(self), e);
    rt.pendingEvents.clear();
}

// Posts what the notifications announced since the last look; false after a filter error
// (posted as the element's error).
bool LookAtEvents(GstKstSrc* self) {
    Runtime& rt = *self->rt;
    kst::cli::EventCounts events;
    std::pair<int, double> amplitude{0, 0.0};
    {
        std::lock_guard lock(rt.sessionLock);
        if (!rt.session) return true;
        events = rt.session->Events();
        // Read under the same lock as the counts and only when there is a new one. Several
        // evaluations since the last look make a single message.
        if (events.amplitudes > rt.amplitudesSeen) amplitude = rt.session->Amplitude();
    }
    if (rt.errorsSeen < events.errors.size()) {
        const std::string text = events.errors[rt.errorsSeen];
        // Marks all the reported errors as seen but posts only the first new one; it ends the
        // stream, so the others would add nothing.
        rt.errorsSeen = events.errors.size();
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("The synthesizer reports: %s", text.c_str()), (nullptr));
        return false;
    }
    if (events.amplitudes > rt.amplitudesSeen) {
        rt.amplitudesSeen = events.amplitudes;
        gst_element_post_message(
            GST_ELEMENT(self),
            gst_message_new_element(GST_OBJECT(self),
                                    gst_structure_new(kKstAmplitudeMessage, "channel", G_TYPE_INT, amplitude.first,
                                                      "amplitude", G_TYPE_DOUBLE, amplitude.second, nullptr)));
    }
    return true;
}

// Called by create() right after Run(), on the first run and after each pause. Both clocks are
// read close together, since the time between the two readings becomes a constant offset in every
// timestamp.
void MapClock(GstKstSrc* self) {
    Runtime& rt = *self->rt;
    rt.wallAtMap = platform::SystemTimeNow();
    rt.runningAtMap = 0;
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    // Without a pipeline clock the running time at the mapping stays 0, and the stream is timed
    // from the moment the graph ran.
    if (clock != nullptr) {
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
        rt.runningAtMap = GST_CLOCK_DIFF(base, now);
        gst_object_unref(clock);
    }
    rt.clockMapped = true;
}

// The buffer's time on the pipeline's running time: the media sample's wall-clock reference
// time, moved by the difference of the two clocks when the graph started running.
void Stamp(GstKstSrc* self, Chunk& chunk) {
    Runtime& rt = *self->rt;
    GstBuffer* buffer = chunk.buffer;
    if (chunk.timesValid) {
        // Reference times count 100 ns units, hence the factor 100. If the mapping was made at
        // running time 2 s and the chunk starts 3000000 units later, the PTS is 2 s + 300 ms = 2.3
        // s.
        GstClockTimeDiff pts = rt.runningAtMap + (chunk.referenceStart - rt.wallAtMap) * 100;
        if (pts < 0) {
            // The first samples are dated before the clocks were read: start the stream at 0.
            rt.runningAtMap -= pts;
            pts = 0;
        }
        // Applies when a chunk would start before the end of the last one pushed; a chunk that
        // starts exactly there passes unchanged.
        if (GST_CLOCK_TIME_IS_VALID(rt.lastEnd) && static_cast<GstClockTime>(pts) < rt.lastEnd) {
            // Captured partly before the pipeline ran again: the stream goes on where the last
            // buffer ended, and the mapping moves with it (by less than a media sample).
            rt.runningAtMap += static_cast<GstClockTimeDiff>(rt.lastEnd) - pts;
            pts = static_cast<GstClockTimeDiff>(rt.lastEnd);
            chunk.discontinuity = true;
        }
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(pts);
        GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>((chunk.referenceStop - chunk.referenceStart) * 100);
        rt.lastEnd = GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer);
    }
    // Offsets count frames, not time. They are set even if the chunk has no valid times, in which
    // case the PTS and lastEnd are left alone.
    GST_BUFFER_OFFSET(buffer) = rt.framesOut;
    GST_BUFFER_OFFSET_END(buffer) = rt.framesOut + chunk.frames;
    if (chunk.discontinuity) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
}

// Tells the application which channels exceeded the threshold. The chunk carries positions in the
// channel list, which are translated to channel numbers: positions 2 and 0 with channels 1, 3 and
// 9 are reported as 1 and 9.
void PostOverrange(GstKstSrc* self, const Chunk& chunk, const std::vector<int>& numbers) {
    // The channel numbers in ascending order (the channels' media samples arrive in any order).
    std::vector<int> flagged;
    for (int position : chunk.overrange) {
        // Positions outside the channel list are left out of the message.
        if (position >= 0 && static_cast<std::size_t>(position) < numbers.size())
            flagged.push_back(numbers[static_cast<std::size_t>(position)]);
    }
    std::sort(flagged.begin(), flagged.end());
    GValue list = G_VALUE_INIT;
    gst_value_array_init(&list, static_cast<guint>(flagged.size()));
    for (int number : flagged) {
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_INT);
        g_value_set_int(&v, number);
        // The array takes over the value, and the structure below takes over the array, so neither
        // is unset here.
        gst_value_array_append_and_take_value(&list, &v);
    }
    GstStructure* s =
        gst_structure_new(kKstOverrangeMessage, "timestamp", G_TYPE_UINT64,
                          chunk.buffer != nullptr ? GST_BUFFER_PTS(chunk.buffer) : GST_CLOCK_TIME_NONE, nullptr);
    gst_structure_take_value(s, "channels", &list);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

// Queues the custom events a chunk's boundaries make, to follow its data.
void QueueBoundaryEvents(GstKstSrc* self, const Chunk& chunk) {
    Runtime& rt = *self->rt;
    // Block end is queued before sequence end, so a chunk that closes both sends them downstream
    // in that order.
    if (chunk.endOfBlock) {
        rt.pendingEvents.push_back(
            gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM,
                                 gst_structure_new(kKstBlockEndEvent, "block-index", G_TYPE_UINT, chunk.blockIndex,
                                                   "sequence-index", G_TYPE_INT, chunk.sequenceIndex, nullptr)));
    }
    if (chunk.endOfSequence) {
        rt.pendingEvents.push_back(gst_event_new_custom(
            GST_EVENT_CUSTOM_DOWNSTREAM,
            gst_structure_new(kKstSequenceEndEvent, "sequence-index", G_TYPE_INT, chunk.sequenceIndex, nullptr)));
        // Nothing follows the end of a sequence: the stream ends.
        rt.eosPending = true;
    }
}

// Returns one buffer per call, or the reason why there is none. Events queued for a buffer cannot
// be pushed until the base class has sent that buffer, so they wait for the next call, which
// pushes them before it looks for more data or ends the stream.
GstFlowReturn gst_kst_src_create(GstPushSrc* psrc, GstBuffer** out) {
    GstKstSrc* self = Self(psrc);
    Runtime& rt = *self->rt;
    // Events go out only once some buffer has been delivered in this run; until then they are
    // dropped. After a push the list is already empty and the drop does nothing.
    if (rt.anyBuffer) PushPendingEvents(self);
    rt.DropEvents();
    // Comes after the push above, so the end events of the last block or sequence still reach
    // downstream ahead of EOS.
    if (rt.eosPending || (rt.frameLimit > 0 && rt.framesOut >= rt.frameLimit)) return GST_FLOW_EOS;

    std::vector<int> numbers;
    {
        std::lock_guard lock(rt.sessionLock);
        if (!rt.session || !rt.negotiated) return GST_FLOW_NOT_NEGOTIATED;
        // Copied so that PostOverrange() can translate positions later without the session lock.
        numbers = rt.session->Channels();
        // True on the first call and again after every pause, since change_state() pauses the
        // graph and leaves it to this thread to run it.
        if (!rt.session->Running()) {
            try {
                rt.session->Run();
            } catch (const std::exception& e) {
                GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("kstsrc: %s", e.what()), (nullptr));
                return GST_FLOW_ERROR;
            }
            // A mapping that already exists means the graph has run before, so this is a resume.
            // It has to be read before MapClock(), which sets the flag.
            rt.resumed = rt.clockMapped;
            MapClock(self);
        }
        // The graph runs and this thread takes chunks: the channels may wait for it. Under the
        // session lock, so that a pause (which stops the flow first) cannot come in between.
        rt.assembler.SetFlowing(true);
    }
    // The streaming thread takes chunks from here on: the channels may wait for it.
    rt.assembler.SetFlowing(true);
    // Goes round until a buffer can be returned or the stream ends; wake-ups without data and
    // chunks without a buffer stay inside the loop.
    for (;;) {
        Chunk chunk;
        switch (rt.assembler.Take(chunk)) {
        case ChunkAssembler::Result::Unlocked:
            return GST_FLOW_FLUSHING;
        case ChunkAssembler::Result::Failed:
            GST_ELEMENT_ERROR(self, STREAM, FAILED, ("kstsrc: %s", rt.assembler.Failure().c_str()), (nullptr));
            return GST_FLOW_ERROR;
        case ChunkAssembler::Result::Woken:
            // Woken without a chunk, so notifications are looked at even while no data arrives;
            // otherwise an error that stops the data would go unreported.
            if (!LookAtEvents(self)) return GST_FLOW_ERROR;
            continue;
        case ChunkAssembler::Result::Chunk:
            break;
        }
        // Looked at again with each chunk, since a steady flow of data may bring no separate
        // wake-up.
        if (!LookAtEvents(self)) return GST_FLOW_ERROR;
        // Only a chunk that ended before the new mapping is dropped. One that spans it is kept,
        // and Stamp() moves it up to the end of the last buffer if it would overlap.
        if (rt.resumed && chunk.buffer != nullptr && chunk.timesValid && chunk.referenceStop <= rt.wallAtMap) {
            // Captured while the pipeline was paused: it has no running time. Its ends still go.
            gst_buffer_unref(chunk.buffer);
            chunk.buffer = nullptr;
            chunk.frames = 0;
            rt.discontNext = true;
        }
        // Called for dropped chunks too, after their buffer is gone, so a block or sequence that
        // ended during the pause is still announced and still ends the stream.
        QueueBoundaryEvents(self, chunk);
        if (chunk.buffer == nullptr) {
            // A block or sequence end without data: its events go now.
            if (!chunk.overrange.empty()) PostOverrange(self, chunk, numbers);
            // No buffer will be returned for this chunk, so there is nothing for the events to
            // wait for. The list holds only this chunk's events, because the earlier ones left at
            // the start of the call.
            if (rt.anyBuffer) PushPendingEvents(self);
            rt.DropEvents();
            if (rt.eosPending) return GST_FLOW_EOS;
            continue;
        }
        // The gap left by dropped data is marked on the next buffer that does go out, and the flag
        // is then cleared so that only that one carries it.
        chunk.discontinuity = chunk.discontinuity || rt.discontNext;
        rt.discontNext = false;
        Stamp(self, chunk);
        if (!chunk.overrange.empty()) PostOverrange(self, chunk, numbers);
        // A chunk that ends exactly at the limit is not cut: it goes out whole with its boundary
        // events, and the next call returns EOS.
        if (rt.frameLimit > 0 && rt.framesOut + chunk.frames > rt.frameLimit) {
            // The duration ends inside this chunk: its first frames go, then the stream ends.
            const std::uint64_t keep = rt.frameLimit - rt.framesOut;
            GstBuffer* cut = chunk.buffer;
            chunk.buffer = nullptr;
            // Truncating takes over the reference passed in and may return a different buffer, so
            // the chunk lets go of its pointer first and then gets the result.
            cut = gst_audio_buffer_truncate(cut, GST_AUDIO_INFO_BPF(&rt.info), 0, keep);
            // Stamp() set the duration and end offset for the whole chunk, so both are set again
            // for the part kept: 320 frames at 12800 per second last 25 ms.
            GST_BUFFER_DURATION(cut) = gst_util_uint64_scale_int(keep, GST_SECOND, GST_AUDIO_INFO_RATE(&rt.info));
            GST_BUFFER_OFFSET_END(cut) = rt.framesOut + keep;
            chunk.buffer = cut;
            chunk.frames = keep;
            // The chunk's block or sequence end lies in the part cut off, so it is not announced.
            // The frame count now reaches the limit and the next call ends the stream.
            rt.DropEvents();
        }
        rt.framesOut += chunk.frames;
        rt.anyBuffer = true;
        *out = chunk.buffer;
        // The caller now owns the buffer, so the chunk must not keep hold of it.
        chunk.buffer = nullptr;
        return GST_FLOW_OK;
    }
}

// ---- Object ----------------------------------------------------------------------------------

void gst_kst_src_finalize(GObject* object) {
    GstKstSrc* self = Self(object);
    gst_kst_src_stop(GST_BASE_SRC(self));
    delete self->rt;
    delete self->props;
    G_OBJECT_CLASS(gst_kst_src_parent_class)->finalize(object);
}

// GST_PARAM_MUTABLE_READY only tells applications when a change is allowed; Settable() is what
// enforces it.
constexpr auto kConfig = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);

} // namespace

static void gst_kst_src_class_init(GstKstSrcClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* basesrc_class = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass* pushsrc_class = GST_PUSH_SRC_CLASS(klass);

    gobject_class->set_property = gst_kst_src_set_property;
    gobject_class->get_property = gst_kst_src_get_property;
    gobject_class->finalize = gst_kst_src_finalize;

    g_object_class_install_property(
        gobject_class, PROP_CHANNELS,
        g_param_spec_string("channels", "Channels",
                            "The recorded channels, numbers 1 to 16 and ranges (e.g. 1-4,9); one audio channel each, "
                            "in ascending order",
                            kDefaultChannels, kConfig));
    g_object_class_install_property(
        gobject_class, PROP_RATE,
        g_param_spec_uint("rate", "Rate",
                          "Samples per second and channel when downstream leaves the rate open (the caps' rate wins)",
                          1, kMaxRate, kDefaultRate, kConfig));
    g_object_class_install_property(
        gobject_class, PROP_MEDIA_SAMPLE_LENGTH,
        g_param_spec_double("media-sample-length", "Media sample length",
                            "Seconds of signal per buffer; also the latency the source adds", 0.001, 2.0,
                            kDefaultMediaSampleLength, kConfig));
    g_object_class_install_property(
        gobject_class, PROP_BUFFER_LENGTH,
        g_param_spec_double("buffer-length", "Buffer length",
                            "Seconds of signal the filter buffers (never below the media sample length)", 0.001,
                            G_MAXDOUBLE, kDefaultBufferLength, kConfig));
    g_object_class_install_property(
        gobject_class, PROP_INPUT_RANGE,
        g_param_spec_string("input-range", "Input range",
                            "Full-scale volts as [CHANNELS:]VOLTS entries separated by ';' (e.g. '10' or "
                            "'1-4:10;5-8:1'); the board's ranges are 31.62278, 10, 5, 3.162278, 1, 0.3162278, 0.1 and "
                            "0.2; empty keeps the filter's",
                            "", kConfig));
    g_object_class_install_property(gobject_class, PROP_PREROLL,
                                    g_param_spec_uint("preroll", "Preroll",
                                                      "Samples before and after each block, on every channel", 0,
                                                      G_MAXINT32, 0, kConfig));
    g_object_class_install_property(
        gobject_class, PROP_SAMPLES_PER_BLOCK,
        g_param_spec_uint64("samples-per-block", "Samples per block",
                            "Samples per channel in one block of a sequence; 0 is continuous", 0, G_MAXINT64, 0,
                            kConfig));
    g_object_class_install_property(
        gobject_class, PROP_BLOCK_COUNT,
        g_param_spec_int("block-count", "Block count",
                         "Blocks per sequence when samples-per-block is above 0; the stream ends (EOS) with the "
                         "sequence",
                         0, G_MAXINT32, 1, kConfig));
    g_object_class_install_property(gobject_class, PROP_SEQUENCE_INDEX,
                                    g_param_spec_int("sequence-index", "Sequence index",
                                                     "The index stamped on the sequence; -1 for none", -1, G_MAXINT32,
                                                     -1, kConfig));
    // The lower limit G_MINDOUBLE is the smallest positive normal double, so 0 and negative
    // thresholds are excluded.
    g_object_class_install_property(
        gobject_class, PROP_OVERRANGE_THRESHOLD,
        g_param_spec_double("overrange-threshold", "Overrange threshold",
                            "Percent of full scale above which a buffer's channel is reported as overrange; "
                            "100.000000001 or more switches detection off",
                            G_MINDOUBLE, G_MAXDOUBLE, kDefaultOverrangeThreshold, kConfig));
    g_object_class_install_property(
        gobject_class, PROP_AMPLITUDE_INTERVAL,
        g_param_spec_double("amplitude-interval", "Amplitude interval",
                            "Seconds over which the signal amplitude is evaluated and posted (kst-signal-amplitude "
                            "messages); -1 switches monitoring off",
                            -1.0, G_MAXDOUBLE, -1.0, kConfig));
    g_object_class_install_property(
        gobject_class, PROP_SIGNAL_FREQUENCY,
        g_param_spec_double("signal-frequency", "Signal frequency",
                            "Every channel's signal frequency in Hz for this run (the settings store keeps its "
                            "own); 0 takes the stored value",
                            0.0, G_MAXDOUBLE, 0.0, kConfig));
    g_object_class_install_property(
        gobject_class, PROP_SIGNAL_AMPLITUDE,
        g_param_spec_double("signal-amplitude", "Signal amplitude",
                            "Every channel's signal amplitude as a fraction of full scale for this run, when set "
                            "(else the stored value)",
                            -1.0, 1.0, kDefaultSignalAmplitude, kConfig));
    g_object_class_install_property(
        gobject_class, PROP_SIGNAL_TO_NOISE_RATIO,
        g_param_spec_double("signal-to-noise-ratio", "Signal-to-noise ratio",
                            "The uniform noise's level in dB of full scale (-70 is faint, 0 as strong as full scale) "
                            "for this run, when set (else the stored SignalToNoiseRatio)",
                            -400.0, 400.0, kDefaultSignalToNoiseRatio, kConfig));
    g_object_class_install_property(
        gobject_class, PROP_DURATION,
        g_param_spec_double("duration", "Duration",
                            "Seconds of signal after which the stream ends with EOS; 0 for no limit", 0.0, G_MAXDOUBLE,
                            0.0, kConfig));
    g_object_class_install_property(
        gobject_class, PROP_NOISE_SEED,
        g_param_spec_int64("noise-seed", "Noise seed",
                           "Makes the noise repeat bit for bit from run to run; -1 keeps the stored seed (none: "
                           "new noise each run)",
                           -1, G_MAXUINT32, -1, kConfig));
    g_object_class_install_property(
        gobject_class, PROP_CHANNEL_SIGNALS,
        g_param_spec_string("channel-signals", "Channel signals",
                            "Signals of single channels as [CHANNELS:]KEY=VALUE,... entries separated by ';', keys "
                            "frequency (Hz), amplitude (of full scale), noise (dB of full scale), phase (degrees) "
                            "and waveform (sine, square, triangle, sawtooth, constant), e.g. "
                            "'2-3:waveform=square,frequency=50;4:amplitude=0.1'; other values are the board-wide ones",
                            "", kConfig));

    gst_element_class_set_static_metadata(
        element_class, "Kairon Multiple Channel Synthesizer", "Source/Audio",
        "The synthesizer's channels as a live multi-channel stream (sine plus noise per channel)", "Kairon");
    gst_element_class_add_static_pad_template(element_class, &src_template);
    element_class->change_state = gst_kst_src_change_state;

    // The base class calls these in a fixed order: start, then negotiation with get_caps, fixate
    // and set_caps, then create for each buffer, and stop at the end. unlock and unlock_stop come
    // from other threads in between.
    basesrc_class->get_caps = gst_kst_src_get_caps;
    basesrc_class->fixate = gst_kst_src_fixate;
    basesrc_class->set_caps = gst_kst_src_set_caps;
    basesrc_class->negotiate = gst_kst_src_negotiate;
    basesrc_class->start = gst_kst_src_start;
    basesrc_class->stop = gst_kst_src_stop;
    basesrc_class->unlock = gst_kst_src_unlock;
    basesrc_class->unlock_stop = gst_kst_src_unlock_stop;
    basesrc_class->query = gst_kst_src_query;
    pushsrc_class->create = gst_kst_src_create;

    GST_DEBUG_CATEGORY_INIT(gst_kst_src_debug, "kstsrc", 0, "Kairon Multiple Channel Synthesizer source");
}

// Runs before any property can be set, so both blocks exist by the time a setter needs them.
static void gst_kst_src_init(GstKstSrc* self) {
    self->props = new Properties();
    self->props->channels = kst::cli::ParseChannelList(kDefaultChannels);
    self->rt = new Runtime();
    // A live source delivers no data in PAUSED: the base class holds create() back until PLAYING,
    // which the pause and resume handling relies on.
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    // Segments are in time, matching the PTS values that Stamp() works out.
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}
