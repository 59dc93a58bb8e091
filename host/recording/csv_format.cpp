// CSV writer and reader. Rows go out as soon as every channel has delivered the sample; at the
// end, channels that ran short leave their cells empty.
#include "csv_format.h"

#include "input_file.h"
#include "interleaver.h"
#include "sidecar.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>

namespace kst::recording {

namespace {

// Reference times count units of 100 ns: a difference of 25,000,000 is 2.5 s.
constexpr double kTicksPerSecond = 1e7;

// One cell pair of a row: a sample's time and its value in volts.
struct TimedVolts {
    double time;
    double volts;
};

double ValueOf(SampleFormat format, const void* data, std::size_t i) {
    switch (format) {
    case SampleFormat::Int16:
        return static_cast<const std::int16_t*>(data)[i];
    case SampleFormat::Int32:
        return static_cast<const std::int32_t*>(data)[i];
    case SampleFormat::Float32:
        return static_cast<const float*>(data)[i];
    case SampleFormat::Float64:
        return static_cast<const double*>(data)[i];
    }
    return 0.0;
}

void AppendNumber(std::string& text, double v) {
    char number[40];
    // With 17 significant digits a double can be read back exactly. The longest such text, like
    // -1.2345678901234567e-308, has 24 characters and fits the buffer.
    const int n = std::snprintf(number, sizeof number, "%.17g", v);
    text.append(number, static_cast<std::size_t>(n));
}

// Turns each delivery into TimedVolts cells and passes them through the interleaver to WriteRows.
// The sidecar table gets an entry per delivery, and its written counts follow the rows handed to
// m_file.
class CsvWriter final : public RecordingWriter {
public:
    CsvWriter(const std::string& path, const RecordingMetadata& metadata, const WriterOptions& options)
        : RecordingWriter(path, metadata, options),
          m_interleaver(std::vector<std::size_t>(Metadata().channels.size(), sizeof(TimedVolts))) {
        const RecordingMetadata& m = Metadata();
        if (path == "-") throw RecordingError(path, "CSV recordings need a file, not standard output");
        m_file = OutputFile(Staging().Create(path, O_WRONLY), path);
        AddFile(path);
        // The destructor does not run for an object whose constructor throws, so CloseQuietly
        // would not be reached and the file is abandoned here.
        try {
            std::string header;
            std::vector<ChannelPlacement> placement;
            for (std::uint32_t i = 0; i < m.channels.size(); ++i) {
                // Two channels A and B give "A_time_s,A_V,B_time_s,B_V". ReadCsvRecording builds
                // the same text and demands an exact match, so both places must change together.
                header += (i == 0 ? "" : ",") + m.channels[i].name + "_time_s," + m.channels[i].name + "_V";
                placement.push_back({FileNameOf(path), i, 0, 0});
            }
            m_file.Write(header + "\n");
            m_file.Flush();
            const std::string base = options.sidecarBase.empty() ? path : options.sidecarBase;
            m_sidecars.emplace(Staging(), base, "csv", m, std::move(placement));
            AddFile(m_sidecars->DescriptionPath());
            AddFile(m_sidecars->TablePath());
        } catch (...) {
            m_file.Abandon();
            throw;
        }
        m_given.assign(m.channels.size(), 0);
    }
    // Closing has to happen in this class: once the base destructor runs, the overrides and
    // members below are gone.
    ~CsvWriter() override { CloseQuietly(); }

private:
    void WriteLocked(std::size_t channel, const MediaSampleInfo& info, SampleSpan samples) override {
        const auto c = static_cast<std::uint32_t>(channel);
        // The entry takes the count before this delivery as its first sample: after 100 samples,
        // the next 50 start at 100.
        m_sidecars->Table().Add({c, m_given[c], static_cast<std::uint32_t>(samples.count), info});
        m_given[c] += samples.count;
        // Subtracted as integers, because a double drops single ticks once the numbers exceed
        // 2^53.
        const double start = static_cast<double>(info.referenceStart - Metadata().utcStartTime) / kTicksPerSecond;
        const double rate = Metadata().sampleRate;
        m_cells.resize(samples.count);
        for (std::size_t i = 0; i < samples.count; ++i) {
            // Computed from the index rather than by adding up steps, so rounding errors do not
            // pile up: at 1000 Hz, cell 3 of a delivery starting at 2.5 s gets 2.503 s. The scale
            // is the one given with this delivery, not the one in the channel's metadata.
            m_cells[i] = {start + static_cast<double>(i) / rate,
                          ValueOf(samples.format, samples.data, i) * info.scaleVolt};
        }
        m_interleaver.Push(channel, m_cells.data(), m_cells.size());
        m_buffer.clear();
        const std::size_t frames = m_interleaver.TakeFrames(m_buffer);
        WriteRows(frames, nullptr);
    }

