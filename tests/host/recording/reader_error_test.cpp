// Readers given missing, foreign, truncated or corrupt files: each gives one error naming the
// file and what is wrong.
#include "recording_fixture.h"

#include "recording_reader.h"

#include <gtest/gtest.h>

#include <hdf5.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

using namespace rec_test;

// Writes a small valid recording of the format at `name` in the folder.
void WriteValid(const TempFolder& folder, OutputFormat format, const std::string& name) {
    // Several cases below edit exact text of this run: they need the channels Channel1 and
    // Channel2 and a table row starting "Channel1,3,4,". Other arguments here can leave those
    // edits without a match.
    const RunScript run = MakeRun({F::Int16, F::Int16}, 1, 2, 12);
    auto writer = CreateWriter(format, folder.File(name), run.metadata);
    Feed(*writer, run);
    writer->Close();
}

// The size is taken before the cut and the product rounds down: 1001 bytes at 0.5 leave 500. A
// fraction below 1 keeps the front of the file and drops its end.
void Truncate(const std::string& path, double fraction) {
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(FileSize(path)) * fraction));
}

// Replaces the first occurrence of `from` in a text file.
void Edit(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = ReadText(path);
    const std::size_t at = text.find(from);
    // A failed ASSERT returns from this helper only, not from the case that called it; the test
    // body checks HasFatalFailure() after the preparation for that reason.
    ASSERT_NE(std::string::npos, at) << from;
    text.replace(at, from.size(), to);
    WriteText(path, text);
}

// Replaces line `number` (1-based) of a text file.
void ReplaceLine(const std::string& path, std::size_t number, const std::string& line) {
    // The file must have at least `number` lines.
    std::string text = ReadText(path);
    std::size_t start = 0;
    for (std::size_t i = 1; i < number; ++i)
        start = text.find('\n', start) + 1;
    // The replaced length stops before the newline, so the lines after keep their numbers, which
    // some expected errors contain.
    text.replace(start, text.find('\n', start) - start, line);
    WriteText(path, text);
}

enum Planted { kFifo, kLinkToZero };

// Puts a FIFO or a link to /dev/zero where a file of the recording was.
void Plant(const std::string& path, Planted what) {
    // Both mkfifo and create_symlink fail on an existing path, so the old file goes first.
    // Removing a path that does not exist is no error, which lets a case plant without writing a
    // recording.
    std::filesystem::remove(path);
    if (what == kFifo) {
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600)) << path;
    } else {
        std::filesystem::create_symlink("/dev/zero", path);
    }
}

struct ErrorCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Prepares the folder and returns the name of the file to read.
    std::function<std::string(const TempFolder&)> prepare;
    // Compared with the start of the error's file, so "run.wav.samples.csv:" accepts whatever line
    // number follows the colon.
    const char* file;   // the file the error must name (its name within the folder)
    const char* reason; // a part of the reason
};

