// kstsrc in real pipelines, run through the GStreamer API in this process with the real
// modules registered in the program's own settings store: caps, buffers and their stamps per
// format and layout, the stream's ends (num-buffers, duration, a finite sequence with its
// boundary events), notifications on the bus, a WAV file and an RTP stream over the loopback,
// state cycles that leave no thread behind, and the errors for bad caps and bad values.
#include "server_modules.h"
#include "temp_registry.h"

#include <kernel/thread_testing.h>
#include <mmtimer_testing.h>
#include <platform/registry.h>

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
const bool kModules = kst_test::UseRegisteredServerModules(KST_COMPONENTS_MODULE, KST_SYNTH_MODULE);

class GstEnvironment : public ::testing::Environment {
public:
    void SetUp() override { gst_init(nullptr, nullptr); }
};
const auto* const kGst = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

// A short media sample keeps every run to a fraction of a second; the sine without noise
// makes every channel carry the same values.
constexpr const char* kFast = "media-sample-length=0.01 signal-to-noise-ratio=-400 signal-frequency=100";
// A guard against a hung pipeline only; runs end by EOS long before.
constexpr GstClockTime kGuard = 60 * GST_SECOND;

struct SeenBuffer {
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    guint64 offset = 0;
    guint64 offsetEnd = 0;
    bool discont = false;
    std::vector<std::uint8_t> bytes;
    bool audioMeta = false;
};

// What a run of a pipeline showed: at the pad of the element named "sink" and on the bus.
struct PipelineRun {
    std::vector<SeenBuffer> buffers;
    std::vector<std::string> events; // custom downstream events, with the buffers seen before each: "kst-block-end@3"
    std::vector<GstStructure*> messages; // element messages of kstsrc
    GstCaps* caps = nullptr;
    bool eos = false;
    std::string error;      // the first error's text
    std::string errorDebug; // and its debug text
    GstClockTime latencyMin = GST_CLOCK_TIME_NONE;

    PipelineRun() = default;
    PipelineRun(const PipelineRun&) = delete;
    PipelineRun& operator=(const PipelineRun&) = delete;
    ~PipelineRun() {
        for (GstStructure* s : messages)
            gst_structure_free(s);
        if (caps != nullptr) gst_caps_unref(caps);
    }
    std::size_t Frames(std::size_t bytesPerFrame) const {
        std::size_t n = 0;
        for (const SeenBuffer& b : buffers)
            n += b.bytes.size() / bytesPerFrame;
        return n;
    }
    std::size_t Messages(const char* name) const {
        std::size_t n = 0;
        for (const GstStructure* s : messages)
            n += gst_structure_has_name(s, name) ? 1 : 0;
        return n;
    }
};

struct ProbeState {
    std::mutex lock;
    PipelineRun* run = nullptr;
};

GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* state = static_cast<ProbeState*>(data);
    std::lock_guard guard(state->lock);
    PipelineRun& run = *state->run;
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        SeenBuffer b;
        b.pts = GST_BUFFER_PTS(buffer);
        b.duration = GST_BUFFER_DURATION(buffer);
        b.offset = GST_BUFFER_OFFSET(buffer);
        b.offsetEnd = GST_BUFFER_OFFSET_END(buffer);
        b.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        b.audioMeta = gst_buffer_get_audio_meta(buffer) != nullptr;
        b.bytes.resize(gst_buffer_get_size(buffer));
        gst_buffer_extract(buffer, 0, b.bytes.data(), b.bytes.size());
        run.buffers.push_back(std::move(b));
    } else if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_DOWNSTREAM) {
            run.events.push_back(std::string(gst_structure_get_name(gst_event_get_structure(event))) + "@" +
                                 std::to_string(run.buffers.size()));
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS && run.caps == nullptr) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            run.caps = gst_caps_ref(caps);
        }
    }
    return GST_PAD_PROBE_OK;
}

GstElement* Launch(const std::string& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    EXPECT_EQ(nullptr, error) << description << ": " << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    return pipeline;
}

