// The filter mapper and the category enumerator over a settings store of the test's own:
// registration, the entries' property bags and monikers, unregistration, categories and an
// unwritable store.
#include "graph_test_support.h"

#include "classes_root.h"
#include "com_checks.h"
#include "file_size_limit.h"

#include <platform/registry.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using graph_test::CallLog;
using graph_test::NewGuid;
using graph_test::TempStore;
using kst_test::ClassesKeyExists;
using kst_test::IsReleased;

// The mapper's filter-data interface, declared as its clients declare it (outside any
// unnamed namespace, so that calls through it are not resolved at compile time).
struct IAMFilterData : IUnknown {
    // The caller frees the returned block with one CoTaskMemFree. Its first bytes are a pointer to
    // the parsed REGFILTER2, so the tests reach the structure by reading the block as a
    // REGFILTER2**.
    STDMETHOD(ParseFilterData)(BYTE* rgbFilterData, ULONG cb, BYTE** prgbRegFilter2) PURE;
    // The serialised bytes come back in memory that the caller frees with CoTaskMemFree, and their
    // exact length in pcb. That length matters, since ParseFilterData refuses both missing and
    // surplus bytes.
    STDMETHOD(CreateFilterData)(REGFILTER2* prf2, BYTE** prgbFilterData, ULONG* pcb) PURE;
};
PLATFORM_INTERFACE_IID(IAMFilterData, 0x97F7C4D4, 0x547B, 0x4A5F, 0x83, 0x32, 0x53, 0x64, 0x30, 0xAD, 0x2E, 0x4D);

namespace {

// The braced text form of a GUID is 38 characters, so 39 leaves exactly the room for the
// terminator.
std::u16string Text(REFGUID g) {
    WCHAR text[39];
    StringFromGUID2(g, text, 39);
    return text;
}

// Failures come back as marker texts instead of stopping the test, so a failed comparison shows
// whether the key or the value was absent. A null name reads the key's default value.
std::u16string ReadString(const std::u16string& path, LPCWSTR name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
    WCHAR buffer[256] = {};
    // The size is in bytes, not characters: 512 for the 256 elements. A longer value fails the
    // query and is reported as "<no value>".
    DWORD size = sizeof buffer;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return u"<no value>";
    return buffer;
}

// The text of the store's classes file, to compare before and after a failed change.
std::string StoreText(const std::string& folder) {
    // A missing file yields an empty string rather than an error, so a caller that compares two
    // snapshots must first check that the earlier one is not empty.
    std::ifstream in(std::filesystem::path(folder) / "HKEY_CLASSES_ROOT.reg");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A filter setup with one output pin of two media types, one of them without a subtype.
const GUID kSubtype = {0xD8174C61, 0xFE3D, 0x11D2, {0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2}};
// The null subtype must survive the round trip as a null pointer, while the second entry's subtype
// must come back as a GUID. Having both in one array tests the two forms side by side.
const REGPINTYPES kTypes[] = {{&MEDIATYPE_Audio, nullptr}, {&MEDIATYPE_Video, &kSubtype}};
const REGFILTERPINS kPins[] = {{u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 2, kTypes}};
// The returned structure only points at kPins, which in turn points at kTypes. Both have static
// storage, so copies of the structure stay valid for as long as a test needs them. Version 1 makes
// cPins and rgPins the fields in use, not cPins2 and rgPins2.
REGFILTER2 FilterSetup(DWORD merit) {
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = merit;
    rf2.cPins = 1;
    rf2.rgPins = kPins;
    return rf2;
}

// Each test gets a store, a category and a filter class of its own, so entries left by one test
// cannot be counted by another. The two system objects are created in SetUp and given up in
// TearDown, both within the lifetime of the store.
class FilterMapper : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here skips the test body, but TearDown still runs. That is why the
        // pointers start as null and are checked there.
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                         reinterpret_cast<void**>(&mapper)));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                         reinterpret_cast<void**>(&devEnum)));
    }
    void TearDown() override {
        if (mapper != nullptr) {
            EXPECT_TRUE(IsReleased(mapper));
        }
        if (devEnum != nullptr) {
            EXPECT_TRUE(IsReleased(devEnum));
        }
    }

    // The monikers of a category (empty for S_FALSE).
    std::vector<IMoniker*> Entries(REFGUID category, HRESULT expected = S_OK) {
        // The invalid non-null start value lets the check below prove that the enumerator itself
        // cleared the pointer when there was nothing to list.
        IEnumMoniker* list = reinterpret_cast<IEnumMoniker*>(1);
        const HRESULT hr = devEnum->CreateClassEnumerator(category, &list, 0);
        EXPECT_EQ(expected, hr);
        std::vector<IMoniker*> monikers;
        // S_FALSE is a success code, so a SUCCEEDED test would let an empty category through to
        // the loop below with a null list.
        if (hr != S_OK) {
            EXPECT_EQ(nullptr, list);
            return monikers;
        }
        IMoniker* m = nullptr;
        // The fetched count may be null because one item is asked for at a time. Each moniker
        // arrives with a reference that passes to the caller of Entries, who has to release it.
        while (list->Next(1, &m, nullptr) == S_OK)
            monikers.push_back(m);
        EXPECT_TRUE(IsReleased(list));
        return monikers;
    }
    static void ReleaseAll(std::vector<IMoniker*>& monikers) {
        for (IMoniker* m : monikers)
            EXPECT_TRUE(IsReleased(m));
        monikers.clear();
    }

    // This member is built before SetUp runs and destroyed after TearDown, so KST_REGISTRY_DIR
    // already names the fresh folder when the mapper is created and still does when it is
    // released.
    TempStore store;
    IFilterMapper2* mapper = nullptr;
    ICreateDevEnum* devEnum = nullptr;
    const GUID category = NewGuid();
    const CLSID filterClass = NewGuid();
};

