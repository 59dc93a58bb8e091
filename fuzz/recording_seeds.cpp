// Writes the seed corpus of the recording fuzz target: small recordings of every format made by
// the host's own writers, packed as the target reads them (recording_fuzz_input.h).
//
//   recording_seeds [--hdf5] OUTPUT_FOLDER
//     --hdf5  the HDF5 seeds too (about 100 KiB each; for runs with KST_FUZZ_HDF5=1)
//
// Each seed is a run of one sequence of two blocks, the closing empty media samples included;
// the "cut" seeds are copies of the files taken after a flush, before the writer closed them
// (a killed run).
#include "recording_fuzz_input.h"
#include "recording_metadata.h"
#include "temp_folder.h"

#include <recording.h>
#include <recording_writer.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kst::recording::MediaSampleInfo;
using kst::recording::OutputFormat;
using kst::recording::RecordingMetadata;
using kst::recording::SampleFormat;
using kst::recording::SampleSpan;
using kst_fuzz::NamedFile;
using kst_fuzz::RecordingFormat;

// Four samples of a channel's format starting at sample `first`.
struct Samples {
    std::vector<std::int16_t> i16;
    std::vector<std::int32_t> i32;
    std::vector<float> f32;
    std::vector<double> f64;
    // Picks the vector that matches the format. The span is made from a std::span, which does not
    // own its memory, so the Samples object has to stay alive while the result is in use; Feed
    // keeps it in a named local until Write returns.
    SampleSpan Span(SampleFormat format) const {
        switch (format) {
        case SampleFormat::Int16:
            return SampleSpan(std::span<const std::int16_t>(i16));
        case SampleFormat::Int32:
            return SampleSpan(std::span<const std::int32_t>(i32));
        case SampleFormat::Float32:
            return SampleSpan(std::span<const float>(f32));
        case SampleFormat::Float64:
            return SampleSpan(std::span<const double>(f64));
        }
        return {};
    }
};

// Each value depends only on its sample index, so consecutive calls continue one sine wave across
// media samples and blocks. All four vectors are filled and Span chooses one later.
Samples Make(std::uint64_t first) {
    Samples s;
    for (std::uint64_t k = first; k < first + 4; ++k) {
        const double v = std::sin(static_cast<double>(k) * 0.7);
        // The factors keep the casts in range, as |v| is at most 1: 30000 is below 32767, and
        // 2.0e9 below 2147483647. Sample 1 has v = sin(0.7), about 0.644, and is stored as 19326
        // in 16 bits.
        s.i16.push_back(static_cast<std::int16_t>(v * 30000));
        s.i32.push_back(static_cast<std::int32_t>(v * 2.0e9));
        s.f32.push_back(static_cast<float>(v * 0.5));
        s.f64.push_back(v * 0.25);
    }
    return s;
}

// One sequence of two blocks of 8 samples per channel in media samples of 4, each block
// closed by an empty media sample; `writes` limits how many media samples are given.
void Feed(kst::recording::RecordingWriter& writer, const RecordingMetadata& m, std::size_t writes) {
    std::size_t given = 0;
    // Samples given so far per channel. It runs on across blocks, and so gives the reference times
    // and the position in the sine wave.
    std::vector<std::uint64_t> produced(m.channels.size(), 0);
    for (std::uint32_t block = 0; block < 2; ++block) {
        for (int part = 0; part < 3; ++part) {
            for (std::size_t c = 0; c < m.channels.size(); ++c) {
                // The limit counts media samples over all channels together. With a limit of 4,
                // one channel gets block 0 complete and the first part of block 1; two channels
                // get parts 0 and 1 of block 0 each, without the closing empty one.
                if (given++ == writes) return;
                MediaSampleInfo info;
                const std::uint64_t first = produced[c];
                // At 1000 samples per second and 100 ns units, one sample lasts 10000 units and a
                // part of four lasts 40000. The first part of block 1 starts at sample 8, 80000
                // units after the start time.
                info.referenceStart = m.utcStartTime + static_cast<std::int64_t>(first) * 10000;
                info.referenceStop = info.referenceStart + (part < 2 ? 40000 : 0);
                // Media time restarts with each block, unlike reference time: parts 0, 1 and 2
                // start at 0, 0.004 and 0.008 s in both blocks. The closing part has equal start
                // and stop times.
                info.mediaStart = static_cast<double>(part * 4) / m.sampleRate;
                info.mediaStop = info.mediaStart + (part < 2 ? 4.0 / m.sampleRate : 0.0);
                info.blockIndex = block;
                info.sequenceIndex = 7;
                info.discontinuity = block == 0 && part == 0;
                info.startOfBlock = part == 0;
                info.endOfBlock = part == 2;
                info.startOfSequence = block == 0 && part == 0;
                info.endOfSequence = block == 1 && part == 2;
                // Set on a single media sample, so it appears only in seeds that have a second
                // channel and reach block 1.
                info.overrange = c == 1 && block == 1 && part == 1;
                info.scaleNorm = m.channels[c].scaleNorm;
                info.scaleVolt = m.channels[c].scaleVolt;
                const Samples s = Make(first);
                SampleSpan span = s.Span(m.channels[c].format);
                // Only the count is cleared, so the closing media sample still has its channel's
                // format, and the total below does not advance.
                if (part == 2) span.count = 0;
                writer.Write(c, info, span);
                produced[c] += span.count;
            }
        }
    }
}