// Collects the bus until EOS or an error; the pipeline is playing.
void Watch(GstElement* pipeline, PipelineRun& run) {
    GstBus* bus = gst_element_get_bus(pipeline);
    for (;;) {
        GstMessage* m = gst_bus_timed_pop_filtered(
            bus, kGuard, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT));
        if (m == nullptr) {
            ADD_FAILURE() << "the pipeline neither ended nor failed";
            break;
        }
        bool done = false;
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
            run.eos = true;
            done = true;
        } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(m, &error, &debug);
            run.error = error != nullptr ? error->message : "";
            run.errorDebug = debug != nullptr ? debug : "";
            if (error != nullptr) g_error_free(error);
            g_free(debug);
            done = true;
        } else if (const GstStructure* s = gst_message_get_structure(m);
                   s != nullptr && g_str_has_prefix(gst_structure_get_name(s), "kst-")) {
            run.messages.push_back(gst_structure_copy(s));
        }
        gst_message_unref(m);
        if (done) break;
    }
    gst_object_unref(bus);
}

// Runs `description` (its last element named "sink") until EOS or an error.
void RunPipeline(const std::string& description, PipelineRun& run) {
    SCOPED_TRACE(description);
    GstElement* pipeline = Launch(description);
    ASSERT_NE(nullptr, pipeline);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    ASSERT_NE(nullptr, sink);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    ProbeState state;
    state.run = &run;
    gst_pad_add_probe(pad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      Probe, &state, nullptr);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        Watch(pipeline, run);
        GstQuery* latency = gst_query_new_latency();
        if (GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src")) {
            if (gst_element_query(src, latency)) gst_query_parse_latency(latency, nullptr, &run.latencyMin, nullptr);
            gst_object_unref(src);
        }
        gst_query_unref(latency);
    } else {
        Watch(pipeline, run);
    }
    EXPECT_EQ(GST_STATE_CHANGE_SUCCESS, gst_element_set_state(pipeline, GST_STATE_NULL));
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

std::size_t ThreadCount() {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return n;
}

// The process's threads by name with their number ("kstsrc0:src x3"), for a failure's message.
std::string ThreadNames() {
    std::map<std::string, int> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::string name;
            std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), name);
            ++names[name];
        }
        closedir(dir);
    }
    std::string text;
    for (const auto& [name, n] : names)
        text += (text.empty() ? "" : ", ") + name + " x" + std::to_string(n);
    return text;
}

