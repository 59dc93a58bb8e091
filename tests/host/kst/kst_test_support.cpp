// Module registration, temporary folders and the sample recorder of the kst tests.
#include "kst_test_support.h"

#include "cli_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kst_cli_test {

// Gives the tests registered modules, a throwaway folder and a recorder of media samples. The
// static initializer here runs the register command once per program, so the temporary registry
// must be in place before the first call. The callback from Tap appends under the lock and
// Channels copies under it, so a test can decode its copy while samples still arrive. The callback
// holds a pointer to its recorder, which must outlive it.
void RegisterModules() {
    static const bool registered = [] {
        for (const char* module : {KST_COMPONENTS_MODULE, KST_SYNTH_MODULE}) {
            const KstRun r = Kst({"register", "-q", module});
            EXPECT_EQ(0, r.code) << r.err;
        }
        return true;
    }();
    (void)registered;
}

TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kst-test-XXXXXX";
    // On failure the path stays empty, and the destructor then removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

std::size_t TappedChannel::Samples() const {
    std::size_t n = 0;
    for (std::uint32_t c : counts)
        n += c;
    return n;
}

// Needs i below Samples(). The channel's one format decodes all its bytes, so it must not change
// between samples. Int16 value 3 starts at byte 6; memcpy avoids any alignment demand.
double TappedChannel::Value(std::size_t i) const {
    using kst::recording::SampleFormat;
    const unsigned char* p = bytes.data() + i * kst::recording::BytesPerSample(format);
    switch (format) {
    case SampleFormat::Int16: {
        std::int16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SampleFormat::Int32: {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SampleFormat::Float32: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SampleFormat::Float64: {
        double v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
    return 0.0;
}

kst::cli::SampleTap SampleRecorder::Tap() {
    return
        [this](std::size_t channel, const kst::recording::MediaSampleInfo& info, kst::recording::SampleSpan samples) {
            std::lock_guard lock(m_lock);
            // A first sample on channel 3 creates entries 0 to 3; 0 to 2 keep formatKnown false.
            if (m_channels.size() <= channel) m_channels.resize(channel + 1);
            TappedChannel& c = m_channels[channel];
            c.format = samples.format;
            c.formatKnown = true;
            c.infos.push_back(info);
            c.counts.push_back(static_cast<std::uint32_t>(samples.count));
            const auto* first = static_cast<const unsigned char*>(samples.data);
            // An empty sample still adds an info and a zero count, keeping both lists in step.
            if (samples.count > 0) c.bytes.insert(c.bytes.end(), first, first + samples.Bytes());
        };
}

std::vector<TappedChannel> SampleRecorder::Channels() const {
    std::lock_guard lock(m_lock);
    return m_channels;
}

} // namespace kst_cli_test
