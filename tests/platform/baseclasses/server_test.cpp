// Class factories over template tables, the unload rule, and the registration of a
// module's classes and filters in a settings store of the test's own.
#include <baseclasses/classfactory.h>
#include <baseclasses/comptr.h>
#include <baseclasses/registration.h>

#include "classes_root.h"
#include "com_checks.h"
#include "file_size_limit.h"

#include <platform/kernel.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using kst_test::ClassesKeyExists;
using kst_test::IsReleased;
using kst_test::ReadClassesString;

namespace {

// The three identifiers differ only in their last byte. The first two have rows in kTemplates; the
// third must stay out of the table, because a test expects CLASS_E_CLASSNOTAVAILABLE for it.
const CLSID CLSID_ServerTestFilter = {0x5B0C4E10, 0x2D7A, 0x4C3B, {0x9E, 0x01, 0x7A, 0x11, 0x22, 0x33, 0x44, 0x01}};
const CLSID CLSID_ServerTestPage = {0x5B0C4E10, 0x2D7A, 0x4C3B, {0x9E, 0x01, 0x7A, 0x11, 0x22, 0x33, 0x44, 0x02}};
const CLSID CLSID_NotInTable = {0x5B0C4E10, 0x2D7A, 0x4C3B, {0x9E, 0x01, 0x7A, 0x11, 0x22, 0x33, 0x44, 0x03}};

// What the next creation does.
enum class Creation { Normal, NullWithFailure, NullWithSuccess, ObjectWithFailure };
// The factory calls a plain function with a fixed signature, so a test can only steer it through a
// global. ClassFactory::SetUp puts it back to Normal, which keeps one test's choice from leaking
// into the next.
Creation g_creation = Creation::Normal;
// Kept for comparison only: no reference is taken, so it must not be used to call the outer
// object.
IUnknown* g_lastOuter = nullptr;

// A small object of the module: answers IPersist with its class identifier.
class CTestObject final : public CUnknown, public IPersist {
public:
    CTestObject(LPUNKNOWN pUnk, const CLSID& clsid) : CUnknown(u"Test object", pUnk), m_clsid(clsid) {}
    // This routes the object's public IUnknown methods to its owner, which is the outer object
    // when there is one. The aggregation test depends on it when it asks IPersist for IUnknown and
    // gets the outer object back.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (pClassID == nullptr) return E_POINTER;
        *pClassID = m_clsid;
        return S_OK;
    }

    // A creation function receives only the outer object and the result, not the class asked for.
    // The identifier is therefore a template argument, which gives each table row a function of
    // its own.
    template <const CLSID& clsid>
    static CUnknown* Create(LPUNKNOWN pUnk, HRESULT* phr) {
        g_lastOuter = pUnk;
        switch (g_creation) {
        case Creation::NullWithFailure:
            *phr = E_ACCESSDENIED;
            return nullptr;
        // The result is deliberately left as the caller set it, so the factory sees no object and
        // no failure. It has to turn that into E_OUTOFMEMORY by itself.
        case Creation::NullWithSuccess:
            return nullptr;
        // An object comes back together with a failure. The factory has to delete it, or the count
        // of active objects in the test would stay at 2 instead of 1.
        case Creation::ObjectWithFailure:
            *phr = E_UNEXPECTED;
            return new CTestObject(pUnk, clsid);
        case Creation::Normal:
            break;
        }
        return new CTestObject(pUnk, clsid);
    }

private:
    const CLSID m_clsid;
};

std::vector<std::pair<BOOL, CLSID>> g_initCalls;
void RecordInit(BOOL bLoading, const CLSID* clsid) { g_initCalls.emplace_back(bLoading, *clsid); }

// The null stands for an open subtype; the registration with the older mapper is expected to write
// it as GUID_NULL.
const REGPINTYPES kTypes[] = {{&MEDIATYPE_Audio, nullptr}};
const AMOVIESETUP_PIN kPins[] = {{u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kTypes}};
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_ServerTestFilter, u"Server Test Filter", MERIT_DO_NOT_USE, 1, kPins};

