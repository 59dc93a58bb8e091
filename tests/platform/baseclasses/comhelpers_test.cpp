// Counted strings, the BSTR holder and the smart pointers.
#include <baseclasses/combstr.h>
#include <baseclasses/comptr.h>
#include <baseclasses/kstring.h>

#include "com_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <string>

namespace {

// A null pointer becomes the visible text "<null>", because building a std::u16string from null is
// undefined. A failed check can then tell a null string from an empty one.
std::u16string U(const WCHAR* p) { return p == nullptr ? std::u16string(u"<null>") : std::u16string(p); }

TEST(CStringW, ConstructsFromWideNarrowAndCounted) {
    EXPECT_EQ(u"", U(CStringW().GetString()));
    EXPECT_EQ(u"", U(CStringW(static_cast<const WCHAR*>(nullptr)).GetString()));
    // The count limits how much is read, so only the first three of the six characters are taken.
    EXPECT_EQ(u"Kai", U(CStringW(u"Kairon", 3)));
    EXPECT_EQ(u"xxx", U(CStringW(u'x', 3)));
    // Narrow text is UTF-8: two- and four-byte sequences, and a broken one.
    EXPECT_EQ(u"Gr\u00FC\u00DFe", U(CStringW("Gr\xC3\xBC\xC3\x9F"
                                             "e")));
    // The four bytes decode to one code point above U+FFFF, which UTF-16 stores as a surrogate
    // pair of two units.
    EXPECT_EQ(u"\U0001F600", U(CStringW("\xF0\x9F\x98\x80")));
    // C3 announces a two-byte sequence, but b cannot continue it. The lone byte turns into one
    // U+FFFD and b is kept. The literal is split because b is a hex digit and would otherwise be
    // read as part of the \xC3 escape.
    EXPECT_EQ(u"a\uFFFDb", U(CStringW("a\xC3"
                                      "b")));
    EXPECT_EQ(6, CStringW(u"Kairon").GetLength());
    EXPECT_TRUE(CStringW(u"").IsEmpty());
}

// Case follows the platform's one table, not the process locale: the same in "C" and in a UTF-8
// locale (where the C library would also map letters the table has no case for).
TEST(CStringW, CaseIsTheSameInEveryLocale) {
    // Passing null only queries the locale. The answer is copied because the next setlocale call
    // may overwrite the returned text.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        std::setlocale(LC_ALL, locale);
        CStringW s(u"\u00FF\u0101\u03B1\u0436 \u01C6\u00B5");
        s.MakeUpper();
        // The first four letters change case. U+01C6 and U+00B5 stay as they are, being the ones
        // the table has no case for.
        EXPECT_EQ(u"\u0178\u0100\u0391\u0416 \u01C6\u00B5", U(s));
        s.MakeLower();
        EXPECT_EQ(u"\u00FF\u0101\u03B1\u0436 \u01C6\u00B5", U(s));
        // Capital sigma lowers to U+03C3, not to the final sigma U+03C2 used here, so comparing
        // lower-case forms alone would call these different. Both share the same capital.
        EXPECT_EQ(0, CStringW(u"\u0100\u03A3").CompareNoCase(u"\u0101\u03C2"));
        CComBSTR bstr(u"\u00FFx");
        EXPECT_EQ(S_OK, bstr.ToUpper());
        EXPECT_EQ(u"\u0178X", U(bstr.m_str));
    }
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one.
    std::setlocale(LC_ALL, before.c_str());
}

