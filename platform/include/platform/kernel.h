// Win32 basics: critical sections, events, semaphores, threads, waits, last error, time,
// interlocked operations, message formatting, languages and locales, text conversion,
// modules, module snapshots, string resources and a few path and profile helpers.
#pragma once

#include <cstdarg>

#include <platform/errors.h>
#include <platform/types.h>

// ---- Critical sections (reentrant mutexes) -------------------------------------------
struct CRITICAL_SECTION {
    alignas(16) unsigned char Opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
// The owning thread may enter again; it leaves as often as it entered.
PLATFORM_API void InitializeCriticalSection(LPCRITICAL_SECTION cs);
PLATFORM_API void DeleteCriticalSection(LPCRITICAL_SECTION cs);
PLATFORM_API void EnterCriticalSection(LPCRITICAL_SECTION cs);
PLATFORM_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
PLATFORM_API void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// ---- Kernel objects and waits -----------------------------------------------------------
using LPSECURITY_ATTRIBUTES = void*;
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// A HANDLE names a reference-counted runtime object; the value of a closed handle may name
// an object created later. Objects created with the name of an open object of the same
// kind are that object (last error ERROR_ALREADY_EXISTS); a name held by another kind fails
// with ERROR_INVALID_HANDLE.
PLATFORM_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                 LPCWSTR lpName);
PLATFORM_API BOOL SetEvent(HANDLE hEvent);
PLATFORM_API BOOL ResetEvent(HANDLE hEvent);
PLATFORM_API HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpAttributes, LONG lInitialCount, LONG lMaximumCount,
                                     LPCWSTR lpName);
// Past the maximum: FALSE with ERROR_TOO_MANY_POSTS and the count unchanged.
PLATFORM_API BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);
PLATFORM_API BOOL CloseHandle(HANDLE hObject);
// WAIT_OBJECT_0 (+ index), WAIT_TIMEOUT or WAIT_FAILED (last error set: ERROR_INVALID_HANDLE
// for a handle that is not an open waitable object). Wait-any returns the lowest signalled
// index; wait-all takes every object at once or none (a handle listed twice is
// ERROR_INVALID_PARAMETER). Auto-reset events and semaphores are taken only by the wait that
// returns them. The pseudo-handle of the calling thread is never signalled for it.
PLATFORM_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
PLATFORM_API DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

// ---- Threads ---------------------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);
#define CREATE_SUSPENDED 0x00000004
#define STILL_ACTIVE 259
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// The thread handle is signalled when the thread ends; CloseHandle does not stop it.
PLATFORM_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                 LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                                 LPDWORD lpThreadId);
// Returns the previous suspend count (0 for a thread that was not suspended).
PLATFORM_API DWORD ResumeThread(HANDLE hThread);
PLATFORM_API BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
PLATFORM_API HANDLE GetCurrentThread();
// The system's thread id: stable and unique among live threads.
PLATFORM_API DWORD GetCurrentThreadId();
PLATFORM_API DWORD GetCurrentProcessId();
PLATFORM_API DWORD GetThreadId(HANDLE hThread);
// Priorities are kept and mapped where the system allows; otherwise accepted and ignored.
PLATFORM_API BOOL SetThreadPriority(HANDLE hThread, int nPriority);
PLATFORM_API int GetThreadPriority(HANDLE hThread);
// Sleep(0) yields the processor.
PLATFORM_API void Sleep(DWORD dwMilliseconds);

// ---- Last error ---------------------------------------------------------------------------
PLATFORM_API DWORD GetLastError();
PLATFORM_API void SetLastError(DWORD dwErrCode);

