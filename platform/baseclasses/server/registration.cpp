// Registration of a module's classes and filters (see the header for what is written).
#include <baseclasses/registration.h>

#include <platform/kernel.h>
#include <platform/registry.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A settings-store error as a result code: 0x80070000 with the error in the low word.
HRESULT StoreFailure(DWORD error) noexcept { return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu)); }

// The filter registration functions below treat this result as success, so removing a filter that
// was not registered is no error.
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

std::u16string ClassKeyPath(const CLSID& clsid) {
    // A GUID in braces takes 38 characters, and the 39th holds the terminator.
    WCHAR text[39] = {};
    StringFromGUID2(clsid, text, 39);
    return u"CLSID\\" + std::u16string(text);
}

// Owns one registry handle and closes it on scope exit, which covers the early returns and
// exceptions in the functions below. Copying is disabled so that a handle is closed once.
class Key {
public:
    Key() = default;
    ~Key() {
        if (m_key != nullptr) RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Passes the handle's address to an open or create call. It does not close a handle already
    // held, so use it on an empty Key.
    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Writes a null-terminated string value; a null name selects the key's default value. The stored
// size is in bytes and includes the terminator: "Both" takes (4 + 1) * 2 = 10 bytes.
LSTATUS SetString(HKEY key, LPCWSTR name, LPCWSTR text) {
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>((n + 1) * sizeof(WCHAR)));
}

// A key with its values and subkeys as they were, to put back after a failed change.
struct KeySnapshot {
    // Type and raw bytes are kept uninterpreted, so Restore can write back a value of whatever
    // type it was. An empty name is the key's default value.
    struct Value {
        std::u16string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::u16string name; // below its parent
    // False means the key was absent at capture, and Restore then leaves it deleted.
    bool exists = false;
    std::vector<Value> values;
    std::vector<KeySnapshot> subkeys;
};

// Reads the key at path below parent into snapshot, recursing through its subkeys. A missing key
// is a success with exists left false; another error ends the capture and leaves the snapshot
// incomplete, so it must not be restored.
LSTATUS Capture(HKEY parent, const std::u16string& path, KeySnapshot& snapshot) {
    snapshot = KeySnapshot{};
    snapshot.name = path;
    Key key;
    LSTATUS status = RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, key.out());
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    snapshot.exists = true;
    DWORD maxName = 0, maxData = 0;
    status = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                              &maxData, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return status;
    for (DWORD index = 0;; ++index) {
        // The reported maximum name length leaves out the terminator, which RegEnumValueW needs
        // room for. The buffers are made anew for each value because they are trimmed and moved
        // into the snapshot.
        std::u16string name(maxName + 1, u'\0');
        std::vector<BYTE> data(maxData + 1);
        // Both sizes are in-out arguments: capacity going in, actual length coming out. They must
        // be reset for each value, or a short one would shrink the room for the next.
        DWORD nameLength = maxName + 1;
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        status = RegEnumValueW(key.get(), index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return status;
        name.resize(nameLength);
        data.resize(dataSize);
        snapshot.values.push_back(KeySnapshot::Value{std::move(name), type, std::move(data)});
    }
    for (DWORD index = 0;; ++index) {
        // Registry key names have at most 255 characters, so 256 leaves room for the terminator.
        WCHAR name[256];
        DWORD length = 256;
        status = RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return status;
        snapshot.subkeys.emplace_back();
        snapshot.subkeys.back().name.assign(name, length);
    }
    for (KeySnapshot& sub : snapshot.subkeys) {
        // The copy is needed: Capture starts by resetting the snapshot it fills, which would wipe
        // a path passed as a reference to sub.name.
        const std::u16string name = sub.name;
        status = Capture(key.get(), name, sub);
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

// Best effort: the store may refuse the writes that would put things back.
void Restore(HKEY parent, const std::u16string& path, const KeySnapshot& snapshot) {
    // Deleting first removes values and subkeys that the failed change added; writing the old ones
    // over the top would leave those behind. In the recursive calls the parent has just been
    // recreated, so there is normally nothing to delete.
    RegDeleteTreeW(parent, path.c_str());
    if (!snapshot.exists) return;
    Key key;
    if (RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.out(),
                        nullptr) != ERROR_SUCCESS) {
        return;
    }
    for (const KeySnapshot::Value& v : snapshot.values) {
        RegSetValueExW(key.get(), v.name.empty() ? nullptr : v.name.c_str(), 0, v.type, v.data.data(),
                       static_cast<DWORD>(v.data.size()));
    }
    for (const KeySnapshot& sub : snapshot.subkeys)
        Restore(key.get(), sub.name, sub);
}

// The file of the module that contains an address.
HRESULT ModuleFileName(const void* address, std::u16string& path) {
    WCHAR buffer[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(PlatformModuleFromAddress(address), buffer, MAX_PATH);
    // GetModuleFileNameW returns the buffer size when the path is cut off, so a result of MAX_PATH
    // is a failure and not a usable path. If no error code was set, insufficient buffer is
    // reported instead of a failure carrying code 0.
    if (n == 0 || n >= MAX_PATH) {
        const DWORD error = GetLastError();
        return StoreFailure(error != 0 ? error : DWORD(ERROR_INSUFFICIENT_BUFFER));
    }
    path.assign(buffer, n);
    return S_OK;
}

// Registers or unregisters the setup data of every template through the filter mapper.
HRESULT RegisterFilters(const CFactoryTemplate* pTemplates, int cTemplates, BOOL bRegister) {
    // This may fail when the thread already uses another threading model. The work goes on
    // regardless, and only a successful call, S_FALSE included, is balanced by CoUninitialize at
    // the end.
    const HRESULT init = CoInitialize(nullptr);
    IFilterMapper2* mapper2 = nullptr;
    IFilterMapper* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper2));
    if (FAILED(hr)) {
        const HRESULT created = hr;
        hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                              reinterpret_cast<void**>(&mapper));
        // When neither mapper can be created, the error from the newer one is returned.
        if (FAILED(hr)) hr = created;
    }
    // Stops at the first failure, leaving later templates untouched. Templates without setup data
    // are classes that are not registered as filters, and are skipped.
    for (int i = 0; SUCCEEDED(hr) && i < cTemplates; ++i) {
        const AMOVIESETUP_FILTER* setup = pTemplates[i].m_pAMovieSetup_Filter;
        if (setup == nullptr) continue;
        hr = mapper2 != nullptr ? AMovieSetupRegisterFilter2(setup, mapper2, bRegister)
                                : AMovieSetupRegisterFilter(setup, mapper, bRegister);
    }
    // The mappers must be released before CoUninitialize, which may unload the library that
    // implements them.
    if (mapper2 != nullptr) mapper2->Release();
    if (mapper != nullptr) mapper->Release();
    CoFreeUnusedLibraries();
    if (SUCCEEDED(init)) CoUninitialize();
    return hr;
}

} // namespace