// Substring positions below zero and past the end are clamped.
TEST(CStringW, SubstringsClampTheirRanges) {
    // The text has nine characters. Mid(-3, 2) moves the start to 0 and keeps the full count of 2,
    // giving "Ch". Mid(8, 99) finds just one character left.
    const CStringW s(u"Channel16");
    struct Case {
        CStringW got;
        const char16_t* want;
    } cases[] = {
        {s.Left(7), u"Channel"},     {s.Left(-1), u""},    {s.Left(99), u"Channel16"}, {s.Mid(7), u"16"},
        {s.Mid(-3, 2), u"Ch"},       {s.Mid(8, 99), u"6"}, {s.Mid(99), u""},           {s.Right(2), u"16"},
        {s.Right(99), u"Channel16"}, {s.Right(0), u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(c.want), U(c.got));
}

TEST(CStringW, FindsComparesAndEdits) {
    CStringW s(u"Output Pin Output");
    EXPECT_EQ(0, s.Find(u"Output"));
    // Starting at 1 skips the match at 0. The second "Output" begins at 6 + 1 + 3 + 1 = 11.
    EXPECT_EQ(11, s.Find(u"Output", 1));
    EXPECT_EQ(-1, s.Find(u"Input"));
    EXPECT_EQ(7, s.Find(u'P'));
    EXPECT_EQ(-1, s.Find(u'P', 99));
    EXPECT_EQ(11, s.ReverseFind(u'O'));
    EXPECT_EQ(0, s.Compare(u"Output Pin Output"));
    EXPECT_LT(CStringW(u"A").Compare(u"B"), 0);
    EXPECT_EQ(0, CStringW(u"\u00C4BC").CompareNoCase(u"\u00E4bc"));
    EXPECT_TRUE(s == u"Output Pin Output");
    EXPECT_TRUE(u"Output Pin Output" == s);
    EXPECT_TRUE(CStringW(u"a") < CStringW(u"b"));

    // The result is the number of replacements, not a position or a length.
    EXPECT_EQ(2, s.Replace(u"Output", u"Out"));
    EXPECT_EQ(u"Out Pin Out", U(s));
    s.MakeUpper();
    EXPECT_EQ(u"OUT PIN OUT", U(s));
    s.MakeLower();
    EXPECT_EQ(u"out pin out", U(s));
    s.Append(u"!").AppendChar(u'?');
    s += CStringW(u"#");
    EXPECT_EQ(u"out pin out!?#", U(s));
    // The 14 characters become 28. The source text lies in the very buffer being extended, so it
    // has to survive a reallocation until it is copied.
    s.Append(s); // appending to itself doubles
    EXPECT_EQ(28, s.GetLength());
    s = u"  trim me \t";
    EXPECT_EQ(u"trim me", U(s.Trim()));
    // Removing five characters takes away "trim " and leaves "me", in front of which the new word
    // goes.
    s.Delete(0, 5);
    s.Insert(0, u"call ");
    EXPECT_EQ(u"call me", U(s));
    EXPECT_EQ(u"a-b", U(CStringW(u"a") + u"-" + CStringW(u"b")));
}

TEST(CStringW, BufferAndBstrRoundTrip) {
    CStringW s;
    // The characters are written behind the string's back. ReleaseBuffer without an argument finds
    // the new length from the terminator, so the zero at index 2 is required.
    WCHAR* buffer = s.GetBuffer(16);
    buffer[0] = u'h';
    buffer[1] = u'i';
    buffer[2] = 0;
    s.ReleaseBuffer();
    EXPECT_EQ(2, s.GetLength());

    BSTR b = s.AllocSysString();
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(2u, SysStringLen(b));
    EXPECT_EQ(u"hi", U(b));
    // The old string in b is replaced, so the single SysFreeString below covers what b holds at
    // the end. The CStringW s is not involved and still reads "hi".
    CStringW(u"longer text").SetSysString(&b);
    EXPECT_EQ(u"longer text", U(b));
    SysFreeString(b);
    EXPECT_EQ("hi", s.ToNarrow());
}

TEST(CComBSTR, OwnsCopiesAndHandsOver) {
    CComBSTR a(u"Kairon");
    EXPECT_EQ(6u, a.Length());
    // The byte length counts two bytes for each of the six characters, without the terminator.
    EXPECT_EQ(12u, a.ByteLength());
    CComBSTR b(a);
    // Each holder needs a string of its own, since both free theirs on destruction.
    EXPECT_NE(a.m_str, b.m_str);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == u"Kairon");

    EXPECT_EQ(S_OK, b.Append(u" Source"));
    EXPECT_TRUE(b == u"Kairon Source");
    // 13 characters become 26. The argument points into the string being replaced, which must stay
    // readable until the longer one is built.
    EXPECT_EQ(S_OK, b.Append(b)); // from its own text
    EXPECT_EQ(26u, b.Length());

    // Ownership moves to the caller and back again through Attach, so no SysFreeString belongs
    // between the two.
    BSTR detached = a.Detach();
    EXPECT_TRUE(!a);
    EXPECT_EQ(0u, a.Length());
    a.Attach(detached);
    EXPECT_TRUE(a == u"Kairon");

    BSTR copy = nullptr;
    // The caller receives a separate string and has to free it, while a keeps its own.
    EXPECT_EQ(S_OK, a.CopyTo(&copy));
    EXPECT_EQ(u"Kairon", U(copy));
    SysFreeString(copy);
    EXPECT_EQ(E_POINTER, a.CopyTo(nullptr));

    // operator& frees the old string before handing out the slot.
    BSTR* slot = &a;
    EXPECT_EQ(nullptr, *slot);
    *slot = SysAllocString(u"out");
    EXPECT_TRUE(a == u"out");

    // A null BSTR is the empty string.
    CComBSTR empty;
    EXPECT_TRUE(empty == u"");
    EXPECT_TRUE(empty == CComBSTR(u""));
    EXPECT_EQ(u"\u00FC", U(CComBSTR("\xC3\xBC")));
}

} // namespace