// One entry is followed through its whole use: it is registered, extended through the returned
// moniker, found again by enumeration, read by value type, and finally bound to a filter object.
TEST_F(FilterMapper, RegistersAnEntryThatTheEnumeratorFindsAndBinds) {
    ASSERT_EQ(S_OK, mapper->CreateCategory(category, MERIT_DO_NOT_USE, u"Test Category"));
    const REGFILTER2 rf2 = FilterSetup(MERIT_NORMAL);
    IMoniker* returned = nullptr;
    ASSERT_EQ(S_OK, mapper->RegisterFilter(filterClass, u"Test Filter", &returned, &category, u"Test Filter", &rf2));
    ASSERT_NE(nullptr, returned);

    // The entry's property bag, written through the moniker the mapper returned.
    IBindCtx* context = nullptr;
    ASSERT_EQ(S_OK, CreateBindCtx(0, &context));
    IPropertyBag* bag = nullptr;
    ASSERT_EQ(S_OK, returned->BindToStorage(context, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)));
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"TestShort");
    // The value is written through the moniker from RegisterFilter but read back below through an
    // enumerated one, so it passes only if the write reached the shared store.
    EXPECT_EQ(S_OK, bag->Write(u"ShortName", &value));
    // Write leaves the string with the caller, so it is freed here. Clearing also resets the type
    // to VT_EMPTY.
    VariantClear(&value);
    EXPECT_TRUE(IsReleased(bag));
    EXPECT_TRUE(IsReleased(returned));

    std::vector<IMoniker*> entries = Entries(category);
    ASSERT_EQ(1u, entries.size());
    IMoniker* entry = entries[0];
    LPOLESTR displayName = nullptr;
    ASSERT_EQ(S_OK, entry->GetDisplayName(context, nullptr, &displayName));
    // The last part is the instance name given at registration, which here happens to equal the
    // friendly name. The category part is the braced GUID.
    EXPECT_EQ(u"@device:sw:" + Text(category) + u"\\Test Filter", std::u16string(displayName));
    CoTaskMemFree(displayName);

    ASSERT_EQ(S_OK, entry->BindToStorage(context, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)));
    // The values by their types: strings, the binary filter data, a missing one.
    VariantInit(&value);
    // An empty variant asks for the value in its own type. Each VariantClear between the reads
    // restores that state; without it the previous type would count as a request for conversion.
    ASSERT_EQ(S_OK, bag->Read(u"FriendlyName", &value, nullptr));
    ASSERT_EQ(VT_BSTR, value.vt);
    EXPECT_EQ(u"Test Filter", std::u16string(value.bstrVal));
    VariantClear(&value);
    ASSERT_EQ(S_OK, bag->Read(u"CLSID", &value, nullptr));
    EXPECT_EQ(Text(filterClass), std::u16string(value.bstrVal));
    VariantClear(&value);
    ASSERT_EQ(S_OK, bag->Read(u"ShortName", &value, nullptr));
    EXPECT_EQ(u"TestShort", std::u16string(value.bstrVal));
    VariantClear(&value);
    ASSERT_EQ(S_OK, bag->Read(u"FilterData", &value, nullptr));
    ASSERT_EQ(VT_ARRAY | VT_UI1, value.vt);
    LONG upper = -1;
    EXPECT_EQ(S_OK, SafeArrayGetUBound(value.parray, 1, &upper));
    // The upper bound is the last index, not the length. With a lower bound of 0, a bound above 16
    // means at least 18 bytes, which is more than the 16 bytes that stand before the first pin.
    EXPECT_GT(upper, 16);
    VariantClear(&value);
    EXPECT_EQ(E_INVALIDARG, bag->Read(u"Missing", &value, nullptr));
    value.vt = VT_I4; // a type that the value does not have
    EXPECT_EQ(DISP_E_TYPEMISMATCH, bag->Read(u"FriendlyName", &value, nullptr));
    EXPECT_EQ(E_POINTER, bag->Read(nullptr, &value, nullptr));
    EXPECT_TRUE(IsReleased(bag));

    // Binding to the object creates the registered class.
    CallLog log;
    // The factory starts with one reference, held by this test. The class table takes its own on
    // registration, so the factory outlives the revocation and its creation count stays readable.
    auto* factory = new graph_test::TestFilterFactory(&log);
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(filterClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(S_OK, entry->BindToObject(context, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    EXPECT_EQ(1, factory->Created());
    // The order matters: the filter goes first, then the registration, and the factory last. While
    // the class is registered, the class table still holds a reference, so the factory could not
    // be on its final one.
    EXPECT_TRUE(IsReleased(filter));
    EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
    EXPECT_TRUE(IsReleased(factory));

    EXPECT_EQ(E_NOTIMPL, entry->Reduce(context, 0, nullptr, nullptr));
    IUnknown* storage = nullptr;
    // A property bag is the storage interface obtained above; a stream is refused, so storage
    // receives nothing that would need releasing.
    EXPECT_EQ(E_NOINTERFACE, entry->BindToStorage(context, nullptr, IID_IStream, reinterpret_cast<void**>(&storage)));
    ReleaseAll(entries);
    EXPECT_TRUE(IsReleased(context));
}

TEST_F(FilterMapper, FilterDataRoundTripsMeritPinsAndTypes) {
    // The four bytes of this merit are all different, so a swapped or truncated field would show
    // up in the comparison below.
    const REGFILTER2 rf2 = FilterSetup(0x00345678);
    ASSERT_EQ(S_OK, mapper->RegisterFilter(filterClass, u"Round Trip", nullptr, &category, nullptr, &rf2));
    // Without an instance name the entry is named by the class identifier.
    const std::u16string entry = u"CLSID\\" + Text(category) + u"\\Instance\\" + Text(filterClass);
    ASSERT_TRUE(ClassesKeyExists(entry));

    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, entry.c_str(), 0, KEY_READ, &key));
    std::vector<BYTE> data(4096);
    // The size goes in as the capacity of the buffer and comes back as the length of the value.
    // The parser below must get this length and not data.size(), because it rejects trailing
    // bytes.
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"FilterData", nullptr, &type, data.data(), &size));
    RegCloseKey(key);
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);

    // The mapper's filter-data interface parses what it wrote.
    IAMFilterData* parser = nullptr;
    ASSERT_EQ(S_OK, mapper->QueryInterface(IID_IAMFilterData, reinterpret_cast<void**>(&parser)));
    BYTE* block = nullptr;
    ASSERT_EQ(S_OK, parser->ParseFilterData(data.data(), size, &block));
    const REGFILTER2* back = *reinterpret_cast<REGFILTER2**>(block);
    EXPECT_EQ(1u, back->dwVersion);
    EXPECT_EQ(0x00345678u, back->dwMerit);
    ASSERT_EQ(1u, back->cPins);
    const REGFILTERPINS& pin = back->rgPins[0];
    EXPECT_EQ(u"Output", std::u16string(pin.strName));
    EXPECT_EQ(u"Input", std::u16string(pin.strConnectsToPin));
    // The order is that of the flags in kPins: rendered, output, zero, many. Only the second is
    // set, so two exchanged flags would be noticed if one of them were the output flag.
    EXPECT_EQ((std::vector<BOOL>{FALSE, TRUE, FALSE, FALSE}),
              (std::vector<BOOL>{pin.bRendered, pin.bOutput, pin.bZero, pin.bMany}));
    // A pointer to CLSID_NULL and a null pointer are different inputs and must stay so: this field
    // was given and comes back as a pointer, while the absent subtype below comes back as null.
    ASSERT_NE(nullptr, pin.clsConnectsToFilter);
    EXPECT_EQ(CLSID_NULL, *pin.clsConnectsToFilter);
    ASSERT_EQ(2u, pin.nMediaTypes);
    EXPECT_EQ(MEDIATYPE_Audio, *pin.lpMediaType[0].clsMajorType);
    EXPECT_EQ(nullptr, pin.lpMediaType[0].clsMinorType);
    EXPECT_EQ(MEDIATYPE_Video, *pin.lpMediaType[1].clsMajorType);
    EXPECT_EQ(kSubtype, *pin.lpMediaType[1].clsMinorType);
    // This one call frees the parsed result, so back and pin must not be used after it.
    CoTaskMemFree(block);
    data[0] ^= 0xFF; // not filter data
    // The length is the same as in the successful call, so only the changed content can cause the
    // refusal. The block variable still holds the freed address, which makes the null check below
    // meaningful.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), parser->ParseFilterData(data.data(), size, &block));
    EXPECT_EQ(nullptr, block);
    parser->Release();
}

