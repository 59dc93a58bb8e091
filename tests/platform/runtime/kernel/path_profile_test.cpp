// PathCompactPathExW and GetPrivateProfileIntW.
#include "kernel_test_util.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace kernel_test;

namespace {

// Paths that fit, leading folders dropped one by one, and file names too long for any folder.
TEST(PathCompact, ReplacesLeadingFoldersWithAnEllipsis) {
    // cchMax counts the terminator. The first path has 18 characters and fits 19 places. With 18
    // places it must shrink to ".../lib/libfoo.so", which has 17. At 10 the bare file name of 9
    // characters just fits, and at 9 it is cut to "libfo...".
    const struct {
        const char16_t* path;
        UINT cchMax;
        std::u16string expected;
    } cases[] = {
        {u"/usr/lib/libfoo.so", 19, u"/usr/lib/libfoo.so"},
        {u"/usr/lib/libfoo.so", 18, u".../lib/libfoo.so"},
        {u"/usr/local/lib/x/libfoo.so", 16, u".../x/libfoo.so"},
        {u"/usr/local/lib/x/libfoo.so", 14, u".../libfoo.so"},
        {u"/usr/local/lib/x/libfoo.so", 10, u"libfoo.so"},
        {u"/usr/local/lib/x/libfoo.so", 9, u"libfo..."},
        {u"/a/averyveryverylongname", 8, u"aver..."},
        {u"/a/b", 3, u"b"},
        {u"file.txt", 3, u".."},
        {u"file.txt", 6, u"fi..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << Narrow(c.path) << " in " << c.cchMax);
        WCHAR out[64];
        ASSERT_TRUE(PathCompactPathExW(out, c.path, c.cchMax, 0));
        EXPECT_EQ(c.expected, std::u16string(out));
        // Strictly less, because one of the cchMax places belongs to the terminator.
        EXPECT_LT(std::u16string(out).size(), c.cchMax);
    }
    WCHAR out[4];
    EXPECT_FALSE(PathCompactPathExW(out, nullptr, 4, 0));
    // A limit of 0 leaves no room even for the terminator, so the call fails instead of writing an
    // empty string.
    EXPECT_FALSE(PathCompactPathExW(out, u"/a", 0, 0));
}

// Gives each test its own profile file, created before the test and removed after it.
class ProfileFile : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/kernel-test-profile-XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        m_path = name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a test reads it. The literal is split before the "e" because a hexadecimal escape
        // would otherwise swallow that letter as another digit.
        std::ofstream(m_path) << "; comment\n"
                                 "[General]\n"
                                 "Count = 12\n"
                                 "Hex=0x1F\n"
                                 "Negative=-3\n"
                                 "Word=abc\n"
                                 "Trailing=7 apples\r\n"
                                 "[other]\n"
                                 "Count=99\n"
                                 "[Gr\xC3\xB6\xC3\x9F"
                                 "e]\n"
                                 "\xC3\x84nderung=4\n";
    }
    void TearDown() override { ::unlink(m_path.c_str()); }
    // The converted path is a temporary that lives until the call has returned, which is long
    // enough for its c_str().
    UINT Read(const char16_t* section, const char16_t* key, INT fallback) {
        return GetPrivateProfileIntW(section, key, fallback, kst_test::AsciiToWide(m_path).c_str());
    }
    std::string m_path;
};

// Numbers in decimal and hexadecimal, case-insensitive names, missing keys, sections and
// files, and values that are not numbers.
TEST_F(ProfileFile, ReadsNumbersUnderTheirSection) {
    // A fallback of -1 would come back as 4294967295, so it cannot be mistaken for a value from
    // the file.
    EXPECT_EQ(12u, Read(u"General", u"Count", -1));
    EXPECT_EQ(12u, Read(u"general", u"COUNT", -1));
    // Count stands in two sections. Getting 99 and not 12 shows that the search is bound to the
    // named section.
    EXPECT_EQ(99u, Read(u"Other", u"Count", -1));
    EXPECT_EQ(4u, Read(u"GR\u00D6\u00DFE", u"\u00E4NDERUNG", -1)) << "letters beyond ASCII too";
    EXPECT_EQ(31u, Read(u"General", u"Hex", -1));
    // The return type is unsigned, so -3 arrives as 4294967293 and the caller has to cast it back.
    EXPECT_EQ(static_cast<UINT>(-3), Read(u"General", u"Negative", 0));
    // Reading stops at the first character that is no digit, so "7 apples" gives 7. A value
    // without any leading number, as in the next line, gives the fallback.
    EXPECT_EQ(7u, Read(u"General", u"Trailing", 0));
    EXPECT_EQ(5u, Read(u"General", u"Word", 5));
    EXPECT_EQ(5u, Read(u"General", u"Missing", 5));
    EXPECT_EQ(5u, Read(u"Nowhere", u"Count", 5));
    EXPECT_EQ(5u, GetPrivateProfileIntW(u"General", u"Count", 5, u"/nonexistent/kernel-test.ini"));
    EXPECT_EQ(5u, GetPrivateProfileIntW(nullptr, u"Count", 5, kst_test::AsciiToWide(m_path).c_str()));
}

} // namespace
