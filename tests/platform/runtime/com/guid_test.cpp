// GUID text form round trips and parse failures.
#include <platform/com.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes one GUID through both directions of its text form: StringFromGUID2 writes it in upper case
// and CLSIDFromString reads it back, or refuses text that is malformed.
PLATFORM_DEFINE_GUID(kSample, 0x1D1798E1, 0x0A2B, 0x4C3D, 0x8E, 0x9F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB);

TEST(GuidText, FormatsUpperCaseRegistryForm) {
    // Braces, dashes and digits make 38 characters, and the terminator makes 39. The returned
    // length counts the terminator, and a buffer of 38 yields 0.
    WCHAR text[39];
    ASSERT_EQ(39, StringFromGUID2(kSample, text, 39));
    EXPECT_EQ(std::u16string(u"{1D1798E1-0A2B-4C3D-8E9F-0123456789AB}"), std::u16string(text));
    EXPECT_EQ(0, StringFromGUID2(kSample, text, 38)) << "buffer one character short";
}

TEST(GuidText, ParsesBothCasesAndRejectsMalformedText) {
    GUID g{};
    ASSERT_EQ(S_OK, CLSIDFromString(u"{1d1798e1-0a2b-4c3d-8e9f-0123456789ab}", &g));
    EXPECT_EQ(kSample, g);
    // Wrong braces, a missing dash, a non-hex digit, one character short, one too long.
    for (const char16_t* bad : {u"1D1798E1-0A2B-4C3D-8E9F-0123456789AB", u"{1D1798E1-0A2B-4C3D-8E9F0123456789AB}",
                                u"{1D1798E1-0A2B-4C3D-8E9F-0123456789AG}", u"{1D1798E1-0A2B-4C3D-8E9F-0123456789A}",
                                u"{1D1798E1-0A2B-4C3D-8E9F-0123456789ABC}"}) {
        SCOPED_TRACE(std::string(bad, bad + std::char_traits<char16_t>::length(bad)));
        // Holds a known value beforehand, so clearing the output on failure would be noticed.
        GUID out = kSample;
        EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(bad, &out));
        EXPECT_EQ(kSample, out) << "output untouched on failure";
    }
}

} // namespace
