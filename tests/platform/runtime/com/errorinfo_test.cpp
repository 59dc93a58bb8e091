// Error-information objects and the per-thread slot of SetErrorInfo / GetErrorInfo.
#include <platform/com.h>

#include "com_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using kst_test::IsReleased;
using kst_test::SupportsInterface;

// Drives error-information objects on their own and through the slot that SetErrorInfo fills and
// GetErrorInfo empties. An object is written through ICreateErrorInfo and read through IErrorInfo,
// two interfaces that share one reference count. Take turns a returned text into a string and
// frees it, and MakeErrorInfo supplies filled objects for the slot tests. Ownership runs through
// the tests: they give up or hand over references until one is left, and IsReleased then confirms
// that this was the last.
PLATFORM_DEFINE_GUID(kSourceIid, 0x5A1B2C3D, 0x0001, 0x0002, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80);

// Consumes the BSTR: the characters are copied before the free, so the caller must not use or free
// b afterwards. Null becomes "<null>", which keeps it distinct from an allocated text of length 0.
std::u16string Take(BSTR b) {
    std::u16string text = b == nullptr ? u"<null>" : std::u16string(b, SysStringLen(b));
    SysFreeString(b);
    return text;
}

// A new error-information object with the given description, as IErrorInfo.
IErrorInfo* MakeErrorInfo(const char16_t* description) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) return nullptr;
    create->SetDescription(const_cast<LPOLESTR>(description));
    IErrorInfo* info = nullptr;
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    // The query added its own reference, so this release leaves the caller exactly one, held
    // through info.
    create->Release();
    return info;
}

TEST(ErrorInfoObject, OneIdentityForBothInterfacesAndFieldsRoundTrip) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(S_OK, CreateErrorInfo(&create));
    EXPECT_TRUE(SupportsInterface(create, IID_IErrorInfo));
    EXPECT_TRUE(SupportsInterface(create, IID_ICreateErrorInfo));
    // Starts non-null so that the null check below proves the failed query cleared it.
    void* none = &create;
    EXPECT_EQ(E_NOINTERFACE, create->QueryInterface(IID_IStream, &none));
    EXPECT_EQ(nullptr, none);

    IErrorInfo* info = nullptr;
    ASSERT_EQ(S_OK, create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)));
    // Nothing set yet: null texts, zero context, null GUID.
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, info->GetDescription(&text));
    EXPECT_EQ(nullptr, text);
    DWORD context = 7;
    EXPECT_EQ(S_OK, info->GetHelpContext(&context));
    EXPECT_EQ(0u, context);

    EXPECT_EQ(S_OK, create->SetGUID(kSourceIid));
    EXPECT_EQ(S_OK, create->SetSource(const_cast<LPOLESTR>(u"CKstDaq::Pause")));
    EXPECT_EQ(S_OK, create->SetDescription(const_cast<LPOLESTR>(u"Invalid settings!")));
    // Set to an empty text rather than left unset: Take later gives "" for it, where an unset text
    // would give "<null>".
    EXPECT_EQ(S_OK, create->SetHelpFile(const_cast<LPOLESTR>(u"")));
    EXPECT_EQ(S_OK, create->SetHelpContext(0x80430000u));

    GUID guid{};
    EXPECT_EQ(S_OK, info->GetGUID(&guid));
    EXPECT_EQ(kSourceIid, guid);
    EXPECT_EQ(S_OK, info->GetSource(&text));
    EXPECT_EQ(u"CKstDaq::Pause", Take(text));
    EXPECT_EQ(S_OK, info->GetDescription(&text));
    EXPECT_EQ(u"Invalid settings!", Take(text));
    EXPECT_EQ(S_OK, info->GetHelpFile(&text));
    EXPECT_EQ(u"", Take(text)) << "an empty text is not a null one";
    EXPECT_EQ(S_OK, info->GetHelpContext(&context));
    EXPECT_EQ(0x80430000u, context);

    EXPECT_EQ(E_POINTER, info->GetDescription(nullptr));
    EXPECT_EQ(E_POINTER, info->GetGUID(nullptr));
    EXPECT_EQ(E_POINTER, info->GetHelpContext(nullptr));

    // Creation and the query each gave a reference; after this one goes, create holds the last.
    info->Release();
    EXPECT_TRUE(IsReleased(create));
    EXPECT_EQ(E_POINTER, CreateErrorInfo(nullptr));
}

TEST(ThreadErrorInfo, GetHandsTheObjectOverAndClearsTheSlot) {
    IErrorInfo* info = MakeErrorInfo(u"first");
    ASSERT_NE(nullptr, info);
    ASSERT_EQ(S_OK, SetErrorInfo(0, info));
    info->Release(); // the slot keeps it alive

    IErrorInfo* got = nullptr;
    ASSERT_EQ(S_OK, GetErrorInfo(0, &got));
    EXPECT_EQ(info, got);
    BSTR text = nullptr;
    got->GetDescription(&text);
    EXPECT_EQ(u"first", Take(text));

    // Preloaded with the old pointer, so the null check shows that an empty slot clears the output
    // as well as answering S_FALSE.
    IErrorInfo* again = info;
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, &again));
    EXPECT_EQ(nullptr, again);
    EXPECT_TRUE(IsReleased(got)) << "the slot handed its reference over";
}

