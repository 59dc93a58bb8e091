// The writer's argument checks, failure state and flush pacing, and the choice of format.
#include "recording_writer.h"

#include "csv_format.h"
#include "hdf5_format.h"
#include "raw_format.h"
#include "sndfile_format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>
#include <sys/stat.h>

namespace kst::recording {

namespace {

// Maps output formats to names, extensions and writers, and runs the life of a recording around
// the format's own WriteLocked, FlushLocked, CloseLocked and AbandonLocked. Write checks its
// arguments, commits the staged files, passes the samples on and flushes once enough have
// gathered. The public methods take m_lock, so the steps they call rely on it being held. A
// RecordingError while writing or flushing is kept in m_failure: later writes and flushes throw it
// again, and closing then abandons the recording instead of finishing it.
struct NamedFormat {
    OutputFormat format;
    std::string_view name;
};
// The reader looks up a description's format in this table, so changing a name makes descriptions
// that carry the old one unreadable.
constexpr NamedFormat kFormatNames[] = {{OutputFormat::Hdf5, "hdf5"},
                                        {OutputFormat::Wav, "wav"},
                                        {OutputFormat::Rf64, "rf64"},
                                        {OutputFormat::Csv, "csv"},
                                        {OutputFormat::Raw, "raw"}};

struct Extension {
    std::string_view extension;
    OutputFormat format;
};
constexpr Extension kExtensions[] = {{".h5", OutputFormat::Hdf5},   {".hdf5", OutputFormat::Hdf5},
                                     {".he5", OutputFormat::Hdf5},  {".wav", OutputFormat::Wav},
                                     {".rf64", OutputFormat::Rf64}, {".csv", OutputFormat::Csv},
                                     {".raw", OutputFormat::Raw},   {".bin", OutputFormat::Raw}};

} // namespace

std::string_view OutputFormatName(OutputFormat format) {
    for (const auto& f : kFormatNames) {
        if (f.format == format) return f.name;
    }
    return "unknown";
}

std::optional<OutputFormat> OutputFormatFromName(std::string_view name) {
    for (const auto& f : kFormatNames) {
        if (f.name == name) return f.format;
    }
    return std::nullopt;
}

std::optional<OutputFormat> OutputFormatFromPath(std::string_view path) {
    if (path == "-") return OutputFormat::Raw;
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "runs.v2/take" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
    std::string extension(path.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& e : kExtensions) {
        if (e.extension == extension) return e.format;
    }
    return std::nullopt;
}

RecordingWriter::RecordingWriter(std::string path, RecordingMetadata metadata, WriterOptions options)
    : m_path(std::move(path)), m_metadata(std::move(metadata)), m_options(std::move(options)) {
    // Checks the member, since the parameter has been moved from. Throwing here means no writer
    // exists with metadata that breaks the rules.
    ValidateMetadata(m_metadata, m_path);
    m_held.resize(m_metadata.channels.size());
}

// Calls no closing step: a derived writer's part is already destroyed by now, so closing has to
// happen earlier, for instance through CloseQuietly.
RecordingWriter::~RecordingWriter() = default;

void RecordingWriter::Write(std::size_t channel, const MediaSampleInfo& info, SampleSpan samples) {
    std::scoped_lock lock(m_lock);
    if (m_closed) throw RecordingError(m_path, "the recording is closed already");
    if (m_failure) throw *m_failure;
    if (channel >= m_metadata.channels.size()) {
        throw RecordingError(m_path, "channel index " + std::to_string(channel) + " is not in the recording (" +
                                         std::to_string(m_metadata.channels.size()) + " channels)");
    }
    const ChannelMetadata& c = m_metadata.channels[channel];
    // This and the other argument checks stand outside the try block, so a wrong call throws
    // without becoming the recording's lasting failure.
    if (samples.format != c.format) {
        throw RecordingError(m_path, c.name + " records " + std::string(FormatName(c.format)) + " samples, not " +
                                         std::string(FormatName(samples.format)));
    }
    if (samples.count > 0 && samples.data == nullptr) {
        throw RecordingError(m_path, c.name + ": samples given without data");
    }
    if (samples.count > std::numeric_limits<std::uint32_t>::max()) {
        throw RecordingError(m_path, c.name + ": more than 4294967295 samples in one media sample");
    }
    try {
        // The run has started: the files replace what had their names.
        m_staging.Commit();
        WriteLocked(channel, info, samples);
        // Counts samples averaged over the channels, so the threshold is a length of time. With 4
        // channels at 48000 Hz and a flushInterval of 1, a write of 48000 samples to one channel
        // adds 12000, and the flush comes once the four together have brought 192000.
        m_samplesSinceFlush += static_cast<double>(samples.count) / static_cast<double>(m_metadata.channels.size());
        if (m_samplesSinceFlush >= m_options.flushInterval * m_metadata.sampleRate) {
            FlushLocked();
            CheckFilesPresent();
            // Updated last, so that Held() reports only what a successful flush covered; if the
            // flush or the check throws, the earlier counts stay.
            m_held = ListedLocked();
            m_samplesSinceFlush = 0.0;
        }
    } catch (const RecordingError& e) {
        Fail(e);
        throw;
    }
}

void RecordingWriter::Flush() {
    std::scoped_lock lock(m_lock);
    if (m_closed) return;
    if (m_failure) throw *m_failure;
    try {
        FlushLocked();
        CheckFilesPresent();
        m_held = ListedLocked();
        m_samplesSinceFlush = 0.0;
    } catch (const RecordingError& e) {
        Fail(e);
        throw;
    }
}

void RecordingWriter::Close() {
    std::scoped_lock lock(m_lock);
    if (m_closed) return;
    // Set before any step that can throw, so a failed close isn't tried again: a second call just
    // returns.
    m_closed = true;
    if (m_failure) {
        AbandonLocked();
        return;
    }
    try {
        // Needed when nothing was ever written, since otherwise Write has committed already.
        m_staging.Commit();
    } catch (...) {
        AbandonLocked();
        throw;
    }
    CloseLocked();
    m_held = ListedLocked();
    CheckFilesPresent();
}

std::vector<HeldSamples> RecordingWriter::Held() const {
    std::scoped_lock lock(m_lock);
    return m_held;
}

// Does nothing before the commit and skips standard output. Only ENOENT counts as removed; other
// lstat errors are ignored, and a symbolic link counts as present even if its target is gone.
void RecordingWriter::CheckFilesPresent() const {
    if (!m_staging.Committed()) return;
    for (const std::string& file : m_files) {
        struct stat st {};
        if (file != "-" && ::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
            throw RecordingError(file, "the file was removed while it was written (or its folder was)");
        }
    }
}

void RecordingWriter::CloseQuietly() noexcept {
    std::scoped_lock lock(m_lock);
    if (m_closed) return;
    m_closed = true;
    if (m_failure) {
        AbandonLocked();
        return;
    }
    try {
        m_staging.Commit();
    } catch (...) {
        AbandonLocked();
        return;
    }
    try {
        CloseLocked();
        m_held = ListedLocked();
    } catch (...) {
        // The caller dropped the writer without closing it; there is nobody to tell.
    }
}

// Before the commit, the recording is abandoned and its staged files discarded. After it, the
// files have already replaced the earlier ones, so the recording is closed normally to keep what
// was written, or abandoned if it had failed.
void RecordingWriter::Discard() noexcept {
    std::scoped_lock lock(m_lock);
    if (m_staging.Committed()) {
        if (m_closed) return;
        m_closed = true;
        if (m_failure) {
            AbandonLocked();
            return;
        }
        try {
            CloseLocked();
        } catch (...) {
            // Discarding: the caller reports its own failure.
        }
        return;
    }
    if (!m_closed) AbandonLocked();
    m_closed = true;
    m_staging.Discard();
}

bool RecordingWriter::Started() const {
    std::scoped_lock lock(m_lock);
    return m_staging.Committed();
}

// Returns a copy made under the lock, so the caller can use it while another thread writes.
std::vector<std::string> RecordingWriter::Files() const {
    std::scoped_lock lock(m_lock);
    return m_files;
}

std::vector<std::string> RecordingWriter::Notices() const {
    std::scoped_lock lock(m_lock);
    return m_notices;
}

// Keeps the first error, the one later calls repeat.
void RecordingWriter::Fail(const RecordingError& error) {
    if (!m_failure) m_failure = error;
}

std::unique_ptr<RecordingWriter> CreateWriter(OutputFormat format, const std::string& path,
                                              const RecordingMetadata& metadata, const WriterOptions& options) {
    switch (format) {
    case OutputFormat::Hdf5:
        return CreateHdf5Writer(path, metadata, options);
    case OutputFormat::Wav:
        return CreateSndfileWriter(path, metadata, options, false);
    case OutputFormat::Rf64:
        return CreateSndfileWriter(path, metadata, options, true);
    case OutputFormat::Csv:
        return CreateCsvWriter(path, metadata, options);
    case OutputFormat::Raw:
        return CreateRawWriter(path, metadata, options);
    }
    // Reached only by a value outside the enumeration, as the switch returns for each named
    // format.
    throw RecordingError(path, "unknown output format");
}

} // namespace kst::recording
