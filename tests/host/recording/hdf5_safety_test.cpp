// Corrupt HDF5 files never crash a reader: texts are written as fixed-length strings, older
// files with variable-length ones are still read, and the library runs in a child process
// whose death is reported as a corrupt file.
#include "recording_fixture.h"

#include "child_read.h"
#include "recording_reader.h"

#include <gtest/gtest.h>

#include <hdf5.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace rec_test;
using kst::recording::ReadInChildProcess;

std::string WriteSmall(const TempFolder& folder, const std::string& name) {
    const RunScript run = MakeRun({F::Int16, F::Float32}, 1, 2, 12);
    auto writer = CreateWriter(OutputFormat::Hdf5, folder.File(name), run.metadata);
    Feed(*writer, run);
    writer->Close();
    return folder.File(name);
}

// Calls fn(object, attribute name) for every attribute of the root and of every object below.
void ForEachAttribute(hid_t file, const std::function<void(hid_t, const std::string&)>& fn) {
    struct Visit {
        const std::function<void(hid_t, const std::string&)>& fn;
        static herr_t Attribute(hid_t object, const char* name, const H5A_info_t*, void* data) {
            static_cast<Visit*>(data)->fn(object, name);
            return 0;
        }
        static herr_t Object(hid_t root, const char* name, const H5O_info_t*, void* data) {
            const hid_t object = H5Oopen(root, name, H5P_DEFAULT);
            // Collected first: fn may delete and recreate them.
            std::vector<std::string> names;
            H5Aiterate2(
                object, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr,
                [](hid_t, const char* n, const H5A_info_t*, void* out) {
                    static_cast<std::vector<std::string>*>(out)->push_back(n);
                    return herr_t{0};
                },
                &names);
            for (const std::string& n : names)
                static_cast<Visit*>(data)->fn(object, n);
            H5Oclose(object);
            return 0;
        }
    } visit{fn};
    H5Ovisit(file, H5_INDEX_NAME, H5_ITER_NATIVE, Visit::Object, &visit);
}

bool IsText(hid_t object, const std::string& name, bool& variable) {
    const hid_t a = H5Aopen(object, name.c_str(), H5P_DEFAULT);
    const hid_t type = H5Aget_type(a);
    const bool text = H5Tget_class(type) == H5T_STRING;
    variable = text && H5Tis_variable_str(type) > 0;
    H5Tclose(type);
    H5Aclose(a);
    return text;
}

// Rewrites every text attribute as the writers before wrote it: variable-length strings.
void MakeTextsVariableLength(const std::string& path) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    ForEachAttribute(file, [](hid_t object, const std::string& name) {
        bool variable = false;
        if (!IsText(object, name, variable) || variable) return;
        const hid_t a = H5Aopen(object, name.c_str(), H5P_DEFAULT);
        const hid_t type = H5Aget_type(a);
        const hid_t space = H5Aget_space(a);
        const auto n = static_cast<std::size_t>(H5Sget_simple_extent_npoints(space));
        const std::size_t width = H5Tget_size(type);
        std::vector<char> bytes(n * width + 1, '\0');
        H5Aread(a, type, bytes.data());
        H5Aclose(a);
        std::vector<std::string> texts;
        std::vector<const char*> pointers;
        for (std::size_t i = 0; i < n; ++i)
            texts.emplace_back(bytes.data() + i * width, strnlen(bytes.data() + i * width, width));
        for (const std::string& t : texts)
            pointers.push_back(t.c_str());
        H5Adelete(object, name.c_str());
        const hid_t vlen = H5Tcopy(H5T_C_S1);
        H5Tset_size(vlen, H5T_VARIABLE);
        H5Tset_cset(vlen, H5T_CSET_UTF8);
        const hid_t created = H5Acreate2(object, name.c_str(), vlen, space, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(created, vlen, pointers.data());
        H5Aclose(created);
        H5Tclose(vlen);
        H5Sclose(space);
        H5Tclose(type);
    });
    H5Fclose(file);
}

TEST(Hdf5Texts, AreWrittenAsFixedLengthStrings) {
    TempFolder folder;
    const std::string path = WriteSmall(folder, "run.h5");
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    std::vector<std::string> texts;
    ForEachAttribute(file, [&](hid_t object, const std::string& name) {
        bool variable = false;
        if (!IsText(object, name, variable)) return;
        texts.push_back(name);
        EXPECT_FALSE(variable) << name;
    });
    H5Fclose(file);
    // The file's channel names, settings text and each channel's format.
    for (const char* name : {"channels", "filter_settings", "format"})
        EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), name)) << name;
}