// A minimal counted object for the pointer tests.
struct ICounted : IUnknown {};
PLATFORM_INTERFACE_IID(ICounted, 0x6c2d3f10, 0x1b2a, 0x4e55, 0x9a, 0x10, 0x21, 0x43, 0x65, 0x87, 0xa9, 0xcb);

namespace {

// Starts with one reference, owned by whoever calls new, and deletes itself when the last one is
// released. As the class is final, delete this needs no virtual destructor.
class CCounted final : public ICounted {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ICounted) {
            *ppv = static_cast<ICounted*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override {
        // The new count is kept in a local because the member no longer exists after the delete.
        const ULONG left = --m_cRef;
        if (left == 0) delete this;
        return left;
    }
    ULONG Count() const { return m_cRef; }

private:
    std::atomic<ULONG> m_cRef{1};
};

TEST(CComPtr, BalancesReferences) {
    // This reference keeps the object alive throughout, so Count() can be read even as the smart
    // pointers let go.
    auto* raw = new CCounted; // one reference, the test's
    {
        CComPtr<ICounted> a(raw);
        EXPECT_EQ(2u, raw->Count());
        CComPtr<ICounted> b = a;
        EXPECT_EQ(3u, raw->Count());
        // A move hands over b's reference, so the count stays at 3 and b becomes null, whereas the
        // copy above added one.
        CComPtr<ICounted> c = std::move(b);
        EXPECT_EQ(3u, raw->Count());
        EXPECT_TRUE(!b);
        EXPECT_TRUE(a == c);
        EXPECT_TRUE(a == raw);

        ICounted* out = nullptr;
        EXPECT_EQ(S_OK, a.CopyTo(&out));
        EXPECT_EQ(4u, raw->Count());
        out->Release();

        ICounted* detached = c.Detach();
        // Detach does not release: the reference now belongs to the raw pointer, and the count is
        // unchanged.
        EXPECT_EQ(3u, raw->Count());
        c.Attach(detached); // takes the reference back without adding one
        EXPECT_EQ(3u, raw->Count());

        CComPtr<IUnknown> unk;
        EXPECT_EQ(S_OK, a.QueryInterface(&unk));
        // The four holders are now the test, a, c and unk.
        EXPECT_EQ(4u, raw->Count());
        EXPECT_TRUE(a.IsEqualObject(unk));

        // operator& releases what was held.
        ICounted** slot = &c;
        EXPECT_EQ(nullptr, *slot);
        EXPECT_EQ(3u, raw->Count());
        a = nullptr;
        // Only the test and unk are left. The query pointer below asks unk for ICounted and adds a
        // third reference.
        EXPECT_EQ(2u, raw->Count());

        CComQIPtr<ICounted> qi(unk.p);
        EXPECT_EQ(raw, qi.p);
        EXPECT_EQ(3u, raw->Count());
    }
    // The block has ended and its smart pointers are gone, leaving only the reference from new.
    EXPECT_TRUE(kst_test::IsReleased(raw));
}

TEST(CComPtr, QueryFailureLeavesNull) {
    auto* raw = new CCounted;
    CComQIPtr<IStream> stream(static_cast<IUnknown*>(raw));
    EXPECT_TRUE(!stream);
    CComPtr<IStream> other;
    // The temporary smart pointer adds a reference and drops it at the end of the statement, so
    // raw is back to one for the final check.
    EXPECT_EQ(E_NOINTERFACE, CComPtr<ICounted>(raw).QueryInterface(&other));
    EXPECT_TRUE(!other);
    EXPECT_TRUE(kst_test::IsReleased(raw));
}

} // namespace