// Only the first row has an init routine and filter data. The second covers a class that is no
// filter: it gets class keys but no filter entry, and the init pass has to skip its null routine.
const CFactoryTemplate kTemplates[] = {
    {u"Server Test Filter", &CLSID_ServerTestFilter, CTestObject::Create<CLSID_ServerTestFilter>, RecordInit,
     &kFilterSetup},
    {u"Server Test Filter Property Page", &CLSID_ServerTestPage, CTestObject::Create<CLSID_ServerTestPage>, nullptr,
     nullptr},
};
constexpr int kTemplateCount = 2;

class ClassFactory : public ::testing::Test {
protected:
    void SetUp() override {
        g_creation = Creation::Normal;
        // Every test starts without objects of this module, so the counts below are exact.
        ASSERT_EQ(0, CBaseObject::ObjectsActive());
        ASSERT_FALSE(CClassFactory::IsLocked());
    }
    CComPtr<IClassFactory> Factory(const CLSID& clsid) {
        CComPtr<IClassFactory> factory;
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one. After a failure the caller receives an empty pointer.
        EXPECT_EQ(S_OK, AMovieDllGetClassObject(kTemplates, kTemplateCount, clsid, IID_IClassFactory,
                                                reinterpret_cast<void**>(&factory)));
        return factory;
    }
};

TEST_F(ClassFactory, GetClassObjectFindsTheTemplateOfTheClass) {
    CComPtr<IClassFactory> factory = Factory(CLSID_ServerTestPage);
    ASSERT_TRUE(factory);
    CComPtr<IPersist> object;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&object)));
    CLSID clsid{};
    EXPECT_EQ(S_OK, object->GetClassID(&clsid));
    EXPECT_EQ(CLSID_ServerTestPage, clsid);

    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              AMovieDllGetClassObject(kTemplates, kTemplateCount, CLSID_NotInTable, IID_IClassFactory, &none));
    EXPECT_EQ(nullptr, none);
    none = reinterpret_cast<void*>(1);
    // The class is in the table, but the call asks for an interface of the factory, not of the
    // object. IPersist is refused although the objects themselves answer it.
    EXPECT_EQ(E_NOINTERFACE,
              AMovieDllGetClassObject(kTemplates, kTemplateCount, CLSID_ServerTestPage, IID_IPersist, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_POINTER,
              AMovieDllGetClassObject(kTemplates, kTemplateCount, CLSID_ServerTestPage, IID_IClassFactory, nullptr));
    // IUnknown is answered too.
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, AMovieDllGetClassObject(kTemplates, kTemplateCount, CLSID_ServerTestFilter, IID_IUnknown,
                                            reinterpret_cast<void**>(&unknown)));
    EXPECT_TRUE(kst_test::SupportsInterface(unknown, IID_IClassFactory));
}

TEST_F(ClassFactory, UnloadWaitsForObjectsFactoriesAndLocks) {
    EXPECT_EQ(S_OK, AMovieDllCanUnloadNow());
    CComPtr<IClassFactory> factory = Factory(CLSID_ServerTestFilter);
    EXPECT_EQ(S_FALSE, AMovieDllCanUnloadNow()); // the factory counts as an object
    IPersist* object = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&object)));
    // The lock belongs to the module, not to this factory. It outlasts the release on the next
    // line, and a different factory can undo it further down.
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    factory.Release();
    EXPECT_EQ(S_FALSE, AMovieDllCanUnloadNow());
    EXPECT_TRUE(IsReleased(object));
    EXPECT_EQ(S_FALSE, AMovieDllCanUnloadNow()); // still locked
    factory = Factory(CLSID_ServerTestFilter);
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    // Detach hands over the reference without releasing it, so that IsReleased makes the final
    // release and the smart pointer does not make another.
    EXPECT_TRUE(IsReleased(factory.Detach()));
    EXPECT_EQ(S_OK, AMovieDllCanUnloadNow());
}