TEST_F(FilterMapper, RegisteringTwiceLeavesOneEntryAndUnregisteringKeepsTheCategory) {
    ASSERT_EQ(S_OK, mapper->CreateCategory(category, MERIT_DO_NOT_USE, u"Kept Category"));
    // The merit is exactly the limit and not below it, which tests that the flag used further down
    // means strictly above.
    const REGFILTER2 rf2 = FilterSetup(MERIT_DO_NOT_USE);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(S_OK, mapper->RegisterFilter(filterClass, u"Twice", nullptr, &category, u"Twice", &rf2));
    }
    // The second registration has the same category and instance name as the first, so it must
    // replace the entry rather than add one.
    std::vector<IMoniker*> entries = Entries(category);
    EXPECT_EQ(1u, entries.size());
    ReleaseAll(entries);

    // Only merit above "do not use" is kept on request.
    IEnumMoniker* list = reinterpret_cast<IEnumMoniker*>(1);
    EXPECT_EQ(S_FALSE, devEnum->CreateClassEnumerator(category, &list, CDEF_MERIT_ABOVE_DO_NOT_USE));
    EXPECT_EQ(nullptr, list);

    ASSERT_EQ(S_OK, mapper->UnregisterFilter(&category, u"Twice", filterClass));
    // An empty category gives an empty vector, so the ignored result holds no references to
    // release.
    Entries(category, S_FALSE);
    EXPECT_TRUE(ClassesKeyExists(u"CLSID\\" + Text(category) + u"\\Instance"));
    // Removing an entry that is already gone is reported as an error, not as a success without
    // effect.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), mapper->UnregisterFilter(&category, u"Twice", filterClass));

    // The category itself is an entry of the category of categories.
    const std::u16string categoryEntry =
        u"CLSID\\" + Text(CLSID_ActiveMovieCategories) + u"\\Instance\\" + Text(category);
    EXPECT_EQ(u"Kept Category", ReadString(categoryEntry, u"FriendlyName"));
    EXPECT_EQ(Text(category), ReadString(categoryEntry, u"CLSID"));
    bool listed = false;
    for (IMoniker* m : Entries(CLSID_ActiveMovieCategories)) {
        LPOLESTR name = nullptr;
        if (SUCCEEDED(m->GetDisplayName(nullptr, nullptr, &name))) {
            // The test looks for the GUID within the name, because the display name also contains
            // the prefix and the enclosing category. Once found, the result stays true for the
            // remaining entries.
            listed = listed || std::u16string(name).find(Text(category)) != std::u16string::npos;
            CoTaskMemFree(name);
        }
        m->Release();
    }
    EXPECT_TRUE(listed);
}