// Writes the class key with the description as its default value, then a subkey named by
// szServerType holding the file name and the threading model. Each step runs only while status is
// still ERROR_SUCCESS, so the first error is the one returned. Steps already done are not undone
// here; AMovieDllRegisterServer2 does that from its snapshots.
HRESULT AMovieSetupRegisterServer(const CLSID& clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel, LPCWSTR szServerType) {
    if (szDescription == nullptr || szFileName == nullptr || szThreadingModel == nullptr || szServerType == nullptr) {
        return E_POINTER;
    }
    try {
        Key classKey;
        LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, ClassKeyPath(clsServer).c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, classKey.out(), nullptr);
        if (status == ERROR_SUCCESS) status = SetString(classKey.get(), nullptr, szDescription);
        if (status == ERROR_SUCCESS) {
            // Clears the old server subkey so that values from an earlier registration do not
            // survive. A first registration has none, hence not found is accepted.
            const LSTATUS deleted = RegDeleteTreeW(classKey.get(), szServerType);
            if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) status = deleted;
        }
        Key serverKey;
        if (status == ERROR_SUCCESS) {
            status = RegCreateKeyExW(classKey.get(), szServerType, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                     nullptr, serverKey.out(), nullptr);
        }
        if (status == ERROR_SUCCESS) status = SetString(serverKey.get(), nullptr, szFileName);
        if (status == ERROR_SUCCESS) status = SetString(serverKey.get(), u"ThreadingModel", szThreadingModel);
        return status == ERROR_SUCCESS ? S_OK : StoreFailure(static_cast<DWORD>(status));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Deletes the class key with everything below it. A key that is already gone counts as success, so
// the call can be repeated.
HRESULT AMovieSetupUnregisterServer(const CLSID& clsServer) {
    try {
        const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKeyPath(clsServer).c_str());
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return S_OK;
        return StoreFailure(static_cast<DWORD>(status));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* pSetupData, IFilterMapper2* pMapper, BOOL bRegister) {
    if (pSetupData == nullptr || pMapper == nullptr) return E_POINTER;
    if (pSetupData->clsID == nullptr || pSetupData->strName == nullptr) return E_INVALIDARG;
    // Runs in both modes: on its own it is the unregistration, and before registering it clears
    // the previous entry. When registering, its result is overwritten by that of RegisterFilter.
    HRESULT hr = pMapper->UnregisterFilter(nullptr, nullptr, *pSetupData->clsID);
    if (bRegister) {
        REGFILTER2 rf2{};
        // Version 1 tells the mapper to read the cPins and rgPins members, which take the setup
        // data's pin array as it is.
        rf2.dwVersion = 1;
        rf2.dwMerit = pSetupData->dwMerit;
        rf2.cPins = pSetupData->nPins;
        rf2.rgPins = pSetupData->lpPin;
        hr = pMapper->RegisterFilter(*pSetupData->clsID, pSetupData->strName, nullptr, nullptr, nullptr, &rf2);
    }
    return hr == kNotFound ? S_OK : hr;
}

