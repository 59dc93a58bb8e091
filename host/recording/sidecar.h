// The two files that WAV, RF64, CSV and raw recordings keep beside their data: the
// description (BASE.kst.json: metadata, data files, channel layout, whether the run was closed)
// and the media-sample table (BASE.samples.csv: one row per media sample with its stamps).
#pragma once

#include "input_file.h"
#include "output_file.h"
#include "recording.h"

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace kst::recording {

struct SidecarPaths {
    std::string description; // BASE.kst.json
    std::string table;       // BASE.samples.csv
};
// BASE is the whole output name ("run.wav" -> "run.wav.kst.json"), so that every recording owns
// its side files: outputs that differ in their extension only never share them.
SidecarPaths SidecarPathsFor(const std::string& base);
// The data path without its extension ("run.wav" -> "run").
std::string PathWithoutExtension(const std::string& path);
// The description that belongs to a data file given to a reader: DATA.kst.json, or for a
// recording of an earlier version that has none, the description named after the data without
// its extension.
std::string DescriptionPathFor(const std::string& dataPath);

// Where a channel's samples are: a data file and the channel's position among its interleaved
// channels.
struct ChannelPlacement {
    std::string file; // relative to the description's folder
    std::uint32_t column = 0;
    std::uint64_t samples = 0; // samples delivered (known when complete)
    std::uint64_t padding = 0; // zero samples added at the end to complete the last frames
};

struct Description {
    std::string format; // output format name
    RecordingMetadata metadata;
    std::vector<ChannelPlacement> placement; // per channel
    std::string table;                       // the table's file name, relative; empty for none
    bool complete = false;
};

// Writes the description in one step (the old one or the new one is always complete).
void WriteDescription(const std::string& path, const Description& description);
// Reads and checks a description; errors name the file and what is wrong.
Description ReadDescription(const std::string& path, Links links = Links::Follow);
// The description of the recording a reader was given (a data file or the description itself);
// a missing data file or description is an error naming it. `formats` are the accepted format
// names.
Description ReadDescriptionFor(const std::string& path, std::initializer_list<std::string_view> formats,
                               std::string& descriptionPath);
// The folder part of a path ("" or ending in '/'), and the rest.
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);

// Appends media-sample rows to the table. A row is written only once its samples are in the
// data files (SetWritten), so that the table never lists samples the data does not hold; rows
// keep their order within each channel.
class SampleTableWriter {
public:
    // Creates the table at `path`, a new file (the staged name of the table `name`).
    SampleTableWriter(const std::string& path, const std::string& name, const RecordingMetadata& metadata);

    void Add(const MediaSampleRecord& record);
    // `samples` of the channel are now in the data files.
    void SetWritten(std::uint32_t channel, std::uint64_t samples);
    // Writes the rows whose samples are written and hands them to the system.
    void Flush();
    // Writes every row left (their samples are complete by now) and closes the file.
    void Close();
    // After a failure: closes with the file cut back to what its last flush held.
    void Abandon() noexcept { m_file.AbandonAt(m_flushedBytes); }
    // Per channel, the samples and media samples of the rows handed to the file.
    std::vector<HeldSamples> Listed() const { return m_listed; }

private:
    void WriteReadyRows();

    OutputFile m_file;
    std::vector<std::string> m_names;
    std::vector<std::uint64_t> m_written;
    std::vector<std::deque<MediaSampleRecord>> m_pending; // per channel, in order
    std::string m_text;                                   // rows formatted but not yet handed to the file
    std::vector<HeldSamples> m_listed;                    // rows in m_text or the file, per channel
    std::uint64_t m_flushedBytes = 0;                     // of the file, at its last successful flush
};

// The description and the table of one writer: the description is written at once (as not
// complete) and again by Close with the sample counts. Both are created in the writer's staging
// and take their names with its data files; Close runs after the commit.
class SidecarWriter {
public:
    SidecarWriter(FileStaging& staging, const std::string& base, std::string format, const RecordingMetadata& metadata,
                  std::vector<ChannelPlacement> placement);

    SampleTableWriter& Table() { return m_table; }
    const std::string& DescriptionPath() const { return m_paths.description; }
    const std::string& TablePath() const { return m_paths.table; }
    void Flush() { m_table.Flush(); }
    void Close(const std::vector<std::uint64_t>& samples, const std::vector<std::uint64_t>& padding);
    void Abandon() noexcept { m_table.Abandon(); }
    std::vector<HeldSamples> Listed() const { return m_table.Listed(); }

private:
    SidecarPaths m_paths;
    Description m_description;
    SampleTableWriter m_table;
};

// Reads a table written for `metadata` whose channels hold samplesPerChannel: a table larger
// than such rows can take is refused. Rows must be contiguous per channel. An incomplete last
// line (a killed run) is left out with a notice.
std::vector<MediaSampleRecord> ReadSampleTable(const std::string& path, const RecordingMetadata& metadata,
                                               const std::vector<std::uint64_t>& samplesPerChannel,
                                               std::vector<std::string>& notices);
// The largest table that rows of samplesPerChannel can make.
std::uint64_t TableSizeLimit(const RecordingMetadata& metadata, const std::vector<std::uint64_t>& samplesPerChannel);

// Checks a table against the samples each channel holds: no row may list samples beyond them.
void CheckTableAgainstSamples(const std::string& path, const std::vector<MediaSampleRecord>& rows,
                              const std::vector<std::uint64_t>& samplesPerChannel, const RecordingMetadata& metadata);

} // namespace kst::recording
