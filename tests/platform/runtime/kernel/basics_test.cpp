// System time, tick counts, the performance counter, local memory and text conversion.
#include "kernel_test_util.h"

#include <cstring>
#include <ctime>
#include <time.h>

using namespace kernel_test;

namespace {

ULONGLONG FileTimeValue(const FILETIME& ft) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4,294,967,301.
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

TEST(Time, SystemTimeCountsHundredNanosecondsSince1601) {
    // Between the two epochs lie 134,774 days, or 11,644,473,600 seconds, each of 10,000,000
    // units.
    constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL; // 1970-01-01 in 100-ns units since 1601
    // The fine real-time clock on both sides: time() reads a coarse clock that may still show
    // the previous second after the fine clock has passed into the next one.
    const auto wholeSeconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    // The reading under test is taken between two reference readings, so the check holds even when
    // a second passes during the calls.
    const std::time_t before = wholeSeconds();
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    const std::time_t after = wholeSeconds();
    const ULONGLONG value = FileTimeValue(ft);
    // This must stop the test, because the unsigned subtraction below would wrap to a huge number
    // for an earlier time.
    ASSERT_GT(value, kUnixEpoch);
    const ULONGLONG seconds = (value - kUnixEpoch) / 10000000ULL;
    EXPECT_GE(seconds, static_cast<ULONGLONG>(before));
    EXPECT_LE(seconds, static_cast<ULONGLONG>(after));
}

TEST(Time, CountersRunForwardAtTheirStatedRate) {
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    // At 10 MHz one count lasts 100 ns, the same unit as in a FILETIME.
    EXPECT_EQ(10000000, frequency.QuadPart);
    LARGE_INTEGER a{}, b{};
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    const ULONGLONG t0 = GetTickCount64();
    Sleep(2);
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    const ULONGLONG t1 = GetTickCount64();
    // The bound is 2 * 10,000,000 / 1000 = 20,000 counts. Both readings enclose the sleep, so any
    // delay only enlarges the difference.
    EXPECT_GE(b.QuadPart - a.QuadPart, 2 * frequency.QuadPart / 1000) << "Sleep(2) lasts at least 2 ms";
    // The tick count is required only not to go back; no minimum advance is demanded of it.
    EXPECT_GE(t1, t0);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(LocalMemory, ZeroInitialisesOnRequestAndFreesToNull) {
    auto* p = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
    ASSERT_NE(nullptr, p);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(0, p[i]);
    EXPECT_EQ(nullptr, LocalFree(p));
    // A request for zero bytes still yields a real, non-null block, which has to be freed like any
    // other.
    void* empty = LocalAlloc(LMEM_FIXED, 0);
    EXPECT_NE(nullptr, empty);
    LocalFree(empty);
    EXPECT_EQ(nullptr, LocalFree(nullptr));
}

// ASCII, Latin-1 umlauts (two UTF-8 bytes), the euro sign (three) and a character outside
// the basic plane (a surrogate pair, four bytes), under every supported code page.
TEST(TextConversion, RoundTripsUtf8ForEveryCodePage) {
    // Bytes and UTF-16 units differ by case: 3 and 3, 6 and 3, 5 and 3, 4 and 2. Mixing up the two
    // lengths therefore fails in all but the first.
    const struct {
        const char* utf8;
        std::u16string wide;
    } cases[] = {
        {"abc", u"abc"},
        {"\xC3\xA4\xC3\xB6\xC3\xBC", u"\u00E4\u00F6\u00FC"},
        {"\xE2\x82\xAC 5", u"\u20AC 5"},
        {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
    };
    // The process code page is UTF-8 itself, which is why the same expectations hold for each
    // identifier in the loop.
    EXPECT_EQ(65001u, GetACP());
    for (UINT cp : {CP_ACP, CP_OEMCP, CP_THREAD_ACP, CP_UTF8}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "code page " << cp << ": " << c.utf8);
            const int bytes = static_cast<int>(std::strlen(c.utf8));
            // Size queries: with -1 the terminator is counted.
            EXPECT_EQ(static_cast<int>(c.wide.size()) + 1, MultiByteToWideChar(cp, 0, c.utf8, -1, nullptr, 0));
            // With an explicit length no terminator is counted or written, so the result is one
            // less than in the query above.
            ASSERT_EQ(static_cast<int>(c.wide.size()), MultiByteToWideChar(cp, 0, c.utf8, bytes, nullptr, 0));
            WCHAR wide[16] = {};
            ASSERT_EQ(static_cast<int>(c.wide.size()) + 1, MultiByteToWideChar(cp, 0, c.utf8, -1, wide, 16));
            EXPECT_EQ(c.wide, std::u16string(wide));
            EXPECT_EQ(bytes + 1, WideCharToMultiByte(cp, 0, c.wide.c_str(), -1, nullptr, 0, nullptr, nullptr));
            // The conversion below writes no terminator, so the zero fill supplies the one that
            // the string comparison needs.
            char narrow[16] = {};
            ASSERT_EQ(bytes, WideCharToMultiByte(cp, 0, c.wide.data(), static_cast<int>(c.wide.size()), narrow, 16,
                                                 nullptr, nullptr));
            EXPECT_STREQ(c.utf8, narrow);
        }
    }
}

TEST(TextConversion, ReportsShortBuffersInvalidInputAndBadArguments) {
    WCHAR wide[4] = {u'x', u'x', u'x', u'x'};
    // Clearing the error first ensures that the code read below was set by this call.
    SetLastError(0);
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, wide, 4)) << "5 characters with the terminator";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(u'x', wide[0]) << "output untouched";

    // The literal is split because a hex escape takes in all hex digits that follow, and the b
    // would become part of it.
    const char invalid[] = "a\xFF"
                           "b";
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, invalid, -1, wide, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
    // The result fills the buffer exactly: a, the replacement character, b and the terminator.
    ASSERT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, invalid, -1, wide, 4));
    EXPECT_EQ(std::u16string(u"a\uFFFDb"), std::u16string(wide, 3)) << "replaced without the flag";

    // 0xD800 is the first half of a surrogate pair, and the b after it cannot complete the pair.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    char narrow[8] = {};
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, narrow, 8, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
    // One byte for a, three for the replacement character, one for b and one for the terminator
    // make 6.
    EXPECT_EQ(6, WideCharToMultiByte(CP_UTF8, 0, lone, -1, narrow, 8, nullptr, nullptr));
    EXPECT_STREQ("a\xEF\xBF\xBD"
                 "b",
                 narrow);

    // It starts as TRUE so that the later FALSE must have been written by the call.
    BOOL usedDefault = TRUE;
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, u"a", -1, narrow, 8, "?", nullptr)) << "UTF-8 has no default";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    // The same default character is accepted under CP_ACP although that is UTF-8 here too, so the
    // refusal depends on the identifier passed.
    EXPECT_EQ(2, WideCharToMultiByte(CP_ACP, 0, u"a", -1, narrow, 8, "?", &usedDefault));
    EXPECT_FALSE(usedDefault);
    // Bad arguments: a zero length, a null source, an unknown code page.
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 4));
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, wide, 4));
    // An unsupported code page is refused even for plain ASCII text, not quietly treated as UTF-8.
    EXPECT_EQ(0, MultiByteToWideChar(1252, 0, "a", -1, wide, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

} // namespace
