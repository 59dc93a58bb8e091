// WAV and RF64 writer and reader. Headers are rewritten at every flush, so a killed recording
// is a valid file holding the samples of its last flush; the table is written after the
// headers, so it never lists samples that the files do not announce.
#include "sndfile_format.h"

#include "input_file.h"

#include "interleaver.h"
#include "output_file.h"
#include "sidecar.h"

#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>
#include <utility>

namespace kst::recording {

namespace {

// Assembles the value byte by byte, so the little-endian chunk sizes read the same on any host and
// p needs no alignment. Each byte is widened before its shift, which keeps p[3] << 24 out of
// signed arithmetic. The bytes 18 00 00 00 (hex) give 24.
std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Stores the low 16 bits and drops the rest; PutLe32 relies on that when it passes its whole value
// for the lower half.
void PutLe16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void PutLe32(unsigned char* p, std::uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

// The library writes float data as WAVE_FORMAT_EXTENSIBLE, which readers such as sox take with a
// warning ("wave header missing extended part of fmt chunk"). A file that stayed a plain WAV
// (under 4 GiB) gets the header those readers expect for float data instead, in the same bytes:
// a WAVE_FORMAT_IEEE_FLOAT fmt chunk of 18 bytes, the fact chunk, and a JUNK chunk filling the
// rest. Anything of another layout is left as it is.
void PlainFloatHeader(int descriptor) noexcept {
    // RIFF, WAVE, JUNK (24), fmt (40, extensible), fact (4): the library's layout.
    constexpr std::size_t kJunkAt = 12, kFmtAt = 44, kFactAt = 92, kDataAt = 104;
    // The 8 bytes past kDataAt take in the id and size of the data chunk. A file shorter than
    // these 112 bytes fails the read below and stays as it is.
    unsigned char h[kDataAt + 8];
    if (::pread(descriptor, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return;
    // Id and size must both match, because the fixed offsets hold only for these exact sizes: 12 +
    // 8 + 24 = 44, 44 + 8 + 40 = 92, 92 + 8 + 4 = 104.
    const auto is = [&](std::size_t at, const char* id, std::uint32_t size) {
        return std::memcmp(h + at, id, 4) == 0 && Le32(h + at + 4) == size;
    };
    // A file whose header stayed RF64 fails the first comparison and keeps that header. The size
    // of the data chunk is not compared, since it varies with the recording.
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 || !is(kJunkAt, "JUNK", 24) ||
        !is(kFmtAt, "fmt ", 40) || !is(kFactAt, "fact", 4) || std::memcmp(h + kDataAt, "data", 4) != 0) {
        return;
    }
    // Points past the chunk's id and size, so fmt[0] starts the format tag and fmt[24] the
    // subformat GUID.
    const unsigned char* fmt = h + kFmtAt + 8;
    // WAVE_FORMAT_EXTENSIBLE with the IEEE float subformat.
    if (fmt[0] != 0xFE || fmt[1] != 0xFF || fmt[24] != 0x03 || fmt[25] != 0x00) return;
    // Replaces bytes 12 to 103, 92 in all, with exactly as many, so the data chunk and the samples
    // behind it do not move. The zero fill becomes the content of the JUNK chunk.
    unsigned char out[kDataAt - kJunkAt] = {};
    unsigned char* p = out;
    std::memcpy(p, "fmt ", 4);
    PutLe32(p + 4, 18);
    PutLe16(p + 8, 3);                // WAVE_FORMAT_IEEE_FLOAT
    std::memcpy(p + 10, fmt + 2, 14); // channels, rate, byte rate, block align, bits
    PutLe16(p + 24, 0);               // no extension
    // 8 bytes of chunk header and 18 of content.
    p += 26;
    std::memcpy(p, h + kFactAt, 12); // the fact chunk as the library wrote it
    p += 12;
    std::memcpy(p, "JUNK", 4);
    // What is left after this chunk's own 8-byte header: 92 - 26 - 12 - 8 = 46.
    PutLe32(p + 4, static_cast<std::uint32_t>(out + sizeof out - p - 8));
    (void)::pwrite(descriptor, out, sizeof out, kJunkAt);
}

// Used on both sides: the writer puts the subtype into the header, and the reader compares it with
// the file's. The return after the switch is reached only by a value outside the enumerators.
int Subtype(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int16:
        return SF_FORMAT_PCM_16;
    case SampleFormat::Int32:
        return SF_FORMAT_PCM_32;
    case SampleFormat::Float32:
        return SF_FORMAT_FLOAT;
    case SampleFormat::Float64:
        return SF_FORMAT_DOUBLE;
    }
    return SF_FORMAT_DOUBLE;
}

// Calls the function whose element type is the file's own sample type, so the library has nothing
// to convert. Counts are frames, not samples. A format outside the enumerators gives 0, which Put
// reports as a failed write.
sf_count_t WriteFrames(SNDFILE* file, SampleFormat format, const void* data, sf_count_t frames) {
    switch (format) {
    case SampleFormat::Int16:
        return sf_writef_short(file, static_cast<const short*>(data), frames);
    case SampleFormat::Int32:
        return sf_writef_int(file, static_cast<const int*>(data), frames);
    case SampleFormat::Float32:
        return sf_writef_float(file, static_cast<const float*>(data), frames);
    case SampleFormat::Float64:
        return sf_writef_double(file, static_cast<const double*>(data), frames);
    }
    return 0;
}

// The counterpart of WriteFrames; `data` must have room for frames times the file's channel count
// samples. The caller treats a count lower than asked for as an error.
sf_count_t ReadFrames(SNDFILE* file, SampleFormat format, void* data, sf_count_t frames) {
    switch (format) {
    case SampleFormat::Int16:
        return sf_readf_short(file, static_cast<short*>(data), frames);
    case SampleFormat::Int32:
        return sf_readf_int(file, static_cast<int*>(data), frames);
    case SampleFormat::Float32:
        return sf_readf_float(file, static_cast<float*>(data), frames);
    case SampleFormat::Float64:
        return sf_readf_double(file, static_cast<double*>(data), frames);
    }
    return 0;
}

// Returns what PathWithoutExtension cut off, so files named per channel keep the extension the
// caller gave; if nothing was cut off, they get ".wav".
std::string Extension(const std::string& path) {
    const std::string stem = PathWithoutExtension(path);
    return stem.size() < path.size() ? path.substr(stem.size()) : std::string(".wav");
}

// Holds one libsndfile handle per data file, and the sidecars. In the interleaved layout a chunk
// passes through m_interleaver, and the frames it hands out go to the single file; otherwise a
// channel's samples go straight to that channel's file. m_givenCounts runs ahead of m_written
// while samples wait in the interleaver.
class SndfileWriter final : public RecordingWriter {
public:
    SndfileWriter(const std::string& path, const RecordingMetadata& metadata, const WriterOptions& options, bool rf64)
        : RecordingWriter(path, metadata, options), m_rf64(rf64) {
        const RecordingMetadata& m = Metadata();
        // Sync goes back to rewrite the header, so the target must be seekable, which standard
        // output need not be. This and the rate check come before any file is created.
        if (path == "-") throw RecordingError(path, "WAV and RF64 recordings need a file, not standard output");
        // The rate is later cast to int for SF_INFO::samplerate, hence the upper bound.
        if (m.sampleRate < 1.0 || m.sampleRate > INT_MAX) {
            throw RecordingError(path, "WAV files cannot hold the sample rate " + std::to_string(m.sampleRate));
        }
        const long rate = std::lround(m.sampleRate);
        // A rate of 44100.5 rounds to 44101, differs from the original and gives the notice; 48000
        // passes silently.
        if (static_cast<double>(rate) != m.sampleRate) {
            AddNotice(path + ": WAV files hold whole sample rates; the header gives " + std::to_string(rate) +
                      " samples/s, the description the exact rate");
        }
        bool sameFormat = true;
        for (const ChannelMetadata& c : m.channels)
            sameFormat = sameFormat && c.format == m.channels.front().format;
        // One file has one sample type for all its columns, so channels of mixed formats get
        // separate files. A single channel has nothing to interleave.
        m_interleaved = m.channels.size() > 1 && sameFormat && options.wavLayout == WavLayout::Auto;

        // Names the file and the column that hold each channel. It goes into the description, from
        // which ReadSndfileRecording assigns the columns again.
        std::vector<ChannelPlacement> placement(m.channels.size());
        try {
            // A lone channel uses `path` itself, without its name added to it.
            if (m.channels.size() == 1 || m_interleaved) {
                std::vector<std::uint32_t> channels;
                for (std::uint32_t i = 0; i < m.channels.size(); ++i) {
                    channels.push_back(i);
                    placement[i] = {FileNameOf(path), i, 0, 0};
                }
                OpenFile(path, channels, static_cast<int>(rate));
            } else {
                const std::string stem = PathWithoutExtension(path);
                const std::string extension = Extension(path);
                for (std::uint32_t i = 0; i < m.channels.size(); ++i) {
                    // With "take.wav" and a channel named "left" this gives "take_left.wav", where
                    // the channel is column 0.
                    const std::string file = stem + "_" + m.channels[i].name + extension;
                    placement[i] = {FileNameOf(file), 0, 0, 0};
                    OpenFile(file, {i}, static_cast<int>(rate));
                }
            }
            if (m_interleaved) {
                std::vector<std::size_t> sizes;
                for (const ChannelMetadata& c : m.channels)
                    sizes.push_back(BytesPerSample(c.format));
                m_interleaver.emplace(std::move(sizes));
            }
            const std::string base = options.sidecarBase.empty() ? path : options.sidecarBase;
            // Created after the data files, so a failure in OpenFile finds m_sidecars still empty,
            // which Release allows for.
            m_sidecars.emplace(Staging(), base,
                               std::string(OutputFormatName(rf64 ? OutputFormat::Rf64 : OutputFormat::Wav)), m,
                               std::move(placement));
            AddFile(m_sidecars->DescriptionPath());
            AddFile(m_sidecars->TablePath());
        } catch (...) {
            // The destructor does not run when the constructor throws, and File holds a raw
            // handle, so the files opened so far must be closed here.
            Release();
            throw;
        }
        m_written.assign(m.channels.size(), 0);
        m_givenCounts.assign(m.channels.size(), 0);
        m_fileOfChannel.resize(m.channels.size());
        // Inverts File::channels so that WriteLocked finds a channel's file by index. Three
        // separate files give 0, 1, 2; the interleaved layout gives 0 throughout.
        for (std::size_t f = 0; f < m_files.size(); ++f) {
            for (std::uint32_t c : m_files[f].channels)
                m_fileOfChannel[c] = f;
        }
    }
    // Must be called from this destructor: in the base's, virtual calls no longer reach the
    // overrides here, and the files and sidecars are already destroyed.
    ~SndfileWriter() override { CloseQuietly(); }

private:
    // A null `handle` means closed. Closing goes through std::exchange, so a later Release does
    // not close the file twice. `channels` is in column order, and its members share `format`.
    struct File {
        std::string path;
        SNDFILE* handle = nullptr;
        int descriptor = -1; // owned by `handle`
        SampleFormat format = SampleFormat::Int16;
        std::vector<std::uint32_t> channels;
    };

    // `channels` must not be empty and must share one format, since the first one decides for the
    // file. On an exception the constructor's catch block closes what was opened.
    void OpenFile(const std::string& path, std::vector<std::uint32_t> channels, int rate) {
        const SampleFormat format = Metadata().channels[channels.front()].format;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = static_cast<int>(channels.size());
        // Opened as RF64 in both modes, so the header has room for 64-bit sizes from the start.
        // SFC_RF64_AUTO_DOWNGRADE below is what allows a plain WAV header instead.
        info.format = SF_FORMAT_RF64 | Subtype(format);
        // Our own descriptor, so that a failed recording can be sealed (AbandonLocked).
        const int descriptor = Staging().Create(path, O_RDWR);
        // SF_TRUE hands the descriptor to the library: from here on sf_close closes it as well.
        SNDFILE* handle = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
        if (handle == nullptr) {
            ::close(descriptor);
            // Without a handle, sf_strerror(nullptr) gives the library's error for the failed
            // open.
            throw RecordingError(path, std::string("cannot create the file: ") + sf_strerror(nullptr));
        }
        // Entered in m_files before anything below can throw, so that Release finds the handle.
        m_files.push_back({path, handle, descriptor, format, std::move(channels)});
        AddFile(path);
        sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_FALSE);
        if (!m_rf64) sf_command(handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
        // Writes the header now, so that the file is valid from the start.
        Sync(m_files.back());
    }

    // Makes the header announce the samples written so far. Failure is taken from the error state
    // of the handle, not from the result of sf_command.
    void Sync(File& file) {
        sf_command(file.handle, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        if (sf_error(file.handle) != SF_ERR_NO_ERROR) {
            throw RecordingError(file.path, std::string("cannot write: ") + sf_strerror(file.handle));
        }
    }

    // A count lower than asked for, as on a full disk, is an error and not retried. Zero frames
    // return early: that is the usual outcome of a push that completes no frame.
    void Put(File& file, const void* data, std::size_t frames) {
        if (frames == 0) return;
        const auto n = static_cast<sf_count_t>(frames);
        if (WriteFrames(file.handle, file.format, data, n) != n) {
            throw RecordingError(file.path, std::string("cannot write: ") + sf_strerror(file.handle));
        }
    }

    void WriteLocked(std::size_t channel, const MediaSampleInfo& info, SampleSpan samples) override {
        const auto c = static_cast<std::uint32_t>(channel);
        // The entry takes the count before this chunk as its start, so it must be added before the
        // counter moves: two chunks of 480 samples start at 0 and 480.
        m_sidecars->Table().Add({c, m_givenCounts[c], static_cast<std::uint32_t>(samples.count), info});
        m_givenCounts[c] += samples.count;
        if (m_interleaved) {
            m_interleaver->Push(channel, samples.data, samples.count);
            // clear() keeps the capacity, so the buffer is reused from one write to the next.
            m_buffer.clear();
            const std::size_t frames = m_interleaver->TakeFrames(m_buffer);
            Put(m_files.front(), m_buffer.data(), frames);
            // One chunk can complete frames that other channels were waiting for, so the counts of
            // all channels are refreshed, not just that of `channel`.
            for (std::uint32_t k = 0; k < m_written.size(); ++k) {
                m_written[k] = m_interleaver->Taken(k);
                m_sidecars->Table().SetWritten(k, m_written[k]);
            }
        } else {
            Put(m_files[m_fileOfChannel[channel]], samples.data, samples.count);
            // Counted after Put, so a failed write is not listed as written.
            m_written[c] += samples.count;
            m_sidecars->Table().SetWritten(c, m_written[c]);
        }
    }

    void FlushLocked() override {
        // An exception from Sync skips the sidecars, whose last flushed state then stays.
        for (File& f : m_files)
            Sync(f);
        m_sidecars->Flush();
    }

    // Pads and writes what the interleaver still holds, updates the headers, closes the data
    // files, and closes the sidecars last. A failure anywhere leads to Release, which abandons the
    // sidecars instead of closing them.
    void CloseLocked() override {
        // Stays zero for separate files, which need no filling up.
        std::vector<std::uint64_t> padding(m_written.size(), 0);
        try {
            if (m_interleaved) {
                m_buffer.clear();
                std::vector<std::uint8_t> present;
                const std::size_t frames = m_interleaver->TakeRest(m_buffer, present);
                Put(m_files.front(), m_buffer.data(), frames);
                // `present` has one flag per sample, frame by frame, so k modulo the channel count
                // is the channel. With two channels, 1 1 1 0 1 0 has zeros at 3 and 5, which makes
                // padding[1] = 2.
                for (std::size_t k = 0; k < present.size(); ++k) {
                    if (present[k] == 0) ++padding[k % m_written.size()];
                }
                for (std::size_t k = 0; k < padding.size(); ++k) {
                    if (padding[k] > 0) {
                        AddNotice(m_files.front().path + ": " + std::to_string(padding[k]) + " zero samples end " +
                                  Metadata().channels[k].name + " to complete the last frames");
                    }
                }
            }
            for (File& f : m_files)
                Sync(f);
            for (File& f : m_files) {
                // Our own descriptor outlives the library's, for the header of float data.
                const int own = f.format == SampleFormat::Float32 || f.format == SampleFormat::Float64
                                    ? ::fcntl(f.descriptor, F_DUPFD_CLOEXEC, 0)
                                    : -1;
                // The handle is cleared before the result is looked at, so the catch block does
                // not close it again. It is gone even on failure, hence sf_error_number below
                // instead of sf_strerror.
                const int error = sf_close(std::exchange(f.handle, nullptr));
                // Has to follow sf_close, which writes the library's own header once more and
                // would overwrite this one.
                if (error == 0 && own >= 0) PlainFloatHeader(own);
                // Closed before the throw below, so a failure does not leak the duplicate.
                if (own >= 0) ::close(own);
                if (error != 0) throw RecordingError(f.path, std::string("cannot write: ") + sf_error_number(error));
            }
            m_sidecars->Close(m_givenCounts, padding);
        } catch (...) {
            Release();
            throw;
        }
    }

    void AbandonLocked() noexcept override {
        // sf_close still writes to the file, so the descriptors are dealt with before Release
        // closes the handles. Closed files are skipped, because their descriptor number may belong
        // to another file by now.
        for (File& f : m_files) {
            if (f.handle != nullptr) DiscardFurtherWrites(f.descriptor);
        }
        Release();
    }
    std::vector<HeldSamples> ListedLocked() const override {
        return m_sidecars ? m_sidecars->Listed() : std::vector<HeldSamples>{};
    }

    // May run on a half-built or already closed writer: null handles and missing sidecars are
    // skipped. Results of sf_close are dropped, as the callers already have an error to report or
    // abandon the recording.
    void Release() noexcept {
        for (File& f : m_files) {
            if (f.handle != nullptr) sf_close(std::exchange(f.handle, nullptr));
        }
        if (m_sidecars) m_sidecars->Abandon();
    }

    bool m_rf64;
    bool m_interleaved = false;
    std::vector<File> m_files;
    // Index into m_files by channel number.
    std::vector<std::size_t> m_fileOfChannel;
    // Set exactly when m_interleaved is true.
    std::optional<Interleaver> m_interleaver;
    std::optional<SidecarWriter> m_sidecars;
    std::vector<std::uint64_t> m_givenCounts; // samples given per channel
    std::vector<std::uint64_t> m_written;     // samples per channel in the files
    std::vector<std::byte> m_buffer;
};

// The log says "data : N (should be M)" when the data chunk is shorter than its header says.
bool DataChunkCutShort(SNDFILE* file) {
    // Zeroed, so the text is terminated even if the command writes nothing.
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    const std::string text(log);
    std::size_t pos = 0;
    // Looks only at lines that begin with "data", so a "should be" on the line of another chunk
    // does not count.
    while ((pos = text.find("\ndata", pos)) != std::string::npos) {
        const std::size_t end = text.find('\n', pos + 1);
        if (text.substr(pos, end - pos).find("should be") != std::string::npos) return true;
        // The newline that ends this line also starts the next match, so two data lines in a row
        // are both seen. At the end of the log pos becomes npos and the next find ends the loop.
        pos = end;
    }
    return false;
}

} // namespace

std::unique_ptr<RecordingWriter> CreateSndfileWriter(const std::string& path, const RecordingMetadata& metadata,
                                                     const WriterOptions& options, bool rf64) {
    return std::make_unique<SndfileWriter>(path, metadata, options, rf64);
}

// The description decides which files to open and what they must hold. All files are opened and
// checked first, then the sample counts and the table, and samples are read only after that,
// limited to the chosen windows.
Recording ReadSndfileRecording(const std::string& path, const ReadOptions& options) {
    std::string descriptionPath;
    Description d = ReadDescriptionFor(path, {"wav", "rf64"}, descriptionPath);
    const std::string folder = FolderOf(descriptionPath);
    Recording r;
    r.metadata = d.metadata;
    r.complete = d.complete;
    const std::size_t n = d.metadata.channels.size();

    // The channels of each file, by column.
    std::map<std::string, std::vector<std::uint32_t>> files;
    for (std::uint32_t i = 0; i < n; ++i) {
        auto& columns = files[d.placement[i].file];
        // UINT32_MAX marks a column that no channel claims. If a file's only channel sits in
        // column 1, the list is {UINT32_MAX, i}, and the check below refuses it.
        if (columns.size() <= d.placement[i].column) columns.resize(d.placement[i].column + 1, UINT32_MAX);
        columns[d.placement[i].column] = i;
    }
    struct Open {
        std::string file;
        std::vector<std::uint32_t> columns;
        SampleFormat format;
        std::unique_ptr<InputFile> in;
        SNDFILE* handle = nullptr;
        sf_count_t frames = 0;
        ~Open() {
            if (handle != nullptr) sf_close(handle); // before `in` closes the descriptor
        }
    };
    // Held by pointer because a copied Open would close the same handle twice.
    std::vector<std::unique_ptr<Open>> opened;
    std::vector<sf_count_t> framesOf(n, 0);
    for (const auto& [name, columns] : files) {
        auto o = std::make_unique<Open>();
        o->file = folder + name;
        o->columns = columns;
        const std::string& file = o->file;
        // Must come before the format lookup below, which uses columns.front() as an index.
        for (std::uint32_t c : columns) {
            if (c == UINT32_MAX) throw RecordingError(descriptionPath, name + " has a column without a channel");
        }
        o->format = d.metadata.channels[columns.front()].format;
        for (std::uint32_t c : columns) {
            if (d.metadata.channels[c].format != o->format) {
                throw RecordingError(descriptionPath, name + " holds channels of different formats");
            }
        }
        o->in = std::make_unique<InputFile>(file, "the data file", UINT64_MAX, LinksFor(file, path));
        SF_INFO info{};
        // SF_FALSE leaves the descriptor with `in`, which closes it after the handle.
        o->handle = sf_open_fd(o->in->Descriptor(), SFM_READ, &info, SF_FALSE);
        if (o->handle == nullptr) {
            throw RecordingError(file, std::string("cannot read the file: ") + sf_strerror(nullptr));
        }
        if (info.channels != static_cast<int>(columns.size())) {
            throw RecordingError(file, "holds " + std::to_string(info.channels) + " channels, the description " +
                                           std::to_string(columns.size()));
        }
        // The mask removes the container bits, so WAV and RF64 both pass if the sample type fits.
        // Without this check the library would convert other types silently.
        if ((info.format & SF_FORMAT_SUBMASK) != Subtype(o->format)) {
            throw RecordingError(file, "its samples are not " + std::string(FormatName(o->format)) +
                                           " as the description says");
        }
        if (DataChunkCutShort(o->handle)) {
            throw RecordingError(file, "truncated: the file holds less data than its header announces");
        }
        o->frames = info.frames;
        for (std::uint32_t c : columns)
            framesOf[c] = info.frames;
        opened.push_back(std::move(o));
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        // Zero samples that only completed the last frames are not part of the recording.
        const std::uint64_t padding = d.complete ? d.placement[i].padding : 0;
        const auto frames = static_cast<std::uint64_t>(framesOf[i]);
        // Guards the unsigned subtraction below, which would wrap round to a huge count. With 1000
        // frames and 24 of padding, 976 samples remain.
        if (padding > frames) {
            throw RecordingError(descriptionPath, "more padding than samples in " + d.metadata.channels[i].name);
        }
        r.sampleCounts.push_back(frames - padding);
    }
    const std::string table = folder + d.table;
    r.mediaSamples = ReadSampleTable(table, r.metadata, r.sampleCounts, r.notices);
    CheckTableAgainstSamples(table, r.mediaSamples, r.sampleCounts, r.metadata);

    const std::vector<SampleWindow> windows = ChooseWindows(options, r, descriptionPath);
    for (std::uint32_t i = 0; i < n; ++i) {
        const SampleWindow window = windows[i].Within(r.sampleCounts[i]);
        const std::uint64_t first = window.first, count = window.count;
        r.firstSamples.push_back(first);
        SampleVector samples = MakeSampleVector(d.metadata.channels[i].format);
        std::visit([&](auto& v) { v.resize(static_cast<std::size_t>(count)); }, samples);
        r.samples.push_back(std::move(samples));
    }
    // Each file's frames that its channels' windows cover, a piece at a time.
    for (const auto& o : opened) {
        // These start values leave from >= to when all windows of the file are empty, and the file
        // is skipped. Windows 100 to 300 and 250 to 400 give the range 100 to 400.
        std::uint64_t from = UINT64_MAX, to = 0;
        for (std::uint32_t c : o->columns) {
            const std::size_t count = SampleCount(r.samples[c]);
            if (count == 0) continue;
            from = std::min(from, r.firstSamples[c]);
            to = std::max(to, r.firstSamples[c] + count);
        }
        if (from >= to) continue;
        if (sf_seek(o->handle, static_cast<sf_count_t>(from), SEEK_SET) < 0) {
            throw RecordingError(o->file, std::string("cannot read: ") + sf_strerror(o->handle));
        }
        const std::size_t width = o->columns.size();
        const std::size_t bytes = BytesPerSample(o->format);
        // Pieces of about 4 MiB, whatever the length of the recording: two Float32 channels take 8
        // bytes a frame, so 524288 frames. At least one frame keeps the loop moving.
        const std::size_t pieceFrames = std::max<std::size_t>(1, (std::size_t{4} << 20) / (width * bytes));
        std::vector<std::byte> piece(pieceFrames * width * bytes);
        for (std::uint64_t at = from; at < to; at += pieceFrames) {
            const auto count = static_cast<sf_count_t>(std::min<std::uint64_t>(pieceFrames, to - at));
            if (ReadFrames(o->handle, o->format, piece.data(), count) != count) {
                throw RecordingError(o->file, std::string("cannot read: ") + sf_strerror(o->handle));
            }
            for (std::size_t k = 0; k < width; ++k) {
                const std::uint32_t c = o->columns[k];
                std::visit(
                    [&](auto& v) {
                        using T = typename std::decay_t<decltype(v)>::value_type;
                        // The piece is interleaved, and T fits it because all channels of the file
                        // share its format, as checked above.
                        const auto* all = reinterpret_cast<const T*>(piece.data());
                        const std::uint64_t first = r.firstSamples[c];
                        // Overlap of this piece with the channel's window, in frames of the file.
                        // For a piece from 524288 and a window from 600000, v[0] comes from frame
                        // 75712 of the piece. Without an overlap end is not above begin, and the
                        // loop does nothing.
                        const std::uint64_t begin = std::max(at, first);
                        const std::uint64_t end =
                            std::min<std::uint64_t>(at + static_cast<std::uint64_t>(count), first + v.size());
                        for (std::uint64_t f = begin; f < end; ++f)
                            v[f - first] = all[(f - at) * width + k];
                    },
                    r.samples[c]);
            }
        }
    }
    if (!r.complete) r.notices.push_back(descriptionPath + ": the recording was not closed (cut off)");
    return r;
}

} // namespace kst::recording
