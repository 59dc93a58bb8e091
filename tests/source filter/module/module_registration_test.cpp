// The module's entry points as the system and the maker's applications use them: class
// objects, the unload rule, and what registration writes to and removes from the store.
#include "module_support.h"

#include <classes_root.h>
#include <com_checks.h>
#include <file_size_limit.h>

#include <kairon/kstcomponents.h>
#include <kairon/kstdaq.h>
#include <kairon/kstmediatypes.h>
#include <platform/kernel.h>
#include <platform/ole.h>

#include <gtest/gtest.h>

#include <algorithm>

using kst_test::ClassesKeyExists;
using kst_test::IsReleased;
using kst_test::ReadClassesDword;
using kst_test::ReadClassesString;
using module_test::CategoryEntries;
using module_test::CategoryEntry;
using module_test::GuidText;

namespace {

// An identifier that the module's class table does not contain, used to see the refusal of a
// class.
const CLSID CLSID_Unknown = {0x3C8A2B10, 0x7D41, 0x4E55, {0xA0, 0x11, 0x52, 0x66, 0x01, 0x9E, 0x4C, 0x21}};
constexpr const char16_t* kFilterName = u"Kairon Multiple Channel Synthesizer";
constexpr const char16_t* kPageName = u"Kairon Multiple Channel Synthesizer Property Page";

// Narrows a category to the entries of one class, since the default category may list other
// filters too. The comparison is between texts, so the stored identifier must have the braces and
// letter case that GuidText produces.
std::vector<CategoryEntry> EntriesOf(REFGUID category, REFCLSID clsid) {
    std::vector<CategoryEntry> entries = CategoryEntries(category);
    std::erase_if(entries, [&](const CategoryEntry& e) { return e.clsid != GuidText(clsid); });
    return entries;
}

// The key paths are relative to the classes root. The category itself is an instance below the
// list of categories, keyed by its identifier, while the filter's entry in the maker's category is
// keyed by its friendly name.
class ModuleRegistration : public module_test::StoreTest {
protected:
    const std::u16string filterKey = u"CLSID\\" + GuidText(CLSID_KstMultipleChSynth);
    const std::u16string pageKey = u"CLSID\\" + GuidText(CLSID_KstMuChSynthPropPage);
    const std::u16string categoryKey =
        u"CLSID\\" + GuidText(CLSID_ActiveMovieCategories) + u"\\Instance\\" + GuidText(CLSID_KstSourceFilterCategory);
    const std::u16string makerEntryKey =
        u"CLSID\\" + GuidText(CLSID_KstSourceFilterCategory) + u"\\Instance\\" + kFilterName;
};

// Registering twice leaves the same registration: both class keys with the module's absolute
// path, one entry of the filter in the default category with its pin and media types, and
// one entry in the maker's category with its short name.
TEST_F(ModuleRegistration, WritesTheClassesTheFilterAndTheCategoryEntry) {
    WCHAR path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(kst_test::SynthesizerModule().hModule, path, MAX_PATH), 0u);
    // A leading slash proves that the path is absolute; the same text is expected under
    // InprocServer32 of both classes.
    ASSERT_EQ(u'/', path[0]);
    // The second round registers over an existing registration, and the entry counts of one would
    // then reveal a duplicate.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(S_OK, kst_test::SynthesizerModule().pfnRegisterServer());

        EXPECT_EQ(kFilterName, ReadClassesString(filterKey, nullptr));
        EXPECT_EQ(kPageName, ReadClassesString(pageKey, nullptr));
        for (const std::u16string& key : {filterKey, pageKey}) {
            EXPECT_EQ(std::u16string(path), ReadClassesString(key + u"\\InprocServer32", nullptr));
            EXPECT_EQ(u"Both", ReadClassesString(key + u"\\InprocServer32", u"ThreadingModel"));
        }