// Binary mode keeps the bytes exactly as written. A file that cannot be opened gives an empty
// string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Seed {
    const char* name;
    OutputFormat output;
    std::vector<SampleFormat> formats;
    bool cut;           // copied after a flush, before the writer closed
    bool description;   // read through the description
    const char* suffix; // the data file's extension
};

int Write(const std::string& out, bool hdf5) {
    const kst_test::TempFolder temp("kst-recording-seeds");
    const std::string& folder = temp.Path();
    const Seed seeds[] = {
        {"hdf5_two_channels", OutputFormat::Hdf5, {SampleFormat::Int16, SampleFormat::Float64}, false, false, ".h5"},
        {"hdf5_cut", OutputFormat::Hdf5, {SampleFormat::Int32}, true, false, ".h5"},
        {"wav_interleaved", OutputFormat::Wav, {SampleFormat::Int32, SampleFormat::Int32}, false, false, ".wav"},
        {"wav_per_channel", OutputFormat::Wav, {SampleFormat::Int16, SampleFormat::Float32}, false, false, ".wav"},
        {"wav_cut", OutputFormat::Wav, {SampleFormat::Float64}, true, false, ".wav"},
        {"rf64_through_description", OutputFormat::Rf64, {SampleFormat::Int16}, false, true, ".rf64"},
        {"csv_two_channels", OutputFormat::Csv, {SampleFormat::Int16, SampleFormat::Float32}, false, false, ".csv"},
        {"csv_cut", OutputFormat::Csv, {SampleFormat::Int32}, true, false, ".csv"},
        {"raw_mixed", OutputFormat::Raw, {SampleFormat::Int16, SampleFormat::Float32}, false, false, ".raw"},
        {"raw_through_description", OutputFormat::Raw, {SampleFormat::Float64}, false, true, ".raw"},
        {"raw_cut", OutputFormat::Raw, {SampleFormat::Int32, SampleFormat::Int16}, true, false, ".raw"},
    };
    int failures = 0;
    for (const Seed& seed : seeds) {
        if (seed.output == OutputFormat::Hdf5 && !hdf5) continue;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        const std::string data = folder + "/" + kst_fuzz::kBase + seed.suffix;
        const RecordingMetadata m = rec_test::MakeMetadata(seed.formats, R"({"channels":2,"rate":1000})");
        std::map<std::string, std::string> files;
        {
            // The fuzz layout names the side files after the base alone, as recordings of the
            // earlier naming did (readers still take those).
            kst::recording::WriterOptions options;
            options.sidecarBase = folder + "/" + kst_fuzz::kBase;
            auto writer = kst::recording::CreateWriter(seed.output, data, m, options);
            Feed(*writer, m, seed.cut ? 4 : SIZE_MAX);
            if (seed.cut) {
                writer->Flush();
                for (const auto& entry : std::filesystem::directory_iterator(folder))
                    files[entry.path().filename().string()] = ReadAll(entry.path().string());
            } else {
                writer->Close();
            }
        }
        if (!seed.cut) {
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                files[entry.path().filename().string()] = ReadAll(entry.path().string());
        }
        RecordingFormat format = RecordingFormat::Hdf5;
        std::vector<NamedFile> packed;
        const std::string base = kst_fuzz::kBase;
        if (seed.output != OutputFormat::Hdf5) {
            format = seed.output == OutputFormat::Csv   ? RecordingFormat::Csv
                     : seed.output == OutputFormat::Raw ? RecordingFormat::Raw
                                                        : RecordingFormat::Wav;
            packed.push_back({base + ".kst.json", files[base + ".kst.json"]});
            packed.push_back({base + ".samples.csv", files[base + ".samples.csv"]});
            files.erase(base + ".kst.json");
            files.erase(base + ".samples.csv");
        }
        for (const auto& [name, bytes] : files)
            packed.push_back({name, bytes});
        const std::string input = kst_fuzz::Pack(format, seed.description, packed);
        // The layout must give back the same files.
        const kst_fuzz::RecordingInput back =
            kst_fuzz::Unpack(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        bool same = back.files.size() == packed.size();
        for (std::size_t k = 0; same && k < packed.size(); ++k)
            same = back.files[k].name == packed[k].name && back.files[k].bytes == packed[k].bytes;
        if (!same) {
            std::fprintf(stderr, "%s: the files do not survive the input layout\n", seed.name);
            ++failures;
            continue;
        }
        std::ofstream(out + "/" + seed.name + ".bin", std::ios::binary) << input;
        std::printf("%s.bin: %zu bytes\n", seed.name, input.size());
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists. In both accepted forms
    // the output folder is the last argument.
    const bool hdf5 = argc == 3 && std::string(argv[1]) == "--hdf5";
    if (argc != 2 && !hdf5) {
        std::fprintf(stderr, "usage: recording_seeds [--hdf5] OUTPUT_FOLDER\n");
        return 2;
    }
    try {
        return Write(argv[argc - 1], hdf5);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recording_seeds: %s\n", e.what());
        return 1;
    }
}
