// The settings store with the registry's semantics: keys, subkeys and typed values, kept
// in one text file per root key (regedit export format) under a root folder.
//
// Root folder: $KST_REGISTRY_DIR, else $XDG_CONFIG_HOME/kairon/registry, else
// ~/.config/kairon/registry. Files: HKEY_CLASSES_ROOT.reg, HKEY_CURRENT_USER.reg,
// HKEY_LOCAL_MACHINE.reg, HKEY_USERS.reg.
#pragma once

#include <platform/errors.h>
#include <platform/types.h>

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

using REGSAM = DWORD;
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_OPTION_VOLATILE 0x00000001
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

// All functions return a Win32 error code (ERROR_SUCCESS on success). A missing key is
// ERROR_FILE_NOT_FOUND; a buffer too small ERROR_MORE_DATA with the size needed; a store
// file that cannot be parsed ERROR_REGISTRY_CORRUPT, its file and line readable through
// RegGetLastStoreErrorW on the same thread. The 32- and 64-bit view flags are accepted
// (both views are the same store).
//
// Further rules of this store:
// - Values keep exactly the bytes given to RegSetValueExW (no terminator is added or checked).
// - A handle keeps the rights it was opened with: reading values and RegQueryInfoKeyW need
//   KEY_QUERY_VALUE, setting and deleting values KEY_SET_VALUE, RegEnumKeyExW
//   KEY_ENUMERATE_SUB_KEYS, creating a subkey KEY_CREATE_SUB_KEY (ERROR_ACCESS_DENIED
//   otherwise); the root keys have every right. Deleting keys needs no right.
// - A handle whose key was deleted (by this process, also when recreated since, or by another
//   process) answers ERROR_KEY_DELETED; it still has to be closed.
// - RegDeleteKeyW refuses a key with subkeys and a root key (ERROR_ACCESS_DENIED).
// - Every change is on disk when its call returns; RegFlushKey only checks the handle.
// - Key classes, security attributes and REG_OPTION_VOLATILE are accepted and ignored (every
//   key is kept in the file). Key paths go at most 512 levels deep.
// - Store files that cannot be read or written give ERROR_ACCESS_DENIED, ERROR_DISK_FULL or
//   ERROR_REGISTRY_IO_FAILED, the failing file and system error readable through
//   RegGetLastStoreErrorW.
PLATFORM_API LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
PLATFORM_API LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                     REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                                     LPDWORD lpdwDisposition);
PLATFORM_API LSTATUS RegCloseKey(HKEY hKey);
PLATFORM_API LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                      LPDWORD lpcbData);
PLATFORM_API LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                    DWORD cbData);
PLATFORM_API LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
PLATFORM_API LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes the subkey and everything below it; a null subkey deletes the key's contents.
PLATFORM_API LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
PLATFORM_API LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                   LPWSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
PLATFORM_API LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
PLATFORM_API LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                      LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);
PLATFORM_API LSTATUS RegFlushKey(HKEY hKey);

// The text of the last store-file error on this thread ("file:line: what", or "file: what"
// for a failed read or write), empty if none; it stays until the next store-file error.
// Writes as much as fits (always terminated) and returns the characters needed including
// the terminator.
PLATFORM_API DWORD RegGetLastStoreErrorW(LPWSTR lpBuffer, DWORD cchBuffer);
// The store's root folder as currently chosen (for tools and tests); buffer and result as
// for RegGetLastStoreErrorW.
PLATFORM_API DWORD RegGetStoreRootW(LPWSTR lpBuffer, DWORD cchBuffer);

// This process's own values over the store, for a host that gives one run settings of its own:
// a value set here is what every reader in this process gets at that key, whatever the store
// file holds (the key appears where it is missing), and a hidden value reads as missing.
// Nothing of it is written to a store file or seen by another process; it ends with the
// process or with RegClearProcessValuesW. hKey is a root key or an open key, lpSubKey a path
// below it (the key need not exist). The ordinary functions keep writing to the file beneath
// (a key that exists only in this layer takes no values: ERROR_KEY_DELETED).
PLATFORM_API LSTATUS RegSetProcessValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType,
                                         const BYTE* lpData, DWORD cbData);
PLATFORM_API LSTATUS RegHideProcessValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName);
// Forgets this process's values at the key and below it.
PLATFORM_API LSTATUS RegClearProcessValuesW(HKEY hKey, LPCWSTR lpSubKey);
