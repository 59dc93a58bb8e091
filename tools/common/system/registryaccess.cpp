// Settings-store access with shared key handles and typed reads.
#include <common/system/registryaccess.h>

#include <algorithm>
#include <vector>

// Opens, reads, writes and deletes registry data through the Windows API and turns unexpected
// result codes into raised errors. A settings location becomes a path, OpenSettingsKey opens or
// creates that key, and the typed reads take their values from it. Opened keys travel in a shared
// holder whose last copy closes them. The INI read stands apart and uses no key.
KAI_SOURCE("tools/common/system/registryaccess");

namespace Kairon::Registry {

namespace {

bool IsPredefinedRoot(HKEY key) noexcept {
    // Predefined roots are sign-extended on 64-bit Windows (HKEY_CURRENT_USER is
    // 0xFFFFFFFF80000001), so just the low 32 bits are compared.
    const auto value = static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(key));
    return value >= 0x80000000u && value <= 0x8000000Fu;
}

std::u16string NullTerminated(CTextArg text) { return std::u16string(text.View()); }

} // namespace

std::u16string CSettingsLocation::SubKeyPath() const {
    std::u16string path = u"SOFTWARE";
    for (const std::u16string* part : {&company, &application, &section}) {
        // Company "Kairon" and section "Locale" with no application give SOFTWARE\Kairon\Locale.
        if (!part->empty()) path += u"\\" + *part;
    }
    return path;
}

CSharedHKey::CSharedHKey(HKEY key) {
    // A shared_ptr runs a custom deleter even for a null pointer, so without this return
    // RegCloseKey would be called with null.
    if (key == nullptr) return;
    m_pKey.reset(key, [](HKEY k) {
        if (!IsPredefinedRoot(k)) ::RegCloseKey(k);
    });
}

REGSAM ToSam(AccessFlags accessFlags) {
    KAI_OPERATION("Kairon::Registry::ToSam");
    // The two view bits exclude each other, so asking for both is refused; None adds no bit and
    // leaves the system's default view.
    KAI_THROW_IF_FALSE(!((accessFlags & AccessFlags::WOW64_32) == AccessFlags::WOW64_32 &&
                         (accessFlags & AccessFlags::WOW64_64) == AccessFlags::WOW64_64));
    REGSAM sam = 0;
    if ((accessFlags & AccessFlags::WOW64_32) == AccessFlags::WOW64_32) sam |= KEY_WOW64_32KEY;
    if ((accessFlags & AccessFlags::WOW64_64) == AccessFlags::WOW64_64) sam |= KEY_WOW64_64KEY;
    return sam;
}

CSharedHKey OpenKey(HKEY parent, CTextArg subKey, REGSAM access, AccessFlags accessFlags) {
    KAI_OPERATION("Kairon::Registry::OpenKey");
    const REGSAM sam = access | ToSam(accessFlags);
    const std::u16string name = NullTerminated(subKey);
    HKEY key = nullptr;
    KAI_THROW_IF_WIN32_FAILED(::RegOpenKeyExW(parent, name.c_str(), 0, sam, &key));
    return CSharedHKey(key);
}

CSharedHKey TryOpenKey(HKEY parent, CTextArg subKey, REGSAM access, AccessFlags accessFlags) {
    KAI_OPERATION("Kairon::Registry::OpenKey");
    const REGSAM sam = access | ToSam(accessFlags);
    const std::u16string name = NullTerminated(subKey);
    HKEY key = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(parent, name.c_str(), 0, sam, &key);
    // Just a missing key gives the empty holder; denied access, for one, still raises.
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return {};
    KAI_THROW_IF_WIN32_FAILED(status);
    return CSharedHKey(key);
}

CSharedHKey CreateKey(HKEY parent, CTextArg subKey, REGSAM access, AccessFlags accessFlags) {
    KAI_OPERATION("Kairon::Registry::CreateKey");
    const REGSAM sam = access | ToSam(accessFlags);
    const std::u16string name = NullTerminated(subKey);
    HKEY key = nullptr;
    KAI_THROW_IF_WIN32_FAILED(
        ::RegCreateKeyExW(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, nullptr));
    return CSharedHKey(key);
}

void DeleteSubKey(HKEY parent, CTextArg subKey) {
    KAI_OPERATION("Kairon::Registry::DeleteSubKey");
    const std::u16string name = NullTerminated(subKey);
    // A null name makes RegDeleteTreeW remove the values and subkeys of parent but keep parent
    // itself.
    KAI_THROW_IF_WIN32_FAILED(::RegDeleteTreeW(parent, name.empty() ? nullptr : name.c_str()));
}