double ValueAt(const std::uint8_t* p, GstAudioFormat format) {
    switch (format) {
    case GST_AUDIO_FORMAT_S16LE: {
        std::int16_t v;
        std::memcpy(&v, p, sizeof v);
        return v / 32768.0;
    }
    case GST_AUDIO_FORMAT_S32LE: {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v / 2147483648.0;
    }
    case GST_AUDIO_FORMAT_F32LE: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    default: {
        double v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
}

// ---- Formats and layouts ------------------------------------------------------------------------

// Every format in both layouts, 20 buffers each: the caps as asked, 20 buffers of one media
// sample each with continuous times and offsets, the first flagged as a discontinuity, and in
// every frame the same value on every channel (a stride or plane fault shows as a difference).
struct FormatCase {
    const char* format;
    const char* layout;
    std::size_t bytes;
};
constexpr FormatCase kFormats[] = {
    {"S16LE", "interleaved", 2}, {"S32LE", "interleaved", 4},     {"F32LE", "interleaved", 4},
    {"F64LE", "interleaved", 8}, {"S16LE", "non-interleaved", 2}, {"F64LE", "non-interleaved", 8},
};

TEST(KstSrc, DeliversEveryFormatAndLayoutWithContinuousStamps) {
    constexpr int kChannels = 3;
    constexpr std::size_t kFrames = 128; // 0.01 s at 12800 samples/s
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(std::string(c.format) + " " + c.layout);
        PipelineRun run;
        RunPipeline(std::string("kstsrc name=src channels=2-4 num-buffers=20 ") + kFast +
                        " ! audio/x-raw,format=" + c.format + ",layout=" + c.layout + " ! fakesink name=sink",
                    run);
        ASSERT_TRUE(run.eos) << run.error << " " << run.errorDebug;
        ASSERT_NE(nullptr, run.caps);
        GstAudioInfo info;
        ASSERT_TRUE(gst_audio_info_from_caps(&info, run.caps));
        EXPECT_STREQ(c.format, gst_audio_format_to_string(GST_AUDIO_INFO_FORMAT(&info)));
        EXPECT_EQ(12800, GST_AUDIO_INFO_RATE(&info));
        EXPECT_EQ(kChannels, GST_AUDIO_INFO_CHANNELS(&info));
        EXPECT_EQ(std::string(c.layout) == "interleaved" ? GST_AUDIO_LAYOUT_INTERLEAVED
                                                         : GST_AUDIO_LAYOUT_NON_INTERLEAVED,
                  GST_AUDIO_INFO_LAYOUT(&info));
        EXPECT_EQ(10 * GST_MSECOND, run.latencyMin);

        ASSERT_EQ(20u, run.buffers.size());
        EXPECT_TRUE(run.buffers[0].discont);
        for (std::size_t i = 0; i < run.buffers.size(); ++i) {
            const SeenBuffer& b = run.buffers[i];
            SCOPED_TRACE("buffer " + std::to_string(i));
            ASSERT_EQ(kFrames * kChannels * c.bytes, b.bytes.size());
            EXPECT_EQ(std::string(c.layout) != "interleaved", b.audioMeta);
            EXPECT_EQ(10 * GST_MSECOND, b.duration);
            EXPECT_EQ(i * kFrames, b.offset);
            EXPECT_EQ((i + 1) * kFrames, b.offsetEnd);
            if (i > 0) {
                EXPECT_FALSE(b.discont);
                EXPECT_EQ(run.buffers[i - 1].pts + run.buffers[i - 1].duration, b.pts);
            }
            double peak = 0.0;
            for (std::size_t f = 0; f < kFrames; ++f) {
                auto at = [&](std::size_t channel) {
                    const std::size_t index =
                        std::string(c.layout) == "interleaved" ? f * kChannels + channel : channel * kFrames + f;
                    return ValueAt(&b.bytes[index * c.bytes], GST_AUDIO_INFO_FORMAT(&info));
                };
                // Without noise the channels differ by no more than a float's rounding.
                for (int ch = 1; ch < kChannels; ++ch)
                    ASSERT_NEAR(at(0), at(static_cast<std::size_t>(ch)), 1e-9) << "frame " << f << " channel " << ch;
                peak = std::max(peak, std::fabs(at(0)));
            }
            // A 100 Hz sine of half full scale: a 10 ms buffer holds a whole period.
            EXPECT_NEAR(0.5, peak, 0.01);
        }
    }
}

// The caps' rate sets the filter's rate; without one the rate property does.
TEST(KstSrc, NegotiatesTheRateDownstreamAsksFor) {
    for (const auto& [caps, expected] : {std::pair{"audio/x-raw,rate=48000", 48000}, std::pair{"audio/x-raw", 25600}}) {
        SCOPED_TRACE(caps);
        PipelineRun run;
        RunPipeline(std::string("kstsrc channels=1 rate=25600 num-buffers=3 ") + kFast + " ! " + caps +
                        " ! fakesink name=sink",
                    run);
        ASSERT_TRUE(run.eos) << run.error;
        GstAudioInfo info;
        ASSERT_TRUE(gst_audio_info_from_caps(&info, run.caps));
        EXPECT_EQ(expected, GST_AUDIO_INFO_RATE(&info));
        ASSERT_EQ(3u, run.buffers.size());
        EXPECT_EQ(static_cast<std::size_t>(expected / 100) * 2, run.buffers[0].bytes.size());
    }
}

// ---- The stream's ends --------------------------------------------------------------------------

// duration ends the stream at exactly that many samples, inside a buffer.
TEST(KstSrc, DurationEndsTheStreamAtItsSample) {
    PipelineRun run;
    RunPipeline(std::string("kstsrc channels=1-2 duration=0.125 ") + kFast + " ! fakesink name=sink", run);
    ASSERT_TRUE(run.eos) << run.error;
    EXPECT_EQ(1600u, run.Frames(4)); // 0.125 s at 12800 samples/s
    ASSERT_EQ(13u, run.buffers.size());
    EXPECT_EQ(64u * 4, run.buffers.back().bytes.size());
    EXPECT_EQ(5 * GST_MSECOND, run.buffers.back().duration);
}

// A finite sequence: three blocks of 200 samples, each block's end an event after its last
// data, the sequence's end after the last block's, then EOS.
TEST(KstSrc, FiniteSequenceEndsWithBoundaryEventsAndEos) {
    PipelineRun run;
    RunPipeline(std::string("kstsrc channels=1 samples-per-block=200 block-count=3 sequence-index=7 ") + kFast +
                    " ! fakesink name=sink",
                run);
    ASSERT_TRUE(run.eos) << run.error;
    EXPECT_EQ(600u, run.Frames(2));
    ASSERT_EQ(4u, run.events.size());
    std::size_t frames = 0;
    std::vector<std::size_t> framesAtEvent;
    std::size_t next = 0;
    for (std::size_t i = 0; i <= run.buffers.size(); ++i) {
        while (next < run.events.size() && std::stoul(run.events[next].substr(run.events[next].find('@') + 1)) == i) {
            framesAtEvent.push_back(frames);
            ++next;
        }
        if (i < run.buffers.size()) frames += run.buffers[i].bytes.size() / 2;
    }
    EXPECT_EQ((std::vector<std::size_t>{200, 400, 600, 600}), framesAtEvent);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("kst-block-end", run.events[static_cast<std::size_t>(i)].substr(0, 13));
    EXPECT_EQ("kst-sequence-end", run.events[3].substr(0, 16));
    // Each block starts with a discontinuity: its times are new.
    std::size_t discontinuities = 0;
    for (const SeenBuffer& b : run.buffers)
        discontinuities += b.discont ? 1 : 0;
    EXPECT_GE(discontinuities, 1u);
}

// ---- Signal values -------------------------------------------------------------------------------

// The peak of channel `channel` of an interleaved S16LE run, as a fraction of full scale.
double Peak(const PipelineRun& run, std::size_t channels, std::size_t channel) {
    double peak = 0.0;
    for (const SeenBuffer& b : run.buffers) {
        for (std::size_t i = channel * 2; i + 1 < b.bytes.size(); i += channels * 2)
            peak = std::max(peak, std::fabs(ValueAt(&b.bytes[i], GST_AUDIO_FORMAT_S16LE)));
    }
    return peak;
}

// A channel's own signal and the board-wide one side by side; a noise seed repeats the noise
// bit for bit; and the run's values stay out of the settings store.
TEST(KstSrc, ChannelSignalsAndNoiseSeedHoldForTheRun) {
    const std::string common = "kstsrc channels=1-2 num-buffers=5 media-sample-length=0.01 signal-frequency=100 ";
    PipelineRun own;
    RunPipeline(common + "signal-to-noise-ratio=-400 channel-signals=2:amplitude=0.25 ! "
                         "audio/x-raw,format=S16LE ! fakesink name=sink",
                own);
    ASSERT_TRUE(own.eos) << own.error;
    EXPECT_NEAR(0.5, Peak(own, 2, 0), 0.01);
    EXPECT_NEAR(0.25, Peak(own, 2, 1), 0.01);

    PipelineRun first, second, unseeded;
    const std::string noisy = "signal-to-noise-ratio=-20 ";
    RunPipeline(common + noisy + "noise-seed=7 ! audio/x-raw,format=S16LE ! fakesink name=sink", first);
    RunPipeline(common + noisy + "noise-seed=7 ! audio/x-raw,format=S16LE ! fakesink name=sink", second);
    RunPipeline(common + noisy + "noise-seed=8 ! audio/x-raw,format=S16LE ! fakesink name=sink", unseeded);
    ASSERT_EQ(5u, first.buffers.size());
    ASSERT_EQ(5u, second.buffers.size());
    ASSERT_EQ(5u, unseeded.buffers.size());
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(first.buffers[i].bytes, second.buffers[i].bytes) << "buffer " << i;
        EXPECT_NE(first.buffers[i].bytes, unseeded.buffers[i].bytes) << "buffer " << i;
    }

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kairon\\KstMultipleChSynth", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        for (const char16_t* name :
             {u"SignalFrequency", u"SignalNormalizedAmplitude", u"SignalToNoiseRatio", u"NoiseSeed"}) {
            EXPECT_NE(ERROR_SUCCESS, RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr))
                << std::string(name, name + std::char_traits<char16_t>::length(name)) << " was written to the store";
        }
        RegCloseKey(key);
    }
}

