// File streams: creation modes, round trips, short reads, access rules and system errors.
#include <platform/com.h>

#include "com_checks.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using kst_test::IsReleased;
namespace fs = std::filesystem;

// Runs the streams of SHCreateStreamOnFileEx against real files and compares result codes, byte
// counts and positions with what is on disk. Each test works in its own folder, made by SetUp and
// removed by TearDown, so the same file name in two tests never collides. Tests open streams
// through Open, while WriteFile and FileContent go round the streams with plain C++ file access,
// so a fault in the stream code cannot hide itself. A stream opened successfully is handed to
// IsReleased once the test is done with it.
class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string and m_folder is taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "kst-filestream-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_folder = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    std::string PathOf(const char* name) const { return (fs::path(m_folder) / name).string(); }
    static void WriteFile(const std::string& path, const std::string& content) {
        // The unnamed stream is destroyed at the end of this statement, so the content is flushed
        // and the file closed before a test opens it.
        std::ofstream(path, std::ios::binary) << content;
    }
    // A missing file also reads as an empty string here, so absence has to be checked with
    // fs::exists.
    static std::string FileContent(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Passes no attributes and no template; tests of a null path, a null output or a template call
    // the API directly.
    static HRESULT Open(const std::string& path, DWORD mode, BOOL create, IStream** stream) {
        return SHCreateStreamOnFileEx(kst_test::AsciiToWide(path).c_str(), mode, 0, create, nullptr, stream);
    }
    std::string m_folder;
};

TEST_F(FileStreamTest, WrittenBytesReadBackWithAShortReadAtTheEnd) {
    const std::string path = PathOf("round.bin");
    IStream* out = nullptr;
    ASSERT_EQ(S_OK, Open(path, STGM_WRITE | STGM_CREATE, FALSE, &out));
    const BYTE data[5] = {1, 2, 3, 4, 5};
    ULONG written = 0;
    ASSERT_EQ(S_OK, out->Write(data, 5, &written));
    EXPECT_EQ(5u, written);
    EXPECT_EQ(S_OK, out->Commit(STGC_DEFAULT));
    EXPECT_TRUE(IsReleased(out));

    IStream* in = nullptr;
    ASSERT_EQ(S_OK, Open(path, STGM_READ, FALSE, &in));
    BYTE buffer[8] = {};
    ULONG got = 0;
    // Eight bytes are asked for and five exist, so the read answers S_FALSE with a count of 5.
    // S_FALSE passes SUCCEEDED, so a caller notices the end only by the exact code or the count.
    EXPECT_EQ(S_FALSE, in->Read(buffer, 8, &got));
    EXPECT_EQ(5u, got);
    EXPECT_EQ(0, std::memcmp(buffer, data, 5));
    EXPECT_EQ(S_FALSE, in->Read(buffer, 1, &got));
    EXPECT_EQ(0u, got);

    STATSTG stat{};
    // STATFLAG_DEFAULT asks for the name too, which comes from the COM task allocator and is the
    // caller's to free.
    ASSERT_EQ(S_OK, in->Stat(&stat, STATFLAG_DEFAULT));
    EXPECT_EQ(5u, stat.cbSize.QuadPart);
    EXPECT_EQ(static_cast<DWORD>(STGTY_STREAM), stat.type);
    EXPECT_EQ(static_cast<DWORD>(STGM_READ), stat.grfMode);
    ASSERT_NE(nullptr, stat.pwcsName);
    EXPECT_EQ(kst_test::AsciiToWide(path), std::u16string(stat.pwcsName));
    CoTaskMemFree(stat.pwcsName);
    // The high half counts steps of 2^32 units of 100 ns, about 429 seconds, so it is nonzero for
    // any present-day time.
    EXPECT_NE(0u, stat.mtime.dwHighDateTime) << "times are filled in";
    EXPECT_TRUE(IsReleased(in));
}

