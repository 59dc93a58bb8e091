// The recording fixture: a structured run and helpers to compare what comes back.
#include "recording_fixture.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <span>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace rec_test {

using kst::recording::BytesPerSample;
using kst::recording::MakeSampleVector;
using kst::recording::SampleSpan;

namespace {

// The k-th sample of channel c: the format's extremes, zero, small values and a spread.
template <typename T>
T Value(std::size_t c, std::uint64_t k) {
    // Scrambles the sample index and channel into 0..65535, so the spread samples differ between
    // channels. For c = 0, k = 4 the product leaves 59076, which the integer branch turns into
    // 26308 and the floating branch into about 0.803.
    const std::uint64_t spread = (k * 2654435761u + c * 40503u) % 65536u;
    if constexpr (std::is_integral_v<T>) {
        switch (k % 6) {
        case 0:
            return std::numeric_limits<T>::min();
        case 1:
            return std::numeric_limits<T>::max();
        case 2:
            return 0;
        case 3:
            return -1;
        default:
            // Subtracting 32768 gives -32768..32767, which fits the narrowest integer format
            // without wrapping. Two of every six samples (k % 6 of 4 and 5) come here.
            return static_cast<T>(static_cast<std::int64_t>(spread) - 32768);
        }
    } else {
        switch (k % 6) {
        case 0:
            return static_cast<T>(-1.0);
        case 1:
            // 1e300 rather than the largest double leaves headroom: Volts multiplies samples by
            // scaleVolt, which can exceed 1, and the product must stay finite to be compared.
            return std::is_same_v<T, float> ? static_cast<T>(FLT_MAX) : static_cast<T>(1e300);
        case 2:
            // For floating types this is the smallest positive normal value, not the most negative
            // one.
            return std::numeric_limits<T>::min();
        case 3:
            return static_cast<T>(-0.5);
        default:
            return static_cast<T>((static_cast<double>(spread) - 32768.0) / 32768.0);
        }
    }
}

void Append(SampleVector& to, const SampleVector& from) {
    std::visit(
        [&](auto& v) {
            // Both vectors must hold the same format; std::get throws std::bad_variant_access
            // otherwise.
            const auto& w = std::get<std::decay_t<decltype(v)>>(from);
            v.insert(v.end(), w.begin(), w.end());
        },
        to);
}

SampleVector Generate(SampleFormat format, std::size_t c, std::uint64_t first, std::size_t n) {
    SampleVector s = MakeSampleVector(format);
    std::visit(
        [&](auto& v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            // Each value depends on the channel and absolute index alone, so generating a channel
            // in pieces gives the same samples as generating it in one go. MakeRun relies on this.
            for (std::size_t i = 0; i < n; ++i)
                v.push_back(Value<T>(c, first + i));
        },
        s);
    return s;
}

// The span borrows the vector's storage, so it is valid only while the vector lives and is not
// resized.
SampleSpan SpanOf(const SampleVector& s) {
    return std::visit(
        [](const auto& v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            return SampleSpan(std::span<const T>(v.data(), v.size()));
        },
        s);
}

// Converts a sample count to 100 ns units, dropping any fraction: at 1000 samples/s, 3 samples are
// 30000 ticks.
std::int64_t Ticks(double samples, double rate) { return static_cast<std::int64_t>(samples * 1e7 / rate); }

} // namespace

