// In-memory streams: reads, writes, seeks, sizes, clones and copies.
#include <platform/com.h>

#include "com_checks.h"
#include "test_stream.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using kst_test::IsReleased;

// Tests in-memory streams, whose clones share one block of bytes while each keeps its own
// position. Tell, SeekTo, SizeOf and ReadAll turn stream calls into plain values; Tell seeks by
// zero from the current position, so it moves nothing, while ReadAll rewinds and leaves the
// position after the bytes it read. The fixture creates m_stream before each test and expects to
// drop its last reference afterwards. Tests release the clones and copy targets they make
// themselves.
ULONGLONG Tell(IStream* s) {
    ULARGE_INTEGER pos{};
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_CUR, &pos);
    return pos.QuadPart;
}

HRESULT SeekTo(IStream* s, LONGLONG offset, DWORD origin = STREAM_SEEK_SET) {
    LARGE_INTEGER move{};
    move.QuadPart = offset;
    return s->Seek(move, origin, nullptr);
}

ULONGLONG SizeOf(IStream* s) {
    STATSTG stat{};
    // STATFLAG_NONAME leaves the name out, so there is no allocation to free.
    s->Stat(&stat, STATFLAG_NONAME);
    return stat.cbSize.QuadPart;
}

std::vector<BYTE> ReadAll(IStream* s) {
    SeekTo(s, 0);
    std::vector<BYTE> bytes(static_cast<std::size_t>(SizeOf(s)));
    ULONG got = 0;
    s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    // Cut to the count actually read, so a short read shows as missing bytes rather than as zeros.
    bytes.resize(got);
    return bytes;
}

class MemoryStreamTest : public ::testing::Test {
protected:
    // A null handle makes the stream allocate its own block, and TRUE ties the block's life to the
    // stream.
    void SetUp() override { ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &m_stream)); }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and then there may be no stream to release.
        if (m_stream != nullptr) {
            EXPECT_TRUE(IsReleased(m_stream));
        }
    }
    // Writes at the current position and leaves it after the last byte, so a test that reads next
    // has to seek first. It returns void because the ASSERT macros require that.
    void WriteBytes(std::vector<BYTE> bytes) {
        ULONG written = 0;
        ASSERT_EQ(S_OK, m_stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written));
        ASSERT_EQ(bytes.size(), written);
    }
    IStream* m_stream = nullptr;
};

TEST(MemoryStreamCreation, ArgumentsAndInterfaces) {
    IStream* stream = reinterpret_cast<IStream*>(0x1);
    int block = 0;
    EXPECT_EQ(E_INVALIDARG, CreateStreamOnHGlobal(&block, TRUE, &stream)) << "no global memory handles here";
    EXPECT_EQ(nullptr, stream);
    EXPECT_EQ(E_INVALIDARG, CreateStreamOnHGlobal(nullptr, TRUE, nullptr));

    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, FALSE, &stream));
    EXPECT_TRUE(kst_test::SupportsInterface(stream, IID_ISequentialStream));
    EXPECT_TRUE(kst_test::SupportsInterface(stream, IID_IStream));
    // Non-null beforehand, so the null check proves that the failed query cleared it.
    void* other = stream;
    EXPECT_EQ(E_NOINTERFACE, stream->QueryInterface(IID_IPersistStream, &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(E_POINTER, stream->QueryInterface(IID_IStream, nullptr));
    EXPECT_TRUE(IsReleased(stream));
}

TEST_F(MemoryStreamTest, ShortReadAnswersSFalseWithTheCountRead) {
    WriteBytes({1, 2, 3, 4, 5});
    ASSERT_EQ(S_OK, SeekTo(m_stream, 0));
    BYTE buffer[8] = {};
    ULONG got = 99;
    EXPECT_EQ(S_FALSE, m_stream->Read(buffer, 8, &got));
    EXPECT_EQ(5u, got);
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4, 5}), std::vector<BYTE>(buffer, buffer + 5));
    EXPECT_EQ(S_FALSE, m_stream->Read(buffer, 1, &got)) << "at the end";
    EXPECT_EQ(0u, got);
    // A read of zero bytes is complete even at the end, so it answers S_OK where one byte gave
    // S_FALSE.
    EXPECT_EQ(S_OK, m_stream->Read(buffer, 0, &got)) << "nothing asked, nothing missing";
    ASSERT_EQ(S_OK, SeekTo(m_stream, 1));
    // Four bytes remain from position 1, so the read is exact and ends at 5; the count pointer may
    // be null.
    EXPECT_EQ(S_OK, m_stream->Read(buffer, 4, nullptr)) << "exact read, count not wanted";
    EXPECT_EQ(5u, Tell(m_stream));
}