// ---- Time ----------------------------------------------------------------------------------
// System time: 100-ns units since 1601-01-01 UTC.
PLATFORM_API void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
// Milliseconds and the performance counter (10 MHz) of the monotonic clock.
PLATFORM_API DWORD GetTickCount();
PLATFORM_API ULONGLONG GetTickCount64();
PLATFORM_API BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
PLATFORM_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// ---- Interlocked operations ----------------------------------------------------------------
inline LONG InterlockedIncrement(LONG volatile* p) noexcept { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) noexcept { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) noexcept {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) noexcept {
    return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) noexcept {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// ---- Local memory (for FormatMessageW buffers) ---------------------------------------------
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
PLATFORM_API HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
PLATFORM_API HLOCAL LocalFree(HLOCAL hMem);

// ---- Message formatting ----------------------------------------------------------------------
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

// Formats a message from a template (FROM_STRING), from the system's message table
// (FROM_SYSTEM) or from a module's message table (FROM_HMODULE). Inserts %1..%99 take
// wide-text arguments (an optional !s! type is accepted); %% %n %. %! %0 as on the
// platform. Arguments: a va_list* of LPCWSTR, or with ARGUMENT_ARRAY a DWORD_PTR array of
// LPCWSTR. Returns the length in characters, 0 on failure (last error set; an unknown
// message id gives ERROR_MR_MID_NOT_FOUND).
//
// A template is read only as far as it goes: the arguments read are exactly those that its
// inserts reference (%n reads argument n, a '*' width or precision the ones after it), so a
// caller must pass at least as many as the highest insert number; FormatMessageW cannot
// know the length of the caller's list. PlatformFormatMessageArrayW takes that length.
PLATFORM_API DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                  LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);
// FormatMessageW with an argument array of nArguments entries (FORMAT_MESSAGE_ARGUMENT_ARRAY
// implied): a template that references an insert beyond them fails with
// ERROR_INVALID_PARAMETER and nothing is read past the array.
PLATFORM_API DWORD PlatformFormatMessageArrayW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                               LPWSTR lpBuffer, DWORD nSize, const DWORD_PTR* Arguments,
                                               DWORD nArguments);

// ---- Languages and locales ---------------------------------------------------------------------
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid) ((WORD)(lgid)&0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define LANGIDFROMLCID(lcid) ((WORD)(lcid))
#define SORT_DEFAULT 0x0
#define LANG_NEUTRAL 0x00
#define LANG_INVARIANT 0x7f
#define LANG_GERMAN 0x07
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_ENGLISH_UK 0x02
#define SUBLANG_GERMAN 0x01
#define LANG_USER_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)
#define LANG_SYSTEM_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)
#define LOCALE_USER_DEFAULT MAKELCID(LANG_USER_DEFAULT, SORT_DEFAULT)
#define LOCALE_SYSTEM_DEFAULT MAKELCID(LANG_SYSTEM_DEFAULT, SORT_DEFAULT)
#define LOCALE_NEUTRAL MAKELCID(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), SORT_DEFAULT)

#define LOCALE_SENGLANGUAGE 0x00001001
#define LOCALE_SABBREVCTRYNAME 0x00000007
#define LOCALE_IDEFAULTCODEPAGE 0x0000000B
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004
#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_SISO3166CTRYNAME 0x0000005A
#define LOCALE_ILANGUAGE 0x00000001
#define LOCALE_SENGCOUNTRY 0x00001002
#define LOCALE_SNAME 0x0000005C
#define LOCALE_NOUSEROVERRIDE 0x80000000
#define LOCALE_USE_CP_ACP 0x40000000
#define LOCALE_RETURN_NUMBER 0x20000000

// The user's languages come from the environment (LC_ALL, LC_MESSAGES, LANG): "de_DE..."
// is 0x0407, "en_US..." 0x0409; C, POSIX or unknown give English (0x0409).
PLATFORM_API LANGID GetUserDefaultUILanguage();
PLATFORM_API LANGID GetUserDefaultLangID();
PLATFORM_API LCID GetUserDefaultLCID();
PLATFORM_API LANGID GetThreadUILanguage();
PLATFORM_API LANGID SetThreadUILanguage(LANGID LangId);
PLATFORM_API LCID GetThreadLocale();
PLATFORM_API BOOL SetThreadLocale(LCID Locale);
// The default locale of a language: 0x0009 -> 0x0409, 0x0007 -> 0x0407; specific locales
// stay as they are; LOCALE_USER_DEFAULT gives the user's locale.
PLATFORM_API LCID ConvertDefaultLocale(LCID Locale);
// Returns characters written including the terminator (or needed when cchData is 0), 0 on failure.
PLATFORM_API int GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData);

// ---- Text conversion (the ANSI code page is UTF-8 here) ----------------------------------------
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080
// Lengths are in bytes (multi-byte side) and WCHARs; -1 reads a terminated input and
// counts the terminator; an output size of 0 asks for the size needed. Invalid input
// becomes U+FFFD unless the ERR_INVALID_CHARS flag asks for ERROR_NO_UNICODE_TRANSLATION.
PLATFORM_API UINT GetACP();
PLATFORM_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                     LPWSTR lpWideCharStr, int cchWideChar);
PLATFORM_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                     LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                     LPBOOL lpUsedDefaultChar);

