// The one UTF-8/UTF-16 converter every layer shares (<platform/utf.h> over the runtime's
// MultiByteToWideChar and WideCharToMultiByte): how malformed text is replaced or refused.
#include <platform/utf.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Malformed UTF-8: a stray continuation byte, a lead byte cut short, an overlong form, an
// encoded surrogate, a value past U+10FFFF and a lead byte no sequence has. Each bad sequence
// (the lead byte with the continuation bytes after it) becomes one U+FFFD, and the strict form
// refuses the text.
TEST(Utf, MalformedUtf8IsReplacedPerSequenceOrRefused) {
    const struct {
        std::string utf8;
        std::u16string lenient;
    } cases[] = {
        {"a\x80\x80"
         "b",
         u"a\uFFFDb"},
        {"a\xE2\x82"
         "b",
         u"a\uFFFDb"},
        {"a\xC0\x80"
         "b",
         u"a\uFFFDb"}, // not U+0000
        {"\xED\xA0\x80", u"\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD"},
        {"\xFF\x80"
         "z",
         u"\uFFFDz"},
        {"\xC3", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        EXPECT_EQ(c.lenient, platform::Utf8ToUtf16(c.utf8));
        EXPECT_FALSE(platform::Utf8ToUtf16Strict(c.utf8).has_value());
    }
}

TEST(Utf, WellFormedTextRoundTripsEmbeddedZerosIncluded) {
    const std::string utf8("a\0\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xB5", 11);
    const std::u16string wide(u"a\0\u00E4\u20AC\U0001F3B5", 6);
    EXPECT_EQ(wide, platform::Utf8ToUtf16(utf8));
    EXPECT_EQ(wide, platform::Utf8ToUtf16Strict(utf8));
    EXPECT_EQ(utf8, platform::Utf16ToUtf8(wide));
    EXPECT_EQ(u"", platform::Utf8ToUtf16(""));
    EXPECT_EQ("", platform::Utf16ToUtf8(u""));
}

// A lone surrogate, at either end or between characters, becomes U+FFFD; the flag refuses it.
TEST(Utf, LoneSurrogatesBecomeTheReplacementCharacter) {
    const struct {
        std::u16string wide;
        std::string utf8;
    } cases[] = {
        {std::u16string(u"a\xD800"), "a\xEF\xBF\xBD"},
        {std::u16string(u"\xDC00"
                        "b"),
         "\xEF\xBF\xBD"
         "b"},
        {std::u16string(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        EXPECT_EQ(c.utf8, platform::Utf16ToUtf8(c.wide));
        EXPECT_FALSE(platform::WideToMultiByte(c.wide, CP_UTF8, WC_ERR_INVALID_CHARS).has_value());
    }
}

} // namespace