// Missing files, foreign files of the right extension, truncated data of every format, and
// corrupt descriptions and tables.
const ErrorCase kErrors[] = {
    {"Hdf5Missing", [](const TempFolder&) { return std::string("none.h5"); }, "none.h5",
     "cannot open the file: No such file or directory"},
    {"Hdf5Text",
     [](const TempFolder& f) {
         WriteText(f.File("x.h5"), "not HDF5 at all\n");
         return std::string("x.h5");
     },
     "x.h5", "not an HDF5 file"},
    {"Hdf5Foreign",
     [](const TempFolder& f) {
         // A valid HDF5 file with nothing in it: the library opens it, so the refusal has to come
         // from the missing recording content. It is closed here so that the reader finds it
         // completely written.
         const hid_t file = H5Fcreate(f.File("other.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
         H5Fclose(file);
         return std::string("other.h5");
     },
     "other.h5", "not a kst recording"},
    {"Hdf5Truncated",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Hdf5, "run.h5");
         Truncate(f.File("run.h5"), 0.5);
         return std::string("run.h5");
     },
     "run.h5", "the file is truncated: it holds"},
    {"WavWithoutDescription",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Wav, "run.wav");
         std::filesystem::remove(f.File("run.wav.kst.json"));
         return std::string("run.wav");
     },
     "run.wav", "not a kst recording: its description run.wav.kst.json is missing"},
    {"WavText",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Wav, "run.wav");
         // The description beside it stays intact, so the error must come from the audio file
         // itself.
         WriteText(f.File("run.wav"), "plain text, not audio\n");
         return std::string("run.wav");
     },
     "run.wav", "cannot read the file"},
    {"WavTruncated",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Wav, "run.wav");
         // A WAV header stands at the front, so it survives the cut and still announces the full
         // data size.
         Truncate(f.File("run.wav"), 0.6);
         return std::string("run.wav");
     },
     "run.wav", "truncated: the file holds less data than its header announces"},
    {"CsvTruncated",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Csv, "run.csv");
         // The data file is cut, yet the error names the table: its rows list more samples than
         // the data file still holds.
         Truncate(f.File("run.csv"), 0.5);
         return std::string("run.csv");
     },
     "run.csv.samples.csv", "truncated: the media-sample table lists"},
    {"CsvNotANumber",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Csv, "run.csv");
         ReplaceLine(f.File("run.csv"), 3, "0.001,volts,0.001,1");
         return std::string("run.csv");
     },
     "run.csv:3", "Channel1: the time or the value is not a number"},
    {"CsvOtherChannels",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Csv, "run.csv");
         // Keeps the layout of a time and a volts column per channel, so only the channel names
         // can give the mismatch away.
         ReplaceLine(f.File("run.csv"), 1, "a_time_s,a_V,b_time_s,b_V");
         return std::string("run.csv");
     },
     "run.csv", "the first line does not name the recording's channels"},
    {"RawTruncated",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Raw, "run.raw");
         Truncate(f.File("run.raw"), 0.5);
         return std::string("run.raw");
     },
     "run.raw.samples.csv", "truncated: the media-sample table lists"},
    {"DescriptionCutShort",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Raw, "run.raw");
         Truncate(f.File("run.raw.kst.json"), 0.5);
         return std::string("run.raw");
     },
     "run.raw.kst.json", "not a recording description: the JSON text is malformed at byte"},
    {"DescriptionForeign",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Raw, "run.raw");
         // Well-formed JSON, unlike the case before, so parsing succeeds and the missing field is
         // what gets reported.
         WriteText(f.File("run.raw.kst.json"), "{\"name\": \"something else\"}\n");
         return std::string("run.raw");
     },
     "run.raw.kst.json", "not a recording description (no \"kst_recording\" field)"},
    {"DescriptionWithoutRate",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Wav, "run.wav");
         // Renaming the key leaves the JSON valid and the rest of the description as written.
         Edit(f.File("run.wav.kst.json"), "\"sample_rate\"", "\"rate\"");
         return std::string("run.wav");
     },
     "run.wav.kst.json", "field \"sample_rate\" is missing or not a number"},
    {"DescriptionOfAnotherFormat",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Raw, "run.raw");
         // Data and description are copied under the .wav name but the table is not, so the format
         // mismatch has to be reported before a missing table is.
         std::filesystem::copy_file(f.File("run.raw"), f.File("run.wav"));
         std::filesystem::copy_file(f.File("run.raw.kst.json"), f.File("run.wav.kst.json"));
         return std::string("run.wav");
     },
     "run.wav.kst.json", "describes a recording of format \"raw\""},
    {"TableLineCutShort",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Wav, "run.wav");
         ReplaceLine(f.File("run.wav.samples.csv"), 3, "Channel1,3,4");
         return std::string("run.wav");
     },
     "run.wav.samples.csv:3", "expected 18 fields, found 3"},
    {"TableUnknownChannel",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Wav, "run.wav");
         // The leading newline ties the match to the start of a row, so the channel field of
         // Channel2's first row changes and nothing else.
         Edit(f.File("run.wav.samples.csv"), "\nChannel2,", "\nChannel9,");
         return std::string("run.wav");
     },
     "run.wav.samples.csv:", "unknown channel \"Channel9\""},
    {"TableWithAGap",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Wav, "run.wav");
         // Channel1's rows before this one end at sample 2, so the row has to start at 3; starting
         // at 5 leaves samples 3 and 4 uncovered.
         Edit(f.File("run.wav.samples.csv"), "\nChannel1,3,4,", "\nChannel1,5,4,");
         return std::string("run.wav");
     },
     "run.wav.samples.csv:", "Channel1 continues at sample 5, expected 3"},
    {"TableForeign",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Csv, "run.csv");
         WriteText(f.File("run.csv.samples.csv"), "a,b,c\n1,2,3\n");
         return std::string("run.csv");
     },
     "run.csv.samples.csv", "not a media-sample table"},
    {"UnknownExtension",
     [](const TempFolder& f) {
         WriteText(f.File("notes.txt"), "text\n");
         return std::string("notes.txt");
     },
     "notes.txt", "unknown recording format"},
    // Files planted in a shared folder: a FIFO would hang a reader, a device (or a link to one)
    // would feed it without end; the files found beside a recording are never followed as links.
    {"DescriptionIsAFifo",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Wav, "run.wav");
         Plant(f.File("run.wav.kst.json"), kFifo);
         return std::string("run.wav");
     },
     "run.wav.kst.json", "the recording description is a FIFO, not a regular file"},
    {"TableLinkedToADevice",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Raw, "run.raw");
         Plant(f.File("run.raw.samples.csv"), kLinkToZero);
         return std::string("run.raw");
     },
     "run.raw.samples.csv", "the media-sample table is a symbolic link, which a reader does not follow"},
    {"DataFileBesideTheDescriptionIsAFifo",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Raw, "run.raw");
         Plant(f.File("run.raw"), kFifo);
         // The recording is opened through its description this time, and the error must still
         // name the data file.
         return std::string("run.raw.kst.json");
     },
     "run.raw", "the data file is a FIFO"},
    {"NamedDataFileIsALinkToADevice",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Csv, "run.csv");
         // The link named by the caller is followed, so the reason is the device behind it; the
         // linked table above is refused for being a link.
         Plant(f.File("run.csv"), kLinkToZero);
         return std::string("run.csv");
     },
     "run.csv", "the data file is a device, not a regular file"},
    {"WavIsAFifo",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Wav, "run.wav");
         Plant(f.File("run.wav"), kFifo);
         return std::string("run.wav");
     },
     "run.wav", "the data file is a FIFO"},
    {"Hdf5IsAFifo",
     [](const TempFolder& f) {
         Plant(f.File("run.h5"), kFifo);
         return std::string("run.h5");
     },
     "run.h5", "the file is a FIFO"},
    {"Hdf5IsAFolder",
     [](const TempFolder& f) {
         std::filesystem::create_directory(f.File("run.h5"));
         return std::string("run.h5");
     },
     "run.h5", "the file is a folder"},
    // Sizes beyond what the recording implies.
    {"DescriptionTooLarge",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Wav, "run.wav");
         // 17 << 20 is 17,825,792 bytes. The original JSON stays at the front, followed by zero
         // bytes.
         std::filesystem::resize_file(f.File("run.wav.kst.json"), std::uintmax_t{17} << 20); // sparse
         return std::string("run.wav");
     },
     "run.wav.kst.json", "a description can hold"},
    {"TableLargerThanItsSamplesAllow",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Raw, "run.raw");
         // 1 << 30 is 1,073,741,824 bytes, for a recording of a few samples. The genuine rows
         // still come first, so the size is what is wrong.
         std::filesystem::resize_file(f.File("run.raw.samples.csv"), std::uintmax_t{1} << 30); // sparse
         return std::string("run.raw");
     },
     "run.raw.samples.csv", "the recording's samples allow"},
    {"RawDataLongerThanDescribed",
     [](const TempFolder& f) {
         WriteValid(f, OutputFormat::Raw, "run.raw");
         // Four bytes are two whole Int16 values, so the excess is not a partial sample.
         std::filesystem::resize_file(f.File("run.raw"), FileSize(f.File("run.raw")) + 4);
         return std::string("run.raw");
     },
     "run.raw", "its description announces"},
};