    void WriteRows(std::size_t frames, const std::vector<std::uint8_t>* present) {
        if (frames == 0) return;
        const std::size_t n = m_interleaver.Channels();
        const auto* cells = reinterpret_cast<const TimedVolts*>(m_buffer.data());
        std::string text;
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t k = 0; k < n; ++k) {
                if (k > 0) text += ',';
                // An absent cell pair still yields its inner comma, so the row keeps its 2 * n
                // fields. With the second of two channels ended, a row reads "0.5,1.25,,".
                if (present != nullptr && (*present)[f * n + k] == 0) {
                    text += ',';
                    continue;
                }
                AppendNumber(text, cells[f * n + k].time);
                text += ',';
                AppendNumber(text, cells[f * n + k].volts);
            }
            text += '\n';
        }
        m_file.Write(text);
        // Done only after the write returned, so that a write that throws does not count its rows
        // as written.
        for (std::uint32_t k = 0; k < n; ++k)
            m_sidecars->Table().SetWritten(k, m_interleaver.Taken(k));
    }

    void FlushLocked() override {
        m_file.Flush();
        m_sidecars->Flush();
    }

    void CloseLocked() override {
        try {
            m_buffer.clear();
            std::vector<std::uint8_t> present;
            // Takes what still waits for slower channels; present holds one byte per cell, 0 where
            // a channel ran short.
            const std::size_t frames = m_interleaver.TakeRest(m_buffer, present);
            WriteRows(frames, &present);
            m_file.Close();
            m_sidecars->Close(m_given, std::vector<std::uint64_t>(m_given.size(), 0));
        } catch (...) {
            m_file.Abandon();
            if (m_sidecars) m_sidecars->Abandon();
            throw;
        }
    }

    void AbandonLocked() noexcept override {
        m_file.Abandon();
        if (m_sidecars) m_sidecars->Abandon();
    }
    std::vector<HeldSamples> ListedLocked() const override {
        return m_sidecars ? m_sidecars->Listed() : std::vector<HeldSamples>{};
    }

    Interleaver m_interleaver;
    OutputFile m_file;
    std::optional<SidecarWriter> m_sidecars;
    std::vector<std::uint64_t> m_given; // samples given per channel
    std::vector<TimedVolts> m_cells;
    std::vector<std::byte> m_buffer;
};

// The whole text has to be a number: "1.5x", " 1.5" and "+1.5" fail, and so does a value too large
// for a double.
bool ParseDouble(std::string_view text, double& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Empty fields are kept: "a,,b" gives three and an empty line gives one. The views point into the
// line's characters and are valid only as long as those are.
std::vector<std::string_view> Split(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return fields;
}

} // namespace

std::unique_ptr<RecordingWriter> CreateCsvWriter(const std::string& path, const RecordingMetadata& metadata,
                                                 const WriterOptions& options) {
    return std::make_unique<CsvWriter>(path, metadata, options);
}

namespace {

// Calls fn(line, number) for every line of the file, read a piece at a time; `lines` counts them
// with an incomplete last line, which is not passed (`incomplete` tells of it).
void ForEachLine(InputFile& in, const std::function<void(std::string_view, std::size_t)>& fn, std::size_t& lines,
                 bool& incomplete) {
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    // Holds a line cut by the end of a piece until a later piece completes it.
    std::string carry;
    std::vector<char> piece(kPiece);
    lines = 0;
    incomplete = false;
    for (std::uint64_t at = 0; at < in.Size();) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, in.Size() - at));
        in.ReadAt(piece.data(), count, at);
        at += count;
        carry.append(piece.data(), count);
        std::size_t pos = 0;
        while (true) {
            const std::size_t end = carry.find('\n', pos);
            if (end == std::string::npos) break;
            std::string_view line(carry.data() + pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // The count is raised before the call, so the first line is number 1. The view points
            // into carry, which is erased and refilled below, so fn must not keep it.
            fn(line, ++lines);
            pos = end + 1;
        }
        carry.erase(0, pos);
        constexpr std::size_t kMaxLine = std::size_t{1} << 20; // far above 16 channels' times and values
        // Only the unfinished tail is measured, after the complete lines are gone; carry therefore
        // never exceeds 1 MiB plus one 4 MiB piece.
        if (carry.size() > kMaxLine) {
            throw RecordingError(in.Path() + ":" + std::to_string(lines + 1), "the line is longer than 1 MiB");
        }
    }
    if (!carry.empty()) {
        ++lines;
        incomplete = true;
    }
}

} // namespace