        const std::vector<CategoryEntry> legacy = EntriesOf(CLSID_LegacyAmFilterCategory, CLSID_KstMultipleChSynth);
        ASSERT_EQ(1u, legacy.size());
        EXPECT_EQ(kFilterName, legacy[0].friendlyName);
        const module_test::ParsedFilterData setup = module_test::ParseFilterData(legacy[0].filterData);
        EXPECT_EQ(static_cast<DWORD>(MERIT_DO_NOT_USE), setup.dwMerit);
        ASSERT_EQ(1u, setup.pins.size());
        EXPECT_EQ(u"Output", setup.pins[0].name);
        EXPECT_TRUE(setup.pins[0].bOutput);
        EXPECT_EQ(u"Input", setup.pins[0].connectsToPin);
        // Order counts in this comparison. ParseFilterData gives GUID_NULL for a missing type as
        // well, so the first pair does not tell a null minor type from an explicit GUID_NULL.
        const std::vector<std::pair<GUID, GUID>> types = {{MEDIATYPE_Audio, GUID_NULL},
                                                          {MEDIATYPE_KstDoubleRateWave, MEDIASUBTYPE_KstWave}};
        EXPECT_EQ(types, setup.pins[0].types);

        // The category enumerator finds the synthesizer among the maker's source filters.
        const std::vector<CategoryEntry> maker = CategoryEntries(CLSID_KstSourceFilterCategory);
        ASSERT_EQ(1u, maker.size());
        EXPECT_EQ(kFilterName, maker[0].friendlyName);
        EXPECT_EQ(GuidText(CLSID_KstMultipleChSynth), maker[0].clsid);
        EXPECT_EQ(u"MultipleChSynth", maker[0].shortName);
        const module_test::ParsedFilterData data = module_test::ParseFilterData(maker[0].filterData);
        // The version is checked before the pins because ParseFilterData lists pins for version 1
        // only; with another version an empty list would prove nothing.
        EXPECT_EQ(1u, data.dwVersion);
        EXPECT_EQ(static_cast<DWORD>(MERIT_DO_NOT_USE), data.dwMerit);
        EXPECT_TRUE(data.pins.empty());
        EXPECT_EQ(u"Kairon Source Filter", ReadClassesString(categoryKey, u"FriendlyName"));
        EXPECT_EQ(static_cast<DWORD>(MERIT_DO_NOT_USE), ReadClassesDword(categoryKey, u"Merit"));
    }
}

TEST_F(ModuleRegistration, UnregisteringKeepsTheCategory) {
    ASSERT_EQ(S_OK, kst_test::SynthesizerModule().pfnRegisterServer());
    ASSERT_EQ(S_OK, kst_test::SynthesizerModule().pfnUnregisterServer());
    EXPECT_FALSE(ClassesKeyExists(filterKey));
    EXPECT_FALSE(ClassesKeyExists(pageKey));
    EXPECT_TRUE(EntriesOf(CLSID_LegacyAmFilterCategory, CLSID_KstMultipleChSynth).empty());
    EXPECT_FALSE(ClassesKeyExists(u"Filter\\" + GuidText(CLSID_KstMultipleChSynth)));
    // The enumerator and the key are checked separately: an entry that can no longer be enumerated
    // might still have left its key behind.
    EXPECT_TRUE(CategoryEntries(CLSID_KstSourceFilterCategory).empty());
    EXPECT_FALSE(ClassesKeyExists(makerEntryKey));
    EXPECT_EQ(u"Kairon Source Filter", ReadClassesString(categoryKey, u"FriendlyName"));
    // Registering again brings the entry back into the category that stayed.
    ASSERT_EQ(S_OK, kst_test::SynthesizerModule().pfnRegisterServer());
    EXPECT_EQ(1u, CategoryEntries(CLSID_KstSourceFilterCategory).size());
}