// A null category stands for CLSID_LegacyAmFilterCategory. Only there does this test expect a
// second record under Filter, whose default value is the friendly name.
TEST_F(FilterMapper, DefaultCategoryAlsoWritesTheLegacyFilterKey) {
    const REGFILTER2 rf2 = FilterSetup(MERIT_DO_NOT_USE);
    ASSERT_EQ(S_OK, mapper->RegisterFilter(filterClass, u"Default", nullptr, nullptr, nullptr, &rf2));
    EXPECT_EQ(u"Default", ReadString(u"Filter\\" + Text(filterClass), nullptr));
    EXPECT_TRUE(
        ClassesKeyExists(u"CLSID\\" + Text(CLSID_LegacyAmFilterCategory) + u"\\Instance\\" + Text(filterClass)));

    // The null arguments must resolve to the same category and to the same class-identifier name
    // as in the registration. Both records have to go, while the category's Instance key stays.
    ASSERT_EQ(S_OK, mapper->UnregisterFilter(nullptr, nullptr, filterClass));
    EXPECT_FALSE(ClassesKeyExists(u"Filter\\" + Text(filterClass)));
    EXPECT_FALSE(
        ClassesKeyExists(u"CLSID\\" + Text(CLSID_LegacyAmFilterCategory) + u"\\Instance\\" + Text(filterClass)));
    EXPECT_TRUE(ClassesKeyExists(u"CLSID\\" + Text(CLSID_LegacyAmFilterCategory) + u"\\Instance"));
}