// ---- Notifications on the bus ------------------------------------------------------------------

TEST(KstSrc, PostsAmplitudeAndOverrangeMessages) {
    PipelineRun run;
    RunPipeline(std::string("kstsrc channels=3,5 num-buffers=30 amplitude-interval=0.05 overrange-threshold=40 ") +
                    kFast + " ! fakesink name=sink",
                run);
    ASSERT_TRUE(run.eos) << run.error;
    ASSERT_GT(run.Messages("kst-signal-amplitude"), 0u);
    ASSERT_GT(run.Messages("kst-overrange"), 0u);
    for (const GstStructure* s : run.messages) {
        gchar* text = gst_structure_to_string(s);
        SCOPED_TRACE(text);
        g_free(text);
        if (gst_structure_has_name(s, "kst-signal-amplitude")) {
            gint channel = 0;
            gdouble amplitude = 0.0;
            ASSERT_TRUE(gst_structure_get_int(s, "channel", &channel));
            ASSERT_TRUE(gst_structure_get_double(s, "amplitude", &amplitude));
            EXPECT_TRUE(channel == 3 || channel == 5);
            EXPECT_NEAR(50.0, amplitude, 1.0); // percent of full scale
        } else {
            const GValue* channels = gst_structure_get_value(s, "channels");
            ASSERT_NE(nullptr, channels);
            ASSERT_EQ(2u, gst_value_array_get_size(channels));
            EXPECT_EQ(3, g_value_get_int(gst_value_array_get_value(channels, 0)));
            EXPECT_EQ(5, g_value_get_int(gst_value_array_get_value(channels, 1)));
        }
    }
}

