// `kst list [CATEGORY]`: the filters of a filter category, found the way applications find
// them, through the system device enumerator and each entry's property bag.
#pragma once

#include <kairon/kstdaq.h>
#include <platform/com.h>

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kst::cli {

// The maker's category of source filters, listed by default.
inline constexpr const GUID& kKaironSourceFilterCategory = CLSID_KstSourceFilterCategory;

struct FilterEntry {
    std::string friendlyName;
    std::string clsid;                    // text form, as the entry holds it
    std::optional<std::string> shortName; // the maker's "ShortName", when present
    std::optional<std::string> module;    // InprocServer32 of the class, when registered
    std::vector<BYTE> filterData;         // the entry's "FilterData" (the mapper's format), when present
};

// The default value of a value of HKEY_CLASSES_ROOT\CLSID\{clsid}[\SUBKEY] (name null: the
// key's default), when it is a string.
std::optional<std::string> ClassKeyValue(const std::string& clsid, const char16_t* subkey, const char16_t* name);

// "source", "legacy" or a GUID (with or without braces).
std::optional<GUID> ParseCategory(const std::string& text);

// The entries of a category; an empty category is not an error. A failure sets `error` (what
// failed, with the result code) and returns nullopt.
std::optional<std::vector<FilterEntry>> EnumerateCategory(REFGUID category, std::string& error);

// Prints the entries as text or JSON; returns the exit code.
int RunList(const std::string& category, bool json, std::ostream& out, std::ostream& err);

} // namespace kst::cli