TEST_F(FilterMapper, RefusesBadArguments) {
    const REGFILTER2 rf2 = FilterSetup(MERIT_NORMAL);
    REGFILTER2 badVersion = rf2;
    badVersion.dwVersion = 3;
    REGFILTER2 noPins = rf2;
    // The pin count remains 1, so the structure promises a pin without supplying one.
    noPins.rgPins = nullptr;
    struct Case {
        const char* what;
        LPCWSTR name;
        LPCOLESTR instance;
        const REGFILTER2* data;
        HRESULT expected;
    } cases[] = {
        {"no name", nullptr, nullptr, &rf2, E_POINTER},
        {"no filter data", u"Name", nullptr, nullptr, E_POINTER},
        {"unknown version", u"Name", nullptr, &badVersion, E_INVALIDARG},
        {"pins without an array", u"Name", nullptr, &noPins, E_INVALIDARG},
        {"instance with a key separator", u"Name", u"a\\b", &rf2, E_INVALIDARG},
    };
    // Each case departs from a valid call in one argument only, so the expected code can be traced
    // to that argument. The backslash is refused because it separates registry keys and would turn
    // one entry into two nested keys.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IMoniker* moniker = reinterpret_cast<IMoniker*>(1);
        EXPECT_EQ(c.expected, mapper->RegisterFilter(filterClass, c.name, &moniker, &category, c.instance, c.data));
        EXPECT_EQ(nullptr, moniker);
    }
    // No refused call may leave a partly written entry behind, so the category must still have
    // nothing to list.
    Entries(category, S_FALSE);
    EXPECT_EQ(E_POINTER, devEnum->CreateClassEnumerator(category, nullptr, 0));
}

