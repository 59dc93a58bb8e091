// FormatMessageW: inserts and escapes, argument lists and arrays, buffers, the system
// message table and module message tables.
#include "kernel_test_util.h"

#include <cstdarg>
#include <cstring>

using namespace kernel_test;

namespace {

// Drives FormatMessageW with template strings, the system message table and the table of a loaded
// module, and compares the text, the returned length and the last error. Small helpers wrap the
// raw call: one passes an argument array, one a va_list, one lets the call allocate the result,
// and the fixture at the end reads from a module. An argument array travels through the va_list
// pointer parameter, so FORMAT_MESSAGE_ARGUMENT_ARRAY has to go with it. Tests that switch the
// thread's UI language hold a ThreadLanguageGuard while they do so.
constexpr DWORD kFromString = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY;

// Formats into a fixed buffer of 256 characters. A return of 0 becomes "<failed>", so a failing
// row shows up as a plain mismatch in the table tests.
std::u16string FormatArray(const char16_t* text, const DWORD_PTR* args, DWORD flags = kFromString) {
    WCHAR buffer[256];
    const DWORD n =
        FormatMessageW(flags, text, 0, 0, buffer, 256, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
    return n == 0 ? u"<failed>" : std::u16string(buffer, n);
}

// Puts a string's address into an argument slot. Only the pointer is stored, so the string has to
// outlive the formatting call.
DWORD_PTR P(const char16_t* s) { return reinterpret_cast<DWORD_PTR>(s); }

// Inserts with and without printf types, repeated and two-digit numbers, '*' widths, and
// every escape.
TEST(FormatMessage, ExpandsInsertsAndEscapesFromAnArgumentArray) {
    const DWORD_PTR words[] = {P(u"alpha"), P(u"beta"), P(u"gamma")};
    // Ten entries show that both digits of %10 are read. Taken as %1 followed by a '0', the
    // template "%10-%1" would give "10-1" instead of "ten-1".
    const DWORD_PTR ten[] = {P(u"1"), P(u"2"), P(u"3"), P(u"4"), P(u"5"),
                             P(u"6"), P(u"7"), P(u"8"), P(u"9"), P(u"ten")};
    // 42 also serves the hex and character rows: it is 2a in hex and the code of '*'.
    const DWORD_PTR number[] = {42, static_cast<DWORD_PTR>(0x80430000u)};
    // Narrowed to 32 bits first, so the slot holds 0xFFFFFFFB even where DWORD_PTR is wider. Read
    // as signed it is -5, as unsigned 4294967291.
    const DWORD_PTR negative[] = {static_cast<DWORD_PTR>(static_cast<DWORD>(-5))};
    // A '*' takes its number from the slot before the text. %1!*s! uses width 6 and then "ab";
    // %3!*.*s! uses width 4, precision 2 and then "Bill", which is cut to "Bi" and padded to four
    // characters.
    const DWORD_PTR star[] = {6, P(u"ab"), 4, 2, P(u"Bill")};
    // In a wide template !S! stands for a narrow string, hence the char pointer.
    const DWORD_PTR narrow[] = {reinterpret_cast<DWORD_PTR>("plain")};
    // The last three rows cover the escapes: %n becomes a carriage return and line feed, a percent
    // sign before '.', '!' or a blank yields that character, %0 ends the text at once, and a lone
    // percent sign at the end is dropped.
    const struct {
        const char16_t* text;
        const DWORD_PTR* args;
        std::u16string expected;
    } cases[] = {
        {u"%1 and %2", words, u"alpha and beta"},
        {u"%2 %1 %2", words, u"beta alpha beta"},
        {u"%1!s!/%3", words, u"alpha/gamma"},
        {u"This pointer is NULL:\n\n   '%1'", words, u"This pointer is NULL:\n\n   'alpha'"},
        {u"%10-%1", ten, u"ten-1"},
        {u"%1!d! %2!08X!", number, u"42 80430000"},
        {u"[%1!5d!][%1!-5d!][%1!05u!]", number, u"[   42][42   ][00042]"},
        {u"%1!d! %1!u!", negative, u"-5 4294967291"},
        {u"%1!x! %1!c!", number, u"2a *"},
        {u"[%1!*s!]", star, u"[    ab]"},
        {u"[%3!*.*s!]", star, u"[  Bi]"},
        {u"%1!S!", narrow, u"plain"},
        {u"100%% %n%. %! % x", words, u"100% \r\n. !  x"},
        {u"keep%0 cut", words, u"keep"},
        {u"trailing%", words, u"trailing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ(c.expected, FormatArray(c.text, c.args));
    }
}

TEST(FormatMessage, IgnoreInsertsKeepsInsertsAsWritten) {
    const std::u16string out =
        FormatArray(u"%1 %2!d! 50%% %n", nullptr, FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS);
    // Only %n is expanded here. The inserts stay as written, and so does the doubled percent sign,
    // which the formatting mode would reduce to one. No argument array is needed.
    EXPECT_EQ(u"%1 %2!d! 50%% \r\n", out);
    EXPECT_EQ(u"%1!d", FormatArray(u"%1!d", nullptr, FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS))
        << "an unterminated conversion is kept too";
}

// Passes its variable arguments on as a real va_list, so the array flag must be absent. The types
// of the arguments have to match the conversions in the template, as with printf.
DWORD FormatList(WCHAR* buffer, DWORD size, const char16_t* text, ...) {
    va_list args;
    va_start(args, text);
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING, text, 0, 0, buffer, size, &args);
    va_end(args);
    return n;
}

TEST(FormatMessage, ReadsAVaListInInsertOrderWithTheirTypes) {
    WCHAR buffer[64];
    // The template names %2 first, but a va_list can only be read front to back, so the int 7 has
    // to be fetched before the string. The result has 5 + 1 + 1 + 1 + 5 = 13 characters, without
    // the terminator.
    ASSERT_EQ(13u, FormatList(buffer, 64, u"%2 %1!d! %3!s!", 7, u"seven", u"sept."));
    EXPECT_EQ(u"seven 7 sept.", std::u16string(buffer));
    // One argument serves both inserts, so its value has to be kept after it is read from the
    // list.
    ASSERT_EQ(4u, FormatList(buffer, 64, u"%1%1", u"ab"));
    EXPECT_EQ(u"abab", std::u16string(buffer));
}

TEST(FormatMessage, AllocatesTheBufferWithLocalAlloc) {
    LPWSTR text = nullptr;
    const DWORD_PTR args[] = {P(u"m_pDaqBoard")};
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer parameter is the address of a pointer that
    // receives the block, hence the cast, and the size of 0 is only a minimum. The caller owns the
    // block and frees it with LocalFree.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"'%1'", 0, 0,
        reinterpret_cast<LPWSTR>(&text), 0, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
    ASSERT_EQ(13u, n);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(u"'m_pDaqBoard'", std::u16string(text));
    EXPECT_EQ(nullptr, LocalFree(text));
}

TEST(FormatMessage, ShortBuffersFailAndLeaveTheBufferUntouched) {
    WCHAR buffer[8];
    // Filled with a marker so that a partial write by the failing call would show.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    SetLastError(0);
    // Eight characters need nine places with the terminator, one more than the buffer has. Seven
    // characters fill it exactly.
    EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"12345678", 0, 0, buffer, 8, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(u'#', buffer[0]);
    EXPECT_EQ(7u, FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"1234567", 0, 0, buffer, 8, nullptr)) << "exactly fits";
    EXPECT_EQ(u"1234567", std::u16string(buffer));
}

TEST(FormatMessage, RejectsMissingSourcesArgumentsAndBadConversions) {
    WCHAR buffer[32];
    // Each row has a single fault, and all of them must end with the same error code.
    const struct {
        DWORD flags;
        const char16_t* text;
        LPWSTR buffer;
    } cases[] = {
        {FORMAT_MESSAGE_FROM_STRING, u"%1", buffer},    // an insert with no arguments at all
        {FORMAT_MESSAGE_FROM_STRING, nullptr, buffer},  // no template
        {0, u"text", buffer},                           // no source
        {FORMAT_MESSAGE_FROM_STRING, u"text", nullptr}, // no buffer
        {kFromString, u"%1!q!", buffer},                // unknown printf type
        {kFromString, u"%1!d", buffer},                 // unterminated conversion
    };
    // Handed over only for rows with the array flag, so the first row really has an insert and no
    // arguments.
    const DWORD_PTR args[] = {1, 2};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? Narrow(c.text) : "(null)");
        // Reset for each row, so that an error left by the row before cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(0u, FormatMessageW(c.flags, c.text, 0, 0, c.buffer, 32,
                                     (c.flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)
                                         ? reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args))
                                         : nullptr));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    }
}

