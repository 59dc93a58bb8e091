// How writers create their files: under temporary names until the first media sample, so that a
// run that never starts leaves the folder as it was; never through a link planted at any name;
// and side files that belong to one recording alone.
#include "recording_fixture.h"

#include "recording_reader.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

using namespace rec_test;

using FormatCase = WriterCase;

// Every writer, WAV both as one file and as one file per channel.
const FormatCase kFormats[] = {
    {"Hdf5", OutputFormat::Hdf5, "run.h5", {F::Int16, F::Float64}},
    {"Wav", OutputFormat::Wav, "run.wav", {F::Int32, F::Int32}},
    {"WavPerChannel", OutputFormat::Wav, "run.wav", {F::Int16, F::Float32}},
    {"Rf64", OutputFormat::Rf64, "run.rf64", {F::Float32, F::Float32}},
    {"Csv", OutputFormat::Csv, "run.csv", {F::Int16, F::Int32}},
    {"Raw", OutputFormat::Raw, "run.raw", {F::Int16, F::Float64}},
};

// Every entry of a folder, hidden ones included: its kind and its bytes (a link: its target).
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        ::lstat(path.c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            char target[4096] = {};
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            entries[name] = "link:" + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            entries[name] = "folder";
        } else {
            entries[name] = "file:" + ReadText(path);
        }
    }
    ::closedir(dir);
    return entries;
}