class ReaderError : public ::testing::TestWithParam<ErrorCase> {};

// Each case prepares its own folder, then the read must throw a RecordingError; an exception of
// another type is not caught here and fails the test.
TEST_P(ReaderError, NamesTheFileAndWhatIsWrong) {
    const ErrorCase& c = GetParam();
    TempFolder folder;
    const std::string name = c.prepare(folder);
    // Stops if a helper's ASSERT failed during the preparation; otherwise the read would run on a
    // file that was not altered as intended.
    ASSERT_FALSE(HasFatalFailure());
    try {
        const Recording r = ReadRecording(folder.File(name));
        FAIL() << "read " << name << " without an error";
    } catch (const RecordingError& e) {
        // An index of 0 means that File() starts with the full path, so a line suffix such as ":3"
        // may follow it.
        EXPECT_EQ(0u, e.File().rfind(folder.File(c.file))) << e.what();
        EXPECT_NE(std::string::npos, e.Reason().find(c.reason)) << e.what();
    }
}

// The last argument names each test after its case instead of its index, giving
// Files/ReaderError.NamesTheFileAndWhatIsWrong/Hdf5Missing and so on.
INSTANTIATE_TEST_SUITE_P(Files, ReaderError, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// A recording cut off in the middle of its table's last line is still read, with a notice.
TEST(ReaderNotices, AnIncompleteLastTableLineIsLeftOutWithANotice) {
    TempFolder folder;
    WriteValid(folder, OutputFormat::Raw, "run.raw");
    const std::string table = folder.File("run.raw.samples.csv");
    // Read before the cut, as the measure for the row count below.
    const Recording whole = ReadRecording(folder.File("run.raw"));
    // A row has 18 fields and so at least 17 commas; five bytes therefore cut into the last row
    // only and leave the one before it whole. A short row in the middle of a table is an error
    // instead, as in TableLineCutShort.
    std::filesystem::resize_file(table, FileSize(table) - 5);
    const Recording cut = ReadRecording(folder.File("run.raw"));
    EXPECT_EQ(whole.mediaSamples.size() - 1, cut.mediaSamples.size());
    // An ASSERT, because front() below needs a notice to exist; it also rules out a second one.
    ASSERT_EQ(1u, cut.notices.size());
    EXPECT_NE(std::string::npos, cut.notices.front().find("incomplete last line left out")) << cut.notices.front();
}

} // namespace