// The counted form never reads past the caller's array: a template that needs more
// arguments than given fails instead.
TEST(FormatMessage, CountedArrayRejectsInsertsBeyondIt) {
    WCHAR buffer[64];
    const DWORD_PTR one[] = {P(u"only")};
    SetLastError(0);
    // The array and its length are parameters of their own here, so FORMAT_MESSAGE_ARGUMENT_ARRAY
    // is not passed. With a count of 1, %2 is out of range and the whole call fails.
    EXPECT_EQ(0u, PlatformFormatMessageArrayW(FORMAT_MESSAGE_FROM_STRING, u"%1 %2", 0, 0, buffer, 64, one, 1));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(0u, PlatformFormatMessageArrayW(FORMAT_MESSAGE_FROM_STRING, u"%1!*s!", 0, 0, buffer, 64, one, 1))
        << "a '*' width needs the next argument too";
    EXPECT_EQ(0u, PlatformFormatMessageArrayW(FORMAT_MESSAGE_FROM_STRING, u"%1", 0, 0, buffer, 64, nullptr, 0));
    ASSERT_EQ(4u, PlatformFormatMessageArrayW(FORMAT_MESSAGE_FROM_STRING, u"%1", 0, 0, buffer, 64, one, 1));
    EXPECT_EQ(u"only", std::u16string(buffer));
    // A null array with a count of 0 is accepted as long as the template has no inserts.
    ASSERT_EQ(5u, PlatformFormatMessageArrayW(FORMAT_MESSAGE_FROM_STRING, u"plain", 0, 0, buffer, 64, nullptr, 0));
}

