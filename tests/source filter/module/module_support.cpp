// Program-wide set-up of the module tests (COM, both server modules loaded by file, a private
// settings store) and their fixtures.
#include "module_support.h"

#include <temp_registry.h>

#include <platform/kernel.h>
#include <platform/ole.h>
#include <platform/registry.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace module_test {

namespace {

// Both modules loaded for the program's run; each test registers them in its own store.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
// Initialisers in one source file run in the order of their definitions, so the temporary store is
// in place before the modules are loaded. The two must not be swapped.
const bool kModules = kst_test::UseLoadedServerModules(KST_COMPONENTS_MODULE, KST_SYNTH_MODULE);

} // namespace

std::u16string GuidText(REFGUID guid) {
    // The text form has 38 characters with its braces and hyphens, and one more place is needed
    // for the terminating zero.
    WCHAR text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

std::vector<CategoryEntry> CategoryEntries(REFGUID category) {
    std::vector<CategoryEntry> entries;
    CComPtr<ICreateDevEnum> devices;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                     reinterpret_cast<void**>(&devices)));
    if (!devices) return entries;
    CComPtr<IEnumMoniker> monikers;
    // An empty category is reported as S_FALSE without an enumerator. That is a valid answer, so
    // the result is an empty list and no failure is recorded.
    if (devices->CreateClassEnumerator(category, &monikers, 0) != S_OK || !monikers) return entries;
    CComPtr<IBindCtx> context;
    EXPECT_EQ(S_OK, CreateBindCtx(0, &context));
    for (;;) {
        CComPtr<IMoniker> moniker;
        if (monikers->Next(1, &moniker, nullptr) != S_OK) break;
        CComPtr<IPropertyBag> bag;
        EXPECT_EQ(S_OK, moniker->BindToStorage(context, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)));
        if (!bag) continue;
        CategoryEntry entry;
        // One variant serves all four reads. Clearing it after each read frees the value and makes
        // it empty again, so no type from an earlier property reaches the next Read. A property
        // that is missing or of another type leaves its field empty, and the entry is still
        // listed.
        VARIANT value;
        VariantInit(&value);
        if (bag->Read(u"FriendlyName", &value, nullptr) == S_OK && value.vt == VT_BSTR)
            entry.friendlyName = value.bstrVal;
        VariantClear(&value);
        if (bag->Read(u"CLSID", &value, nullptr) == S_OK && value.vt == VT_BSTR) entry.clsid = value.bstrVal;
        VariantClear(&value);
        if (bag->Read(u"ShortName", &value, nullptr) == S_OK && value.vt == VT_BSTR) entry.shortName = value.bstrVal;
        VariantClear(&value);
        if (bag->Read(u"FilterData", &value, nullptr) == S_OK && value.vt == (VT_ARRAY | VT_UI1)) {
            LONG lower = 0;
            // With these starting values the range counts as empty if the bounds cannot be read.
            // Both bounds are inclusive, so 0 to 99 means 100 bytes.
            LONG upper = -1;
            SafeArrayGetLBound(value.parray, 1, &lower);
            SafeArrayGetUBound(value.parray, 1, &upper);
            void* pData = nullptr;
            if (upper >= lower && SUCCEEDED(SafeArrayAccessData(value.parray, &pData))) {
                const auto* p = static_cast<const BYTE*>(pData);
                entry.filterData.assign(p, p + (upper - lower + 1));
                // The array must be unlocked before VariantClear, which cannot destroy a locked
                // array.
                SafeArrayUnaccessData(value.parray);
            }
        }
        VariantClear(&value);
        entries.push_back(std::move(entry));
    }
    return entries;
}

ParsedFilterData ParseFilterData(const std::vector<BYTE>& data) {
    ParsedFilterData parsed;
    CComPtr<IAMFilterData> parser;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IAMFilterData,
                                     reinterpret_cast<void**>(&parser)));
    if (!parser || data.empty()) return parsed;
    // The parser takes a pointer to writable bytes, so it works on a copy and the caller's data
    // stays constant.
    std::vector<BYTE> copy = data;
    BYTE* block = nullptr;
    EXPECT_EQ(S_OK, parser->ParseFilterData(copy.data(), static_cast<ULONG>(copy.size()), &block));
    if (block == nullptr) return parsed;
    // The block begins with a pointer to the filter structure, hence the double indirection.
    const REGFILTER2* rf2 = *reinterpret_cast<REGFILTER2**>(block);
    parsed.dwVersion = rf2->dwVersion;
    parsed.dwMerit = rf2->dwMerit;
    // The pin array has this layout only in version 1, so for other versions the loop does not run
    // and the list stays empty.
    for (ULONG i = 0; rf2->dwVersion == 1 && i < rf2->cPins; ++i) {
        const REGFILTERPINS& pin = rf2->rgPins[i];
        ParsedFilterData::Pin out;
        out.name = pin.strName != nullptr ? pin.strName : u"";
        out.bOutput = pin.bOutput;
        out.connectsToPin = pin.strConnectsToPin != nullptr ? pin.strConnectsToPin : u"";
        for (UINT t = 0; t < pin.nMediaTypes; ++t) {
            const REGPINTYPES& type = pin.lpMediaType[t];
            out.types.emplace_back(type.clsMajorType != nullptr ? *type.clsMajorType : GUID_NULL,
                                   type.clsMinorType != nullptr ? *type.clsMinorType : GUID_NULL);
        }
        parsed.pins.push_back(std::move(out));
    }
    // Names and types have been copied into parsed by now; rf2 and everything reached through it
    // end with this block.
    CoTaskMemFree(block);
    return parsed;
}

// ---- StoreTest -----------------------------------------------------------------------------------

void StoreTest::SetUp() {
    const char* current = std::getenv("KST_REGISTRY_DIR");
    // An empty variable is remembered as well, so that TearDown can tell it from one that was not
    // set and restore either case.
    if (current != nullptr) m_previous = current;
    const std::filesystem::path parent = current != nullptr && *current != '\0'
                                             ? std::filesystem::path(current)
                                             : std::filesystem::temp_directory_path();
    std::string pattern = (parent / "kst-module-store-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string must be writable. If it fails,
    // m_folder stays empty and the environment is unchanged.
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    m_folder = pattern;
    ::setenv("KST_REGISTRY_DIR", m_folder.c_str(), 1);
}

void StoreTest::TearDown() {
    if (m_previous) {
        ::setenv("KST_REGISTRY_DIR", m_previous->c_str(), 1);
    } else {
        ::unsetenv("KST_REGISTRY_DIR");
    }
    // The error code overload keeps a failed removal from throwing out of TearDown, and the empty
    // check covers a SetUp that never got its folder.
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
}

std::string StoreTest::ClassesText() const {
    // Binary mode keeps the bytes as they are, so sizes and comparisons are exact. A file that
    // does not exist yields an empty text.
    std::ifstream in(std::filesystem::path(m_folder) / "HKEY_CLASSES_ROOT.reg", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void StoreTest::SetClassesText(const std::string& text) const {
    // The old content is dropped first, and the stream's destructor writes and closes the file
    // before the caller goes on.
    std::ofstream out(std::filesystem::path(m_folder) / "HKEY_CLASSES_ROOT.reg", std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace module_test