// Creation outcomes: the creation function's failures, a refused interface, aggregation.
TEST_F(ClassFactory, CreateInstanceFollowsTheCreationRules) {
    CComPtr<IClassFactory> factory = Factory(CLSID_ServerTestFilter);
    // In the first case creation would succeed; the refusal comes from the rule that an outer
    // object may only ask for IUnknown. The pointer is preset to 1 in the loop, so each case also
    // proves that a failure clears it.
    struct Case {
        const char* what;
        Creation creation;
        bool outer;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {"outer object with another interface", Creation::Normal, true, &IID_IPersist, E_NOINTERFACE},
        {"no object, a failure", Creation::NullWithFailure, false, &IID_IPersist, E_ACCESSDENIED},
        {"no object, no failure", Creation::NullWithSuccess, false, &IID_IPersist, E_OUTOFMEMORY},
        {"object with a failure is deleted", Creation::ObjectWithFailure, false, &IID_IPersist, E_UNEXPECTED},
        {"an interface the object lacks", Creation::Normal, false, &IID_IStream, E_NOINTERFACE},
    };
    // This is a second reference to the factory, not a second object, which is why the loop can
    // expect exactly one active object.
    CComPtr<IUnknown> outer;
    ASSERT_EQ(S_OK, factory->QueryInterface(&outer)); // any object will do as an outer one
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_creation = c.creation;
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.expected, factory->CreateInstance(c.outer ? outer.p : nullptr, *c.iid, &object));
        EXPECT_EQ(nullptr, object);
        EXPECT_EQ(1, CBaseObject::ObjectsActive()); // only the factory is left
    }
    g_creation = Creation::Normal;
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IPersist, nullptr));

    // Aggregated: the outer object gets the inner object's own IUnknown.
    IUnknown* inner = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
    EXPECT_EQ(outer.p, g_lastOuter);
    // References taken through persist are counted on the outer object, because the inner one
    // delegates them. They do not keep the inner object alive, so both pointers are released
    // before inner's last reference goes; releasing persist later would call into a deleted
    // object.
    CComPtr<IPersist> persist;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_PPV_ARGS(&persist)));
    CComPtr<IUnknown> delegated;
    EXPECT_EQ(S_OK, persist->QueryInterface(IID_PPV_ARGS(&delegated)));
    EXPECT_EQ(outer.p, delegated.p); // the aggregated part answers for the outer object
    delegated.Release();
    persist.Release();
    EXPECT_EQ(0u, inner->Release());
}

TEST_F(ClassFactory, InitRoutinesRunOnLoadAndUnload) {
    g_initCalls.clear();
    AMovieDllInitTemplates(kTemplates, kTemplateCount, TRUE);
    AMovieDllInitTemplates(kTemplates, kTemplateCount, FALSE);
    // Two passes over two rows give two calls, not four, as the page's row has no routine.
    ASSERT_EQ(2u, g_initCalls.size());
    EXPECT_EQ(TRUE, g_initCalls[0].first);
    EXPECT_EQ(FALSE, g_initCalls[1].first);
    EXPECT_EQ(CLSID_ServerTestFilter, g_initCalls[0].second);
}

// ---- Registration ------------------------------------------------------------------------
std::u16string Text(REFGUID g) {
    // A GUID in braces takes 38 characters, and the terminator makes 39.
    WCHAR text[39];
    StringFromGUID2(g, text, 39);
    return text;
}