// ---- Files and the network -----------------------------------------------------------------------

// Through audioconvert and wavenc into a file, read back with libsndfile: the frames, rate and
// channels as sent, every channel the same sine.
TEST(KstSrc, WritesAWavFileThatReadsBack) {
    char path[] = "/tmp/kstsrc-test-XXXXXX.wav";
    const int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    PipelineRun run;
    RunPipeline(std::string("kstsrc channels=1-2 num-buffers=10 ") + kFast +
                    " ! audioconvert ! wavenc ! filesink name=sink location=" + path,
                run);
    ASSERT_TRUE(run.eos) << run.error;
    SF_INFO sf{};
    SNDFILE* file = sf_open(path, SFM_READ, &sf);
    ASSERT_NE(nullptr, file) << sf_strerror(nullptr);
    EXPECT_EQ(2, sf.channels);
    EXPECT_EQ(12800, sf.samplerate);
    ASSERT_EQ(1280, sf.frames);
    // Read as fractions of full scale, whichever sample format the encoder was given.
    std::vector<double> samples(static_cast<std::size_t>(sf.frames * sf.channels));
    EXPECT_EQ(sf.frames, sf_readf_double(file, samples.data(), sf.frames));
    sf_close(file);
    unlink(path);
    double peak = 0.0;
    for (std::size_t f = 0; f < static_cast<std::size_t>(sf.frames); ++f) {
        ASSERT_NEAR(samples[2 * f], samples[2 * f + 1], 1e-9) << "frame " << f;
        peak = std::max(peak, std::fabs(samples[2 * f]));
    }
    EXPECT_NEAR(0.5, peak, 0.01);
}