// A file's times count whole 100-ns units since 1601: nanoseconds below a unit are cut, never
// rounded up, so that a time never reads later than the file's.
TEST_F(FileStreamTest, FileTimesCountWholeUnitsSince1601) {
    // 11,644,473,600 seconds lie between 1601 and 1970; times 10,000,000 units per second gives
    // this offset.
    constexpr ULONGLONG kUnitsTo1970 = 116444736000000000ULL;
    // 99 ns is less than one unit and adds 0. 1 s and 999,999,999 ns give 10,000,000 + 9,999,999 =
    // 19,999,999, where rounding would give 20,000,000. 250 ns adds 2 units to the
    // 17,000,000,000,000,000 of its seconds.
    const struct {
        timespec time;
        ULONGLONG want;
    } cases[] = {
        {{0, 99}, kUnitsTo1970},
        {{1, 999999999}, kUnitsTo1970 + 19999999},
        {{1700000000, 250}, kUnitsTo1970 + 17000000000000002ULL},
    };
    const std::string path = PathOf("times.bin");
    WriteFile(path, "t");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time.tv_sec << " s " << c.time.tv_nsec << " ns");
        const timespec times[2] = {c.time, c.time};
        // Sets access and modification time alike, before the stream is opened; only the
        // modification time is compared below.
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
        IStream* in = nullptr;
        ASSERT_EQ(S_OK, Open(path, STGM_READ, FALSE, &in));
        STATSTG stat{};
        // Without the name nothing is allocated, so there is nothing to free.
        ASSERT_EQ(S_OK, in->Stat(&stat, STATFLAG_NONAME));
        const auto ticks = [](const FILETIME& ft) {
            return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        };
        EXPECT_EQ(c.want, ticks(stat.mtime));
        EXPECT_TRUE(IsReleased(in));
    }
}

