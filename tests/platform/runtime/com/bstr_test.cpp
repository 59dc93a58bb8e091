// BSTR layout (byte-length prefix, terminator) and the allocation family.
#include <platform/com.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks BSTR allocation, measuring and reallocation against the memory layout itself. PrefixOf
// reads the 4-byte length stored just before the text, and copies it with memcpy so that alignment
// and aliasing do not matter. It needs a non-null BSTR, so the layout test asserts that before
// calling it. The other tests cover odd byte lengths, null and oversized requests, and replacing a
// string from its own text.
std::uint32_t PrefixOf(BSTR b) {
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<const unsigned char*>(b) - 4, 4);
    return prefix;
}

// Allocation forms: text, counted text with embedded zeros, uninitialised counted, empty,
// and byte-counted (odd length).
TEST(Bstr, LayoutIsBytePrefixTextAndZero) {
    struct Case {
        const char* name;
        BSTR bstr;
        std::u16string text;
        UINT bytes;
    };
    // The strings are allocated while the table is built, and the loop frees each one after its
    // checks. Lengths are in bytes, two per character, so three characters give 6.
    const Case cases[] = {
        {"SysAllocString", SysAllocString(u"abc"), u"abc", 6},
        {"SysAllocStringLen with zeros", SysAllocStringLen(u"a\0b", 3), std::u16string(u"a\0b", 3), 6},
        {"SysAllocStringLen(nullptr)", SysAllocStringLen(nullptr, 2), std::u16string(2, u'\0'), 4},
        {"empty", SysAllocString(u""), u"", 0},
        {"SysAllocStringLen prefix", SysAllocStringLen(u"abcdef", 2), u"ab", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(nullptr, c.bstr);
        EXPECT_EQ(c.bytes, PrefixOf(c.bstr));
        EXPECT_EQ(c.bytes, SysStringByteLen(c.bstr));
        EXPECT_EQ(c.bytes / 2, SysStringLen(c.bstr));
        EXPECT_EQ(c.text, std::u16string(c.bstr, SysStringLen(c.bstr)));
        EXPECT_EQ(u'\0', c.bstr[SysStringLen(c.bstr)]) << "terminator";
        SysFreeString(c.bstr);
    }
}

TEST(Bstr, ByteLengthFormKeepsOddLengthsAndTerminates) {
    BSTR b = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(3u, SysStringByteLen(b));
    // Three bytes hold one whole 2-byte character; the odd byte is not counted.
    EXPECT_EQ(1u, SysStringLen(b));
    const auto* bytes = reinterpret_cast<const unsigned char*>(b);
    // Compares the three text bytes and a two-byte zero terminator right behind them.
    EXPECT_EQ(0, std::memcmp(bytes, "abc\0\0", 5));
    SysFreeString(b);
}

TEST(Bstr, NullsAndOversizedRequests) {
    EXPECT_EQ(nullptr, SysAllocString(nullptr));
    EXPECT_EQ(0u, SysStringLen(nullptr));
    EXPECT_EQ(0u, SysStringByteLen(nullptr));
    SysFreeString(nullptr);
    // Byte lengths that do not fit the 32-bit prefix are refused without allocating.
    EXPECT_EQ(nullptr, SysAllocStringLen(nullptr, 0x80000000u));
    // This many characters take 0xFFFFFFFE bytes, which fits the prefix alone, but not once 4
    // bytes of prefix and 2 of terminator are added.
    EXPECT_EQ(nullptr, SysAllocStringLen(nullptr, 0x7FFFFFFFu));
    EXPECT_EQ(nullptr, SysAllocStringByteLen(nullptr, 0xFFFFFFFFu));
}

TEST(Bstr, ReallocationReplacesAndMayReadFromTheOldString) {
    BSTR b = SysAllocString(u"hello");
    // b + 1 points at "ello" in the old string, so the text must be copied before that string is
    // freed.
    ASSERT_EQ(TRUE, SysReAllocString(&b, b + 1)) << "source inside the string being replaced";
    EXPECT_EQ(std::u16string(u"ello"), std::u16string(b, SysStringLen(b)));
    ASSERT_EQ(TRUE, SysReAllocStringLen(&b, b, 2));
    EXPECT_EQ(std::u16string(u"el"), std::u16string(b, SysStringLen(b)));
    EXPECT_EQ(FALSE, SysReAllocString(nullptr, u"x"));
    BSTR kept = b;
    EXPECT_EQ(FALSE, SysReAllocStringLen(&b, nullptr, 0x80000000u));
    // The old string still belongs to the caller, so the free below is needed.
    EXPECT_EQ(kept, b) << "a failed reallocation leaves the string";
    SysFreeString(b);
}

} // namespace