TEST_F(FilterMapper, AnUnwritableStoreFailsAndChangesNothing) {
    const REGFILTER2 rf2 = FilterSetup(MERIT_NORMAL);
    ASSERT_EQ(S_OK, mapper->RegisterFilter(filterClass, u"Before", nullptr, &category, u"Entry", &rf2));
    const std::string before = StoreText(store.Folder());
    // An empty snapshot would mean that the file was not found, and the later comparison could
    // then pass without proving anything.
    ASSERT_FALSE(before.empty());
    {
        // The inner braces bound the lifetime of the limit. The elements of the array are
        // evaluated from first to last, so the removal is tried on an entry whose rewriting has
        // just failed.
        kst_test::FileSizeLimit limit(64);
        // Cases: a new entry, a new category, the existing entry rewritten, its removal.
        const HRESULT results[] = {
            mapper->RegisterFilter(NewGuid(), u"After", nullptr, &category, u"Other", &rf2),
            mapper->CreateCategory(NewGuid(), 0, u"Never"),
            mapper->RegisterFilter(filterClass, u"Renamed", nullptr, &category, u"Entry", &rf2),
            mapper->UnregisterFilter(&category, u"Entry", filterClass),
        };
        for (HRESULT hr : results) {
            EXPECT_TRUE(FAILED(hr)) << kst_test::HresultText(hr);
            // The error must carry the system's own code: E_FAIL, for example, has facility 0 and
            // would not pass.
            EXPECT_EQ(FACILITY_WIN32, HRESULT_FACILITY(hr)) << kst_test::HresultText(hr);
        }
    }
    EXPECT_EQ(before, StoreText(store.Folder()));
    // The file alone is not enough: the enumerator must also still see just the old entry, with no
    // trace of "Other" in what it lists.
    std::vector<IMoniker*> entries = Entries(category);
    EXPECT_EQ(1u, entries.size());
    ReleaseAll(entries);

    // A store folder that cannot exist fails the same way.
    store.Break();
    const HRESULT hr = mapper->CreateCategory(category, 0, u"Never");
    // S_OK has facility 0, so this single check rules out success as well.
    EXPECT_EQ(FACILITY_WIN32, HRESULT_FACILITY(hr)) << kst_test::HresultText(hr);
}

// This interface builds a registration in steps, from filter to pin to media type, with pins
// stored under the class's own CLSID key instead of in a category entry.
TEST_F(FilterMapper, OlderMapperRegistersFiltersPinsAndTypes) {
    IFilterMapper* older = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                     reinterpret_cast<void**>(&older)));
    ASSERT_EQ(S_OK, older->RegisterFilter(filterClass, u"Older", MERIT_UNLIKELY));
    ASSERT_EQ(S_OK, older->RegisterPin(filterClass, u"Output", FALSE, TRUE, FALSE, FALSE, CLSID_NULL, u"Input"));
    ASSERT_EQ(S_OK, older->RegisterPinType(filterClass, u"Output", MEDIATYPE_Audio, MEDIASUBTYPE_NULL));
    // A type can be added only to a pin registered before, so the order of the three calls above
    // is required.
    EXPECT_EQ(VFW_E_NOT_FOUND, older->RegisterPinType(filterClass, u"Missing", MEDIATYPE_Audio, MEDIASUBTYPE_NULL));
    EXPECT_EQ(u"Older", ReadString(u"Filter\\" + Text(filterClass), nullptr));
    const std::u16string pin = u"CLSID\\" + Text(filterClass) + u"\\Pins\\Output";
    EXPECT_EQ(u"Input", ReadString(pin, u"ConnectsToPin"));
    // The major type and subtype form two nested key levels, and the null subtype still gets a
    // level of its own.
    EXPECT_TRUE(ClassesKeyExists(pin + u"\\Types\\" + Text(MEDIATYPE_Audio) + u"\\" + Text(MEDIASUBTYPE_NULL)));

    ASSERT_EQ(S_OK, older->UnregisterFilter(filterClass));
    EXPECT_FALSE(ClassesKeyExists(u"Filter\\" + Text(filterClass)));
    // One call removes both places that the steps above wrote to: the Filter key and the pins
    // below the CLSID key.
    EXPECT_FALSE(ClassesKeyExists(pin));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), older->UnregisterFilter(filterClass));
    EXPECT_TRUE(IsReleased(older));
}