RunScript MakeRun(const std::vector<SampleFormat>& formats, int sequences, int blocks, int dataSamples) {
    RunScript run;
    run.metadata = MakeMetadata(formats);
    const std::size_t n = formats.size();
    const double rate = run.metadata.sampleRate;
    const std::uint32_t maxPreroll = 3;
    std::vector<std::uint32_t> preroll(n, maxPreroll);
    if (n > 1) preroll[1] = 1;
    // Counts samples per channel over the whole run and is not reset at a block, so the sample
    // values continue across block and sequence boundaries.
    std::vector<std::uint64_t> produced(n, 0);
    std::vector<double> mediaTime(n, 0.0);
    // The reference time shared by all channels; pass moves it on after the last channel has been
    // served.
    std::int64_t passStart = run.metadata.utcStartTime;
    bool firstEver = true;

    // One pass: each channel gets `count(c)` samples starting `offset(c)` samples into the pass.
    auto pass = [&](auto count, auto offset, auto flags, std::uint32_t block, std::int32_t sequence,
                    std::uint32_t passLength) {
        for (std::size_t c = 0; c < n; ++c) {
            const std::uint32_t k = count(c);
            MediaSampleWrite w;
            w.channel = c;
            MediaSampleInfo& i = w.info;
            i.referenceStart = passStart + Ticks(offset(c), rate);
            i.referenceStop = i.referenceStart + Ticks(k, rate);
            i.blockIndex = block;
            i.sequenceIndex = sequence;
            i.scaleNorm = run.metadata.channels[c].scaleNorm;
            i.scaleVolt = run.metadata.channels[c].scaleVolt;
            // The flags must be set before the next line, which reads startOfBlock to decide
            // whether media time restarts.
            flags(c, i);
            // Media time restarts below zero by the channel's own preroll, so the first data
            // sample falls at 0 on every channel: -0.003 s for three preroll samples, -0.001 s for
            // one.
            if (i.startOfBlock) mediaTime[c] = -static_cast<double>(preroll[c]) / rate;
            i.mediaStart = mediaTime[c];
            i.mediaStop = i.mediaStart + k / rate;
            mediaTime[c] = i.mediaStop;
            w.samples = Generate(formats[c], c, produced[c], k);
            // The table gets one row per write, in the same order; Prefix depends on the two lists
            // staying parallel.
            run.table.push_back({static_cast<std::uint32_t>(c), produced[c], k, i});
            produced[c] += k;
            run.writes.push_back(std::move(w));
        }
        // Advances by the length of the pass, not by what a channel delivered, so a channel with
        // fewer samples stays aligned with the others in the next pass.
        passStart += Ticks(passLength, rate);
    };

    for (int s = 0; s < sequences; ++s) {
        for (int b = 0; b < blocks; ++b) {
            const auto block = static_cast<std::uint32_t>(b);
            // The second channel's single sample is offset by 3 - 1 = 2, so it starts later but
            // ends its preroll together with the others.
            pass([&](std::size_t c) { return preroll[c]; },
                 [&](std::size_t c) { return static_cast<double>(maxPreroll - preroll[c]); },
                 [&](std::size_t, MediaSampleInfo& i) {
                     i.preroll = true;
                     i.startOfBlock = true;
                     i.startOfSequence = b == 0;
                     i.discontinuity = firstEver;
                 },
                 block, s, maxPreroll);
            // Cleared after the first pass, so each channel carries the discontinuity flag once,
            // on its first media sample.
            firstEver = false;
            // Ten data samples become media samples of 4, 4 and 2; zero data samples skip the
            // loop.
            for (int done = 0; done < dataSamples; done += 4) {
                const auto k = static_cast<std::uint32_t>(std::min(4, dataSamples - done));
                // Overrange marks the second data media sample of the first channel, so a block
                // needs more than 4 data samples to have one.
                pass([&](std::size_t) { return k; }, [](std::size_t) { return 0.0; },
                     [&](std::size_t c, MediaSampleInfo& i) { i.overrange = c == 0 && done == 4; }, block, s, k);
            }
            // The postroll also uses the preroll flag. With 10 data samples a block gives the
            // first channel 3 + 10 + 3 = 16 samples and the second 1 + 10 + 1 = 12, the shortfall
            // of 4 per block that interleaved files pad.
            pass([&](std::size_t c) { return preroll[c]; }, [](std::size_t) { return 0.0; },
                 [](std::size_t, MediaSampleInfo& i) { i.preroll = true; }, block, s, maxPreroll);
            // With no samples and a pass length of 0, start and stop times coincide and the next
            // block begins at the same reference time.
            pass([](std::size_t) { return 0u; }, [](std::size_t) { return 0.0; },
                 [&](std::size_t, MediaSampleInfo& i) {
                     i.endOfBlock = true;
                     i.endOfSequence = b == blocks - 1;
                 },
                 block, s, 0);
        }
    }
    run.samples.clear();
    for (std::size_t c = 0; c < n; ++c)
        run.samples.push_back(Generate(formats[c], c, 0, produced[c]));
    return run;
}

// The range is not checked: `last` must not exceed the number of writes. Splitting it lets a
// caller stop partway and compare with Prefix.
void Feed(RecordingWriter& writer, const RunScript& run, std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
        const MediaSampleWrite& w = run.writes[k];
        writer.Write(w.channel, w.info, SpanOf(w.samples));
    }
}

RunScript Prefix(const RunScript& run, std::size_t count) {
    RunScript p;
    p.metadata = run.metadata;
    // Gives every channel an empty vector of its format first, so a channel without writes in the
    // prefix still has its entry and Append finds matching formats.
    for (const auto& c : run.metadata.channels)
        p.samples.push_back(MakeSampleVector(c.format));
    for (std::size_t k = 0; k < count; ++k) {
        p.writes.push_back(run.writes[k]);
        p.table.push_back(run.table[k]);
        Append(p.samples[run.writes[k].channel], run.writes[k].samples);
    }
    return p;
}