// Origins SET/CUR/END with forward, backward and out-of-range moves, from position 2 of 5.
TEST_F(MemoryStreamTest, SeekOriginsAndRefusedMoves) {
    WriteBytes({1, 2, 3, 4, 5});
    struct Case {
        LONGLONG move;
        DWORD origin;
        HRESULT result;
        ULONGLONG position; // after the call
    };
    // The refused moves would land below zero or overflow: 2 - 3 and 5 - 6 are both -1, and 2 +
    // INT64_MAX does not fit in a signed 64-bit position. The accepted ones include 2 + 3 = 5 and
    // 5 + 10 = 15.
    const Case cases[] = {
        {0, STREAM_SEEK_SET, S_OK, 0},
        {3, STREAM_SEEK_CUR, S_OK, 5},
        {-1, STREAM_SEEK_END, S_OK, 4},
        {10, STREAM_SEEK_END, S_OK, 15}, // beyond the end is allowed
        {-3, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 2},
        {-3, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 2},
        {-6, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 2},
        {INT64_MIN, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 2},
        {INT64_MAX, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 2},
        {0, 3, STG_E_INVALIDFUNCTION, 2}, // unknown origin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "move " << c.move << " origin " << c.origin);
        // Every case starts from 2, so a refused one has to leave Tell at 2.
        ASSERT_EQ(S_OK, SeekTo(m_stream, 2));
        LARGE_INTEGER move{};
        move.QuadPart = c.move;
        ULARGE_INTEGER reported{};
        // A marker that no case expects as a position, which shows whether Seek wrote its output.
        reported.QuadPart = 777;
        EXPECT_EQ(c.result, m_stream->Seek(move, c.origin, &reported));
        EXPECT_EQ(c.position, Tell(m_stream));
        if (SUCCEEDED(c.result)) {
            EXPECT_EQ(c.position, reported.QuadPart);
        } else {
            EXPECT_EQ(777u, reported.QuadPart) << "a refused seek reports nothing";
        }
    }
}

TEST_F(MemoryStreamTest, WriteAfterSeekingBeyondTheEndExtendsWithZeros) {
    WriteBytes({1, 2});
    // Three past the end of two bytes is position 5; writing one byte there makes the size 6, with
    // zeros at 2 to 4.
    ASSERT_EQ(S_OK, SeekTo(m_stream, 3, STREAM_SEEK_END));
    WriteBytes({9});
    EXPECT_EQ(6u, SizeOf(m_stream));
    EXPECT_EQ((std::vector<BYTE>{1, 2, 0, 0, 0, 9}), ReadAll(m_stream));
}

TEST_F(MemoryStreamTest, SetSizeTruncatesOrZeroExtendsAndKeepsThePosition) {
    WriteBytes({1, 2, 3, 4, 5});
    ULARGE_INTEGER size{};
    size.QuadPart = 2;
    ASSERT_EQ(S_OK, m_stream->SetSize(size));
    // Truncating to 2 does not pull the position back from 5, so the read below finds nothing.
    EXPECT_EQ(5u, Tell(m_stream)) << "position now beyond the end";
    BYTE b = 0;
    ULONG got = 1;
    EXPECT_EQ(S_FALSE, m_stream->Read(&b, 1, &got));
    EXPECT_EQ(0u, got);
    // Growing again has to give zeros: the cut-off 3 and 4 must not reappear.
    size.QuadPart = 4;
    ASSERT_EQ(S_OK, m_stream->SetSize(size));
    EXPECT_EQ((std::vector<BYTE>{1, 2, 0, 0}), ReadAll(m_stream));
}