// A store that takes no write at all: the settings-store code with its message, nothing changed.
TEST_F(ModuleRegistration, AStoreThatCannotBeWrittenStaysAsItWas) {
    // Registering and unregistering once leaves the category in the store, so there is a text that
    // is not empty to compare with after the failed attempt.
    ASSERT_EQ(S_OK, kst_test::SynthesizerModule().pfnRegisterServer());
    ASSERT_EQ(S_OK, kst_test::SynthesizerModule().pfnUnregisterServer());
    const std::string before = ClassesText();
    ASSERT_FALSE(before.empty());
    HRESULT hr = S_OK;
    {
        // The limit applies only within this scope. It must be lifted before the store is read,
        // compared and cleaned up.
        kst_test::FileSizeLimit limit(64);
        hr = kst_test::SynthesizerModule().pfnRegisterServer();
    }
    // The upper half 0x8007 marks a failure that wraps a system error code. The lower half holds
    // the code itself and is left open: 0x80070005, for example, would pass.
    EXPECT_EQ(0x80070000u, static_cast<ULONG>(hr) & 0xFFFF0000u) << kst_test::HresultText(hr);
    const module_test::PublishedError error = module_test::TakeError();
    EXPECT_FALSE(error.description.empty());
    EXPECT_NE(std::u16string::npos, error.source.find(u"DllRegisterServer"));
    EXPECT_EQ(before, ClassesText());
}

// Every size limit between the store before and after a registration: the registration either
// completes or leaves the store as it was, also when it fails in the maker's category after
// the classes and the filter were written.
TEST_F(ModuleRegistration, AFailureHalfWayPutsTheStoreBack) {
    ASSERT_EQ(S_OK, kst_test::SynthesizerModule().pfnRegisterServer());
    // The size of a complete registration gives the upper end of the limits tried below, and the
    // size after unregistering gives the lower end.
    const std::size_t full = ClassesText().size();
    ASSERT_EQ(S_OK, kst_test::SynthesizerModule().pfnUnregisterServer());
    const std::string before = ClassesText(); // the category stays
    int failedInClasses = 0;
    int failedInCategory = 0;
    int completed = 0;
    // Steps of 32 bytes move the point of failure through the whole registration. The last limit
    // tried is above the full size by 1 to 32 bytes, so at least that pass has room for
    // everything.
    for (std::size_t cbLimit = before.size(); cbLimit <= full + 32; cbLimit += 32) {
        SCOPED_TRACE(cbLimit);
        // A pass that completed leaves a full registration behind, so each pass starts again from
        // the same text.
        SetClassesText(before);
        HRESULT hr = S_OK;
        {
            kst_test::FileSizeLimit limit(cbLimit);
            hr = kst_test::SynthesizerModule().pfnRegisterServer();
        }
        if (hr == S_OK) {
            ++completed;
            EXPECT_EQ(1u, CategoryEntries(CLSID_KstSourceFilterCategory).size());
            continue;
        }
        EXPECT_EQ(0x80070000u, static_cast<ULONG>(hr) & 0xFFFF0000u) << kst_test::HresultText(hr);
        const module_test::PublishedError error = module_test::TakeError();
        // The source of the published error tells how far the registration got: this function name
        // stands for the maker's category, and everything else counts as a failure before it.
        if (error.source.find(u"g_KstRegisterFilter") != std::u16string::npos) {
            ++failedInCategory;
        } else {
            ++failedInClasses;
        }
        // Wherever the failure came, the text must match to the byte, including the parts that had
        // already been written when it happened.
        EXPECT_EQ(before, ClassesText());
    }
    // Without these three checks the test could pass although the limits never hit one of the
    // stages.
    EXPECT_GT(failedInClasses, 0);
    EXPECT_GT(failedInCategory, 0);
    EXPECT_GT(completed, 0);
}

