// The filter mapper: filter registrations and categories in the settings store.
//
// What it writes below HKEY_CLASSES_ROOT:
//   CLSID\{category}\Instance\{instance}      "FriendlyName", "CLSID" (text), "FilterData"
//   CLSID\{ActiveMovieCategories}\Instance\{category}   "FriendlyName", "CLSID", "Merit"
//   Filter\{clsid}                              default value: the filter's name (filters of
//                                               the default category and the older mapper)
//   CLSID\{clsid}                               "Merit" and Pins\{pin}\Types\{major}\{minor}
//                                               (the older mapper only)
// A change that fails part-way puts back what it had changed, as far as the store lets it.
#include <platform/comguard.h>

#include "graph/comobject.h"
#include "graph/filterdata.h"
#include "graph/graphobjects.h"
#include "graph/regutil.h"

#include <cstring>
#include <optional>

namespace kst_graph {

namespace {

// Turns COM registration calls for filters, categories and pins into registry keys and values. The
// registering methods check their arguments, then hand a key path and a list of Value records to
// WriteKey, which takes a KeyBackup of the key, writes it, and puts it back if a step fails. A
// registration that spans two keys keeps the first key's backup, so that a failure on the second
// undoes both. Removals go through DeleteTree, and DeleteResult merges the statuses where one call
// makes several deletions. RegisterPinType depends on an earlier RegisterPin, because it refuses a
// pin whose key does not exist.
const std::u16string kFilterKey = u"Filter\\";

std::u16string ClassKeyPath(REFCLSID clsid) { return u"CLSID\\" + GuidText(clsid); }

// Accepts 1 to 255 characters without a backslash. The name becomes one component of a key path,
// so "a\b" would silently address a key b below a, and an empty name would leave the path ending
// at its parent.
bool ValidKeyName(const std::u16string& name) {
    return !name.empty() && name.size() < 256 && name.find(u'\\') == std::u16string::npos;
}

// The values of one key as they were before a change, to put back if the change fails.
class KeyBackup {
public:
    explicit KeyBackup(std::u16string path) : m_path(std::move(path)) {
        // Must be read before the change creates the key: Restore chooses between putting back
        // values and deleting the key by this flag.
        m_existed = KeyExists(HKEY_CLASSES_ROOT, m_path);
        // The outermost key that a change would create, removed again by Restore.
        for (std::size_t end = m_path.find(u'\\'); !m_existed; end = m_path.find(u'\\', end + 1)) {
            // Prefixes grow by one component per round, and the first missing one is kept. For
            // CLSID\{c}\Instance\{i} with only CLSID present, the rounds test "CLSID", then
            // "CLSID\{c}", which becomes m_createdRoot. On the last round end is npos and substr
            // yields the whole path.
            const std::u16string prefix = m_path.substr(0, end);
            if (!KeyExists(HKEY_CLASSES_ROOT, prefix)) {
                m_createdRoot = prefix;
                break;
            }
            if (end == std::u16string::npos) break;
        }
    }
    // Notes a value before it is overwritten.
    void Note(LPCWSTR name) {
        // A null name means the key's default value. A string cannot hold null, so the isDefault
        // flag carries that, and type stays empty until a value has been read.
        Saved saved{name == nullptr ? std::u16string() : std::u16string(name), name == nullptr, std::nullopt, {}};
        RegKeyHolder key;
        if (m_existed && key.Open(HKEY_CLASSES_ROOT, m_path, KEY_READ) == ERROR_SUCCESS) {
            DWORD type = REG_NONE;
            std::vector<BYTE> data;
            if (key.Query(name, type, data) == ERROR_SUCCESS) {
                // A set type marks the value as present before the change, so even a value with no
                // bytes is told apart from a missing one.
                saved.type = type;
                saved.data = std::move(data);
            }
        }
        m_saved.push_back(std::move(saved));
    }
    // Puts back the noted values, or removes the key when the change created it.
    void Restore() noexcept {
        // Restore is noexcept and runs on failure paths; an exception that left it would end the
        // process.
        try {
            if (!m_existed) {
                // Deleting from the outermost created key also removes the intermediate keys that
                // the change added, not just the last component.
                if (!m_createdRoot.empty()) DeleteTree(HKEY_CLASSES_ROOT, m_createdRoot);
                return;
            }
            RegKeyHolder key;
            // KEY_WRITE covers both setting and deleting values, which is all that the loop below
            // does.
            if (key.Open(HKEY_CLASSES_ROOT, m_path, KEY_WRITE) != ERROR_SUCCESS) return;
            for (const Saved& s : m_saved) {
                LPCWSTR name = s.isDefault ? nullptr : s.name.c_str();
                if (s.type) {
                    (void)key.SetValue(name, *s.type, s.data.data(), static_cast<DWORD>(s.data.size()));
                } else {
                    // The value was not there when it was noted, so putting the key back means
                    // removing it. Deleting one that was never written does no harm, and the
                    // status is ignored.
                    RegDeleteValueW(key.get(), name);
                }
            }
        } catch (...) {
            // Out of memory while putting back: the store keeps what it has.
        }
    }

private:
    // One noted value. An empty type means that there was nothing to read, and Restore then
    // deletes the value instead of writing data.
    struct Saved {
        std::u16string name;
        bool isDefault;
        std::optional<DWORD> type;
        std::vector<BYTE> data;
    };
    std::u16string m_path;
    // Stays empty when the key existed; otherwise it names the topmost key that Restore has to
    // delete.
    std::u16string m_createdRoot;
    bool m_existed = false;
    std::vector<Saved> m_saved;
};

// One value to write.
struct Value {
    // Only the pointer is kept, so the text must outlive the record. Callers here pass literals,
    // or null for the key's default value.
    LPCWSTR name;
    DWORD type;
    std::vector<BYTE> data;
};

// The byte count includes the terminating zero, as REG_SZ data should. The buffer starts zeroed
// and only the characters are copied, so "abc" gives 8 bytes and an empty text gives 2.
Value StringValue(LPCWSTR name, const std::u16string& text) {
    std::vector<BYTE> data((text.size() + 1) * sizeof(WCHAR), 0);
    std::memcpy(data.data(), text.c_str(), text.size() * sizeof(WCHAR));
    return Value{name, REG_SZ, std::move(data)};
}

// Stores the number in the machine's own byte order: on a little-endian machine 0x00200000 becomes
// the bytes 00 00 20 00.
Value DwordValue(LPCWSTR name, DWORD v) {
    std::vector<BYTE> data(sizeof v);
    std::memcpy(data.data(), &v, sizeof v);
    return Value{name, REG_DWORD, std::move(data)};
}

// Creates the key (and its parents) and writes the values; on failure the key is put back.
LSTATUS WriteKey(const std::u16string& path, const std::vector<Value>& values, KeyBackup* backupOut = nullptr) {
    // The backup has to exist, and every value has to be noted, before Create runs; afterwards a
    // new key would look like an old one and the old data would be overwritten.
    KeyBackup backup(path);
    for (const Value& v : values)
        backup.Note(v.name);
    RegKeyHolder key;
    LSTATUS status = key.Create(HKEY_CLASSES_ROOT, path);
    // Stops at the first failure. If the second of three values fails, the first is already
    // written and the third is never tried, and the backup undoes the first.
    for (std::size_t i = 0; status == ERROR_SUCCESS && i < values.size(); ++i) {
        status = key.SetValue(values[i].name, values[i].type, values[i].data.data(),
                              static_cast<DWORD>(values[i].data.size()));
    }
    // The handle is closed first because Restore may delete this very key.
    key.Close();
    if (status != ERROR_SUCCESS) {
        backup.Restore();
    } else if (backupOut != nullptr) {
        *backupOut = std::move(backup);
    }
    return status;
}

// Of several deletions: S_OK when one removed something, 0x80070002 when there was nothing,
// else the first real failure.
class DeleteResult {
public:
    void Add(LSTATUS status) {
        if (status == ERROR_SUCCESS) {
            // A success does not hide a failure. Not found followed by success gives S_OK, while
            // access denied followed by success still reports access denied.
            m_deleted = true;
        } else if (status != ERROR_FILE_NOT_FOUND && m_failure == ERROR_SUCCESS) {
            m_failure = status;
        }
    }
    HRESULT Result() const {
        if (m_failure != ERROR_SUCCESS) return FromWin32(m_failure);
        return m_deleted ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }

private:
    bool m_deleted = false;
    LSTATUS m_failure = ERROR_SUCCESS;
};

// The object has no fields of its own: each registration lives in the store, so another instance
// sees the same entries. RegisterFilter and UnregisterFilter are overloaded across the two mapper
// interfaces and are told apart by their parameters.
class FilterMapper final : public ComObject<FilterMapper, IFilterMapper2, IFilterMapper, IAMFilterData> {
public:
    // ---- IFilterMapper2 ------------------------------------------------------------------
    STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override {
        return platform::ComGuard([&]() -> HRESULT {
            // A category is itself an entry in the category of categories, with its own GUID text
            // as the instance name. Creating it again overwrites the same three values.
            const std::u16string path = InstanceKeyPath(CLSID_ActiveMovieCategories, GuidText(clsidCategory));
            return FromWin32(WriteKey(path, {StringValue(u"FriendlyName", Description ? Description : u""),
                                             StringValue(u"CLSID", GuidText(clsidCategory)),
                                             DwordValue(u"Merit", dwCategoryMerit)}));
        });
    }

