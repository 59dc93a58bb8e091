// The one case table of every layer (<platform/casefold.h>): its letter pairs, the units with
// no other case, and the comparisons built on it.
#include <platform/casefold.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Pairs of ASCII, Latin-1 (y with diaeresis pairing outside the block), both kinds of runs of
// Latin Extended-A, Greek and both Cyrillic blocks.
TEST(CaseFold, LettersMapToTheirOtherCaseAndBack) {
    const struct {
        char16_t upper;
        char16_t lower;
    } pairs[] = {
        {u'A', u'a'},   {u'Z', u'z'},   {0xC0, 0xE0},   {0xDE, 0xFE},   {0x178, 0xFF},  {0x100, 0x101}, {0x130, 0x131},
        {0x136, 0x137}, {0x139, 0x13A}, {0x147, 0x148}, {0x14A, 0x14B}, {0x176, 0x177}, {0x179, 0x17A}, {0x17D, 0x17E},
        {0x391, 0x3B1}, {0x3A3, 0x3C3}, {0x3A9, 0x3C9}, {0x410, 0x430}, {0x42F, 0x44F}, {0x400, 0x450}, {0x40F, 0x45F},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<unsigned>(p.upper));
        EXPECT_EQ(p.upper, platform::ToUpperCase(p.lower));
        EXPECT_EQ(p.upper, platform::ToUpperCase(p.upper));
        EXPECT_EQ(p.lower, platform::ToLowerCase(p.upper));
        EXPECT_EQ(p.lower, platform::ToLowerCase(p.lower));
    }
    EXPECT_EQ(char16_t{0x3A3}, platform::ToUpperCase(0x3C2)) << "final sigma";
    EXPECT_EQ(char16_t{0x3C2}, platform::ToLowerCase(0x3C2));
}

// Signs between the letters, letters with no other case here (sharp s, micro, kra, the
// n preceded by an apostrophe, long s), the gap in the Greek capitals, surrogates and letters of
// other scripts.
TEST(CaseFold, OtherUnitsHaveNoCase) {
    for (char16_t c : {u'_', u'@', u'[', u'`', u'{', char16_t{0xD7}, char16_t{0xF7}, char16_t{0xDF}, char16_t{0xB5},
                       char16_t{0x138}, char16_t{0x149}, char16_t{0x17F}, char16_t{0x3A2}, char16_t{0xD800},
                       char16_t{0xDC00}, char16_t{0x1C6}, char16_t{0x561}, char16_t{0xFF41}}) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<unsigned>(c));
        EXPECT_EQ(c, platform::ToUpperCase(c));
        EXPECT_EQ(c, platform::ToLowerCase(c));
    }
}

TEST(CaseFold, ComparisonsIgnoreCaseAndOrderByLowerCase) {
    EXPECT_TRUE(platform::EqualNoCase(u"Gr\u00D6\u00DFe \u0394", u"gr\u00F6\u00DFE \u03B4"));
    EXPECT_TRUE(platform::EqualNoCase(u"\u03C2", u"\u03C3")) << "both sigmas fold to one";
    EXPECT_FALSE(platform::EqualNoCase(u"abc", u"ab"));
    EXPECT_FALSE(platform::EqualNoCase(u"\u00DF", u"ss"));
    const struct {
        const char16_t* a;
        const char16_t* b;
        int want;
    } cases[] = {
        {u"Alpha", u"aLPHA", 0}, {u"_x", u"ax", -1},   {u"Ab", u"aC", -1},
        {u"b", u"A", 1},         {u"ab", u"AB c", -1}, {u"\u03A3x", u"\u03C2x", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.want);
        EXPECT_EQ(c.want, platform::CompareNoCase(c.a, c.b));
        EXPECT_EQ(-c.want, platform::CompareNoCase(c.b, c.a));
    }
}

// Narrow words fold their ASCII letters only: the bytes of other characters are pieces of
// UTF-8 (an upper-case A with diaeresis stays, and no byte turns into another).
TEST(CaseFold, NarrowWordsFoldTheirAsciiLetters) {
    EXPECT_EQ(".h5", platform::AsciiToLower(".H5"));
    EXPECT_EQ("reg_sz \xC3\x84", platform::AsciiToLower("REG_sz \xC3\x84"));
    EXPECT_EQ("HKLM\\\xC3\xA4", platform::AsciiToUpper("hklm\\\xC3\xA4"));
    EXPECT_EQ("", platform::AsciiToUpper(""));
}

} // namespace
