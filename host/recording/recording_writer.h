// The abstract recording writer: fed per channel with media samples of native values and
// their stamps, it keeps every sample and every stamp, makes what it has written readable at
// regular intervals, and reports every failure as a RecordingError naming the file.
#pragma once

#include "output_file.h"
#include "recording.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kst::recording {

enum class OutputFormat : std::uint8_t {
    Hdf5, // one file, one dataset per channel and a media-sample table
    Wav,  // libsndfile RF64 that stays a plain WAV below 4 GiB
    Rf64, // libsndfile RF64 always
    Csv,  // time and volts per channel, for small runs
    Raw,  // interleaved native samples, for pipes ("-" is standard output)
};

// "hdf5", "wav", "rf64", "csv", "raw".
std::string_view OutputFormatName(OutputFormat format);
std::optional<OutputFormat> OutputFormatFromName(std::string_view name);
// By extension: .h5 .hdf5 .he5, .wav, .rf64, .csv, .raw .bin; "-" is raw on standard output.
std::optional<OutputFormat> OutputFormatFromPath(std::string_view path);

// How WAV and RF64 recordings are split into files.
enum class WavLayout : std::uint8_t {
    Auto,       // one multi-channel file when all channels share a format, else one per channel
    PerChannel, // always one file per channel
};

struct WriterOptions {
    // Seconds of signal (per channel) after which the writer makes its files readable on its
    // own; 0 or less flushes after every media sample.
    double flushInterval = 1.0;
    WavLayout wavLayout = WavLayout::Auto;
    // Path without extension of the description (".kst.json") and media-sample table
    // (".samples.csv") that WAV, RF64, CSV and raw recordings keep beside their data. Empty: the
    // data path without its extension; for standard output, no description and no table.
    std::string sidecarBase;
};

// Writers are opened by CreateWriter and used through this interface. Public operations are
// serialised by the writer's own lock, so channels may be fed from several threads.
//
// Files are created under temporary names (FileStaging) and take their own names, replacing
// what is there, with the first media sample written (or with Close, for a recording of none).
// A writer that fails to open, or is discarded before it started, leaves the folder as it was.
//
// A failure is thrown as RecordingError. After a failed write or flush the writer refuses
// further samples (it rethrows the first failure) and Close only releases the files, writing
// nothing more: what the last flush made readable stays so. A writer destroyed without Close
// closes quietly.
class RecordingWriter {
public:
    virtual ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Appends one media sample of a channel (its position in the metadata's channel list). The
    // samples must be in the channel's format; zero samples are fine (a block or sequence end).
    void Write(std::size_t channel, const MediaSampleInfo& info, SampleSpan samples);
    // Makes everything written so far readable in the files.
    void Flush();
    // Writes what is pending and closes the files; further calls do nothing. Throws when
    // finishing the files fails; after an earlier failure it only releases them, quietly.
    void Close();
    // For a run that did not start: closes and removes every file, so that the folder is as it
    // was before the writer opened (existing files of the same names untouched). Once a media
    // sample was written it is Close with its failures swallowed.
    void Discard() noexcept;
    // A media sample was written: the files have their names.
    bool Started() const;
    // Per channel, what the files hold for a reader: after Close, everything written; after a
    // failure, what the last successful flush made readable (the samples and media samples of
    // the table's rows then). Empty when the writer keeps no table (standard output alone).
    std::vector<HeldSamples> Held() const;

    const RecordingMetadata& Metadata() const { return m_metadata; }
    // The files this writer writes ("-" for standard output), data first.
    std::vector<std::string> Files() const;
    // Remarks for the user that are not failures (e.g. zero samples added to even out the
    // channels of an interleaved file at its end).
    std::vector<std::string> Notices() const;

protected:
    RecordingWriter(std::string path, RecordingMetadata metadata, WriterOptions options);

    // Called under the writer's lock with checked arguments.
    virtual void WriteLocked(std::size_t channel, const MediaSampleInfo& info, SampleSpan samples) = 0;
    virtual void FlushLocked() = 0;
    // Finishes the files; must release every resource also when it throws.
    virtual void CloseLocked() = 0;
    // Closes after a failure without writing anything more, so that the files keep what their
    // last flush made readable.
    virtual void AbandonLocked() noexcept = 0;
    // Per channel, the samples and media samples of the table rows handed to the files so far
    // (what a flush that succeeds makes readable).
    virtual std::vector<HeldSamples> ListedLocked() const = 0;
    // For the destructor of every concrete writer: closes if Close was not called, swallowing
    // failures (the base destructor cannot reach the derived writer any more).
    void CloseQuietly() noexcept;

    const std::string& Path() const { return m_path; }
    const WriterOptions& Options() const { return m_options; }
    // Where the concrete writer creates its files: Staging().Add(final name) is the path to
    // create (AddFile takes the final name).
    FileStaging& Staging() { return m_staging; }
    void AddFile(std::string file) { m_files.push_back(std::move(file)); }
    void AddNotice(std::string notice) { m_notices.push_back(std::move(notice)); }

private:
    void Fail(const RecordingError& error);
    // Throws when a file of the recording is no longer there (removed, or its folder), so that a
    // recording whose data went with it is not reported as written.
    void CheckFilesPresent() const;

    mutable std::mutex m_lock; // guards everything below and the derived writer's state
    FileStaging m_staging;     // destroyed last: removes files a failed constructor left
    std::string m_path;
    RecordingMetadata m_metadata;
    WriterOptions m_options;
    std::vector<std::string> m_files;
    std::vector<std::string> m_notices;
    std::optional<RecordingError> m_failure; // the first failure; later writes rethrow it
    bool m_closed = false;
    double m_samplesSinceFlush = 0.0; // per-channel samples written since the last flush
    std::vector<HeldSamples> m_held;  // as of the last successful flush or close
};

// Opens a writer of the format at `path`; throws RecordingError when the metadata is unusable or
// a file cannot be created.
std::unique_ptr<RecordingWriter> CreateWriter(OutputFormat format, const std::string& path,
                                              const RecordingMetadata& metadata, const WriterOptions& options = {});

} // namespace kst::recording
