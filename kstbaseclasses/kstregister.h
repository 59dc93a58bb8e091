// Registration of the maker's filters in the maker's own filter category "Kairon Source
// Filter", through which the maker's acquisition applications find their source filters, and
// a snapshot of settings-store keys that puts a failed registration back.
#pragma once

#include <kairon/kstdaq.h> // CLSID_KstSourceFilterCategory
#include <platform/com.h>
#include <platform/dshow.h>
#include <platform/registry.h>

#include <string>
#include <vector>

// What a filter's entry in the category carries.
struct KST_REGISTER_FILTER {
    const CLSID* clsID;   // the filter's class
    LPCWSTR strName;      // friendly name, also the entry's instance name
    LPCWSTR strShortName; // the entry's "ShortName" property
};

namespace KstRegister {
inline constexpr const WCHAR* CategoryName = u"Kairon Source Filter";
inline constexpr DWORD CategoryMerit = MERIT_DO_NOT_USE;
inline constexpr DWORD FilterMerit = MERIT_DO_NOT_USE;
inline constexpr const WCHAR* ShortNameProperty = u"ShortName";
} // namespace KstRegister

// bRegister TRUE: creates the category (merit 0x200000) and registers the filter in it with a
// filter data of version 1 (merit 0x200000, no pins) and the "ShortName" property.
// FALSE: removes the filter's entry; the category stays. A failure is published as COM error
// information with the location "g_KstRegisterFilter" and its code returned; no exception
// leaves.
HRESULT g_KstRegisterFilter(BOOL bRegister, const KST_REGISTER_FILTER& filter);

// The keys a filter's registration touches below HKEY_CLASSES_ROOT: its class key, its
// legacy filter key and entry in the default category, the category's own entry and the
// filter's entry in the maker's category; plus the class keys of further classes.
std::vector<std::u16string> KstRegisteredKeys(const KST_REGISTER_FILTER& filter, const std::vector<CLSID>& classes);

// Keys below HKEY_CLASSES_ROOT as they were when taken, with their values and subkeys; Restore
// puts them back (a key that did not exist is removed again, with the parents a change
// created). Best effort: a store that refuses the writes keeps what it has.
class CKstRegistrySnapshot {
public:
    // Reads the keys; a failed read is the settings-store error (0x8007xxxx).
    HRESULT Take(const std::vector<std::u16string>& paths);
    void Restore() const noexcept;

private:
    struct CValue {
        std::u16string name; // empty: the default value
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    struct CKey {
        std::u16string name; // below its parent
        std::vector<CValue> values;
        std::vector<CKey> subkeys;
    };
    struct CEntry {
        std::u16string path;
        bool exists = false;
        std::u16string createdRoot; // outermost prefix missing when taken (missing keys only)
        CKey key;
    };

    static LSTATUS Capture(HKEY parent, const std::u16string& name, CKey& key);
    static void Write(HKEY parent, const CKey& key);

    std::vector<CEntry> m_entries;
};