// Counterpart of AMovieSetupRegisterFilter2 for the older mapper, which takes no pin array. The
// filter, each pin and each media type of a pin are therefore registered by separate calls, in
// that order, and the first failure ends both loops.
HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* pSetupData, IFilterMapper* pMapper, BOOL bRegister) {
    if (pSetupData == nullptr || pMapper == nullptr) return E_POINTER;
    if (pSetupData->clsID == nullptr || pSetupData->strName == nullptr) return E_INVALIDARG;
    const CLSID clsid = *pSetupData->clsID;
    HRESULT hr = pMapper->UnregisterFilter(clsid);
    if (bRegister) {
        hr = pMapper->RegisterFilter(clsid, pSetupData->strName, pSetupData->dwMerit);
        for (UINT p = 0; SUCCEEDED(hr) && p < pSetupData->nPins; ++p) {
            const AMOVIESETUP_PIN& pin = pSetupData->lpPin[p];
            // Setup data may leave class and type pointers null; the mapper takes these by value,
            // so the null GUID is passed in their place.
            hr = pMapper->RegisterPin(clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                      pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : CLSID_NULL,
                                      pin.strConnectsToPin);
            for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
                const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
                hr = pMapper->RegisterPinType(clsid, pin.strName,
                                              type.clsMajorType != nullptr ? *type.clsMajorType : GUID_NULL,
                                              type.clsMinorType != nullptr ? *type.clsMinorType : GUID_NULL);
            }
        }
    }
    return hr == kNotFound ? S_OK : hr;
}

// Registers or removes all classes of a template table. Registration writes the class keys and
// then the filters; removal takes the filters out first and deletes the class keys only if that
// succeeded. A null table is accepted only with a count of zero.
HRESULT AMovieDllRegisterServer2(const CFactoryTemplate* pTemplates, int cTemplates, BOOL bRegister) {
    if (pTemplates == nullptr && cTemplates != 0) return E_POINTER;
    try {
        std::u16string path;
        // The address of the table identifies the module that contains it, so the path is that of
        // this module and not of the running program.
        HRESULT hr = ModuleFileName(pTemplates, path);
        if (FAILED(hr)) return hr;
        if (bRegister) {
            std::vector<KeySnapshot> before(static_cast<std::size_t>(cTemplates));
            // Every class is checked and captured before anything is written, so a bad template or
            // an unreadable key returns with the registry unchanged.
            for (int i = 0; i < cTemplates; ++i) {
                if (pTemplates[i].m_ClsID == nullptr || pTemplates[i].m_Name == nullptr) return E_INVALIDARG;
                const LSTATUS status =
                    Capture(HKEY_CLASSES_ROOT, ClassKeyPath(*pTemplates[i].m_ClsID), before[std::size_t(i)]);
                if (status != ERROR_SUCCESS) return StoreFailure(static_cast<DWORD>(status));
            }
            for (int i = 0; i < cTemplates; ++i) {
                hr = AMovieSetupRegisterServer(*pTemplates[i].m_ClsID, pTemplates[i].m_Name, path.c_str());
                if (FAILED(hr)) {
                    // Starts at i itself, since the failed call may have written part of its key.
                    // If the third template fails, i is 2 and keys 2, 1 and 0 are put back.
                    for (int j = i; j >= 0; --j) {
                        Restore(HKEY_CLASSES_ROOT, ClassKeyPath(*pTemplates[j].m_ClsID), before[std::size_t(j)]);
                    }
                    return hr;
                }
            }
        }
        hr = RegisterFilters(pTemplates, cTemplates, bRegister);
        // A registration is complete here; the loop below serves removal only.
        if (FAILED(hr) || bRegister) return hr;
        for (int i = 0; i < cTemplates; ++i) {
            // Removal tolerates a template without a class ID, whereas registration refuses it.
            if (pTemplates[i].m_ClsID == nullptr) continue;
            hr = AMovieSetupUnregisterServer(*pTemplates[i].m_ClsID);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