// RTP over the loopback: a receiving pipeline on a free port of 127.0.0.1, a sending one with
// rtpL16pay; every sample arrives, in order, without a gap in the times.
TEST(KstSrc, StreamsRtpOverTheLoopback) {
    constexpr std::size_t kFrames = 20 * 128;
    PipelineRun received;
    GstElement* receiver = Launch("udpsrc name=udp address=127.0.0.1 port=0 caps=\"application/x-rtp,media=audio,"
                                  "clock-rate=12800,encoding-name=L16,channels=2,payload=96\" ! rtpL16depay ! "
                                  "appsink name=sink sync=false");
    ASSERT_NE(nullptr, receiver);
    // Paused, the socket is bound (a live source does not preroll); its port is then known.
    ASSERT_EQ(GST_STATE_CHANGE_NO_PREROLL, gst_element_set_state(receiver, GST_STATE_PAUSED));
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, gst_element_set_state(receiver, GST_STATE_PLAYING));
    GstElement* udp = gst_bin_get_by_name(GST_BIN(receiver), "udp");
    gint port = 0;
    g_object_get(udp, "port", &port, nullptr);
    gst_object_unref(udp);
    ASSERT_GT(port, 0);

    PipelineRun sent;
    RunPipeline(std::string("kstsrc channels=1-2 num-buffers=20 ") + kFast +
                    " ! audioconvert ! rtpL16pay pt=96 ! udpsink name=sink host=127.0.0.1 port=" + std::to_string(port),
                sent);
    ASSERT_TRUE(sent.eos) << sent.error;

    GstElement* sink = gst_bin_get_by_name(GST_BIN(receiver), "sink");
    std::size_t frames = 0;
    std::vector<std::int16_t> channel1;
    while (frames < kFrames) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kGuard);
        ASSERT_NE(nullptr, sample) << "received " << frames << " of " << kFrames << " frames";
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        const std::size_t n = gst_buffer_get_size(buffer) / 4;
        // The depayloader flags a gap in the packets' sequence numbers as a discontinuity.
        if (frames > 0) {
            EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) << "after " << frames;
        }
        std::vector<std::int16_t> values(n * 2);
        gst_buffer_extract(buffer, 0, values.data(), n * 4);
        for (std::size_t f = 0; f < n; ++f) {
            // Big-endian on the wire, as L16 is: both channels alike.
            ASSERT_EQ(values[2 * f], values[2 * f + 1]);
            channel1.push_back(static_cast<std::int16_t>(GUINT16_FROM_BE(static_cast<guint16>(values[2 * f]))));
        }
        frames += n;
        gst_sample_unref(sample);
    }
    EXPECT_EQ(kFrames, frames);
    // Continuity of the sine itself: no step larger than a 100 Hz sine's at 12800 samples/s.
    for (std::size_t i = 1; i < channel1.size(); ++i)
        ASSERT_LE(std::abs(channel1[i] - channel1[i - 1]), 1000) << "sample " << i;
    gst_object_unref(sink);
    gst_element_set_state(receiver, GST_STATE_NULL);
    gst_object_unref(receiver);
}

// ---- States -------------------------------------------------------------------------------------