TEST(Hdf5Texts, OlderFilesWithVariableLengthTextsAreStillRead) {
    TempFolder folder;
    const std::string path = WriteSmall(folder, "run.h5");
    const Recording before = ReadRecording(path);
    MakeTextsVariableLength(path);
    ASSERT_FALSE(HasFatalFailure());
    const Recording after = ReadRecording(path);
    EXPECT_EQ(before.metadata, after.metadata);
    EXPECT_EQ(before.samples, after.samples);
    EXPECT_EQ(before.mediaSamples, after.mediaSamples);
}

// The child's end, whatever it is, reaches the caller as a result or a RecordingError.
TEST(ChildRead, TheChildsEndIsAResultOrAnErrorNamingTheFile) {
    const struct {
        const char* name;
        std::function<Recording()> read;
        std::string file;
        std::string reason;
    } cases[] = {
        // A signal the sanitizers do not turn into a report and an exit of their own.
        {"killed",
         [] {
             std::raise(SIGKILL);
             return Recording{};
         },
         "in.h5", "corrupt file: the HDF5 library crashed reading it (SIGKILL)"},
        {"abort (a double free)", []() -> Recording { std::abort(); }, "in.h5",
         "corrupt file: the HDF5 library crashed reading it (SIGABRT)"},
        {"exit", []() -> Recording { _exit(7); }, "in.h5",
         "corrupt file: the HDF5 library failed reading it (the reading process exited with 7)"},
        {"reader error", []() -> Recording { throw RecordingError("other.h5", "the table is missing"); }, "other.h5",
         "the table is missing"},
        {"other exception", []() -> Recording { throw std::runtime_error("out of words"); }, "in.h5", "out of words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)ReadInChildProcess("in.h5", "HDF5", c.read);
            ADD_FAILURE() << "no error";
        } catch (const RecordingError& e) {
            EXPECT_EQ(c.file, e.File());
            EXPECT_EQ(c.reason, e.Reason());
        }
    }
}

TEST(ChildRead, ARecordingComesBackWhole) {
    TempFolder folder;
    const RunScript run = MakeRun({F::Int16, F::Int32, F::Float32, F::Float64}, 2, 2, 10);
    auto writer = CreateWriter(OutputFormat::Csv, folder.File("run.csv"), run.metadata);
    Feed(*writer, run);
    writer->Close();
    Recording sent = ReadRecording(folder.File("run.csv")); // with times and volts
    sent.samples.push_back(kst::recording::SampleVector(std::vector<std::int16_t>{1, -2, 3}));
    sent.metadata.filterSettings = "{\"a\":1}";
    sent.notices = {"first notice", ""};
    sent.complete = false;
    const Recording got = ReadInChildProcess("in.h5", "HDF5", [&] { return sent; });
    EXPECT_EQ(sent.metadata, got.metadata);
    EXPECT_EQ(sent.samples, got.samples);
    EXPECT_EQ(sent.times, got.times);
    EXPECT_EQ(sent.volts, got.volts);
    EXPECT_EQ(sent.mediaSamples, got.mediaSamples);
    EXPECT_EQ(sent.complete, got.complete);
    EXPECT_EQ(sent.notices, got.notices);
}

// Older files byte by byte: the library crashed on some such flips (reading variable-length
// strings, closing); every one is now a recording or an error naming the file.
TEST(Hdf5Corruption, ByteFlippedFilesNeverCrashTheReader) {
    TempFolder folder;
    const std::string original = WriteSmall(folder, "original.h5");
    MakeTextsVariableLength(original);
    ASSERT_FALSE(HasFatalFailure());
    const std::string bytes = ReadText(original);
    const std::string path = folder.File("run.h5");
    std::uint32_t state = 12345; // a fixed sequence of positions and values
    int read = 0, refused = 0, crashed = 0;
    for (int i = 0; i < 300; ++i) {
        state = state * 1664525u + 1013904223u;
        std::string flipped = bytes;
        // Most of the file is the chunks' room; the metadata is in the first and last bytes.
        const std::size_t window = std::min<std::size_t>(flipped.size(), 8192);
        const std::size_t at = (state >> 8) % window;
        const std::size_t position = (i % 2 == 0) ? at : flipped.size() - 1 - at;
        flipped[position] = static_cast<char>(flipped[position] ^ (1 + (state & 0xFE)));
        WriteText(path, flipped);
        try {
            (void)ReadRecording(path);
            ++read;
        } catch (const RecordingError& e) {
            EXPECT_EQ(path, e.File()) << "flip at " << position;
            EXPECT_FALSE(e.Reason().empty());
            ++refused;
            crashed += e.Reason().find("crashed") != std::string::npos;
        }
    }
    EXPECT_EQ(300, read + refused);
    RecordProperty("library_crashes", crashed); // in the child, each reported as a corrupt file
}

} // namespace
