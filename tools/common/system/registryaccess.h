// A small layer over the settings store: keys with shared ownership, settings locations and
// typed reads, each failure raised as the error for its result code.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include <common/diagnostics/kaiexception.h>
#include <platform/registry.h>

namespace Kairon::Registry {

enum class AccessFlags : DWORD { None = 0, WOW64_32 = 1, WOW64_64 = 2 };
constexpr AccessFlags operator|(AccessFlags a, AccessFlags b) noexcept {
    return static_cast<AccessFlags>(static_cast<DWORD>(a) | static_cast<DWORD>(b));
}
constexpr AccessFlags operator&(AccessFlags a, AccessFlags b) noexcept {
    return static_cast<AccessFlags>(static_cast<DWORD>(a) & static_cast<DWORD>(b));
}

// A registry place: root\SOFTWARE\company\application\section (empty parts left out).
struct CSettingsLocation {
    HKEY root = HKEY_CURRENT_USER;
    std::u16string company;
    std::u16string application;
    std::u16string section;
    AccessFlags accessFlags = AccessFlags::None;

    std::u16string SubKeyPath() const;
};

// A key handle with shared ownership; the last owner closes it (predefined roots are never closed).
class CSharedHKey {
public:
    CSharedHKey() = default;
    explicit CSharedHKey(HKEY key);
    HKEY Get() const noexcept { return m_pKey.get(); }
    explicit operator bool() const noexcept { return m_pKey != nullptr; }

private:
    std::shared_ptr<std::remove_pointer_t<HKEY>> m_pKey;
};

// The view flags as access bits; asking for both views fails a condition.
REGSAM ToSam(AccessFlags accessFlags);

CSharedHKey OpenKey(HKEY parent, CTextArg subKey, REGSAM access = KEY_READ,
                    AccessFlags accessFlags = AccessFlags::None);
// As OpenKey, but a missing key gives an empty holder.
CSharedHKey TryOpenKey(HKEY parent, CTextArg subKey, REGSAM access = KEY_READ,
                       AccessFlags accessFlags = AccessFlags::None);
CSharedHKey CreateKey(HKEY parent, CTextArg subKey, REGSAM access = KEY_ALL_ACCESS,
                      AccessFlags accessFlags = AccessFlags::None);
// Deletes the subkey and everything below it (a null or empty subkey: the key's contents).
void DeleteSubKey(HKEY parent, CTextArg subKey);
void CloseKey(HKEY key);

// The key of a settings location: under HKEY_LOCAL_MACHINE opened for reading (empty when
// missing), elsewhere created when missing.
CSharedHKey OpenSettingsKey(const CSettingsLocation& location);

// A REG_DWORD value; a missing key or value gives the default, another type raises ERROR_INVALID_DATA.
DWORD GetProfileIntW(HKEY key, CTextArg valueName, DWORD defaultValue);
DWORD GetProfileIntW(const CSettingsLocation& location, CTextArg valueName, DWORD defaultValue);
// A text value (REG_SZ or REG_EXPAND_SZ, unexpanded); a missing key or value gives the default.
std::u16string GetProfileStringW(HKEY key, CTextArg valueName, CTextArg defaultValue);
// Writes a REG_DWORD value.
void WriteProfileIntW(HKEY key, CTextArg valueName, DWORD value);

// An integer from an initialisation file (GetPrivateProfileIntW); the file name must be
// non-empty and at most 260 characters.
UINT GetINIInt(CTextArg fileName, CTextArg section, CTextArg key, INT defaultValue);

} // namespace Kairon::Registry