// Version 2 data round-trips mediums and pin categories; malformed data is refused: cut
// short anywhere, a byte too many, counts beyond the bytes, a bad presence word.
TEST_F(FilterMapper, FilterDataOfVersion2AndMalformedBytes) {
    const REGPINTYPES types[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
    // The two numbers differ, so the check for 9 in dw2 would catch the fields being exchanged.
    const REGPINMEDIUM mediums[] = {{MEDIATYPE_Video, 7, 9}};
    const REGFILTERPINS2 pins2[] = {{REG_PINFLAG_B_OUTPUT, 1, 1, types, 1, mediums, &MEDIATYPE_Video}};
    REGFILTER2 rf2{};
    // With version 2 the pins are taken from cPins2 and rgPins2.
    rf2.dwVersion = 2;
    rf2.dwMerit = 5;
    rf2.cPins2 = 1;
    rf2.rgPins2 = pins2;
    IAMFilterData* filterData = nullptr;
    ASSERT_EQ(S_OK, mapper->QueryInterface(IID_IAMFilterData, reinterpret_cast<void**>(&filterData)));
    BYTE* bytes = nullptr;
    ULONG size = 0;
    ASSERT_EQ(S_OK, filterData->CreateFilterData(&rf2, &bytes, &size));
    // The copy lets each malformed variant below start from the same good bytes, and the returned
    // block can be freed at once.
    std::vector<BYTE> data(bytes, bytes + size);
    CoTaskMemFree(bytes);
    // The length is separate from the vector, so a cut can be announced while the pointer stays
    // valid. Passing the vector by value keeps the good bytes unchanged between calls.
    auto parse = [&](std::vector<BYTE> input, std::size_t length, BYTE** block) {
        return filterData->ParseFilterData(input.data(), static_cast<ULONG>(length), block);
    };

    BYTE* block = nullptr;
    ASSERT_EQ(S_OK, parse(data, data.size(), &block));
    const REGFILTER2* back = *reinterpret_cast<REGFILTER2**>(block);
    ASSERT_EQ(2u, back->dwVersion);
    ASSERT_EQ(1u, back->cPins2);
    EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_OUTPUT), back->rgPins2[0].dwFlags);
    EXPECT_EQ(MEDIASUBTYPE_PCM, *back->rgPins2[0].lpMediaType[0].clsMinorType);
    EXPECT_EQ(9u, back->rgPins2[0].lpMedium[0].dw2);
    EXPECT_EQ(MEDIATYPE_Video, *back->rgPins2[0].clsPinCategory);
    CoTaskMemFree(block);

    const HRESULT malformed = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    // Every proper prefix is tried, including length 0. That one still has a non-null pointer, so
    // it counts as malformed data and not as E_POINTER.
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(malformed, parse(data, cut, &block));
        EXPECT_EQ(nullptr, block);
    }
    std::vector<BYTE> longer = data;
    longer.push_back(0);
    EXPECT_EQ(malformed, parse(longer, longer.size(), &block));
    std::vector<BYTE> hugeCount = data;
    // The count is stored low byte first in bytes 12 to 15. The 1 becomes FF 00 00 7F, that is
    // 0x7F0000FF or 2,130,706,687 pins, far more than the data could hold. It stays positive even
    // if read as signed.
    hugeCount[12] = 0xFF; // pin count
    hugeCount[15] = 0x7F;
    EXPECT_EQ(malformed, parse(hugeCount, hugeCount.size(), &block));
    std::vector<BYTE> badRef = data;
    // The first pin starts at offset 16 and this word lies 16 bytes into it, at offset 32.
    badRef[16 + 16] = 2; // the pin category's presence word
    EXPECT_EQ(malformed, parse(badRef, badRef.size(), &block));
    EXPECT_EQ(E_POINTER, filterData->ParseFilterData(nullptr, 4, &block));
    REGFILTER2 unknown = rf2;
    unknown.dwVersion = 7;
    EXPECT_EQ(E_INVALIDARG, filterData->CreateFilterData(&unknown, &bytes, &size));
    // The variable still held the address freed earlier, so null here shows that the failed call
    // cleared its output.
    EXPECT_EQ(nullptr, bytes);
    filterData->Release(); // the fixture still holds the mapper
}

} // namespace