TEST(FormatMessage, WidthLimitJoinsTemplateLinesButKeepsHardBreaks) {
    WCHAR buffer[64];
    // The full mask sets no fixed width: line breaks in the template turn into blanks, and only %n
    // still starts a new line.
    const DWORD flags = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    ASSERT_NE(0u, FormatMessageW(flags, u"one\r\ntwo\nthree%nfour", 0, 0, buffer, 64, nullptr));
    EXPECT_EQ(u"one two three\r\nfour", std::u16string(buffer));
    // Here the low bits of the flags carry a width of 10. "aaaa bbbb" has 9 characters and "cccc"
    // would bring it to 14, so the blank before "cccc" becomes a line break.
    ASSERT_NE(0u, FormatMessageW(FORMAT_MESSAGE_FROM_STRING | 10, u"aaaa bbbb cccc", 0, 0, buffer, 64, nullptr));
    EXPECT_EQ(u"aaaa bbbb\r\ncccc", std::u16string(buffer)) << "wrapped at the last blank before 10 characters";
}

// Returns the system text for a code, or an empty string on failure. Inserts are ignored because
// no arguments are passed for messages that contain them.
std::u16string SystemText(DWORD code, DWORD language, DWORD* error = nullptr) {
    LPWSTR text = nullptr;
    SetLastError(0);
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, language, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // Read before LocalFree or another call can change the last error.
    if (error) *error = GetLastError();
    if (n == 0) return std::u16string();
    // The text is copied out first, because the block from the call is freed on the next line.
    std::u16string out(text, n);
    LocalFree(text);
    return out;
}

TEST(FormatMessage, SystemMessagesShareTextBetweenWin32CodesAndTheirResultForm) {
    ThreadLanguageGuard guard;
    const std::u16string plain = SystemText(ERROR_ACCESS_DENIED, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_FALSE(plain.empty());
    // 0x80070005 is the HRESULT form of Win32 error 5: facility 7 with the code in the low 16
    // bits. Both forms must find the same text.
    EXPECT_EQ(plain, SystemText(0x80070005u, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)));
    EXPECT_EQ(u"\r\n", plain.substr(plain.size() - 2)) << "texts end with a line break";
    const std::u16string german = SystemText(0x80070005u, MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN));
    EXPECT_NE(plain, german);
    EXPECT_EQ(german, SystemText(ERROR_ACCESS_DENIED, MAKELANGID(LANG_GERMAN, 0x03))) << "any German locale";
    EXPECT_EQ(plain, SystemText(ERROR_ACCESS_DENIED, 0x040C)) << "other languages fall back to English";
    // Changes what a default language means for the two calls below. The explicit languages above
    // do not depend on it.
    SetThreadUILanguage(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN));
    EXPECT_EQ(german, SystemText(ERROR_ACCESS_DENIED, LANG_USER_DEFAULT)) << "the default follows the thread";
    EXPECT_EQ(german, SystemText(ERROR_ACCESS_DENIED, 0));
}

