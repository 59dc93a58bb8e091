// Fuzz target of the recording readers that `kst verify` and `kst plot` use: the files of a
// recording (recording_fuzz_input.h lays them out) are written into a memory-backed folder of
// the run's own and read back through kst::analysis::ReadMeasuredRecordingData, as those commands
// read a file they are given (each channel's table and count, the samples of its measured stretch). Whatever the bytes,
// the reader either gives a recording or throws a RecordingError that names a file and a reason; nothing else may
// escape. A recording it gives has channels, each with the samples the reader found, and every channel's media-sample
// rows continue one another from sample 0 and list no sample beyond the channel's samples.
//
// HDF5 inputs are read in a child process (the library, which is not built with the sanitizers,
// crashes and leaks on some corrupt files): what counts here is that the reader survives and
// answers with a recording or an error. Their seeds are in corpus/recording_hdf5.
#include "recording_fuzz_input.h"

#include <recording.h>
#include <recording_input.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "recording reader invariant broken: %s%s%s\n", what, detail.empty() ? "" : ": ",
                 detail.c_str());
    __builtin_trap();
}

void Check(bool condition, const char* what, const std::string& detail = {}) {
    if (!condition) Fail(what, detail);
}

// ---- The run's folder ---------------------------------------------------------------------------

std::string g_folder;
std::vector<std::string> g_written; // the files of the last input

void RemoveFolder() {
    std::error_code ignored;
    if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ignored);
}

// In memory where the system has /dev/shm, else in the temporary folder.
void SetUpFolder() {
    const char* outer = std::getenv("TMPDIR");
    std::string parent = std::filesystem::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0
                             ? "/dev/shm"
                             : (outer != nullptr ? outer : "/tmp");
    std::string pattern = parent + "/kst-fuzz-recording-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Fail("no folder for the recordings");
    g_folder = pattern;
    std::atexit(RemoveFolder);
}

void WriteFiles(const std::vector<kst_fuzz::NamedFile>& files) {
    for (const std::string& name : g_written)
        ::unlink((g_folder + "/" + name).c_str());
    g_written.clear();
    for (const kst_fuzz::NamedFile& f : files) {
        std::ofstream out(g_folder + "/" + f.name, std::ios::binary | std::ios::trunc);
        out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
        Check(static_cast<bool>(out), "cannot write an input file", f.name);
        g_written.push_back(f.name);
    }
}

// ---- The reader's promises ----------------------------------------------------------------------

void CheckRecording(const kst::analysis::RecordingData& data, const std::string& path) {
    Check(data.source == path, "the recording names another source", data.source);
    Check(!data.channels.empty(), "a recording without channels was accepted");
    for (const kst::analysis::ChannelData& channel : data.channels) {
        Check(!channel.name.empty(), "a channel without a name was accepted");
        std::uint64_t next = 0;
        for (const kst::analysis::MediaSampleStamp& row : channel.mediaSamples) {
            Check(row.firstSample == next, "media-sample rows that do not continue one another", channel.name);
            next += row.sampleCount;
        }
        const std::uint64_t total = kst::analysis::TotalSamples(channel);
        Check(next <= total, "media-sample rows list samples the channel does not hold", channel.name);
        Check(channel.firstSample + channel.volts.size() <= total, "samples beyond the channel's count", channel.name);
        Check(channel.volts.size() <= kst::analysis::MeasureOptions{}.maxSamples, "more samples than measured",
              channel.name);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    SetUpFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const kst_fuzz::RecordingInput input = kst_fuzz::Unpack(data, size);
    WriteFiles(input.files);
    const std::string base = g_folder + "/" + kst_fuzz::kBase;
    // An HDF5 recording has no description.
    const bool throughDescription = input.throughDescription && input.format != kst_fuzz::RecordingFormat::Hdf5;
    const std::string path = throughDescription ? base + ".kst.json" : base + kst_fuzz::DataExtension(input.format);
    try {
        CheckRecording(kst::analysis::ReadMeasuredRecordingData(path), path);
    } catch (const kst::recording::RecordingError& e) {
        Check(!e.File().empty() && !e.Reason().empty(), "a reader error without a file or a reason", e.what());
    } catch (const std::exception& e) {
        Fail("an exception other than a RecordingError escaped the reader", e.what());
    } catch (...) {
        Fail("an exception other than a RecordingError escaped the reader");
    }
    return 0;
}
