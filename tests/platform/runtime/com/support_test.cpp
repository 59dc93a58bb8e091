// The shared test fixtures themselves: the fault-injecting stream and the release check.
#include <platform/com.h>

#include "com_checks.h"
#include "test_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kst_test::IsReleased;
using kst_test::TestStream;

// Checks the helpers other tests rely on: TestStream, which can cut or fail reads and writes on
// demand, and IsReleased, which drops one reference and says whether it was the last. The stream
// tests set a fault, make a few calls and compare result, byte count and call count, then end by
// releasing the stream.
TEST(TestStreamFixture, CutReadsComeUpShortWithSFalse) {
    TestStream* stream = TestStream::Create({1, 2, 3, 4, 5, 6});
    // Of a budget of 3, the first read takes 2 bytes, the second gets 1 of the 4 it wants, and the
    // third gets none.
    stream->CutReadsAfter(3);
    BYTE buffer[4] = {};
    ULONG got = 0;
    EXPECT_EQ(S_OK, stream->Read(buffer, 2, &got));
    EXPECT_EQ(2u, got);
    EXPECT_EQ(S_FALSE, stream->Read(buffer, 4, &got)) << "one byte left of the budget";
    EXPECT_EQ(1u, got);
    // The second read starts at the front of the buffer again, so the stream's third byte replaces
    // the first.
    EXPECT_EQ(3, buffer[0]);
    EXPECT_EQ(S_FALSE, stream->Read(buffer, 1, &got));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(3u, stream->ReadCalls());
    EXPECT_TRUE(IsReleased(stream));
}

TEST(TestStreamFixture, CutWritesStoreWhatFitsAndFail) {
    TestStream* stream = TestStream::Create();
    stream->CutWritesAfter(3, STG_E_WRITEFAULT);
    ULONG written = 0;
    EXPECT_EQ(S_OK, stream->Write("ab", 2, &written));
    // "ab" used 2 of the 3 bytes, so 'c' is still stored before the error is returned.
    EXPECT_EQ(STG_E_WRITEFAULT, stream->Write("cd", 2, &written));
    EXPECT_EQ(1u, written);
    EXPECT_EQ((std::vector<BYTE>{'a', 'b', 'c'}), stream->Bytes());
    EXPECT_EQ(S_OK, stream->Write("", 0, &written)) << "a write of nothing still fits";
    // The cut write and the empty one count as calls too.
    EXPECT_EQ(3u, stream->WriteCalls());
    EXPECT_TRUE(IsReleased(stream));
}

TEST(TestStreamFixture, FailuresTransferNothingUntilCleared) {
    TestStream* stream = TestStream::Create({7, 8});
    stream->FailReads(STG_E_ACCESSDENIED);
    stream->FailWrites(E_FAIL);
    BYTE b = 0;
    // A value no call here would give, so the 0 below shows that the failing read wrote the count.
    ULONG count = 9;
    EXPECT_EQ(STG_E_ACCESSDENIED, stream->Read(&b, 1, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(E_FAIL, stream->Write(&b, 1, &count));
    EXPECT_EQ(0u, stream->Position());
    // S_OK switches the fault off. The read then yields 7, the first byte, because the failed
    // calls did not move the position.
    stream->FailReads(S_OK);
    EXPECT_EQ(S_OK, stream->Read(&b, 1, &count));
    EXPECT_EQ(7, b);
    EXPECT_TRUE(IsReleased(stream));
}

TEST(ReleaseCheck, ReportsReferencesStillHeld) {
    TestStream* stream = TestStream::Create();
    // Two references now: the first check drops one and reports 1 left, the second drops the last.
    stream->AddRef();
    const ::testing::AssertionResult held = IsReleased(stream);
    EXPECT_FALSE(held);
    EXPECT_NE(std::string::npos, std::string(held.message()).find("1 reference")) << held.message();
    EXPECT_TRUE(IsReleased(stream)) << "the check dropped one reference";
    // Null counts as a failed check rather than a crash.
    EXPECT_FALSE(IsReleased(nullptr));
}

} // namespace
