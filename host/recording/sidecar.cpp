// Description (JSON) and media-sample table (CSV) beside the data of sample-only formats.
#include "sidecar.h"

#include "input_file.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace kst::recording {

using nlohmann::json;

namespace {

// Turns a recording's metadata into a JSON description and a CSV table of media-sample rows, and
// reads both back with checks. While recording, rows wait in a queue per channel until the data
// holds their samples, gather as text, and reach the file on a flush. Closing finishes the table
// first and only then rewrites the description as complete. A reader starts from the description,
// whose channel names and sample counts are then needed to bound, parse and check the table.
// Failures found here are thrown as RecordingError with the file, and for table rows the line,
// that caused them.
constexpr int kDescriptionVersion = 1;

// The reader compares the first line with this text as a whole, so renaming or moving a column
// makes existing tables unreadable. The order here, the order in WriteReadyRows and the field
// indices in ReadSampleTable have to change together.
constexpr const char* kTableHeader =
    "channel,first_sample,sample_count,reference_start,reference_stop,media_start,media_stop,block_index,"
    "sequence_index,discontinuity,preroll,start_of_block,end_of_block,start_of_sequence,end_of_sequence,overrange,"
    "scale_norm,scale_volt";
// The number of names in kTableHeader. ReadSampleTable checks it before it indexes a row, which is
// what keeps f[17] in range.
constexpr std::size_t kTableFields = 18;

std::string Number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Field readers that name what is missing.
class Fields {
public:
    // Keeps references to the file name and the JSON object, so both must outlive this reader. The
    // prefix is put before each message, for example "channel 2: ".
    Fields(const std::string& file, const json& object, std::string where)
        : m_file(file), m_object(object), m_where(std::move(where)) {}