// NULL to PLAYING (until a buffer arrived) and back 100 times: no thread stays behind. The
// filter's own threads (worker, request, timer, one delivery thread per channel, a busy queue's
// deleter) have all ended when each state change to NULL returns. Threads that ended may still
// be leaving the process's task list for a while, so the process-wide count is the lowest seen
// over the last 50 cycles: one thread left behind per cycle puts it 50 above the first cycle's.
TEST(KstSrc, StateCyclesLeaveNoThreadBehind) {
    GstElement* pipeline = Launch(std::string("kstsrc channels=1-16 ") + kFast +
                                  " ! appsink name=sink sync=false drop=true max-buffers=1");
    ASSERT_NE(nullptr, pipeline);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    const DWORD threadsBefore = KernelTestLiveThreads();
    const DWORD timersBefore = MmTimerTestLiveThreads();
    constexpr int kCycles = 100;
    std::size_t afterFirst = 0;
    std::size_t lowest = SIZE_MAX;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_NE(GST_STATE_CHANGE_FAILURE, gst_element_set_state(pipeline, GST_STATE_PLAYING));
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kGuard);
        ASSERT_NE(nullptr, sample);
        gst_sample_unref(sample);
        if (cycle % 10 == 5) {
            // Through PAUSED and back: the graph pauses and runs again.
            ASSERT_NE(GST_STATE_CHANGE_FAILURE, gst_element_set_state(pipeline, GST_STATE_PAUSED));
            ASSERT_NE(GST_STATE_CHANGE_FAILURE, gst_element_set_state(pipeline, GST_STATE_PLAYING));
            sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kGuard);
            ASSERT_NE(nullptr, sample);
            gst_sample_unref(sample);
        }
        ASSERT_EQ(GST_STATE_CHANGE_SUCCESS, gst_element_set_state(pipeline, GST_STATE_NULL));
        ASSERT_EQ(threadsBefore, KernelTestLiveThreads()) << "threads of the filter still run";
        ASSERT_EQ(timersBefore, MmTimerTestLiveThreads()) << "timer threads of the filter still run";
        if (cycle == 0) afterFirst = ThreadCount();
        if (cycle >= kCycles - 50) lowest = std::min(lowest, ThreadCount());
    }
    // GStreamer's thread pool may keep an idle thread or two; at each cycle's end up to one
    // cycle's threads (the filter's 20 and GStreamer's streaming thread) may still be leaving.
    EXPECT_LE(lowest, afterFirst + 24) << ThreadNames();
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

// PLAYING to PAUSED and back while the sink holds the streaming thread: the source keeps
// producing while paused (the test lets 30 media samples' time pass), which must neither block
// the graph's pause or run nor send time backwards; the buffer after the pause is flagged as a
// discontinuity and the stream goes on from where it stopped.
TEST(KstSrc, PauseAndResumeGoOnWithoutGoingBack) {
    GstElement* pipeline = Launch(std::string("kstsrc channels=1-2 ") + kFast + " ! appsink name=sink sync=false");
    ASSERT_NE(nullptr, pipeline);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    std::vector<SeenBuffer> seen;
    auto pull = [&](int n) {
        for (int i = 0; i < n; ++i) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kGuard);
            ASSERT_NE(nullptr, sample) << "after " << seen.size() << " buffers";
            GstBuffer* b = gst_sample_get_buffer(sample);
            seen.push_back({GST_BUFFER_PTS(b),
                            GST_BUFFER_DURATION(b),
                            GST_BUFFER_OFFSET(b),
                            GST_BUFFER_OFFSET_END(b),
                            GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT),
                            {},
                            false});
            gst_sample_unref(sample);
        }
    };
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, gst_element_set_state(pipeline, GST_STATE_PLAYING));
    pull(5);
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, gst_element_set_state(pipeline, GST_STATE_PAUSED));
    g_usleep(300 * 1000); // the paused time: the filter's delivery goes on meanwhile
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, gst_element_set_state(pipeline, GST_STATE_PLAYING));
    pull(15);
    EXPECT_EQ(GST_STATE_CHANGE_SUCCESS, gst_element_set_state(pipeline, GST_STATE_NULL));
    gst_object_unref(sink);
    gst_object_unref(pipeline);

    std::size_t discontinuities = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE("buffer " + std::to_string(i));
        EXPECT_EQ(seen[i - 1].pts + seen[i - 1].duration, seen[i].pts);
        EXPECT_EQ(seen[i - 1].offsetEnd, seen[i].offset);
        discontinuities += seen[i].discont ? 1 : 0;
    }
    // Buffers taken before the pause may still arrive after it; one discontinuity marks the gap.
    EXPECT_EQ(1u, discontinuities);
}

// ---- Errors -------------------------------------------------------------------------------------