std::vector<std::vector<double>> Volts(const RunScript& run) {
    std::vector<std::vector<double>> volts(run.metadata.channels.size());
    for (const MediaSampleWrite& w : run.writes) {
        // Converts to double before scaling: with a 10 V range, the Int16 value -32768 times 10 /
        // 32768 gives -10 V. The CSV round trip compares these results exactly, so a different
        // order of arithmetic could break it.
        std::visit(
            [&](const auto& v) {
                for (auto x : v)
                    volts[w.channel].push_back(static_cast<double>(x) * w.info.scaleVolt);
            },
            w.samples);
    }
    return volts;
}

std::vector<std::vector<double>> Times(const RunScript& run) {
    std::vector<std::vector<double>> times(run.metadata.channels.size());
    for (const MediaSampleWrite& w : run.writes) {
        // Seconds since the start of the recording, taken from each media sample's own stamp, so
        // gaps show: the second channel's first sample lies at 0.002 s.
        const double start = static_cast<double>(w.info.referenceStart - run.metadata.utcStartTime) / 1e7;
        const std::size_t n = kst::recording::SampleCount(w.samples);
        for (std::size_t i = 0; i < n; ++i)
            times[w.channel].push_back(start + static_cast<double>(i) / run.metadata.sampleRate);
    }
    return times;
}

::testing::AssertionResult StartsWith(const SampleVector& actual, const SampleVector& expected) {
    // Must come before the visit, where std::get would throw on a different format instead of
    // reporting a failure.
    if (actual.index() != expected.index()) return ::testing::AssertionFailure() << "different sample formats";
    return std::visit(
        [&](const auto& e) -> ::testing::AssertionResult {
            const auto& a = std::get<std::decay_t<decltype(e)>>(actual);
            // Extra samples at the end of `actual` are accepted; missing ones are not.
            if (a.size() < e.size()) {
                return ::testing::AssertionFailure() << a.size() << " samples, expected at least " << e.size();
            }
            for (std::size_t i = 0; i < e.size(); ++i) {
                if (!(a[i] == e[i])) {
                    return ::testing::AssertionFailure() << "sample " << i << " is " << a[i] << ", expected " << e[i];
                }
            }
            return ::testing::AssertionSuccess();
        },
        expected);
}

::testing::AssertionResult IsPrefixPerChannel(const std::vector<MediaSampleRecord>& actual,
                                              const std::vector<MediaSampleRecord>& expected) {
    // Grouping by channel ignores how channels are interleaved while keeping the row order within
    // each one.
    std::map<std::uint32_t, std::vector<MediaSampleRecord>> a, e;
    for (const auto& r : actual)
        a[r.channel].push_back(r);
    for (const auto& r : expected)
        e[r.channel].push_back(r);
    for (const auto& [channel, rows] : a) {
        // A channel unknown to `expected` gets an empty list here, so its rows fail the size
        // check. A channel absent from `actual` is not reported, and an empty `actual` passes.
        const auto& want = e[channel];
        if (rows.size() > want.size()) {
            return ::testing::AssertionFailure() << "channel " << channel << " has " << rows.size() << " rows, at most "
                                                 << want.size() << " expected";
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!(rows[i] == want[i])) return ::testing::AssertionFailure() << "channel " << channel << " row " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

std::string Head(const std::string& path, std::size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string head(bytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(bytes));
    // Cuts the result to what was read: a short file gives fewer bytes, and one that cannot be
    // opened gives an empty string.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

std::uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // An error, such as a missing file, gives 0, the same as an empty file.
    return ec ? 0 : size;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

::testing::AssertionResult ExitsCleanlyInChild(const std::function<void()>& body) {
    // The child works on a copy of the process, so changes `body` makes to memory, including
    // failed expectations it records, do not reach the parent; only the exit status does.
    const pid_t child = ::fork();
    if (child < 0) return ::testing::AssertionFailure() << "fork failed";
    if (child == 0) {
        int code = 0;
        try {
            // Objects local to `body` are still destroyed when it returns. What must be left open
            // has to outlive the call; _exit then skips static destructors, exit handlers and
            // stdio flushing.
            body();
        } catch (...) {
            // Catching here keeps an exception from unwinding into the test runner's copy in the
            // child, which would go on running tests.
            code = 1;
        }
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "waitpid failed";
    // The exit code has meaning only after a normal exit, so death by a signal is sorted out
    // first.
    if (!WIFEXITED(status)) return ::testing::AssertionFailure() << "the child did not exit (status " << status << ")";
    if (WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "the child threw";
    return ::testing::AssertionSuccess();
}

} // namespace rec_test
