// Raw writer and reader. Frames go out as soon as every channel has delivered its sample; at the
// end, channels that ran short are completed with zero samples (counted in the description and
// reported as a notice).
#include "raw_format.h"

#include "input_file.h"

#include "interleaver.h"
#include "sidecar.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>

namespace kst::recording {

namespace {

// Writes and reads recordings whose data file is nothing but packed frames, one sample per channel
// in channel order, with everything else kept in a description and a table beside it. The writer
// passes each block through the interleaver, writes the frames that became whole and tells the
// table how far each channel got; closing pads the last frames and records the padding. The reader
// goes the other way: it finds the description, derives the frame layout from the channel formats
// and the frame count from the file size, subtracts the padding, and copies out only the windows
// asked for.
class RawWriter final : public RecordingWriter {
public:
    RawWriter(const std::string& path, const RecordingMetadata& metadata, const WriterOptions& options)
        : RecordingWriter(path, metadata, options), m_interleaver(ElementSizes(Metadata())),
          m_file(path == "-" ? OutputFile(path) : OutputFile(Staging().Create(path, O_WRONLY), path)) {
        const RecordingMetadata& m = Metadata();
        AddFile(path);
        m_given.assign(m.channels.size(), 0);
        std::string base = options.sidecarBase;
        // The side files are named after the data file unless the options give a base. With "-"
        // and no base there is nothing to name them after, so m_sidecars stays empty and later
        // steps have to test it.
        if (base.empty() && path != "-") base = path;
        if (base.empty()) {
            AddNotice("standard output carries the samples only: their stamps and the recording's description are "
                      "not kept");
            return;
        }
        try {
            std::vector<ChannelPlacement> placement;
            // All channels name the same file, and the column is the channel's place in the frame;
            // ReadRawRecording rejects any other arrangement.
            for (std::uint32_t i = 0; i < m.channels.size(); ++i)
                placement.push_back({path == "-" ? std::string("-") : FileNameOf(path), i, 0, 0});
            m_sidecars.emplace(Staging(), base, "raw", m, std::move(placement));
            AddFile(m_sidecars->DescriptionPath());
            AddFile(m_sidecars->TablePath());
        } catch (...) {
            m_file.Abandon();
            throw;
        }
    }
    // Has to happen in this destructor: once the base class destructor runs, this class's members
    // are gone and virtual calls no longer reach its overrides.
    ~RawWriter() override { CloseQuietly(); }

private:
    static std::vector<std::size_t> ElementSizes(const RecordingMetadata& m) {
        std::vector<std::size_t> sizes;
        for (const ChannelMetadata& c : m.channels)
            sizes.push_back(BytesPerSample(c.format));
        return sizes;
    }

    void WriteLocked(std::size_t channel, const MediaSampleInfo& info, SampleSpan samples) override {
        const auto c = static_cast<std::uint32_t>(channel);
        // The row takes m_given before it is advanced, so it holds the block's first sample: after
        // 100 samples, a block of 50 is listed from 100 and m_given becomes 150.
        if (m_sidecars) m_sidecars->Table().Add({c, m_given[c], static_cast<std::uint32_t>(samples.count), info});
        m_given[c] += samples.count;
        m_interleaver.Push(channel, samples.data, samples.count);
        // TakeFrames appends, so the last call's frames must be cleared or they would be written
        // twice. If one channel has 5 samples waiting and the other 3, three frames go out and two
        // samples wait in the interleaver.
        m_buffer.clear();
        m_interleaver.TakeFrames(m_buffer);
        Emit();
    }

    void Emit() {
        m_file.Write(m_buffer.data(), m_buffer.size());
        if (!m_sidecars) return;
        // Comes after the write, so that a write that throws does not advance the table's counts.
        for (std::uint32_t k = 0; k < m_given.size(); ++k)
            m_sidecars->Table().SetWritten(k, m_interleaver.Taken(k));
    }

    void FlushLocked() override {
        // Data goes before the side files, so that the table is not flushed ahead of the samples
        // it describes.
        m_file.Flush();
        if (m_sidecars) m_sidecars->Flush();
    }