// STGM_CREATE creates or truncates; without it fCreate creates only a new file, and with
// neither the file must exist. Each case starts with or without "old" in the file.
TEST_F(FileStreamTest, CreationModes) {
    struct Case {
        const char* name;
        bool exists;
        DWORD mode;
        BOOL create;
        HRESULT result;
        const char* contentAfter; // null: the file does not exist afterwards
    };
    // Five rows succeed and three fail. With "old" in place, STGM_CREATE empties the file, fCreate
    // alone refuses and leaves "old", and neither flag opens it unchanged.
    const Case cases[] = {
        {"create truncates", true, STGM_WRITE | STGM_CREATE, FALSE, S_OK, ""},
        {"create makes a file", false, STGM_READWRITE | STGM_CREATE, FALSE, S_OK, ""},
        {"fCreate on an existing file", true, STGM_WRITE, TRUE, STG_E_FILEALREADYEXISTS, "old"},
        {"fCreate makes a file", false, STGM_WRITE, TRUE, S_OK, ""},
        {"open keeps the content", true, STGM_READWRITE, FALSE, S_OK, "old"},
        {"open a missing file", false, STGM_READ, FALSE, STG_E_FILENOTFOUND, nullptr},
        {"open a missing file for writing", false, STGM_WRITE, FALSE, STG_E_FILENOTFOUND, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = PathOf("mode.bin");
        std::error_code ignored;
        // All cases share one path, so the file left by the previous case has to go first.
        fs::remove(path, ignored);
        if (c.exists) WriteFile(path, "old");
        // Starts as a non-null marker that is never dereferenced, so the null check below proves
        // that a failing call wrote the output.
        IStream* stream = reinterpret_cast<IStream*>(0x1);
        EXPECT_EQ(c.result, Open(path, c.mode, c.create, &stream));
        if (SUCCEEDED(c.result)) {
            EXPECT_TRUE(IsReleased(stream));
        } else {
            EXPECT_EQ(nullptr, stream) << "cleared on failure";
        }
        if (c.contentAfter == nullptr) {
            EXPECT_FALSE(fs::exists(path));
        } else {
            EXPECT_EQ(c.contentAfter, FileContent(path));
        }
    }
}

TEST_F(FileStreamTest, OpenFailuresNameTheirCause) {
    IStream* stream = nullptr;
    // A missing folder is told apart from a missing file, which gives STG_E_FILENOTFOUND in
    // CreationModes. STGM_CREATE makes no folders, so the next call fails alike.
    EXPECT_EQ(STG_E_PATHNOTFOUND, Open(PathOf("no-such-folder/file.bin"), STGM_READ, FALSE, &stream));
    EXPECT_EQ(STG_E_PATHNOTFOUND, Open(PathOf("no-such-folder/file.bin"), STGM_WRITE | STGM_CREATE, FALSE, &stream));
    // POSIX open accepts a folder for reading, so this refusal does not come from opening alone.
    EXPECT_EQ(STG_E_ACCESSDENIED, Open(m_folder, STGM_READ, FALSE, &stream)) << "a folder is not a stream";
    EXPECT_EQ(STG_E_ACCESSDENIED, Open(m_folder, STGM_WRITE, FALSE, &stream));
    EXPECT_EQ(nullptr, stream);

    EXPECT_EQ(E_INVALIDARG, SHCreateStreamOnFileEx(nullptr, STGM_READ, 0, FALSE, nullptr, &stream));
    EXPECT_EQ(E_INVALIDARG, SHCreateStreamOnFileEx(u"x", STGM_READ, 0, FALSE, nullptr, nullptr));
    WriteFile(PathOf("t.bin"), "t");
    // A template stream is refused even when it is a valid one, so a real stream is opened to pass
    // in.
    IStream* templ = nullptr;
    ASSERT_EQ(S_OK, Open(PathOf("t.bin"), STGM_READ, FALSE, &templ));
    EXPECT_EQ(E_INVALIDARG, SHCreateStreamOnFileEx(kst_test::AsciiToWide(PathOf("t.bin")).c_str(), STGM_READ, 0, FALSE,
                                                   templ, &stream));
    EXPECT_TRUE(IsReleased(templ));
    // The two access modes, 1 and 2, combine to 3, which is no access mode.
    EXPECT_EQ(STG_E_INVALIDFLAG, Open(PathOf("t.bin"), STGM_WRITE | STGM_READWRITE, FALSE, &stream));
    EXPECT_EQ(STG_E_PATHNOTFOUND, SHCreateStreamOnFileEx(u"", STGM_READ, 0, FALSE, nullptr, &stream));
    // 0xD800 is the first half of a surrogate pair with no second half, so the name has no valid
    // UTF-8 form and cannot name a file.
    const char16_t unpaired[] = {u'/', 0xD800, u'x', 0};
    EXPECT_EQ(STG_E_PATHNOTFOUND, SHCreateStreamOnFileEx(unpaired, STGM_READ, 0, FALSE, nullptr, &stream));
    EXPECT_EQ(nullptr, stream);
}

TEST_F(FileStreamTest, AccessFollowsTheMode) {
    const std::string path = PathOf("access.bin");
    WriteFile(path, "abc");
    IStream* reader = nullptr;
    ASSERT_EQ(S_OK, Open(path, STGM_READ, FALSE, &reader));
    // The 9 is a marker: reading 0 afterwards shows that the refused call wrote the count.
    ULONG count = 9;
    EXPECT_EQ(STG_E_ACCESSDENIED, reader->Write("x", 1, &count));
    EXPECT_EQ(0u, count);
    // Size 0 would empty the file if it were let through, which the content check at the end of
    // the test would show.
    ULARGE_INTEGER size{};
    EXPECT_EQ(STG_E_ACCESSDENIED, reader->SetSize(size));
    EXPECT_TRUE(IsReleased(reader));

    IStream* writer = nullptr;
    // STGM_WRITE without STGM_CREATE keeps the content, so "abc" is still there to compare.
    ASSERT_EQ(S_OK, Open(path, STGM_WRITE, FALSE, &writer));
    char c = 0;
    count = 9;
    EXPECT_EQ(STG_E_ACCESSDENIED, writer->Read(&c, 1, &count));
    EXPECT_EQ(0u, count);
    EXPECT_TRUE(IsReleased(writer));
    EXPECT_EQ("abc", FileContent(path)) << "nothing changed";
}

TEST_F(FileStreamTest, AFullDiskIsMediumFull) {
    // /dev/full is a Linux device on which every write fails with ENOSPC, giving a full disk
    // without filling one.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    IStream* stream = nullptr;
    ASSERT_EQ(S_OK, Open("/dev/full", STGM_WRITE, FALSE, &stream));
    const BYTE data[4] = {1, 2, 3, 4};
    ULONG written = 9;
    EXPECT_EQ(STG_E_MEDIUMFULL, stream->Write(data, 4, &written));
    EXPECT_EQ(0u, written);
    EXPECT_TRUE(IsReleased(stream));
}

TEST_F(FileStreamTest, SeekBeyondTheEndSetSizeAndClone) {
    const std::string path = PathOf("seek.bin");
    IStream* stream = nullptr;
    ASSERT_EQ(S_OK, Open(path, STGM_READWRITE | STGM_CREATE, FALSE, &stream));
    ASSERT_EQ(S_OK, stream->Write("ab", 2, nullptr));
    LARGE_INTEGER move{};
    move.QuadPart = 2;
    ULARGE_INTEGER position{};
    // Two bytes past the end of a two-byte file is position 4; the seek alone does not write
    // anything.
    ASSERT_EQ(S_OK, stream->Seek(move, STREAM_SEEK_END, &position));
    EXPECT_EQ(4u, position.QuadPart);
    ASSERT_EQ(S_OK, stream->Write("z", 1, nullptr));
    // The length is given because the text holds zero bytes, at which a plain literal would stop.
    EXPECT_EQ(std::string("ab\0\0z", 5), FileContent(path)) << "the gap reads as zeros";
    // Six back from the end at 5 would be -1, before the start, and is refused.
    move.QuadPart = -6;
    EXPECT_EQ(STG_E_INVALIDFUNCTION, stream->Seek(move, STREAM_SEEK_END, &position));

    IStream* clone = nullptr;
    // The clone shares the file but has its own position: it seeks and reads at the start while
    // the original stays at 5, where the refused seek also left it.
    ASSERT_EQ(S_OK, stream->Clone(&clone));
    move.QuadPart = 0;
    ASSERT_EQ(S_OK, clone->Seek(move, STREAM_SEEK_SET, nullptr));
    char c = 0;
    ASSERT_EQ(S_OK, clone->Read(&c, 1, nullptr));
    EXPECT_EQ('a', c);
    ASSERT_EQ(S_OK, stream->Seek(move, STREAM_SEEK_CUR, &position));
    EXPECT_EQ(5u, position.QuadPart) << "the original kept its position";

    ULARGE_INTEGER size{};
    size.QuadPart = 1;
    ASSERT_EQ(S_OK, stream->SetSize(size));
    EXPECT_EQ("a", FileContent(path));
    ULONG got = 9;
    // The clone stands at 1 after its one-byte read, which is now the end of the file.
    EXPECT_EQ(S_FALSE, clone->Read(&c, 1, &got)) << "the clone reads the truncated file";
    EXPECT_EQ(0u, got);

    ULARGE_INTEGER offset{}, length{};
    EXPECT_EQ(STG_E_INVALIDFUNCTION, stream->LockRegion(offset, length, 1));
    EXPECT_TRUE(IsReleased(clone));
    EXPECT_TRUE(IsReleased(stream));
}

TEST_F(FileStreamTest, CopyToAnotherFile) {
    const std::string from = PathOf("from.bin");
    WriteFile(from, "0123456789");
    IStream* source = nullptr;
    IStream* target = nullptr;
    ASSERT_EQ(S_OK, Open(from, STGM_READ, FALSE, &source));
    ASSERT_EQ(S_OK, Open(PathOf("to.bin"), STGM_WRITE | STGM_CREATE, FALSE, &target));
    ULARGE_INTEGER cb{}, read{}, written{};
    // More than the ten bytes there are: CopyTo stops at the end and still answers S_OK, unlike a
    // short Read.
    cb.QuadPart = 100;
    ASSERT_EQ(S_OK, source->CopyTo(target, cb, &read, &written));
    EXPECT_EQ(10u, read.QuadPart);
    EXPECT_EQ(10u, written.QuadPart);
    EXPECT_TRUE(IsReleased(target));
    EXPECT_TRUE(IsReleased(source));
    EXPECT_EQ("0123456789", FileContent(PathOf("to.bin")));
}

} // namespace