// A settings store of the test's own; the old choice is put back afterwards.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        // The optional keeps "was not set" apart from "was set to an empty string", so that
        // TearDown knows whether to restore the variable or remove it.
        if (const char* previous = std::getenv("KST_REGISTRY_DIR")) m_previous = previous;
        std::string pattern = (std::filesystem::temp_directory_path() / "kst-server-store-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the buffer must be writable and holds
        // the real folder name afterwards.
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_folder = pattern;
        ::setenv("KST_REGISTRY_DIR", m_folder.c_str(), 1);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a failed cleanup cannot keep the
        // environment variable from being put back.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        if (m_previous) {
            ::setenv("KST_REGISTRY_DIR", m_previous->c_str(), 1);
        } else {
            ::unsetenv("KST_REGISTRY_DIR");
        }
        EXPECT_EQ(0, CBaseObject::ObjectsActive());
    }
    // The whole file is compared as text, so even a change outside the keys a test looks at is
    // noticed. A file that is not there reads as an empty string.
    std::string StoreText() const {
        std::ifstream in(std::filesystem::path(m_folder) / "HKEY_CLASSES_ROOT.reg");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::u16string ModulePath() {
        WCHAR path[MAX_PATH] = {};
        // The module is looked up by the address of the template table, which lies in this test
        // program.
        GetModuleFileNameW(PlatformModuleFromAddress(kTemplates), path, MAX_PATH);
        return path;
    }

    const std::u16string filterKey = u"CLSID\\" + Text(CLSID_ServerTestFilter);
    const std::u16string pageKey = u"CLSID\\" + Text(CLSID_ServerTestPage);
    const std::u16string legacyEntry =
        u"CLSID\\" + Text(CLSID_LegacyAmFilterCategory) + u"\\Instance\\" + Text(CLSID_ServerTestFilter);

private:
    std::string m_folder;
    std::optional<std::string> m_previous;
};

TEST_F(Registration, WritesAndRemovesTheClassKeysAndTheFilter) {
    for (int round = 0; round < 2; ++round) { // registering twice changes nothing
        SCOPED_TRACE(round);
        ASSERT_EQ(S_OK, AMovieDllRegisterServer2(kTemplates, kTemplateCount, TRUE));
        EXPECT_EQ(u"Server Test Filter", ReadClassesString(filterKey, nullptr));
        EXPECT_EQ(u"Server Test Filter Property Page", ReadClassesString(pageKey, nullptr));
        for (const std::u16string& key : {filterKey, pageKey}) {
            EXPECT_EQ(ModulePath(), ReadClassesString(key + u"\\InprocServer32", nullptr));
            EXPECT_EQ(u"Both", ReadClassesString(key + u"\\InprocServer32", u"ThreadingModel"));
        }
        EXPECT_FALSE(ModulePath().empty());
        EXPECT_EQ(u"Server Test Filter", ReadClassesString(legacyEntry, u"FriendlyName"));
        EXPECT_EQ(u"Server Test Filter", ReadClassesString(u"Filter\\" + Text(CLSID_ServerTestFilter), nullptr));
    }

    ASSERT_EQ(S_OK, AMovieDllRegisterServer2(kTemplates, kTemplateCount, FALSE));
    EXPECT_FALSE(ClassesKeyExists(filterKey));
    EXPECT_FALSE(ClassesKeyExists(pageKey));
    EXPECT_FALSE(ClassesKeyExists(legacyEntry));
    // Only the filter's own entry is removed; the category's Instance key is shared by all filters
    // and must stay.
    EXPECT_TRUE(ClassesKeyExists(u"CLSID\\" + Text(CLSID_LegacyAmFilterCategory) + u"\\Instance"));
    // Unregistering what is not there succeeds.
    EXPECT_EQ(S_OK, AMovieDllRegisterServer2(kTemplates, kTemplateCount, FALSE));
}

TEST_F(Registration, ServerKeyIsReplacedAsAWhole) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, (filterKey + u"\\InprocServer32").c_str(), 0, nullptr,
                                             0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // A value that registration never writes. If it is gone afterwards, the key was deleted and
    // rebuilt, not just overwritten. Its size includes the terminator: six characters of two
    // bytes, 12 in all.
    const WCHAR stale[] = u"stale";
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, u"Stale", 0, REG_SZ, reinterpret_cast<const BYTE*>(stale), sizeof stale));
    RegCloseKey(key);
    ASSERT_EQ(S_OK, AMovieSetupRegisterServer(CLSID_ServerTestFilter, u"Name", u"/lib/module.so"));
    EXPECT_EQ(std::nullopt, ReadClassesString(filterKey + u"\\InprocServer32", u"Stale"));
    EXPECT_EQ(u"/lib/module.so", ReadClassesString(filterKey + u"\\InprocServer32", nullptr));
    EXPECT_EQ(S_OK, AMovieSetupUnregisterServer(CLSID_ServerTestFilter));
    EXPECT_FALSE(ClassesKeyExists(filterKey));
    EXPECT_EQ(S_OK, AMovieSetupUnregisterServer(CLSID_ServerTestFilter));
}