// ---- Modules ---------------------------------------------------------------------------------------
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// Module handles name loaded shared objects (the executable included) by their load base
// address; they stay the same for the life of the load. LoadLibrary takes a UTF-8 path (a
// bare name is looked for beside the executable, then where the loader looks); a name that
// cannot be loaded fails with ERROR_MOD_NOT_FOUND. LOAD_LIBRARY_AS_DATAFILE sets bit 0 of
// the handle and LOAD_LIBRARY_AS_IMAGE_RESOURCE bit 1: such handles serve resources only
// (the module is still loaded, so its initialisers run). FreeLibrary balances each
// LoadLibrary (and each counted GetModuleHandleExW); the module is unloaded with the last.
PLATFORM_API HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
PLATFORM_API HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
PLATFORM_API BOOL FreeLibrary(HMODULE hLibModule);
// Only symbols of the module itself, not of the modules it depends on.
PLATFORM_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Null is the executable; a name is a full path or a file name (".so" may be left out).
PLATFORM_API HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
PLATFORM_API BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
// Full path; truncated names return nSize with ERROR_INSUFFICIENT_BUFFER, as on the platform.
PLATFORM_API DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// The module that contains an address (null when none does).
PLATFORM_API HMODULE PlatformModuleFromAddress(const void* address);
namespace platform_detail {
// One per translation unit, so its address lies in the module that includes this header.
[[maybe_unused]] static const char thisModuleAnchor = 0;
} // namespace platform_detail
// The handle of the module that contains the calling code.
#define PLATFORM_THIS_MODULE() PlatformModuleFromAddress(&platform_detail::thisModuleAnchor)

// Module snapshots.
#define TH32CS_SNAPMODULE 0x00000008
#define TH32CS_SNAPMODULE32 0x00000010
#define MAX_MODULE_NAME32 255
struct MODULEENTRY32W {
    DWORD dwSize;
    DWORD th32ModuleID;
    DWORD th32ProcessID;
    DWORD GlblcntUsage;
    DWORD ProccntUsage;
    BYTE* modBaseAddr;
    DWORD modBaseSize;
    HMODULE hModule;
    WCHAR szModule[MAX_MODULE_NAME32 + 1];
    WCHAR szExePath[MAX_PATH];
};
using LPMODULEENTRY32W = MODULEENTRY32W*;
// The loaded objects that have a file, the executable first; only the calling process
// (th32ProcessID 0 or its id). Entries need dwSize set (else ERROR_BAD_LENGTH); the end of
// the list is ERROR_NO_MORE_FILES.
PLATFORM_API HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
PLATFORM_API BOOL Module32FirstW(HANDLE hSnapshot, LPMODULEENTRY32W lpme);
PLATFORM_API BOOL Module32NextW(HANDLE hSnapshot, LPMODULEENTRY32W lpme);

// ---- Resources ---------------------------------------------------------------------------------------
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_MESSAGETABLE MAKEINTRESOURCEW(11)

// String resources are kept in blocks of 16 as on the platform: block (id >> 4) + 1 holds the
// strings id & ~15 .. id | 15, each as a WORD length followed by that many WCHARs. Modules
// publish them through PlatformModuleResources (platform/resources.h); types served are
// RT_STRING and RT_MESSAGETABLE (resource 1, the platform's message-table layout). A null
// module is the executable; resource-only handles are accepted.
// FindResourceExW matches the language exactly (LANG_NEUTRAL finds neutral entries);
// FindResourceW tries the thread's UI language, neutral, English US, then any.
PLATFORM_API HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
PLATFORM_API HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
PLATFORM_API HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
PLATFORM_API LPVOID LockResource(HGLOBAL hResData);
PLATFORM_API DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
// Copies with truncation and a terminator; cchBufferMax 0 stores a read-only pointer to the
// (unterminated) text in *(LPCWSTR*)lpBuffer and returns its length. 0 when missing.
PLATFORM_API int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
using ENUMRESTYPEPROCW = BOOL (*)(HMODULE hModule, LPWSTR lpType, LONG_PTR lParam);
// Calls back with RT_DIALOG, RT_STRING and RT_MESSAGETABLE as far as the module has them; a
// module without a resource directory fails with ERROR_RESOURCE_DATA_NOT_FOUND.
PLATFORM_API BOOL EnumResourceTypesW(HMODULE hModule, ENUMRESTYPEPROCW lpEnumFunc, LONG_PTR lParam);

// ---- Paths and profiles ---------------------------------------------------------------------------------
// Shortens a '/' path to cchMax characters (terminator included) by replacing leading
// folders with "...", keeping the file name (itself cut with "..." when it alone is too long).
PLATFORM_API BOOL PathCompactPathExW(LPWSTR pszOut, LPCWSTR pszSrc, UINT cchMax, DWORD dwFlags);
// key=value under [section] of an INI file (names compared without case; decimal or 0x
// hexadecimal values); the default when the file, section or key is missing or not a number.
PLATFORM_API UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);