TEST(ThreadErrorInfo, SettingAgainOrNullReleasesThePrevious) {
    IErrorInfo* first = MakeErrorInfo(u"first");
    IErrorInfo* second = MakeErrorInfo(u"second");
    // Each object now has two references in turn, the test's and the slot's; once the slot lets
    // go, the test's is the last.
    ASSERT_EQ(S_OK, SetErrorInfo(0, first));
    ASSERT_EQ(S_OK, SetErrorInfo(0, second));
    EXPECT_TRUE(IsReleased(first)) << "replaced: the slot let go of it";
    ASSERT_EQ(S_OK, SetErrorInfo(0, nullptr));
    EXPECT_TRUE(IsReleased(second)) << "cleared: the slot let go of it";
    IErrorInfo* got = nullptr;
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, &got));
}

TEST(ThreadErrorInfo, ReservedArgumentAndNullOutput) {
    IErrorInfo* info = MakeErrorInfo(u"kept");
    ASSERT_EQ(S_OK, SetErrorInfo(0, info));
    // A null object would empty the slot if this call were accepted, so finding info there at the
    // end proves the refusal.
    EXPECT_EQ(E_INVALIDARG, SetErrorInfo(1, nullptr));
    IErrorInfo* got = info;
    EXPECT_EQ(E_INVALIDARG, GetErrorInfo(1, &got));
    EXPECT_EQ(nullptr, got);
    EXPECT_EQ(E_POINTER, GetErrorInfo(0, nullptr));
    // None of the refused calls touched the slot.
    ASSERT_EQ(S_OK, GetErrorInfo(0, &got));
    EXPECT_EQ(info, got);
    // got and info are the same object with two references, the one handed over by the slot and
    // the one from MakeErrorInfo.
    got->Release();
    EXPECT_TRUE(IsReleased(info));
}

TEST(ThreadErrorInfo, EachThreadHasItsOwn) {
    IErrorInfo* mine = MakeErrorInfo(u"main");
    ASSERT_EQ(S_OK, SetErrorInfo(0, mine));
    // E_FAIL differs from the expected S_FALSE, so a lambda that never stored its result would
    // fail the check.
    HRESULT seenByOther = E_FAIL;
    std::thread other([&seenByOther] {
        IErrorInfo* got = nullptr;
        seenByOther = GetErrorInfo(0, &got);
        if (got != nullptr) got->Release();
        IErrorInfo* own = MakeErrorInfo(u"other");
        SetErrorInfo(0, own); // left behind on purpose: released when the thread ends
        own->Release();
    });
    // The join orders the lambda's write to seenByOther before the read below.
    other.join();
    EXPECT_EQ(S_FALSE, seenByOther) << "another thread's error information is not visible";
    IErrorInfo* got = nullptr;
    ASSERT_EQ(S_OK, GetErrorInfo(0, &got));
    EXPECT_EQ(mine, got) << "the other thread's SetErrorInfo did not replace this thread's";
    got->Release();
    EXPECT_TRUE(IsReleased(mine));
}

TEST(ThreadErrorInfo, ThreadExitReleasesWhatItHeld) {
    IErrorInfo* info = MakeErrorInfo(u"left behind");
    std::thread worker([info] { SetErrorInfo(0, info); });
    // The slot lets go when the thread ends, so the count may be checked only after the join.
    worker.join();
    EXPECT_TRUE(IsReleased(info)) << "the ended thread's slot dropped its reference";
}

// One object read on several threads while its description changes (the object locks).
TEST(ErrorInfoObject, ConcurrentReadersAndWriter) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(S_OK, CreateErrorInfo(&create));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(S_OK, create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)));
    std::thread writer([create] {
        for (int i = 0; i < 200; ++i)
            create->SetDescription(const_cast<LPOLESTR>(i % 2 ? u"odd" : u"even"));
    });
    std::thread reader([info] {
        for (int i = 0; i < 200; ++i) {
            BSTR text = nullptr;
            info->GetDescription(&text);
            const std::u16string seen = Take(text);
            // "<null>" is allowed because the reader may run before the first SetDescription.
            EXPECT_TRUE(seen == u"<null>" || seen == u"odd" || seen == u"even");
        }
    });
    // Both threads use raw pointers without references of their own, so they must end before the
    // releases below.
    writer.join();
    reader.join();
    info->Release();
    EXPECT_TRUE(IsReleased(create));
}

} // namespace
