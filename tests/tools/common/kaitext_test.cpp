// Template formatting in both styles, the argument checks, resource strings in English and
// German, and the number reader.
#include <common/text/kaitext.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <common/system/language.h>
#include <platform/kernel.h>

#include "common_test_support.h"

#include <result_codes.h>
#include <test_locale.h>

using kai_test::CaughtKai;
using Kairon::CKaiException;
namespace Text = Kairon::Text;

namespace {

using kst_test::kAssertionCode;

// printf-style conversions the system uses, with widths, precisions and flags; integer
// arguments are read at the platform's widths (32 bits unless ll/I64).
TEST(KaiTextPrintf, Conversions) {
    // Both texts are made while the table is being built, so every Format call has run before the
    // first comparison. An exception from one row therefore ends the whole test.
    struct Case {
        std::u16string expected;
        std::u16string actual;
    };
    // The 32-bit width shows in the rows for -1: %u gives 2^32 - 1 = 4294967295, and %x keeps just
    // the low half of the 64-bit -1LL, while %lld prints all 64 bits. In %011d the sign counts
    // towards the width, so -42 becomes a minus and ten digits. Surplus arguments are ignored, a
    // null text prints as (null), and a null template gives the empty text.
    const Case cases[] = {
        {u"Channel3", Text::Format(u"Channel%d", 3)},
        {u"Input16", Text::Format(u"Input%d", 16)},
        {u"80430000", Text::Format(u"%08X", CKaiException::GenericCode)},
        {u"0000ABCD", Text::Format(u"%08X", 0xABCDu)},
        {u"FFFFFFFF", Text::Format(u"%X", -1)},
        {u"4294967295", Text::Format(u"%u", -1)},
        {u"ffffffff", Text::Format(u"%x", -1LL)},
        {u"-9000000000", Text::Format(u"%lld", -9000000000LL)},
        {u"-0000000042", Text::Format(u"%011d", -42)},
        {u"   42|42   ", Text::Format(u"%5d|%-5d", 42, 42)},
        {u"   42", Text::Format(u"%*d", 5, 42)},
        {u"+7", Text::Format(u"%+d", 7)},
        {u"0.5", Text::Format(u"%g", 0.5)},
        {u"1e+06", Text::Format(u"%g", 1e6)},
        {u"1234.57", Text::Format(u"%.6lg", 1234.5678)},
        {u"3.14159", Text::Format(u"%.5f", 3.14159265)},
        {u"2.0000", Text::Format(u"%.4f", 2.0f)},
        {u"wide", Text::Format(u"%s", u"wide")},
        {u"ab    |", Text::Format(u"%-6s|", std::u16string(u"ab"))},
        {u"   ab", Text::Format(u"%5s", u"ab")},
        {u"ab", Text::Format(u"%.2s", u"abcdef")},
        {u"narrow", Text::Format(u"%hs", "narrow")},
        {u"unzulässig", Text::Format(u"%s", u"unzulässig")},
        {u"A", Text::Format(u"%c", u'A')},
        {u"50%", Text::Format(u"%d%%", 50)},
        {u"(null)", Text::Format(u"%s", static_cast<const WCHAR*>(nullptr))},
        {u"no conversions", Text::Format(u"no conversions")},
        {u"", Text::Format(u"")},
        {u"", Text::Format(static_cast<const WCHAR*>(nullptr), 1)},
        {u"7 extra", Text::Format(u"%d extra", 7, 8, 9)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.actual);
}

// HexText pads to eight digits, so 31 = 0x1F becomes 0000001F. The cast of the assertion code
// keeps its bits and turns the negative HRESULT into the unsigned value that is printed.
TEST(KaiTextPrintf, DecimalAndHexTexts) {
    EXPECT_EQ(u"-12", Text::DecimalText(-12));
    EXPECT_EQ(u"2147483647", Text::DecimalText(INT_MAX));
    EXPECT_EQ(u"0000001F", Text::HexText(31));
    EXPECT_EQ(u"80434343", Text::HexText(static_cast<std::uint32_t>(CKaiException::AssertionCode)));
}

// Templates asking for more arguments, or other types, than given raise before formatting.
TEST(KaiTextPrintf, MismatchedArgumentsRaise) {
    // The calls are wrapped in functions so that each one raises inside CaughtKai and not while
    // the table is built. The template is repeated as text because the message quotes it. In
    // "width star" the star takes the 5, which leaves nothing for the d. %n is refused although an
    // argument is there.
    struct Case {
        const char* name;
        std::function<void()> format;
        std::u16string tmpl;
    } const cases[] = {
        {"no argument", [] { (void)Text::Format(u"Channel%d"); }, u"Channel%d"},
        {"one short", [] { (void)Text::Format(u"%d of %d", 1); }, u"%d of %d"},
        {"width star", [] { (void)Text::Format(u"%*d", 5); }, u"%*d"},
        {"text for integer", [] { (void)Text::Format(u"%d", u"three"); }, u"%d"},
        {"integer for text", [] { (void)Text::Format(u"%s", 3); }, u"%s"},
        {"integer for float", [] { (void)Text::Format(u"%g", 3); }, u"%g"},
        {"float for integer", [] { (void)Text::Format(u"%X", 3.0); }, u"%X"},
        {"writing conversion", [] { (void)Text::Format(u"%n", 3); }, u"%n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKaiException e = CaughtKai(c.format);
        EXPECT_EQ(kAssertionCode, e.GetCode());
        EXPECT_EQ(
            u"Insufficient number of arguments or incorrect\nargument types for the printf format string:\n\n   '" +
                c.tmpl + u"'",
            e.GetMessage());
        // The location names the internal function that does the formatting, not the public
        // Format, so renaming that function changes this text.
        EXPECT_NE(std::u16string::npos, e.GetLocation().find(u"Function: '`anonymous-namespace'::FormatStringV()'"));
    }
}

// The one argument would be enough here, so the unknown letter is what fails. It gives
// E_INVALIDARG, a different code from the assertion code of a mismatch, and callers can tell the
// two apart.
TEST(KaiTextPrintf, UnknownConversionIsInvalidArgument) {
    CKaiException e = CaughtKai([] { (void)Text::Format(u"%y", 1); });
    EXPECT_EQ(E_INVALIDARG, e.GetCode());
}

// Inserts pick their argument by number, so a template may change the order or use a text twice,
// as translated texts often need.
TEST(KaiTextMessage, InsertsTexts) {
    EXPECT_EQ(u"This pointer is NULL:\n\n   'm_pDaqBoard'",
              Text::FormatMessage(u"This pointer is NULL:\n\n   '%1'", u"m_pDaqBoard"));
    EXPECT_EQ(u"b then a, a again", Text::FormatMessage(u"%2 then %1, %1 again", u"a", std::u16string(u"b")));
    EXPECT_EQ(u"x", Text::FormatMessage(u"%1!s!", u"x"));
    // %10 has to be read with both digits. Taken as %1 followed by a 0, the result would be
    // "tenth: a0".
    EXPECT_EQ(u"tenth: j",
              Text::FormatMessage(u"tenth: %10", u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j"));
    EXPECT_EQ(u"", Text::FormatMessage(u""));
    EXPECT_EQ(u"plain", Text::FormatMessage(u"plain"));
}

TEST(KaiTextMessage, MismatchedArgumentsRaise) {
    // The same pattern as for the printf style, with a message that names FormatMessage instead.
    // The last row shows that an insert accepts texts but no integers: the 5 is not converted.
    struct Case {
        const char* name;
        std::function<void()> format;
        std::u16string tmpl;
    } const cases[] = {
        {"second missing", [] { (void)Text::FormatMessage(u"%1 and %2", u"one"); }, u"%1 and %2"},
        {"none given", [] { (void)Text::FormatMessage(u"'%1'"); }, u"'%1'"},
        {"integer insert", [] { (void)Text::FormatMessage(u"'%1'", 5); }, u"'%1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKaiException e = CaughtKai(c.format);
        EXPECT_EQ(kAssertionCode, e.GetCode());
        EXPECT_EQ(
            u"Insufficient number of arguments or incorrect\nargument types for the FormatMessage string:\n\n   '" +
                c.tmpl + u"'",
            e.GetMessage());
        // The exception carries five argument slots. The first holds the name of the helper, the
        // second the template, and unused slots stay in the list as empty texts.
        EXPECT_EQ(u"\nArg1: 'FormatMessage'\nArg2: '" + c.tmpl + u"'\nArg3: ''\nArg4: ''\nArg5: ''",
                  e.GetArgumentList());
    }
}

TEST(KaiTextMessage, ResourceTemplate) {
    // A template taken from the resources is looked up in the module language, so the language is
    // fixed before the English texts are compared.
    kai_test::ModuleLanguageScope english(0x0409);
    // Two steps: string 25000 is loaded as the template, then %1 is replaced by the library name.
    EXPECT_EQ(u"The library 'libnone.so' could not be loaded.",
              Text::FormatMessage(Kairon::ResourceId{25000}, u"libnone.so"));
    // MAKEINTRESOURCEW packs the number 1002 into a pointer value. Format has to recognise it as
    // an identifier and load the string, because there is no text at that address to read.
    EXPECT_EQ(u"Multiple Channel Synthesizer", Text::Format(MAKEINTRESOURCEW(1002)));
}

// ---- Resource strings -------------------------------------------------------------------------------

TEST(KaiTextResources, StringsInEnglishAndGerman) {
    // A lookup goes by the primary language in the low 10 bits: 0x0809 & 0x3FF = 0x009 is English
    // and 0x0C07 & 0x3FF = 0x007 is German. Sublanguages therefore need no strings of their own.
    // String 1002 reads the same in both languages.
    struct Case {
        UINT id;
        LANGID language;
        std::u16string text;
    } const cases[] = {
        {1005, 0x0409, u"Invalid settings!"},
        {1005, 0x0407, u"Es wurden unzulässige Einstellungen vorgenommen!"},
        {1002, 0x0409, u"Multiple Channel Synthesizer"},
        {1002, 0x0407, u"Multiple Channel Synthesizer"},
        {1005, 0x0809, u"Invalid settings!"},                                // English (UK) as 0x0409
        {1005, 0x0C07, u"Es wurden unzulässige Einstellungen vorgenommen!"}, // German (Austria) as 0x0407
    };
    for (const Case& c : cases) {
        // The identifier is streamed before std::hex, so it prints in decimal and the language in
        // hexadecimal.
        SCOPED_TRACE(testing::Message() << c.id << " in 0x" << std::hex << c.language);
        EXPECT_EQ(c.text, Text::LoadStringResource(c.id, c.language));
        EXPECT_EQ(c.text, Text::LoadStringResource(c.id, c.language)) << "second lookup from the cache";
    }
}

TEST(KaiTextResources, ModuleLanguageDecidesWhenNoneIsRequested) {
    {
        // The inner block ends the German scope before the English one starts, so the two settings
        // do not overlap.
        kai_test::ModuleLanguageScope german(0x0407);
        EXPECT_EQ(u"Es wurden unzulässige Einstellungen vorgenommen!", Text::LoadStringResource(1005));
        // 0xFFFF means that no language is requested, the same as leaving the argument out.
        EXPECT_EQ(u"Es wurden unzulässige Einstellungen vorgenommen!", Text::LoadStringResource(1005, 0xFFFF));
    }
    kai_test::ModuleLanguageScope english(0x0409);
    EXPECT_EQ(u"Invalid settings!", Text::LoadStringResource(1005));
}

// String identifiers have 16 bits, so 0x10000 is the first value above the range, and 0 is no
// identifier. Both give an empty text, whereas an identifier in range without a string raises an
// error, as the next test shows.
TEST(KaiTextResources, IdentifiersOutOfRangeGiveTheEmptyText) {
    EXPECT_EQ(u"", Text::LoadStringResource(0));
    EXPECT_EQ(u"", Text::LoadStringResource(0x10000));
}

TEST(KaiTextResources, MissingStringNamesIdentifierLocaleAndModules) {
    kai_test::ModuleLanguageScope english(0x0409);
    // Both search modes must give a message with the same beginning and list this module. The
    // language argument 0 falls back to the module language, which is why the message names the
    // locale of 0x0409.
    for (Text::SearchMode mode : {Text::SearchMode::ThisModule, Text::SearchMode::AllModules}) {
        CKaiException e = CaughtKai([&] { (void)Text::LoadStringResource(4711, 0, mode); });
        EXPECT_EQ(kAssertionCode, e.GetCode());
        const std::u16string message = e.GetMessage();
        EXPECT_EQ(0u, message.find(u"Resource string 4711 not found for locale '" +
                                   Kairon::Language::GetLocaleName(0x0409) +
                                   u"'.\n\nNone of these loaded modules contains this string resource:\n"))
            << kai_test::Utf8(message);
        EXPECT_NE(std::u16string::npos, message.find(u"kai_common_tests")) << "this module is listed first";
        EXPECT_NE(std::u16string::npos, e.GetLocation().find(u"Function: 'Kairon::Text::LoadStringResource()'"));
    }
}

// Four threads look up the same string while switching between two languages, so entries for both
// are requested at the same time. A mix-up between languages, or a damaged text, shows as a
// mismatch.
TEST(KaiTextResources, ConcurrentLookupsAgree) {
    kai_test::ModuleLanguageScope english(0x0409);
    std::vector<std::thread> threads;
    // One counter per thread, allocated before the threads start. Each thread writes to its own
    // element and the vector is not resized meanwhile, so the counters need no lock.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index t is copied because the loop goes on changing it; the counters are referenced
        // and outlive the threads, which are joined below.
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 200; ++i) {
                // Adding t shifts the pattern: at i = 0, threads 0 and 2 ask for German while 1
                // and 3 ask for English.
                const bool german = ((i + t) % 2) == 0;
                const std::u16string text = Text::LoadStringResource(1005, german ? 0x0407 : 0x0409);
                const std::u16string expected =
                    german ? u"Es wurden unzulässige Einstellungen vorgenommen!" : u"Invalid settings!";
                if (text != expected) ++mismatches[t];
            }
        });
    }
    // The joins have to come before the counters are read, and before the vector goes away:
    // destroying a thread that is still joinable ends the process.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(0, mismatches[t]) << "thread " << t;
}

// ---- Numbers from text ------------------------------------------------------------------------------
// Leading white space is skipped; text that does not begin with a number gives 0.0.
TEST(KaiTextNumbers, FloatFromText) {
    // Reading stops at the first character that cannot continue the number: "3e2x" gives 3e2 =
    // 300, and "1,5" gives 1 because the comma is no decimal sign here.
    struct Case {
        const char16_t* text;
        float value;
    } const cases[] = {
        {u"1000", 1000.0f}, {u"  0.5", 0.5f}, {u"\t-2.25", -2.25f}, {u"3e2x", 300.0f},
        {u"1,5", 1.0f},     {u"abc", 0.0f},   {u"", 0.0f},          {u"ä7", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kai_test::Utf8(c.text));
        EXPECT_FLOAT_EQ(c.value, Text::FloatFromText(c.text));
    }
    // A null pointer is treated like a text without a number.
    EXPECT_FLOAT_EQ(0.0f, Text::FloatFromText(static_cast<const WCHAR*>(nullptr)));
}

// A host that formats its own numbers the German way does not change the module's: the
// module formats and reads with its own locale, whatever the process's is.
TEST(KaiTextNumbers, TheHostsNumericLocaleDoesNotReachTheModule) {
    if (!kst_test::HaveGermanLocale()) GTEST_SKIP() << "no German locale on this system";
    // Copied into a string, because the buffer that setlocale returns may be overwritten by the
    // next call.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // If the switch failed, the test would run with the old locale and prove nothing, so it stops
    // here.
    ASSERT_NE(nullptr, std::setlocale(LC_NUMERIC, kst_test::kGermanLocale));
    char host[16] = {};
    // The control value: it is printed with the process locale while the module calls below run,
    // and its comma proves that the German locale was in force.
    std::snprintf(host, sizeof(host), "%.1f", 1.5);
    const std::u16string formatted = Text::Format(u"+- %.6lg V", 31.6227766);
    const float read = Text::FloatFromText(u"0.25");
    // The results are collected first and compared after the old locale is back, so a failed check
    // cannot leave the process in German.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_STREQ("1,5", host) << "the host's own formatting follows its locale";
    EXPECT_EQ(u"+- 31.6228 V", formatted);
    EXPECT_FLOAT_EQ(0.25f, read);
}

TEST(KaiTextConversion, AnsiRoundTrip) {
    // The narrow text is UTF-8: C3 B6 is ö and C3 9F is ß. The literal is split before the "e"
    // because that letter is also a hexadecimal digit and would otherwise become part of the \x9F
    // escape.
    EXPECT_EQ(u"Größe", Text::FromAnsi("Gr\xC3\xB6\xC3\x9F"
                                       "e"));
    EXPECT_EQ("Gr\xC3\xB6\xC3\x9F"
              "e",
              Text::ToAnsi(u"Größe"));
    EXPECT_EQ(u"", Text::FromAnsi(""));
}

} // namespace