TEST_F(MemoryStreamTest, SizesBeyondFourGigabytesAreRefusedWithoutAllocating) {
    ULARGE_INTEGER size{};
    // 2 to the power of 32, one more than a 32-bit size can hold.
    size.QuadPart = 0x100000000ull;
    EXPECT_EQ(STG_E_MEDIUMFULL, m_stream->SetSize(size));
    // Seeking this far is allowed because it allocates nothing. Two bytes written from here would
    // end at 0x100000001, so the whole write is refused and the size stays 0.
    ASSERT_EQ(S_OK, SeekTo(m_stream, 0xFFFFFFFFll));
    BYTE two[2] = {1, 2};
    ULONG written = 5;
    EXPECT_EQ(STG_E_MEDIUMFULL, m_stream->Write(two, 2, &written));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(0u, SizeOf(m_stream));
}

TEST_F(MemoryStreamTest, CloneSharesTheBytesButKeepsItsOwnPosition) {
    WriteBytes({1, 2, 3, 4});
    ASSERT_EQ(S_OK, SeekTo(m_stream, 1));
    IStream* clone = nullptr;
    ASSERT_EQ(S_OK, m_stream->Clone(&clone));
    // Position 1 is copied once, at cloning; from then on the two move independently, as the read
    // of byte 2 below shows.
    EXPECT_EQ(1u, Tell(clone)) << "starts where the original is";

    BYTE b = 0;
    ASSERT_EQ(S_OK, clone->Read(&b, 1, nullptr));
    EXPECT_EQ(2, b);
    EXPECT_EQ(2u, Tell(clone));
    EXPECT_EQ(1u, Tell(m_stream)) << "the original did not move";

    // Moves the clone to position 4, where its write appends a fifth byte to the shared block.
    ASSERT_EQ(S_OK, SeekTo(clone, 0, STREAM_SEEK_END));
    const BYTE tail = 5;
    ASSERT_EQ(S_OK, clone->Write(&tail, 1, nullptr));
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4, 5}), ReadAll(m_stream)) << "the original sees the clone's write";
    EXPECT_TRUE(IsReleased(clone));
    EXPECT_EQ(STG_E_INVALIDPOINTER, m_stream->Clone(nullptr));
}

TEST_F(MemoryStreamTest, CopyToMovesBytesAndReportsCounts) {
    WriteBytes({1, 2, 3, 4, 5});
    ASSERT_EQ(S_OK, SeekTo(m_stream, 1));
    kst_test::TestStream* target = kst_test::TestStream::Create();
    ULARGE_INTEGER cb{}, read{}, written{};
    // Three bytes from position 1 are 2, 3 and 4, which leaves the source at 4 with one byte to
    // go.
    cb.QuadPart = 3;
    ASSERT_EQ(S_OK, m_stream->CopyTo(target, cb, &read, &written));
    EXPECT_EQ(3u, read.QuadPart);
    EXPECT_EQ(3u, written.QuadPart);
    EXPECT_EQ((std::vector<BYTE>{2, 3, 4}), target->Bytes());
    EXPECT_EQ(4u, Tell(m_stream));

    cb.QuadPart = 100; // more than is left
    // Only the byte 5 is left, so one is copied and the result is still S_OK. The target goes on
    // from its own position and appends.
    ASSERT_EQ(S_OK, m_stream->CopyTo(target, cb, &read, &written));
    EXPECT_EQ(1u, read.QuadPart);
    EXPECT_EQ((std::vector<BYTE>{2, 3, 4, 5}), target->Bytes());

    // A failing target: its result comes back with the counts done.
    ASSERT_EQ(S_OK, SeekTo(m_stream, 0));
    target->FailWrites(STG_E_ACCESSDENIED);
    EXPECT_EQ(STG_E_ACCESSDENIED, m_stream->CopyTo(target, cb, &read, &written));
    // The bytes were taken from the source before the target refused them, so the read count is 5
    // while the written count is 0.
    EXPECT_EQ(5u, read.QuadPart);
    EXPECT_EQ(0u, written.QuadPart);
    EXPECT_TRUE(IsReleased(target));

    EXPECT_EQ(STG_E_INVALIDPOINTER, m_stream->CopyTo(nullptr, cb, &read, &written));
}