// The recording holds the run's samples (CSV, which keeps volts: as many of them).
::testing::AssertionResult Holds(const std::string& path, const RunScript& run) {
    const Recording r = ReadRecording(path);
    for (std::size_t k = 0; k < run.samples.size(); ++k) {
        if (kst::recording::SampleCount(r.samples.at(k)) != kst::recording::SampleCount(run.samples[k]))
            return ::testing::AssertionFailure() << path << ": channel " << k << " holds another count";
    }
    if (!r.volts && r.samples != run.samples) return ::testing::AssertionFailure() << path << ": other values";
    return ::testing::AssertionSuccess();
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class FileCreation : public ::testing::TestWithParam<FormatCase> {
protected:
    // Writes a whole run; returns the files it made.
    std::vector<std::string> WriteWhole(const std::string& path, const RunScript& run) {
        auto writer = CreateWriter(GetParam().format, path, run.metadata);
        Feed(*writer, run);
        writer->Close();
        return writer->Files();
    }
};

// Beside an earlier recording of the same names: a writer opened and discarded leaves the
// folder byte for byte as it was; one that writes replaces the earlier files with the first
// media sample, not before.
TEST_P(FileCreation, FilesTakeTheirNamesOnlyWithTheFirstMediaSample) {
    const FormatCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.File(c.file);
    const RunScript earlier = MakeRun(c.channels, 1, 1, 8);
    WriteWhole(path, earlier);
    const auto before = Snapshot(folder.Path());

    CreateWriter(c.format, path, earlier.metadata)->Discard();
    EXPECT_EQ(before, Snapshot(folder.Path())) << "a discarded writer touched the folder";
    {
        auto dropped = CreateWriter(c.format, path, earlier.metadata);
        dropped->Discard();
    }
    EXPECT_EQ(before, Snapshot(folder.Path()));

    const RunScript later = MakeRun(c.channels, 2, 2, 10);
    auto writer = CreateWriter(c.format, path, later.metadata);
    EXPECT_FALSE(writer->Started());
    EXPECT_TRUE(Holds(path, earlier)) << "replaced before the run started";
    Feed(*writer, later, 0, 1);
    EXPECT_TRUE(writer->Started());
    Feed(*writer, later, 1, later.writes.size());
    writer->Close();
    EXPECT_TRUE(Holds(path, later));
    EXPECT_TRUE(ReadRecording(path).complete);
}

// Links planted at every name a recording uses (its data, description and table, and the fixed
// temporary names writers once used) point at files of another folder: after a whole recording
// those files are as they were, and every name is a plain file of the new recording.
TEST_P(FileCreation, LinksPlantedAtItsNamesAreNeverWrittenThrough) {
    const FormatCase& c = GetParam();
    TempFolder folder, victims;
    const std::string path = folder.File(c.file);
    const RunScript run = MakeRun(c.channels);
    std::vector<std::string> names;
    {
        TempFolder probe;
        for (const std::string& f : WriteWhole(probe.File(c.file), run))
            names.push_back(f.substr(probe.Path().size() + 1));
    }
    std::vector<std::string> planted = names;
    for (const std::string& n : names)
        planted.push_back(n + ".tmp");
    for (std::size_t i = 0; i < planted.size(); ++i) {
        const std::string victim = victims.File("victim" + std::to_string(i));
        rec_test::WriteText(victim, "keep me\n");
        ASSERT_EQ(0, ::symlink(victim.c_str(), folder.File(planted[i]).c_str()));
    }
    const auto victimsBefore = Snapshot(victims.Path());

    WriteWhole(path, run);
    EXPECT_EQ(victimsBefore, Snapshot(victims.Path())) << "a file was written through a planted link";
    for (const std::string& n : names)
        EXPECT_TRUE(IsRegularFile(folder.File(n))) << n;
    EXPECT_TRUE(Holds(path, run));
}

INSTANTIATE_TEST_SUITE_P(Formats, FileCreation, ::testing::ValuesIn(kFormats), CaseName);

// A per-channel WAV recording whose second file cannot be made (a folder has its name): the
// first channel's file, made already, goes again, and the earlier file of its name stays.
TEST(FileCreationFailure, AWriterThatCannotMakeEveryFileLeavesTheFolderAsItWas) {
    TempFolder folder;
    const RunScript run = MakeRun({F::Int16, F::Float32});
    rec_test::WriteText(folder.File("run_Channel1.wav"), "an earlier file\n");
    ASSERT_EQ(0, ::mkdir(folder.File("run_Channel2.wav").c_str(), 0700));
    const auto before = Snapshot(folder.Path());
    WriterOptions options;
    options.wavLayout = WavLayout::PerChannel;
    try {
        CreateWriter(OutputFormat::Wav, folder.File("run.wav"), run.metadata, options);
        FAIL() << "opened a file over a folder";
    } catch (const RecordingError& e) {
        EXPECT_EQ(folder.File("run_Channel2.wav"), e.File());
        EXPECT_NE(std::string::npos, e.Reason().find("it is a folder")) << e.what();
    }
    EXPECT_EQ(before, Snapshot(folder.Path()));
}

// Two recordings whose names differ in their extension only, one after the other in one
// folder: each keeps its own description and table and reads back as written. A recording of
// the earlier naming (description named after the data without its extension) still reads.
TEST(SideFiles, EveryRecordingOwnsItsDescriptionAndTable) {
    TempFolder folder;
    const RunScript first = MakeRun({F::Int16, F::Int16}, 1, 1, 8);
    const RunScript second = MakeRun({F::Float32, F::Float32}, 2, 2, 10);
    for (const auto& [format, name, run] :
         {std::tuple{OutputFormat::Wav, "a.wav", &first}, std::tuple{OutputFormat::Raw, "a.raw", &second}}) {
        auto writer = CreateWriter(format, folder.File(name), run->metadata);
        Feed(*writer, *run);
        writer->Close();
    }
    EXPECT_EQ(first.samples, ReadRecording(folder.File("a.wav")).samples);
    EXPECT_EQ(second.samples, ReadRecording(folder.File("a.raw")).samples);
    EXPECT_TRUE(IsRegularFile(folder.File("a.wav.kst.json")));
    EXPECT_TRUE(IsRegularFile(folder.File("a.raw.samples.csv")));

    ASSERT_EQ(0, ::rename(folder.File("a.wav.kst.json").c_str(), folder.File("a.kst.json").c_str()));
    EXPECT_EQ(first.samples, ReadRecording(folder.File("a.wav")).samples);
}

} // namespace