// Caps the element cannot give fail negotiation with a message naming both sides. The caps
// are set after the pipeline is linked, as an application may do.
TEST(KstSrc, CapsItCannotGiveFailWithAClearError) {
    for (const char* caps : {"audio/x-raw,format=S24LE", "audio/x-raw,channels=4", "video/x-raw"}) {
        SCOPED_TRACE(caps);
        GstElement* pipeline =
            Launch(std::string("kstsrc channels=1-2 num-buffers=3 ") + kFast + " ! capsfilter name=cf ! fakesink");
        ASSERT_NE(nullptr, pipeline);
        GstElement* filter = gst_bin_get_by_name(GST_BIN(pipeline), "cf");
        GstCaps* refused = gst_caps_from_string(caps);
        g_object_set(filter, "caps", refused, nullptr);
        gst_caps_unref(refused);
        gst_object_unref(filter);
        PipelineRun run;
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        Watch(pipeline, run);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        EXPECT_FALSE(run.eos);
        EXPECT_EQ("kstsrc: downstream accepts none of the caps it offers", run.error);
        EXPECT_NE(std::string::npos, run.errorDebug.find("kstsrc offers audio/x-raw")) << run.errorDebug;
    }
}

// A board that cannot start (a signal frequency it cannot make at the rate) is the filter's
// error notification, which becomes the element's error with the filter's text.
TEST(KstSrc, FilterErrorsBecomeElementErrors) {
    PipelineRun run;
    RunPipeline("kstsrc channels=1 num-buffers=3 media-sample-length=0.01 signal-frequency=1e11 ! fakesink name=sink",
                run);
    EXPECT_FALSE(run.eos);
    EXPECT_EQ(0u, run.buffers.size());
    EXPECT_EQ(0u, run.error.rfind("The synthesizer reports: the board failed", 0)) << run.error;
}

struct LogCapture {
    std::vector<std::string> lines;
    static void Handler(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        static_cast<LogCapture*>(data)->lines.emplace_back(message);
    }
};

// Values out of a property's range or of the wrong form are refused with a warning that names
// the property and what it accepts; the property keeps its value.
TEST(KstSrc, RefusesBadPropertyValuesAndKeepsTheOldOnes) {
    GstElement* src = gst_element_factory_make("kstsrc", nullptr);
    ASSERT_NE(nullptr, src);
    LogCapture capture;
    const guint kst = g_log_set_handler("kstsrc", G_LOG_LEVEL_WARNING, LogCapture::Handler, &capture);
    const guint gobject = g_log_set_handler("GLib-GObject", G_LOG_LEVEL_WARNING, LogCapture::Handler, &capture);

    struct Case {
        const char* property;
        const char* text; // set from text, as gst-launch does
        const char* named;
    };
    const Case cases[] = {
        {"channels", "0-3", "channel 0 is out of range"},
        {"channels", "17", "out of range"},
        {"channels", "", "empty"},
        {"input-range", "7", "is none of the full-scale voltages"},
        {"input-range", "1-4:x", "input-range"},
        {"rate", "20000000", "rate"},
        {"media-sample-length", "3", "media-sample-length"},
        {"signal-amplitude", "2", "signal-amplitude"},
        {"channel-signals", "2:waveform=circle", "none of sine, square"},
        {"channel-signals", "2:amplitude=3", "amplitude '3' is not a number from -1 to 1"},
        {"channel-signals", "1-2:colour=red", "unknown key 'colour'"},
        {"channel-signals", "17:amplitude=0.1", "out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + "=" + c.text);
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(src), c.property);
        ASSERT_NE(nullptr, spec);
        GValue before = G_VALUE_INIT;
        g_value_init(&before, spec->value_type);
        g_object_get_property(G_OBJECT(src), c.property, &before);
        gchar* beforeText = gst_value_serialize(&before);
        capture.lines.clear();
        gst_util_set_object_arg(G_OBJECT(src), c.property, c.text);
        ASSERT_EQ(1u, capture.lines.size());
        EXPECT_NE(std::string::npos, capture.lines[0].find(c.named)) << capture.lines[0];
        GValue after = G_VALUE_INIT;
        g_value_init(&after, spec->value_type);
        g_object_get_property(G_OBJECT(src), c.property, &after);
        gchar* afterText = gst_value_serialize(&after);
        EXPECT_STREQ(beforeText, afterText);
        g_free(beforeText);
        g_free(afterText);
        g_value_unset(&before);
        g_value_unset(&after);
    }
    g_log_remove_handler("kstsrc", kst);
    g_log_remove_handler("GLib-GObject", gobject);
    gst_object_unref(src);
}

} // namespace