// For raw handles: a key held by a CSharedHKey is closed by its last owner and would be closed
// twice.
void CloseKey(HKEY key) {
    KAI_OPERATION("Kairon::Registry::CloseKey");
    KAI_THROW_IF_WIN32_FAILED(::RegCloseKey(key));
}

CSharedHKey OpenSettingsKey(const CSettingsLocation& location) {
    // Machine settings are opened for reading and nothing is created; under other roots even a
    // read of a setting creates the missing path.
    if (location.root == HKEY_LOCAL_MACHINE) {
        return TryOpenKey(location.root, location.SubKeyPath(), KEY_READ, location.accessFlags);
    }
    return CreateKey(location.root, location.SubKeyPath(), KEY_ALL_ACCESS, location.accessFlags);
}

DWORD GetProfileIntW(HKEY key, CTextArg valueName, DWORD defaultValue) {
    KAI_OPERATION("Kairon::Registry::GetProfileIntW");
    if (key == nullptr) return defaultValue;
    const std::u16string name = NullTerminated(valueName);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status =
        ::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    if (status == ERROR_FILE_NOT_FOUND) return defaultValue;
    // A value longer than 4 bytes, such as a REG_QWORD, ends here and is reported as wrong data.
    if (status == ERROR_MORE_DATA) KAI_THROW_HR(ERROR_INVALID_DATA);
    KAI_THROW_IF_WIN32_FAILED(status);
    // The size alone is not enough: the REG_SZ "1" with its terminator also takes 4 bytes.
    if (type != REG_DWORD || size != sizeof(value)) KAI_THROW_HR(ERROR_INVALID_DATA);
    return value;
}

DWORD GetProfileIntW(const CSettingsLocation& location, CTextArg valueName, DWORD defaultValue) {
    const CSharedHKey key = OpenSettingsKey(location);
    if (!key) return defaultValue;
    return GetProfileIntW(key.Get(), valueName, defaultValue);
}

std::u16string GetProfileStringW(HKEY key, CTextArg valueName, CTextArg defaultValue) {
    KAI_OPERATION("Kairon::Registry::GetProfileStringW");
    if (key == nullptr) return std::u16string(defaultValue.View());
    const std::u16string name = NullTerminated(valueName);
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::u16string(defaultValue.View());
    KAI_THROW_IF_WIN32_FAILED(status);
    if (type != REG_SZ && type != REG_EXPAND_SZ) KAI_THROW_HR(ERROR_INVALID_DATA);
    // Stored text may lack a terminator, so one zero unit is added. "ab" stored with its null is 6
    // bytes: the buffer gets 4 units, the second query returns 6 bytes, hence 3 units, and the cut
    // at the null leaves "ab".
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1, 0);
    size = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
    status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size);
    // The value can change between the two queries; if it has outgrown the buffer, this raises
    // instead of returning cut text.
    KAI_THROW_IF_WIN32_FAILED(status);
    std::u16string text(buffer.data(), std::min<std::size_t>(size / sizeof(WCHAR), buffer.size()));
    const auto end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    return text;
}

void WriteProfileIntW(HKEY key, CTextArg valueName, DWORD value) {
    KAI_OPERATION("Kairon::Registry::WriteProfileIntW");
    // The reads answer a null key with the default, but a write has no such fallback and raises.
    KAI_THROW_IF_NULL(key);
    const std::u16string name = NullTerminated(valueName);
    KAI_THROW_IF_WIN32_FAILED(
        ::RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

UINT GetINIInt(CTextArg fileName, CTextArg section, CTextArg key, INT defaultValue) {
    KAI_OPERATION("Kairon::Registry::GetINIInt");
    const std::u16string cstrApplication(fileName.View());
    KAI_THROW_IF_FALSE_NAMED(!cstrApplication.empty(), u"cstrApplication != _T(\"\")");
    KAI_THROW_IF_FALSE_NAMED(cstrApplication.size() <= MAX_PATH, u"cstrApplication.GetLength() <= _MAX_PATH");
    const std::u16string sectionName(section.View());
    const std::u16string keyName(key.View());
    // The API gives the default for a missing file, section or key alike; a default of -1 comes
    // back as 0xFFFFFFFF because the result is unsigned.
    return ::GetPrivateProfileIntW(sectionName.c_str(), keyName.c_str(), defaultValue, cstrApplication.c_str());
}

} // namespace Kairon::Registry
