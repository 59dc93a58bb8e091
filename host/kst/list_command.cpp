// The category enumerator, the entries' property bags and the classes' module files.
#include "list_command.h"

#include "com_text.h"
#include "exit_codes.h"

#include <platform/dshow.h>
#include <platform/ole.h>
#include <platform/registry.h>

#include <nlohmann/json.hpp>

#include <ostream>

namespace kst::cli {

namespace {

// Releases a COM pointer at the end of its scope.
template <typename T>
class Held {
public:
    // Starts out null, so a failed or skipped creation call leaves nothing for the destructor to
    // release.
    Held() = default;
    ~Held() {
        if (p != nullptr) p->Release();
    }
    // A copy would hold the same pointer without an AddRef of its own, and the two destructors
    // would release one reference twice.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // Hands the raw slot to a call that stores an owned reference in it. Whatever the slot held
    // before is overwritten without a Release, so use it once per object.
    T** Out() { return &p; }
    void** OutVoid() { return reinterpret_cast<void**>(&p); }
    T* operator->() const { return p; }
    T* Get() const { return p; }

private:
    T* p = nullptr;
};

// Gives nullopt both when the property cannot be read and when it is not a BSTR; no conversion to
// text is attempted.
std::optional<std::string> ReadBagString(IPropertyBag* bag, const char16_t* name) {
    VARIANT value;
    VariantInit(&value); // VT_EMPTY: the value in whatever type it has
    std::optional<std::string> text;
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR) text = Narrow(value.bstrVal);
    // Frees the BSTR the bag allocated, so the text has to be taken out before this call.
    VariantClear(&value);
    return text;
}

// Copies a byte array property out of its SAFEARRAY. A missing property, another type and an empty
// array all come back as an empty vector.
std::vector<BYTE> ReadBagBytes(IPropertyBag* bag, const char16_t* name) {
    VARIANT value;
    VariantInit(&value);
    std::vector<BYTE> bytes;
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == (VT_ARRAY | VT_UI1) && value.parray != nullptr) {
        // These starting bounds describe an empty array, for which high is one less than low.
        LONG low = 0, high = -1;
        void* data = nullptr;
        if (SUCCEEDED(SafeArrayGetLBound(value.parray, 1, &low)) &&
            SUCCEEDED(SafeArrayGetUBound(value.parray, 1, &high)) && high >= low &&
            SUCCEEDED(SafeArrayAccessData(value.parray, &data))) {
            const BYTE* first = static_cast<const BYTE*>(data);
            // Both bounds are inclusive, hence the + 1: bounds 0 and 15 give 16 bytes.
            bytes.assign(first, first + (high - low + 1));
            // Balances the lock taken by SafeArrayAccessData; VariantClear cannot destroy an array
            // that is still locked.
            SafeArrayUnaccessData(value.parray);
        }
    }
    VariantClear(&value);
    return bytes;
}

} // namespace

// The CLSID text goes into the key path unchanged, so it must be spelled as the registry key is,
// braces included.
std::optional<std::string> ClassKeyValue(const std::string& clsid, const char16_t* subkey, const char16_t* name) {
    std::u16string key = u"CLSID\\" + Widen(clsid);
    if (subkey != nullptr) key += u"\\" + std::u16string(subkey);
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
    WCHAR buffer[1024] = {};
    // The size is in bytes and leaves out the last WCHAR, which stays zero because registry
    // strings may be stored without a terminator. A value of more than 2046 bytes fails the query
    // and gives nullopt.
    DWORD size = sizeof buffer - sizeof(WCHAR);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    // The returned size may count a stored terminator; passing c_str() ends the text at the first
    // zero either way.
    return Narrow(std::u16string(buffer, size / sizeof(WCHAR)).c_str());
}

// The two words are matched exactly, in lower case; everything else has to parse as a GUID.
std::optional<GUID> ParseCategory(const std::string& text) {
    if (text == "source") return kKaironSourceFilterCategory;
    if (text == "legacy") return CLSID_LegacyAmFilterCategory;
    return ParseGuid(text);
}

