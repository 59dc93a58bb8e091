// The stream helpers: exact transfers, and the error of every shortfall.
#include <common/io/kaistreamimpl.h>

#include <cstdint>
#include <functional>

#include <com_checks.h>
#include <result_codes.h>
#include <test_stream.h>

#include "common_test_support.h"

using kai_test::CaughtKai;
using Kairon::CKaiException;
using Kairon::IO::Detail::ReadStreamBuffer;
using Kairon::IO::Detail::WriteStreamBuffer;

namespace {

using kst_test::kAssertionCode;

// Adds nothing to the shared COM fixture. The tests create their own streams, so none depends on
// bytes, a position or a failure setting left by another.
class KaiStreamTest : public kai_test::ComTest {};

TEST_F(KaiStreamTest, ReadsAndWritesExactly) {
    kst_test::TestStream* stream = kst_test::TestStream::Create();
    // The four bytes all differ, so a swapped, lost or repeated byte would change the value read
    // back. The -2 below does the same for a signed 16-bit value, whose bit pattern is 0xFFFE.
    const std::uint32_t written = 0xA1B2C3D4u;
    const std::int16_t shortValue = -2;
    EXPECT_EQ(S_OK, WriteStreamBuffer(stream, &written, sizeof(written)));
    EXPECT_EQ(S_OK, WriteStreamBuffer(stream, &shortValue, sizeof(shortValue)));
    // 4 + 2 bytes: the helpers store the raw values back to back, with no padding and no length in
    // front.
    EXPECT_EQ(6u, stream->Bytes().size());
    // Reads and writes share one stream position, which stands behind the sixth byte here. The
    // reads must then follow the order and sizes of the writes.
    stream->Rewind();
    std::uint32_t read = 0;
    std::int16_t readShort = 0;
    EXPECT_EQ(S_OK, ReadStreamBuffer(stream, &read, sizeof(read)));
    EXPECT_EQ(S_OK, ReadStreamBuffer(stream, &readShort, sizeof(readShort)));
    EXPECT_EQ(written, read);
    EXPECT_EQ(shortValue, readShort);
    EXPECT_TRUE(kst_test::IsReleased(stream));
}

// A transfer of size zero is not skipped: the stream still gets one call, and 0 bytes written
// equal 0 bytes asked for, so no shortfall is raised.
TEST_F(KaiStreamTest, ZeroBytesCallTheStreamWithZero) {
    kst_test::TestStream* stream = kst_test::TestStream::Create();
    const char byte = 0;
    EXPECT_EQ(S_OK, WriteStreamBuffer(stream, &byte, 0));
    EXPECT_EQ(1u, stream->WriteCalls());
    EXPECT_TRUE(stream->Bytes().empty());
    EXPECT_TRUE(kst_test::IsReleased(stream));
}

// Every shortfall: its code, its message and the helper named in the location.
TEST_F(KaiStreamTest, ShortfallsRaiseTheirErrors) {
    // One row per failure: prepare sets the stream up, call runs one helper, and the other fields
    // hold the expected error. The function name is given without its "()", which the comparison
    // adds.
    struct Case {
        const char* name;
        std::function<void(kst_test::TestStream*)> prepare;
        std::function<void(kst_test::TestStream*)> call;
        HRESULT code;
        std::u16string message;
        std::u16string function;
    };
    // Static storage lets the lambdas use the buffer without capturing it, and a double has room
    // for the 8 bytes they transfer.
    static double buffer = 0.0;
    // The stream holds 5 bytes, so a read of 8 stops at 5 and 5 == 8 fails. The failing read asks
    // for just 4, which would fit, so the error can come from the stream's code alone. The cut
    // write reports S_OK after 3 bytes, which leaves the byte count as the sole sign of the loss.
    // With both pointers null, the message must name 'stream', which fixes the order of the
    // checks.
    const Case cases[] = {
        {"8 bytes from 5", [](kst_test::TestStream*) {},
         [](kst_test::TestStream* s) { ReadStreamBuffer(s, &buffer, 8); }, kAssertionCode,
         u"This condition is false:\n\n   'sizeRead == sizeToRead'", u"Kairon::IO::Detail::ReadStreamBuffer"},
        {"null stream before null buffer", [](kst_test::TestStream*) {},
         [](kst_test::TestStream*) { ReadStreamBuffer(nullptr, nullptr, 8); }, kAssertionCode,
         u"This pointer is NULL:\n\n   'stream'", u"Kairon::IO::Detail::ReadStreamBuffer"},
        {"null read buffer", [](kst_test::TestStream*) {},
         [](kst_test::TestStream* s) { ReadStreamBuffer(s, nullptr, 8); }, kAssertionCode,
         u"This pointer is NULL:\n\n   'buffer'", u"Kairon::IO::Detail::ReadStreamBuffer"},
        {"read fails", [](kst_test::TestStream* s) { s->FailReads(STG_E_ACCESSDENIED); },
         [](kst_test::TestStream* s) { ReadStreamBuffer(s, &buffer, 4); }, STG_E_ACCESSDENIED,
         Kairon::Exception::MessageFromResult(STG_E_ACCESSDENIED), u"Kairon::IO::Detail::ReadStreamBuffer"},
        {"null write stream", [](kst_test::TestStream*) {},
         [](kst_test::TestStream*) { WriteStreamBuffer(nullptr, &buffer, 8); }, kAssertionCode,
         u"This pointer is NULL:\n\n   'stream'", u"Kairon::IO::Detail::WriteStreamBuffer"},
        {"null write buffer", [](kst_test::TestStream*) {},
         [](kst_test::TestStream* s) { WriteStreamBuffer(s, nullptr, 8); }, kAssertionCode,
         u"This pointer is NULL:\n\n   'buffer'", u"Kairon::IO::Detail::WriteStreamBuffer"},
        {"write cut short", [](kst_test::TestStream* s) { s->CutWritesAfter(3, S_OK); },
         [](kst_test::TestStream* s) { WriteStreamBuffer(s, &buffer, 8); }, kAssertionCode,
         u"This condition is false:\n\n   'sizeWritten == sizeWrite'", u"Kairon::IO::Detail::WriteStreamBuffer"},
        {"write fails", [](kst_test::TestStream* s) { s->FailWrites(STG_E_MEDIUMFULL); },
         [](kst_test::TestStream* s) { WriteStreamBuffer(s, &buffer, 8); }, STG_E_MEDIUMFULL,
         Kairon::Exception::MessageFromResult(STG_E_MEDIUMFULL), u"Kairon::IO::Detail::WriteStreamBuffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stream for each row keeps the failure settings of one case out of the next.
        kst_test::TestStream* stream = kst_test::TestStream::Create({1, 2, 3, 4, 5});
        c.prepare(stream);
        CKaiException e = CaughtKai([&] { c.call(stream); });
        EXPECT_EQ(c.code, e.GetCode());
        EXPECT_EQ(c.message, e.GetMessage());
        // Position 0 means that the location must begin with this function and file; whatever
        // follows is left open.
        EXPECT_EQ(0u,
                  e.GetLocation().find(u"Function: '" + c.function + u"()'   \nFile: 'tools/common/io/kaistreamimpl'"))
            << kai_test::Utf8(e.GetLocation());
        EXPECT_TRUE(kst_test::IsReleased(stream));
    }
}

// 0x100000000 is 2^32, the first size that does not fit into the 32-bit count of a stream call.
// Cut to 32 bits it would become 0, and the read would look like a successful empty one.
TEST_F(KaiStreamTest, SizesAbove32BitsRaiseTheConversionError) {
    kst_test::TestStream* stream = kst_test::TestStream::Create({1, 2, 3});
    char byte = 0;
    // Without this flag the test would also pass if nothing were thrown, because the check on the
    // text runs inside the handler.
    bool caught = false;
    try {
        ReadStreamBuffer(stream, &byte, std::size_t{0x100000000ull});
    } catch (const std::exception& e) {
        caught = true;
        EXPECT_STREQ("bad numeric conversion: positive overflow", e.what());
    }
    EXPECT_TRUE(caught);
    // The size is converted before the stream is used, so the one-byte buffer is not written to
    // either.
    EXPECT_EQ(0u, stream->ReadCalls()) << "the stream is not called";
    EXPECT_TRUE(kst_test::IsReleased(stream));
}

} // namespace