TEST(FormatMessage, SystemTableCoversTheCodesTheSystemReports) {
    for (HRESULT code : {S_OK,
                         E_NOTIMPL,
                         E_NOINTERFACE,
                         E_POINTER,
                         E_FAIL,
                         E_UNEXPECTED,
                         E_OUTOFMEMORY,
                         E_INVALIDARG,
                         CO_E_NOTINITIALIZED,
                         CLASS_E_CLASSNOTAVAILABLE,
                         REGDB_E_CLASSNOTREG,
                         STG_E_ACCESSDENIED,
                         STG_E_READFAULT,
                         CONNECT_E_NOCONNECTION,
                         CONNECT_E_ADVISELIMIT,
                         CONNECT_E_CANNOTCONNECT,
                         VFW_E_NOT_CONNECTED,
                         VFW_E_NOT_FOUND,
                         VFW_E_NO_ALLOCATOR,
                         VFW_E_NOT_STOPPED,
                         VFW_S_NO_MORE_ITEMS,
                         HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                         HRESULT_FROM_WIN32(ERROR_BAD_LENGTH),
                         HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)}) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        for (DWORD language : {0x0409u, 0x0407u}) {
            const std::u16string text = SystemText(static_cast<DWORD>(code), language);
            // Must stop the test here, because size() - 2 would wrap for a shorter text. More than
            // 2 also means that there is something besides the line break.
            ASSERT_GT(text.size(), 2u);
            EXPECT_EQ(u"\r\n", text.substr(text.size() - 2));
        }
    }
}

TEST(FormatMessage, UnknownSystemCodesFailWithMessageNotFound) {
    // 0x8007FFFF has the form of a wrapped Win32 error, but its low part has no message, so it
    // must fail like the others.
    for (DWORD code : {0x80431234u, 0x80434343u, 0xC0000005u, 0x8007FFFFu, 99999u}) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        DWORD error = 0;
        EXPECT_TRUE(SystemText(code, 0, &error).empty());
        EXPECT_EQ(static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND), error);
    }
}

// Loads the resource module anew for each test and reads messages from its table.
class ModuleMessages : public testing::Test {
protected:
    void SetUp() override {
        m_module = LoadLibraryW(TestModulePath(kResourceModule).c_str());
        ASSERT_NE(nullptr, m_module);
    }
    void TearDown() override {
        // TearDown also runs after a fatal failure in SetUp, when the handle is still null.
        if (m_module) FreeLibrary(m_module);
    }
    // Passes "X" as the only argument for every message, so %1 is the one insert a message read
    // here can use. An empty result means failure, and error then tells why.
    std::u16string Message(DWORD id, DWORD language, DWORD extraFlags = 0, DWORD* error = nullptr) {
        WCHAR buffer[128];
        const DWORD_PTR args[] = {P(u"X")};
        SetLastError(0);
        const DWORD n =
            FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | extraFlags, m_module, id,
                           language, buffer, 128, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
        // Taken right after the call, and also on success, when it normally still holds the 0 set
        // above.
        if (error) *error = GetLastError();
        return n == 0 ? std::u16string() : std::u16string(buffer, n);
    }
    HMODULE m_module = nullptr;
    ThreadLanguageGuard m_guard;
};

TEST_F(ModuleMessages, PickTheLanguageAskedForOrTheThreadsForTheDefault) {
    EXPECT_EQ(u"Message one: X.\r\n", Message(1, 0x0409));
    EXPECT_EQ(u"Meldung eins: X.\r\n", Message(1, 0x0407));
    // With language 0 the same id follows the thread's UI language, so the two switches below
    // change the text without a change in the request.
    SetThreadUILanguage(0x0407);
    EXPECT_EQ(u"Meldung eins: X.\r\n", Message(1, 0));
    SetThreadUILanguage(0x0409);
    EXPECT_EQ(u"Message one: X.\r\n", Message(1, 0));
    EXPECT_EQ(u"Neutral message\r\n", Message(2, 0)) << "language-neutral first";
    EXPECT_EQ(u"Message seven\r\n", Message(7, 0)) << "English when neither neutral nor the thread's";
}

TEST_F(ModuleMessages, ReportMissingIdsLanguagesAndTables) {
    DWORD error = 0;
    EXPECT_TRUE(Message(99, 0, 0, &error).empty());
    EXPECT_EQ(static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND), error);
    // Message 7 exists, as the test above reads it with language 0. An explicit language gets no
    // fallback, and the error differs from the one for an unknown id.
    EXPECT_TRUE(Message(7, 0x0407, 0, &error).empty());
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND), error);
    // With both source flags set, the module is searched first and the system table after it.
    EXPECT_FALSE(Message(ERROR_ACCESS_DENIED, 0x0409, FORMAT_MESSAGE_FROM_SYSTEM).empty())
        << "the system table as fallback";

    WCHAR buffer[64];
    SetLastError(0);
    // The program's own handle stands for a module with no message table at all, which has an
    // error code apart from a missing id or language.
    EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, GetModuleHandleW(nullptr),
                                 1, 0, buffer, 64, nullptr))
        << "the test program has no message table";
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND), GetLastError());
}

} // namespace