    // The kind is tested with the given json predicate before the value is handed out, so the
    // typed readers below report a wrong type as a RecordingError and not as an exception of the
    // JSON library.
    const json& Member(const char* name, bool (json::*is)() const, const char* kind) const {
        const auto it = m_object.find(name);
        if (it == m_object.end() || !((*it).*is)()) {
            throw RecordingError(m_file, m_where + "field \"" + name + "\" is missing or not " + kind);
        }
        return *it;
    }
    // Whole numbers pass too, so a value written as 1 is as good as 1.0.
    double Double(const char* name) const { return Member(name, &json::is_number, "a number").get<double>(); }
    std::int64_t Int64(const char* name) const {
        return Member(name, &json::is_number_integer, "an integer").get<std::int64_t>();
    }
    // The JSON parser stores a whole number without a sign as unsigned and a negative one as
    // signed, so -1 is refused here and cannot wrap to a huge count. 3.0 is a floating-point value
    // and is refused as well.
    std::uint64_t UInt64(const char* name) const {
        return Member(name, &json::is_number_unsigned, "a whole number").get<std::uint64_t>();
    }
    std::string String(const char* name) const { return Member(name, &json::is_string, "a text").get<std::string>(); }
    bool Bool(const char* name) const { return Member(name, &json::is_boolean, "true or false").get<bool>(); }

private:
    const std::string& m_file;
    const json& m_object;
    std::string m_where;
};

// The names a description gives its data files and its table are plain names in its own
// folder: a name with a folder part could make a reader read any file on the system (a device
// that never ends, say). "-" stands for standard output.
bool PlainFileName(const std::string& name) {
    // An empty name passes, because a description may have no table. A caller that needs a file
    // tests for the empty name itself.
    return name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Keeps empty fields: "a,,b" gives three fields and an empty line gives one. The views point into
// the caller's text, which must stay alive and unchanged while they are used. There is no quoting,
// so a comma always separates.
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

// Succeeds only when the whole text is consumed: "12a" stops after 12 and is refused, and so are
// an empty field, leading blanks and a value beyond the range of T.
template <typename T>
bool ParseInteger(std::string_view text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseDouble(std::string_view text, double& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

SidecarPaths SidecarPathsFor(const std::string& base) { return {base + ".kst.json", base + ".samples.csv"}; }

// Only a dot inside the last path component counts, and not one that begins it. "a/run.tar.gz"
// gives "a/run.tar", while "dir.d/run" and "a/.hidden" come back unchanged.
std::string PathWithoutExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
        (slash != std::string::npos && dot == slash + 1)) {
        return path;
    }
    return path.substr(0, dot);
}

// A path that already ends in ".kst.json" is taken as the description itself. For "run.wav" the
// candidates are "run.wav.kst.json" and then "run.kst.json".
std::string DescriptionPathFor(const std::string& dataPath) {
    const std::string suffix = ".kst.json";
    if (dataPath.size() > suffix.size() &&
        dataPath.compare(dataPath.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return dataPath;
    }
    const std::string own = SidecarPathsFor(dataPath).description;
    const std::string older = SidecarPathsFor(PathWithoutExtension(dataPath)).description;
    struct stat st {};
    // The older name is chosen only when it exists and the own name does not. When neither exists
    // the own name is returned, so that is the one a later error mentions. lstat counts a link
    // whose target is gone as existing.
    if (::lstat(own.c_str(), &st) != 0 && ::lstat(older.c_str(), &st) == 0) return older;
    return own;
}

// Together with FolderOf this splits a path without loss: "a/b/run.wav" gives "a/b/" and
// "run.wav". A path ending in a slash has an empty file name.
std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Needs one placement per channel, in the channels' order, since both lists are read with the same
// index.
void WriteDescription(const std::string& path, const Description& d) {
    const RecordingMetadata& m = d.metadata;
    json channels = json::array();
    for (std::size_t i = 0; i < m.channels.size(); ++i) {
        const ChannelMetadata& c = m.channels[i];
        const ChannelPlacement& p = d.placement[i];
        channels.push_back({{"name", c.name},
                            {"format", FormatName(c.format)},
                            {"full_scale_voltage", c.fullScaleVoltage},
                            {"scale_norm", c.scaleNorm},
                            {"scale_volt", c.scaleVolt},
                            {"file", p.file},
                            {"column", p.column},
                            {"samples", p.samples},
                            {"padding", p.padding}});
    }
    // The start time is stored twice: the ISO text is for people, and ReadDescription takes only
    // the integer reference time. Filter settings are held as JSON text and parsed here, so they
    // are nested as a value and not as a quoted string; empty settings become null.
    json j = {{"kst_recording", kDescriptionVersion},
              {"format", d.format},
              {"sample_rate", m.sampleRate},
              {"utc_start_time", ReferenceTimeToIso8601(m.utcStartTime)},
              {"utc_start_reference_time", m.utcStartTime},
              {"signal_frequency", m.signalFrequency},
              {"signal_amplitude", m.signalAmplitude},
              {"signal_to_noise_ratio", m.signalToNoiseRatio},
              {"filter_settings", m.filterSettings.empty() ? json(nullptr) : json::parse(m.filterSettings)},
              {"channels", channels},
              {"table", d.table},
              {"complete", d.complete},
              {"time_reference", kTimeReference}};
    ReplaceFile(path, j.dump(2) + "\n");
}

// Rejects the file at the first problem, so a returned description has a channel list and a
// placement list of the same length and has passed ValidateMetadata.
Description ReadDescription(const std::string& path, Links links) {
    InputFile in(path, "the recording description", kMaxDescriptionBytes, links, "a description can hold");
    json j;
    try {
        // Malformed text and numbers out of range arrive as different exceptions. parse_error
        // derives from json::exception, so its handler has to come first or the byte position
        // would be lost.
        j = json::parse(in.ReadAll());
    } catch (const json::parse_error& e) {
        throw RecordingError(path, "not a recording description: the JSON text is malformed at byte " +
                                       std::to_string(e.byte));
    } catch (const json::exception&) {
        // A number beyond the range of its type.
        throw RecordingError(path, "not a recording description: the JSON text holds a number out of range");
    }
    if (!j.is_object() || !j.contains("kst_recording")) {
        throw RecordingError(path, "not a recording description (no \"kst_recording\" field)");
    }
    const Fields top(path, j, "");
    // Only the exact version is accepted, and this is tested before other fields are read, so a
    // description with another layout is reported by its version and not by some field it lacks.
    if (top.Int64("kst_recording") != kDescriptionVersion) {
        throw RecordingError(path, "recording description of an unknown version " +
                                       std::to_string(top.Int64("kst_recording")));
    }
    Description d;
    d.format = top.String("format");
    RecordingMetadata& m = d.metadata;
    m.sampleRate = top.Double("sample_rate");
    m.utcStartTime = top.Int64("utc_start_reference_time");
    m.signalFrequency = top.Double("signal_frequency");
    m.signalAmplitude = top.Double("signal_amplitude");
    m.signalToNoiseRatio = top.Double("signal_to_noise_ratio");
    const auto settings = j.find("filter_settings");
    // Dumped back to compact text. The library keeps object keys sorted, so the text can differ
    // from what the writer was given although the value is the same. A missing field is treated
    // like null.
    if (settings != j.end() && !settings->is_null()) m.filterSettings = settings->dump();
    d.table = top.String("table");
    if (!PlainFileName(d.table)) {
        throw RecordingError(path, "the table \"" + d.table + "\" is not a file name in the description's folder");
    }
    d.complete = top.Bool("complete");
    const auto channels = j.find("channels");
    if (channels == j.end() || !channels->is_array()) {
        throw RecordingError(path, "field \"channels\" is missing or not a list");
    }
    for (std::size_t i = 0; i < channels->size(); ++i) {
        const json& cj = (*channels)[i];
        if (!cj.is_object()) throw RecordingError(path, "channel " + std::to_string(i + 1) + " is not an object");
        const Fields f(path, cj, "channel " + std::to_string(i + 1) + ": ");
        ChannelMetadata c;
        c.name = f.String("name");
        const std::string format = f.String("format");
        const auto sampleFormat = SampleFormatFromName(format);
        if (!sampleFormat)
            throw RecordingError(path, "channel " + c.name + ": unknown sample format \"" + format + "\"");
        c.format = *sampleFormat;
        c.fullScaleVoltage = f.Double("full_scale_voltage");
        c.scaleNorm = f.Double("scale_norm");
        c.scaleVolt = f.Double("scale_volt");
        ChannelPlacement p;
        p.file = f.String("file");
        // Unlike the table, a channel's data file may not be empty.
        if (p.file.empty() || !PlainFileName(p.file)) {
            throw RecordingError(path, "channel " + c.name + ": the data file \"" + p.file +
                                           "\" is not a file name in the description's folder");
        }
        const std::uint64_t column = f.UInt64("column");
        // Compared while still 64 bits wide: after the cast to 32 bits a column of 4294967296
        // would be 0 and pass for the first one.
        if (column > 0xFFFF) throw RecordingError(path, "channel " + c.name + ": column out of range");
        p.column = static_cast<std::uint32_t>(column);
        p.samples = f.UInt64("samples");
        p.padding = f.UInt64("padding");
        m.channels.push_back(std::move(c));
        d.placement.push_back(std::move(p));
    }
    ValidateMetadata(m, path);
    return d;
}

Description ReadDescriptionFor(const std::string& path, std::initializer_list<std::string_view> formats,
                               std::string& descriptionPath) {
    // Recordings split into one file per channel are named by the path given to the writer,
    // which is not a file itself; their description is there.
    descriptionPath = DescriptionPathFor(path);
    // Only looked at, not opened: opening a FIFO would block.
    struct stat st {};
    // A link counts as a description even if its target is missing; ReadDescription then meets the
    // problem when it opens the file. The data file is looked at only when there is no
    // description, to tell a path that does not exist from a file that is not a recording.
    const bool described = ::lstat(descriptionPath.c_str(), &st) == 0;
    if (!described && ::stat(path.c_str(), &st) != 0)
        throw RecordingError(path, "cannot open the file: " + SystemReason());
    if (!described) {
        throw RecordingError(path,
                             "not a kst recording: its description " + FileNameOf(descriptionPath) + " is missing");
    }
    Description d = ReadDescription(descriptionPath, LinksFor(descriptionPath, path));
    // The list must not be empty, because the error below names its first entry as the expected
    // format.
    for (std::string_view f : formats) {
        if (d.format == f) return d;
    }
    throw RecordingError(descriptionPath,
                         "describes a recording of format \"" + d.format + "\", not " + std::string(*formats.begin()));
}

SampleTableWriter::SampleTableWriter(const std::string& path, const std::string& name,
                                     const RecordingMetadata& metadata)
    : m_file(path, name) {
    for (const ChannelMetadata& c : metadata.channels)
        m_names.push_back(c.name);
    m_written.assign(m_names.size(), 0);
    m_listed.resize(m_names.size());
    m_pending.resize(m_names.size());
    m_file.Write(std::string(kTableHeader) + "\n");
    // The header is flushed at once and counted in m_flushedBytes, so a table abandoned before its
    // first flush is cut back to the header and not to nothing.
    m_file.Flush();
    m_flushedBytes = m_file.Written();
}

void SampleTableWriter::Add(const MediaSampleRecord& record) {
    // The record's channel indexes the queues directly and must be a valid position in the
    // metadata's list. Rows are tried straight away because their samples may already be in the
    // data, as with a row of zero samples.
    m_pending[record.channel].push_back(record);
    WriteReadyRows();
}

void SampleTableWriter::SetWritten(std::uint32_t channel, std::uint64_t samples) {
    // A total since the start of the recording, not an increment. Each call replaces the last
    // value.
    m_written[channel] = samples;
    WriteReadyRows();
}

// Takes rows from the front of each queue while their last sample is in the data. With 150 samples
// written, a row of samples 0 to 99 goes out and one of 100 to 199 waits until the total reaches
// 200. Order holds within a channel only; rows of different channels mix as they become ready.
void SampleTableWriter::WriteReadyRows() {
    for (auto& pending : m_pending) {
        while (!pending.empty()) {
            const MediaSampleRecord& r = pending.front();
            // Later rows of the channel stay behind the first one that is not ready, which keeps
            // the table contiguous as ReadSampleTable demands. A row of zero samples at 200 waits
            // for the samples before it.
            if (m_written[r.channel] < r.firstSample + r.sampleCount) break;
            const MediaSampleInfo& i = r.info;
            m_text += m_names[r.channel] + ',' + std::to_string(r.firstSample) + ',' + std::to_string(r.sampleCount) +
                      ',' + std::to_string(i.referenceStart) + ',' + std::to_string(i.referenceStop) + ',' +
                      Number(i.mediaStart) + ',' + Number(i.mediaStop) + ',' + std::to_string(i.blockIndex) + ',' +
                      std::to_string(i.sequenceIndex) + ',' + (i.discontinuity ? '1' : '0') + ',' +
                      (i.preroll ? '1' : '0') + ',' + (i.startOfBlock ? '1' : '0') + ',' + (i.endOfBlock ? '1' : '0') +
                      ',' + (i.startOfSequence ? '1' : '0') + ',' + (i.endOfSequence ? '1' : '0') + ',' +
                      (i.overrange ? '1' : '0') + ',' + Number(i.scaleNorm) + ',' + Number(i.scaleVolt) + '\n';
            // Counted when the row is formatted, so these totals run ahead of the file until Flush
            // succeeds. The record is a reference into the queue and must not be used after the
            // pop below.
            m_listed[r.channel].samples += r.sampleCount;
            ++m_listed[r.channel].mediaSamples;
            pending.pop_front();
        }
    }
}

void SampleTableWriter::Flush() {
    m_file.Write(m_text);
    m_text.clear();
    m_file.Flush();
    // Moved forward only after the flush succeeded, so after a failure it still marks the end of
    // the last good flush, where AbandonAt cuts the file.
    m_flushedBytes = m_file.Written();
}

void SampleTableWriter::Close() {
    // With the limit at its maximum every waiting row counts as ready. The data files must
    // therefore be complete before this is called.
    for (std::size_t c = 0; c < m_written.size(); ++c)
        m_written[c] = UINT64_MAX;
    WriteReadyRows();
    try {
        m_file.Write(m_text);
        m_text.clear();
        m_file.Close();
    } catch (...) {
        // Rows from a close that failed are cut off again, so the table ends where its last
        // successful flush did, and the caller still gets the error.
        m_file.AbandonAt(m_flushedBytes);
        throw;
    }
}

namespace {
Description MakeDescription(FileStaging& staging, const SidecarPaths& paths, std::string format,
                            const RecordingMetadata& metadata, std::vector<ChannelPlacement> placement) {
    Description d;
    d.format = std::move(format);
    d.metadata = metadata;
    d.placement = std::move(placement);
    d.table = FileNameOf(paths.table);
    try {
        WriteDescription(staging.Add(paths.description), d);
    } catch (const RecordingError& e) {
        // The file is created under its staged name, so the error is thrown again with the final
        // name, the one the user knows.
        throw RecordingError(paths.description, e.Reason());
    }
    return d;
}
} // namespace

// The members are initialised in the order of their declaration: the paths first, since both
// others use them. The description is written before the table is created, with complete still
// false and the sample counts zero.
SidecarWriter::SidecarWriter(FileStaging& staging, const std::string& base, std::string format,
                             const RecordingMetadata& metadata, std::vector<ChannelPlacement> placement)
    : m_paths(SidecarPathsFor(base)),
      m_description(MakeDescription(staging, m_paths, std::move(format), metadata, std::move(placement))),
      m_table(staging.Add(m_paths.table), m_paths.table, metadata) {}

// Both lists need one entry per channel. If closing the table throws, the description is left as
// first written, so a recording marked complete has a finished table.
void SidecarWriter::Close(const std::vector<std::uint64_t>& samples, const std::vector<std::uint64_t>& padding) {
    m_table.Close();
    for (std::size_t c = 0; c < m_description.placement.size(); ++c) {
        m_description.placement[c].samples = samples[c];
        m_description.placement[c].padding = padding[c];
    }
    m_description.complete = true;
    // Written to the final name and not the staged one, so the staged files must have taken their
    // names before.
    WriteDescription(m_paths.description, m_description);
}

std::uint64_t TableSizeLimit(const RecordingMetadata& metadata, const std::vector<std::uint64_t>& samplesPerChannel) {
    // A row carries at least one sample, except the empty ones that close a block or a
    // sequence, at most two per row with samples (plus a few for channels without any).
    constexpr std::uint64_t kMaxRowBytes = 512;
    std::uint64_t rows = 0;
    // For a channel of 10 samples this allows 34 rows, and the return line adds 4 more per
    // channel: 38 rows, or 19456 bytes. A channel without samples still has room for 8 rows.
    for (const std::uint64_t samples : samplesPerChannel)
        rows += 3 * samples + 4;
    return sizeof kTableHeader + kMaxRowBytes * (rows + 4 * metadata.channels.size());
}

std::vector<MediaSampleRecord> ReadSampleTable(const std::string& path, const RecordingMetadata& metadata,
                                               const std::vector<std::uint64_t>& samplesPerChannel,
                                               std::vector<std::string>& notices) {
    InputFile in(path, "the media-sample table", TableSizeLimit(metadata, samplesPerChannel), Links::Refuse,
                 "the recording's samples allow");
    const std::string text = in.ReadAll();

    // The transparent comparison lets a field be looked up as a view, without building a string
    // for each row.
    std::map<std::string, std::uint32_t, std::less<>> channels;
    for (std::uint32_t i = 0; i < metadata.channels.size(); ++i)
        channels[metadata.channels[i].name] = i;
    std::vector<std::uint64_t> next(metadata.channels.size(), 0);

    std::vector<MediaSampleRecord> rows;
    std::size_t pos = 0;
    std::size_t lineNumber = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        ++lineNumber;
        const std::string where = path + ":" + std::to_string(lineNumber);
        // Each row is written with its newline, so text without one was cut off and may hold half
        // a number. It is dropped even if it looks whole. A table that ends in a newline leaves
        // the loop without coming here.
        if (end == std::string::npos) {
            notices.push_back(where + ": incomplete last line left out (the recording was cut off)");
            break;
        }
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (lineNumber == 1) {
            if (line != kTableHeader) throw RecordingError(path, "not a media-sample table (unexpected first line)");
            continue;
        }
        const auto f = Split(line);
        if (f.size() != kTableFields) {
            throw RecordingError(where, "expected " + std::to_string(kTableFields) + " fields, found " +
                                            std::to_string(f.size()));
        }
        MediaSampleRecord r;
        const auto channel = channels.find(f[0]);
        if (channel == channels.end()) throw RecordingError(where, "unknown channel \"" + std::string(f[0]) + "\"");
        r.channel = channel->second;
        MediaSampleInfo& i = r.info;
        bool flags[7] = {};
        // Fields 9 to 15 are the flags, which are read in the loop below, so the numbers jump from
        // 8 to 16.
        bool ok = ParseInteger(f[1], r.firstSample) && ParseInteger(f[2], r.sampleCount) &&
                  ParseInteger(f[3], i.referenceStart) && ParseInteger(f[4], i.referenceStop) &&
                  ParseDouble(f[5], i.mediaStart) && ParseDouble(f[6], i.mediaStop) &&
                  ParseInteger(f[7], i.blockIndex) && ParseInteger(f[8], i.sequenceIndex) &&
                  ParseDouble(f[16], i.scaleNorm) && ParseDouble(f[17], i.scaleVolt);
        for (std::size_t k = 0; ok && k < 7; ++k) {
            const std::string_view flag = f[9 + k];
            ok = flag == "0" || flag == "1";
            flags[k] = flag == "1";
        }
        if (!ok) throw RecordingError(where, "a field is not a number of its column's kind");
        i.discontinuity = flags[0];
        i.preroll = flags[1];
        i.startOfBlock = flags[2];
        i.endOfBlock = flags[3];
        i.startOfSequence = flags[4];
        i.endOfSequence = flags[5];
        i.overrange = flags[6];
        // The first row of a channel must start at 0 and each later one where the one before
        // ended: after samples 0 to 99 comes 100. Gaps, repeated rows and rows out of order are
        // refused, while a row of zero samples leaves the expected position as it is.
        if (r.firstSample != next[r.channel]) {
            throw RecordingError(where, metadata.channels[r.channel].name + " continues at sample " +
                                            std::to_string(r.firstSample) + ", expected " +
                                            std::to_string(next[r.channel]));
        }
        next[r.channel] += r.sampleCount;
        rows.push_back(r);
    }
    if (lineNumber == 0) throw RecordingError(path, "the media-sample table is empty");
    return rows;
}

void CheckTableAgainstSamples(const std::string& path, const std::vector<MediaSampleRecord>& rows,
                              const std::vector<std::uint64_t>& samplesPerChannel, const RecordingMetadata& metadata) {
    std::vector<std::uint64_t> listed(samplesPerChannel.size(), 0);
    // The last row of a channel decides, which is enough because ReadSampleTable has made the rows
    // contiguous. Each row's channel must be an index into samplesPerChannel.
    for (const MediaSampleRecord& r : rows)
        listed[r.channel] = r.firstSample + r.sampleCount;
    for (std::size_t c = 0; c < listed.size(); ++c) {
        // Data that holds more samples than the table lists is accepted, since the writer puts
        // samples into the data before it lists them.
        if (listed[c] > samplesPerChannel[c]) {
            throw RecordingError(path, "truncated: the media-sample table lists " + std::to_string(listed[c]) +
                                           " samples of " + metadata.channels[c].name + ", the data holds " +
                                           std::to_string(samplesPerChannel[c]));
        }
    }
}

} // namespace kst::recording