    void CloseLocked() override {
        try {
            m_buffer.clear();
            std::vector<std::uint8_t> present;
            m_interleaver.TakeRest(m_buffer, present);
            Emit();
            std::vector<std::uint64_t> padding(m_given.size(), 0);
            // `present` runs frame by frame, so the index modulo the channel count gives the
            // channel. With two channels and two samples left only in the first, it holds 1, 0, 1,
            // 0; the zeros at 1 and 3 both count for channel 1, whose padding becomes 2.
            for (std::size_t k = 0; k < present.size(); ++k) {
                if (present[k] == 0) ++padding[k % padding.size()];
            }
            for (std::size_t k = 0; k < padding.size(); ++k) {
                if (padding[k] > 0) {
                    AddNotice(Path() + ": " + std::to_string(padding[k]) + " zero samples end " +
                              Metadata().channels[k].name + " to complete the last frames");
                }
            }
            // The data file closes first: if its last write fails, the exception skips the closing
            // of the side files, and the handler abandons them instead.
            m_file.Close();
            if (m_sidecars) m_sidecars->Close(m_given, padding);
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
    std::vector<std::byte> m_buffer;
};

} // namespace

std::unique_ptr<RecordingWriter> CreateRawWriter(const std::string& path, const RecordingMetadata& metadata,
                                                 const WriterOptions& options) {
    return std::make_unique<RawWriter>(path, metadata, options);
}

// `path` may name the data file or the description. An empty `description` means it is looked up
// from `path`, and the lookup sets descriptionPath, against which the other file names are
// resolved.
Recording ReadRawRecording(const std::string& path, const std::string& description, const ReadOptions& options) {
    std::string descriptionPath = description;
    Description d;
    if (description.empty()) {
        d = ReadDescriptionFor(path, {"raw"}, descriptionPath);
    } else {
        d = ReadDescription(description, LinksFor(description, path));
        if (d.format != "raw")
            throw RecordingError(description, "describes a recording of format \"" + d.format + "\", not raw");
    }
    const std::string folder = FolderOf(descriptionPath);
    Recording r;
    r.metadata = d.metadata;
    r.complete = d.complete;
    const std::size_t n = d.metadata.channels.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The offsets computed below hold only if the channels lie in one file in their listed
        // order.
        if (d.placement[i].column != i || d.placement[i].file != d.placement.front().file) {
            throw RecordingError(descriptionPath, "a raw recording keeps all channels in one file, in order");
        }
    }
    // Given the description, the data is the file it names; given the data, that file.
    std::string file = path;
    if (path == descriptionPath) {
        if (d.placement.front().file == "-") {
            throw RecordingError(descriptionPath, "the samples went to standard output; name the file that holds them");
        }
        file = folder + d.placement.front().file;
    }
    std::size_t frameBytes = 0;
    std::vector<std::size_t> offsets; // of each channel's value in a frame
    for (const ChannelMetadata& c : d.metadata.channels) {
        // A channel starts where the ones before it end: formats of 2 and 4 bytes give offsets 0
        // and 2 and a frame of 6 bytes.
        offsets.push_back(frameBytes);
        frameBytes += BytesPerSample(c.format);
    }
    // A closed recording says how many frames it holds; one cut off is as long as it got.
    std::uint64_t maxBytes = UINT64_MAX;
    if (d.complete) {
        const std::uint64_t frames = d.placement.front().samples + d.placement.front().padding;
        // Divides before multiplying, so that huge counts in a description give the largest limit
        // instead of wrapping round to a small one. 1000 frames of 6 bytes allow 6000 bytes.
        maxBytes = frames > UINT64_MAX / frameBytes ? UINT64_MAX : frames * frameBytes;
    }
    InputFile in(file, "the data file", maxBytes, LinksFor(file, path), "its description announces");
    const std::uint64_t frames = in.Size() / frameBytes;
    if (in.Size() % frameBytes != 0) {
        r.notices.push_back(file + ": " + std::to_string(in.Size() % frameBytes) +
                            " bytes of an incomplete last frame left out (the recording was cut off)");
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Padding is counted only when a recording is closed, so one cut off has none to subtract.
        // With 1000 frames and 2 padded samples, the channel has 998 real ones.
        const std::uint64_t padding = d.complete ? d.placement[i].padding : 0;
        if (padding > frames)
            throw RecordingError(descriptionPath, "more padding than samples in " + d.metadata.channels[i].name);
        r.sampleCounts.push_back(frames - padding);
    }
    const std::string table = folder + d.table;
    r.mediaSamples = ReadSampleTable(table, r.metadata, r.sampleCounts, r.notices);
    CheckTableAgainstSamples(table, r.mediaSamples, r.sampleCounts, r.metadata);

    // The frames the windows cover, read a piece at a time.
    const std::vector<SampleWindow> windows = ChooseWindows(options, r, descriptionPath);
    // The span from the earliest to the latest sample wanted by any channel. Empty windows do not
    // widen it, and if all are empty, `from` stays above `to` and nothing is read.
    std::uint64_t from = UINT64_MAX, to = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const SampleWindow window = windows[i].Within(r.sampleCounts[i]);
        const std::uint64_t first = window.first, count = window.count;
        r.firstSamples.push_back(first);
        SampleVector samples = MakeSampleVector(d.metadata.channels[i].format);
        std::visit([&](auto& v) { v.resize(static_cast<std::size_t>(count)); }, samples);
        r.samples.push_back(std::move(samples));
        if (count > 0) {
            from = std::min(from, first);
            to = std::max(to, first + count);
        }
    }
    constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
    // Whole frames per piece, and at least one, so that a frame larger than a piece can still be
    // read and the loop moves on.
    const std::size_t pieceFrames = std::max<std::size_t>(1, kPieceBytes / frameBytes);
    std::vector<char> piece(pieceFrames * frameBytes);
    for (std::uint64_t at = from; at < to; at += pieceFrames) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(pieceFrames, to - at));
        in.ReadAt(piece.data(), count * frameBytes, at * frameBytes);
        for (std::size_t i = 0; i < n; ++i) {
            std::visit(
                [&](auto& v) {
                    using T = typename std::decay_t<decltype(v)>::value_type;
                    const std::uint64_t first = r.firstSamples[i];
                    // The overlap of this piece with the channel's window. For a piece of frames 0
                    // to 999 and a window of 300 samples from 200, frames 200 to 499 fill v[0] to
                    // v[299]; without an overlap, `begin` is not below `end` and nothing is
                    // copied.
                    const std::uint64_t begin = std::max(at, first);
                    const std::uint64_t end = std::min<std::uint64_t>(at + count, first + v.size());
                    // Copied bytewise because a value in a packed frame may be unaligned, such as
                    // a 4-byte sample at offset 2.
                    for (std::uint64_t f = begin; f < end; ++f)
                        std::memcpy(&v[f - first], piece.data() + (f - at) * frameBytes + offsets[i], sizeof(T));
                },
                r.samples[i]);
        }
    }
    if (!r.complete) r.notices.push_back(descriptionPath + ": the recording was not closed (cut off)");
    return r;
}

} // namespace kst::recording