std::optional<std::vector<FilterEntry>> EnumerateCategory(REFGUID category, std::string& error) {
    Held<ICreateDevEnum> devices;
    HRESULT hr =
        CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devices.OutVoid());
    if (FAILED(hr)) {
        error = "cannot create the system device enumerator: " + DescribeResult(hr);
        return std::nullopt;
    }
    Held<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(category, monikers.Out(), 0);
    if (FAILED(hr)) {
        error = "cannot enumerate the category " + GuidText(category) + ": " + DescribeResult(hr);
        return std::nullopt;
    }
    std::vector<FilterEntry> entries;
    // S_FALSE is a success code, so the FAILED test above lets it through. It means the category
    // has nothing to enumerate, and no enumerator is there to call.
    if (hr == S_FALSE || monikers.Get() == nullptr) return entries; // no entries
    Held<IBindCtx> context;
    hr = CreateBindCtx(0, context.Out());
    if (FAILED(hr)) {
        error = "cannot create a bind context: " + DescribeResult(hr);
        return std::nullopt;
    }
    for (;;) {
        // Declared inside the loop so that each pass starts with empty holders and releases its
        // moniker and bag before the next.
        Held<IMoniker> moniker;
        if (monikers->Next(1, moniker.Out(), nullptr) != S_OK) break;
        Held<IPropertyBag> bag;
        hr = moniker->BindToStorage(context.Get(), nullptr, IID_IPropertyBag, bag.OutVoid());
        if (FAILED(hr)) {
            // One entry that cannot be opened fails the whole enumeration, and the entries
            // gathered so far are dropped.
            error = "cannot open the property bag of an entry in " + GuidText(category) + ": " + DescribeResult(hr);
            return std::nullopt;
        }
        FilterEntry e;
        // A missing name or CLSID becomes an empty string and the entry is still listed, while a
        // missing short name stays nullopt.
        e.friendlyName = ReadBagString(bag.Get(), u"FriendlyName").value_or("");
        e.clsid = ReadBagString(bag.Get(), u"CLSID").value_or("");
        e.shortName = ReadBagString(bag.Get(), u"ShortName");
        e.filterData = ReadBagBytes(bag.Get(), u"FilterData");
        // A null value name reads the default value of InprocServer32, which holds the module
        // path.
        if (!e.clsid.empty()) e.module = ClassKeyValue(e.clsid, u"InprocServer32", nullptr);
        entries.push_back(std::move(e));
    }
    return entries;
}

int RunList(const std::string& categoryText, bool json, std::ostream& out, std::ostream& err) {
    const std::optional<GUID> category = ParseCategory(categoryText);
    if (!category) {
        err << "kst list: \"" << categoryText << "\" is not a category: give source, legacy or a GUID such as "
            << GuidText(kKaironSourceFilterCategory) << "\n";
        return kExitUsage;
    }
    std::string error;
    const auto entries = EnumerateCategory(*category, error);
    if (!entries) {
        err << "kst list: " << error << "\n";
        return kExitFailure;
    }
    if (json) {
        nlohmann::json filters = nlohmann::json::array();
        for (const FilterEntry& e : *entries) {
            filters.push_back({{"friendly_name", e.friendlyName},
                               {"clsid", e.clsid},
                               {"short_name", e.shortName ? nlohmann::json(*e.shortName) : nlohmann::json(nullptr)},
                               {"module", e.module ? nlohmann::json(*e.module) : nlohmann::json(nullptr)}});
        }
        out << nlohmann::json{{"category", GuidText(*category)}, {"filters", filters}}.dump(2) << "\n";
        return kExitSuccess;
    }
    if (entries->empty()) {
        out << "No filters in the category " << GuidText(*category) << ".\n";
        if (*category == kKaironSourceFilterCategory)
            out << "Register the synthesizer and its components with: kst register\n";
        return kExitSuccess;
    }
    for (const FilterEntry& e : *entries) {
        out << e.friendlyName << "\n";
        out << "  CLSID       " << e.clsid << "\n";
        if (e.shortName) out << "  Short name  " << *e.shortName << "\n";
        out << "  Module      " << e.module.value_or("(the class is not registered)") << "\n";
    }
    return kExitSuccess;
}

} // namespace kst::cli