// Class objects for the two classes of the table; anything else is refused with a null output.
TEST_F(ModuleRegistration, ClassObjectsForTheFilterAndThePage) {
    // The entry point is called directly, so this test needs no registration in the store.
    const auto getClassObject = kst_test::SynthesizerModule().pfnGetClassObject;
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, getClassObject(CLSID_KstMultipleChSynth, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
    EXPECT_EQ(CLSID_KstMultipleChSynth, clsid);
    EXPECT_TRUE(IsReleased(filter.Detach()));
    // Detach leaves the smart pointer empty, which allows it to receive the next class object
    // below.
    EXPECT_TRUE(IsReleased(factory.Detach()));

    ASSERT_EQ(S_OK, getClassObject(CLSID_KstMuChSynthPropPage, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    CComPtr<IPropertyPage> page;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page)));
    EXPECT_TRUE(IsReleased(page.Detach()));
    EXPECT_TRUE(IsReleased(factory.Detach()));

    CComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, getClassObject(CLSID_KstMultipleChSynth, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    // A client may ask for the plain unknown first; the object it gets must still be the factory.
    EXPECT_TRUE(kst_test::SupportsInterface(unknown, IID_IClassFactory));
    EXPECT_TRUE(IsReleased(unknown.Detach()));

    // The first two rows fail on the class, the last two on an interface that the factory of a
    // known class does not have, and each kind has its own error code.
    const struct {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    } refused[] = {
        {&CLSID_Unknown, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_KaiCommonPropertyPage, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_KstMultipleChSynth, &IID_IStream, E_NOINTERFACE},
        {&CLSID_KstMuChSynthPropPage, &IID_IBaseFilter, E_NOINTERFACE},
    };
    for (const auto& c : refused) {
        // The pointer starts with a value other than null, so finding null afterwards proves that
        // the refused call cleared it.
        void* pv = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.expected, getClassObject(*c.clsid, *c.iid, &pv));
        EXPECT_EQ(nullptr, pv);
    }
    // Neither the objects released above nor the refused requests may leave a count behind in the
    // module.
    EXPECT_EQ(S_OK, kst_test::SynthesizerModule().pfnCanUnloadNow());
}

// The module stays loaded while any of its objects lives or a client locked it.
TEST_F(ModuleRegistration, UnloadWaitsForFiltersPagesAndLocks) {
    ASSERT_EQ(S_OK, kst_test::SynthesizerModule().pfnRegisterServer());
    ASSERT_EQ(S_OK, kst_test::ComponentsModule().pfnRegisterServer());
    const auto canUnload = kst_test::SynthesizerModule().pfnCanUnloadNow;
    EXPECT_EQ(S_OK, canUnload());

    // Created the COM way, through the class keys.
    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KstMultipleChSynth, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&filter)));
    // S_FALSE means that the module is still in use.
    EXPECT_EQ(S_FALSE, canUnload());
    CComPtr<IKstDaqCommon2> common;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IKstDaqCommon2, reinterpret_cast<void**>(&common)));
    // The device must be opened before a pin can be looked up by its name.
    ASSERT_EQ(S_OK, common->OpenDevice(0, 0));
    CComPtr<IPin> pin;
    ASSERT_EQ(S_OK, filter->FindPin(u"1", &pin)); // the pins exist now
    // After these two releases the pin is the only pointer the test still holds.
    common.Release();
    filter.Release();
    EXPECT_EQ(S_FALSE, canUnload()); // the pin holds the filter
    EXPECT_TRUE(IsReleased(pin.Detach()));
    EXPECT_EQ(S_OK, canUnload());

    CComPtr<IPropertyPage> page;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KstMuChSynthPropPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                     reinterpret_cast<void**>(&page)));
    EXPECT_EQ(S_FALSE, canUnload());
    EXPECT_TRUE(IsReleased(page.Detach()));
    EXPECT_EQ(S_OK, canUnload());

    CComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_KstMultipleChSynth, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     reinterpret_cast<void**>(&factory)));
    EXPECT_EQ(S_FALSE, canUnload()); // the factory is an object of the module
    ASSERT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_TRUE(IsReleased(factory.Detach()));
    // The factory is gone by now, so only the lock can keep the module loaded.
    EXPECT_EQ(S_FALSE, canUnload());
    ASSERT_EQ(S_OK, kst_test::SynthesizerModule().pfnGetClassObject(CLSID_KstMultipleChSynth, IID_IClassFactory,
                                                                    reinterpret_cast<void**>(&factory)));
    // The lock belongs to the module and not to the factory that set it, so a newly fetched
    // factory can take it back.
    ASSERT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_TRUE(IsReleased(factory.Detach()));
    EXPECT_EQ(S_OK, canUnload());
}

} // namespace