Recording ReadCsvRecording(const std::string& path, const ReadOptions& options) {
    std::string descriptionPath;
    Description d = ReadDescriptionFor(path, {"csv"}, descriptionPath);
    const std::string folder = FolderOf(descriptionPath);
    Recording r;
    r.metadata = d.metadata;
    r.complete = d.complete;
    // The writer has already multiplied by the scale, so the values need no further scaling.
    r.volts = true;
    const std::size_t n = d.metadata.channels.size();

    const std::string file = folder + d.placement.front().file;
    InputFile in(file, "the data file", UINT64_MAX, LinksFor(file, path));

    std::string header;
    for (std::size_t i = 0; i < n; ++i)
        header += (i == 0 ? "" : ",") + d.metadata.channels[i].name + "_time_s," + d.metadata.channels[i].name + "_V";
    // Two passes: the first checks every line and counts the samples, the second keeps the
    // windows' samples.
    std::vector<std::uint64_t> counts(n, 0);
    std::vector<bool> ended(n, false);
    std::vector<std::vector<double>> volts(n);
    r.times.resize(n);
    std::vector<SampleWindow> windows;
    bool keep = false;
    // Called in both passes; windows is still empty in the first and is read only when keep is
    // set.
    const auto line = [&](std::string_view text, std::size_t number) {
        if (number == 1) {
            if (text != header) throw RecordingError(file, "the first line does not name the recording's channels");
            return;
        }
        const auto f = Split(text);
        const auto where = [&] { return file + ":" + std::to_string(number); };
        if (!keep && f.size() != 2 * n) {
            throw RecordingError(where(),
                                 "expected " + std::to_string(2 * n) + " fields, found " + std::to_string(f.size()));
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::string_view time = f[2 * k];
            const std::string_view value = f[2 * k + 1];
            // Two empty cells mark the end of this channel. With just one empty, the parse below
            // fails in the first pass and the line is refused.
            if (time.empty() && value.empty()) {
                ended[k] = true;
                continue;
            }
            const std::string& name = d.metadata.channels[k].name;
            if (!keep) {
                // A sample's index is the number of filled rows before it, so a gap would shift
                // all later ones.
                if (ended[k]) throw RecordingError(where(), name + " has a value after its last sample");
                double t = 0.0, v = 0.0;
                if (!ParseDouble(time, t) || !ParseDouble(value, v)) {
                    throw RecordingError(where(), name + ": the time or the value is not a number");
                }
                ++counts[k];
                continue;
            }
            const std::uint64_t index = counts[k]++;
            // A window with first 100 and count 50 keeps samples 100 to 149. The difference is
            // taken only after the first test, so it cannot wrap, and first + count, which could
            // overflow, is not formed.
            if (index < windows[k].first || index - windows[k].first >= windows[k].count) continue;
            double t = 0.0, v = 0.0;
            (void)ParseDouble(time, t);
            (void)ParseDouble(value, v);
            r.times[k].push_back(t);
            volts[k].push_back(v);
        }
    };
    std::size_t lines = 0;
    bool incomplete = false;
    ForEachLine(in, line, lines, incomplete);
    if (lines == 0) throw RecordingError(file, "the file is empty");
    if (incomplete) {
        r.notices.push_back(file + ":" + std::to_string(lines) +
                            ": incomplete last line left out (the recording was cut off)");
    }
    // Copied now because counts is reset for the second pass.
    r.sampleCounts = counts;
    const std::string table = folder + d.table;
    r.mediaSamples = ReadSampleTable(table, r.metadata, r.sampleCounts, r.notices);
    CheckTableAgainstSamples(table, r.mediaSamples, r.sampleCounts, r.metadata);

    windows = ChooseWindows(options, r, descriptionPath);
    bool all = true;
    for (std::size_t k = 0; k < n; ++k) {
        windows[k] = windows[k].Within(counts[k]);
        r.firstSamples.push_back(windows[k].first);
        // Stays true only while each window is empty; then the second pass has nothing to keep and
        // is skipped.
        all = all && windows[k].count == 0;
    }
    if (!all) {
        keep = true;
        // From here counts serves as each channel's running sample index.
        counts.assign(n, 0);
        ForEachLine(in, line, lines, incomplete);
    }
    // Each channel gets an entry, even an empty one, so that samples lines up with the channels.
    for (std::size_t k = 0; k < n; ++k)
        r.samples.emplace_back(std::move(volts[k]));
    if (!r.complete) r.notices.push_back(descriptionPath + ": the recording was not closed (cut off)");
    return r;
}

} // namespace kst::recording