    // Removes the category entry (and, for the default category, the filter's legacy key);
    // the category itself stays. 0x80070002 when there was nothing to remove.
    STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override {
        return platform::ComGuard([&]() -> HRESULT {
            // A null category and an explicit CLSID_LegacyAmFilterCategory behave alike, because
            // the later test compares the GUID and not the pointer.
            const GUID category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
            const std::u16string instance = InstanceName(szInstance, Filter);
            if (!ValidKeyName(instance)) return E_INVALIDARG;
            DeleteResult result;
            result.Add(DeleteTree(HKEY_CLASSES_ROOT, InstanceKeyPath(category, instance)));
            if (category == CLSID_LegacyAmFilterCategory)
                result.Add(DeleteTree(HKEY_CLASSES_ROOT, kFilterKey + GuidText(Filter)));
            return result.Result();
        });
    }

    STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                                LPCOLESTR szInstance, const REGFILTER2* prf2) override {
        // Cleared before the argument checks, so that the caller finds null after any early
        // return.
        if (ppMoniker != nullptr) *ppMoniker = nullptr;
        if (Name == nullptr || prf2 == nullptr) return E_POINTER;
        return platform::ComGuard([&]() -> HRESULT {
            const GUID category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
            const std::u16string instance = InstanceName(szInstance, clsidFilter);
            if (!ValidKeyName(instance)) return E_INVALIDARG;
            Value filterData{u"FilterData", REG_BINARY, {}};
            // Serialized before the store is touched, so a description that cannot be encoded
            // leaves the existing registration as it was.
            HRESULT hr = SerializeFilterData(*prf2, filterData.data);
            if (FAILED(hr)) return hr;

            // Holds no noted values yet. WriteKey moves its own backup, with the three old values,
            // into it on success only.
            KeyBackup entry(InstanceKeyPath(category, instance));
            LSTATUS status = WriteKey(InstanceKeyPath(category, instance),
                                      {StringValue(u"FriendlyName", Name), StringValue(u"CLSID", GuidText(clsidFilter)),
                                       std::move(filterData)},
                                      &entry);
            if (status != ERROR_SUCCESS) return FromWin32(status);
            if (category == CLSID_LegacyAmFilterCategory) {
                status = WriteKey(kFilterKey + GuidText(clsidFilter), {StringValue(nullptr, Name)});
                if (status != ERROR_SUCCESS) {
                    // WriteKey has already put back its own key when it fails, which leaves the
                    // category entry written above to undo here.
                    entry.Restore();
                    return FromWin32(status);
                }
            }
            if (ppMoniker != nullptr) return CreateCategoryMoniker(category, instance, ppMoniker);
            return S_OK;
        });
    }

    STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                     const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                     const REGPINMEDIUM*, const CLSID*) override {
        if (ppEnum != nullptr) *ppEnum = nullptr;
        return E_NOTIMPL;
    }

    // ---- IFilterMapper (the older registration, one call at a time) ------------------------
    STDMETHODIMP RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) override {
        if (Name == nullptr) return E_POINTER;
        return platform::ComGuard([&]() -> HRESULT {
            KeyBackup filter(kFilterKey + GuidText(clsid));
            LSTATUS status = WriteKey(kFilterKey + GuidText(clsid), {StringValue(nullptr, Name)}, &filter);
            if (status != ERROR_SUCCESS) return FromWin32(status);
            // No backup is requested, since this is the last write: on failure WriteKey undoes the
            // merit and only the filter's name key remains to be restored.
            status = WriteKey(ClassKeyPath(clsid), {DwordValue(u"Merit", dwMerit)});
            if (status != ERROR_SUCCESS) filter.Restore();
            return FromWin32(status);
        });
    }
    STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID* MRId) override {
        if (MRId != nullptr) *MRId = GUID_NULL;
        return E_NOTIMPL;
    }
    STDMETHODIMP RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput, BOOL bZero, BOOL bMany,
                             CLSID ConnectsToFilter, LPCWSTR ConnectsToPin) override {
        if (Name == nullptr) return E_POINTER;
        return platform::ComGuard([&]() -> HRESULT {
            if (!ValidKeyName(Name)) return E_INVALIDARG;
            return FromWin32(
                WriteKey(PinKeyPath(Filter, Name),
                         {DwordValue(u"IsRendered", bRendered ? 1 : 0),
                          DwordValue(u"Direction", bOutput ? PINDIR_OUTPUT : PINDIR_INPUT),
                          DwordValue(u"AllowedZero", bZero ? 1 : 0), DwordValue(u"AllowedMany", bMany ? 1 : 0),
                          StringValue(u"ConnectsToFilter", GuidText(ConnectsToFilter)),
                          StringValue(u"ConnectsToPin", ConnectsToPin ? ConnectsToPin : u"")}));
        });
    }
    STDMETHODIMP RegisterPinType(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType, CLSID clsSubType) override {
        if (strName == nullptr) return E_POINTER;
        return platform::ComGuard([&]() -> HRESULT {
            if (!ValidKeyName(strName)) return E_INVALIDARG;
            // Without this test WriteKey would create the missing pin key as a parent, leaving a
            // pin with types but no direction or other values.
            if (!KeyExists(HKEY_CLASSES_ROOT, PinKeyPath(clsFilter, strName))) return VFW_E_NOT_FOUND;
            const std::u16string path =
                PinKeyPath(clsFilter, strName) + u"\\Types\\" + GuidText(clsMajorType) + u"\\" + GuidText(clsSubType);
            // The list is empty because the key's existence is the whole record; its path carries
            // both GUIDs. Repeating the same pair changes nothing.
            return FromWin32(WriteKey(path, {}));
        });
    }
    // Removes the filter's legacy key, its pins and its merit.
    STDMETHODIMP UnregisterFilter(CLSID Filter) override {
        return platform::ComGuard([&]() -> HRESULT {
            DeleteResult result;
            result.Add(DeleteTree(HKEY_CLASSES_ROOT, kFilterKey + GuidText(Filter)));
            result.Add(DeleteTree(HKEY_CLASSES_ROOT, ClassKeyPath(Filter) + u"\\Pins"));
            RegKeyHolder key;
            // Only the value is deleted, not the class key, since COM keeps the class's server
            // registration under that same key.
            if (key.Open(HKEY_CLASSES_ROOT, ClassKeyPath(Filter), KEY_WRITE) == ERROR_SUCCESS) {
                result.Add(RegDeleteValueW(key.get(), u"Merit"));
            }
            return result.Result();
        });
    }
    STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterPin(CLSID Filter, LPCWSTR Name) override {
        if (Name == nullptr) return E_POINTER;
        return platform::ComGuard([&]() -> HRESULT {
            if (!ValidKeyName(Name)) return E_INVALIDARG;
            // The pin's types lie below its key and go with it.
            return FromWin32(DeleteTree(HKEY_CLASSES_ROOT, PinKeyPath(Filter, Name)));
        });
    }
    STDMETHODIMP EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                     CLSID) override {
        if (ppEnum != nullptr) *ppEnum = nullptr;
        return E_NOTIMPL;
    }

    // ---- IAMFilterData -------------------------------------------------------------------
    STDMETHODIMP ParseFilterData(BYTE* rgbFilterData, ULONG cb, BYTE** prgbRegFilter2) override {
        if (prgbRegFilter2 == nullptr) return E_POINTER;
        *prgbRegFilter2 = nullptr;
        // The qualification is needed: inside the class the plain name would find this member and
        // not the namespace function.
        return platform::ComGuard([&] { return kst_graph::ParseFilterData(rgbFilterData, cb, prgbRegFilter2); });
    }
    STDMETHODIMP CreateFilterData(REGFILTER2* prf2, BYTE** prgbFilterData, ULONG* pcb) override {
        if (prgbFilterData != nullptr) *prgbFilterData = nullptr;
        if (pcb != nullptr) *pcb = 0;
        if (prf2 == nullptr || prgbFilterData == nullptr || pcb == nullptr) return E_POINTER;
        return platform::ComGuard([&]() -> HRESULT {
            std::vector<BYTE> data;
            const HRESULT hr = SerializeFilterData(*prf2, data);
            if (FAILED(hr)) return hr;
            // COM's task allocator is used so that the caller can free the block with
            // CoTaskMemFree. At least one byte is requested, so null can be read as out of memory;
            // the reported size remains the real one.
            auto* out = static_cast<BYTE*>(CoTaskMemAlloc(data.empty() ? 1 : data.size()));
            if (out == nullptr) return E_OUTOFMEMORY;
            std::memcpy(out, data.data(), data.size());
            *prgbFilterData = out;
            *pcb = static_cast<ULONG>(data.size());
            return S_OK;
        });
    }

private:
    // Registration and removal both derive the name here, so a filter registered with a null or
    // empty instance is found again under its CLSID text.
    static std::u16string InstanceName(LPCOLESTR szInstance, REFCLSID clsid) {
        return (szInstance != nullptr && *szInstance != 0) ? std::u16string(szInstance) : GuidText(clsid);
    }
    static std::u16string PinKeyPath(REFCLSID filter, LPCWSTR pin) {
        return ClassKeyPath(filter) + u"\\Pins\\" + std::u16string(pin);
    }
};

} // namespace

HRESULT CreateFilterMapper(REFIID riid, void** ppv) noexcept { return CreateAndQuery<FilterMapper>(riid, ppv); }

} // namespace kst_graph