TEST_F(Registration, AStoreThatCannotBeWrittenFailsAndKeepsItsContents) {
    // An older registration of the page class with a value of its own.
    ASSERT_EQ(S_OK, AMovieSetupRegisterServer(CLSID_ServerTestPage, u"Old Page", u"/old/module.so"));
    const std::string before = StoreText();
    HRESULT hr = S_OK;
    {
        // The block ends the limit right after the call, so that the checks below and their output
        // are not held to it.
        kst_test::FileSizeLimit limit(64);
        hr = AMovieDllRegisterServer2(kTemplates, kTemplateCount, TRUE);
    }
    // The upper half says "failure" and "Win32 error"; the lower 16 bits hold the error code
    // itself, which is masked out because the test does not depend on which one it is.
    EXPECT_EQ(0x80070000, static_cast<ULONG>(hr) & 0xFFFF0000u) << kst_test::HresultText(hr);
    EXPECT_EQ(before, StoreText());
    EXPECT_EQ(u"Old Page", ReadClassesString(pageKey, nullptr));
    EXPECT_FALSE(ClassesKeyExists(filterKey));
}

// The filter's class keys fit under the limit, the page's longer name does not: the
// filter's keys, written first, are taken away again.
TEST_F(Registration, AFailureHalfWayPutsBackTheClassesAlreadyWritten) {
    // The old page already has the module path that the new registration writes, so the store
    // grows for the page only by its longer name.
    ASSERT_EQ(S_OK, AMovieSetupRegisterServer(CLSID_ServerTestPage, u"Old Page", ModulePath().c_str()));
    const std::string before = StoreText();
    ASSERT_EQ(S_OK, AMovieSetupRegisterServer(CLSID_ServerTestFilter, u"Server Test Filter", ModulePath().c_str()));
    // A trial run measures the store with the filter's keys in it. They are then removed, and the
    // comparison with before makes sure that the trial left nothing behind.
    const std::size_t withFilter = StoreText().size();
    ASSERT_EQ(S_OK, AMovieSetupUnregisterServer(CLSID_ServerTestFilter));
    ASSERT_EQ(before, StoreText());

    HRESULT hr = S_OK;
    {
        // Four bytes of room are enough for the filter's keys but not for the page: its name grows
        // from 8 characters to 32, which is 24 more.
        kst_test::FileSizeLimit limit(withFilter + 4);
        hr = AMovieDllRegisterServer2(kTemplates, kTemplateCount, TRUE);
    }
    EXPECT_EQ(0x80070000, static_cast<ULONG>(hr) & 0xFFFF0000u) << kst_test::HresultText(hr);
    EXPECT_FALSE(ClassesKeyExists(filterKey));
    EXPECT_EQ(u"Old Page", ReadClassesString(pageKey, nullptr));
    EXPECT_EQ(before, StoreText());
}

TEST_F(Registration, OlderMapperGetsTheFilterPinByPin) {
    CComPtr<IFilterMapper> mapper;
    ASSERT_EQ(S_OK, mapper.CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, AMovieSetupRegisterFilter(&kFilterSetup, mapper, TRUE));
    const std::u16string pin = filterKey + u"\\Pins\\Output";
    EXPECT_EQ(u"Input", ReadClassesString(pin, u"ConnectsToPin"));
    // kTypes gives a null subtype, which shows up in the key path as GUID_NULL.
    EXPECT_TRUE(ClassesKeyExists(pin + u"\\Types\\" + Text(MEDIATYPE_Audio) + u"\\" + Text(GUID_NULL)));
    EXPECT_EQ(S_OK, AMovieSetupRegisterFilter(&kFilterSetup, mapper, FALSE));
    EXPECT_FALSE(ClassesKeyExists(pin));
    EXPECT_EQ(S_OK, AMovieSetupRegisterFilter(&kFilterSetup, mapper, FALSE)); // not found counts as done
    EXPECT_EQ(E_POINTER, AMovieSetupRegisterFilter(nullptr, mapper, TRUE));
}

} // namespace