TEST_F(MemoryStreamTest, CopyToItsOwnCloneAppends) {
    WriteBytes({1, 2, 3});
    IStream* clone = nullptr;
    ASSERT_EQ(S_OK, m_stream->Clone(&clone)); // at the end
    ASSERT_EQ(S_OK, SeekTo(m_stream, 0));
    ULARGE_INTEGER cb{};
    // The limit matters here: source and target share one block, so the source grows while the
    // clone appends. Three bytes go from 0..2 to 3..5.
    cb.QuadPart = 3;
    ASSERT_EQ(S_OK, m_stream->CopyTo(clone, cb, nullptr, nullptr));
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 1, 2, 3}), ReadAll(m_stream));
    EXPECT_TRUE(IsReleased(clone));
}

TEST_F(MemoryStreamTest, StatLocksAndTransactions) {
    WriteBytes({1, 2, 3});
    STATSTG stat{};
    ASSERT_EQ(S_OK, m_stream->Stat(&stat, STATFLAG_DEFAULT));
    // A memory stream has no name, so even STATFLAG_DEFAULT gives null and there is nothing to
    // free.
    EXPECT_EQ(nullptr, stat.pwcsName);
    EXPECT_EQ(static_cast<DWORD>(STGTY_STREAM), stat.type);
    EXPECT_EQ(3u, stat.cbSize.QuadPart);
    EXPECT_EQ(STG_E_INVALIDPOINTER, m_stream->Stat(nullptr, STATFLAG_DEFAULT));
    EXPECT_EQ(STG_E_INVALIDFLAG, m_stream->Stat(&stat, 0x80));

    ULARGE_INTEGER offset{}, length{};
    length.QuadPart = 1;
    EXPECT_EQ(STG_E_INVALIDFUNCTION, m_stream->LockRegion(offset, length, 1));
    EXPECT_EQ(STG_E_INVALIDFUNCTION, m_stream->UnlockRegion(offset, length, 1));
    EXPECT_EQ(S_OK, m_stream->Commit(STGC_DEFAULT));
    // The stream is not transacted, so Revert succeeds without undoing anything.
    EXPECT_EQ(S_OK, m_stream->Revert());
    EXPECT_EQ(3u, SizeOf(m_stream)) << "Revert keeps what was written";
}

TEST_F(MemoryStreamTest, NullBuffersAreRefused) {
    // The 9 must turn into 0 in both calls, since the count is written even when the buffer is
    // refused.
    ULONG count = 9;
    EXPECT_EQ(STG_E_INVALIDPOINTER, m_stream->Write(nullptr, 1, &count));
    EXPECT_EQ(0u, count);
    count = 9;
    EXPECT_EQ(STG_E_INVALIDPOINTER, m_stream->Read(nullptr, 1, &count));
    EXPECT_EQ(0u, count);
}

// Clones used from two threads at once, each writing its own half of the block.
TEST_F(MemoryStreamTest, ClonesOnSeveralThreads) {
    ULARGE_INTEGER size{};
    size.QuadPart = 2000;
    // The block gets its full size first, so both halves exist whichever thread writes first.
    ASSERT_EQ(S_OK, m_stream->SetSize(size));
    IStream* clones[2] = {};
    ASSERT_EQ(S_OK, m_stream->Clone(&clones[0]));
    ASSERT_EQ(S_OK, m_stream->Clone(&clones[1]));
    std::thread writers[2];
    for (int t = 0; t < 2; ++t) {
        // The clone pointer and t are captured by value, because the loop changes t while the
        // threads run.
        writers[t] = std::thread([clone = clones[t], t] {
            SeekTo(clone, t * 1000);
            // The values 1 and 2 differ from the zeros of SetSize, so a lost or misplaced write
            // shows up in the comparison. Single-byte writes give the threads many chances to
            // interleave.
            const BYTE value = static_cast<BYTE>(t + 1);
            for (int i = 0; i < 1000; ++i)
                clone->Write(&value, 1, nullptr);
        });
    }
    // Both writers must have finished before the bytes are read and the clones released.
    for (std::thread& w : writers)
        w.join();
    const std::vector<BYTE> bytes = ReadAll(m_stream);
    ASSERT_EQ(2000u, bytes.size());
    EXPECT_EQ(std::vector<BYTE>(1000, 1), std::vector<BYTE>(bytes.begin(), bytes.begin() + 1000));
    EXPECT_EQ(std::vector<BYTE>(1000, 2), std::vector<BYTE>(bytes.begin() + 1000, bytes.end()));
    EXPECT_TRUE(IsReleased(clones[0]));
    EXPECT_TRUE(IsReleased(clones[1]));
}

} // namespace
