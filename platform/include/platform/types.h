// Basic types, handles, GUIDs and calling conventions of the platform layer.
// Sizes follow the platform's binary interface: clients compile against their own
// declarations, so every width here is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// C linkage keeps the plain function name, so dlsym can find it, and rules out overloads. Default
// visibility keeps the symbol exported even when the module is built with hidden visibility.
#define PLATFORM_API extern "C" __attribute__((visibility("default")))
// Visibility alone, for classes and C++ functions that cannot take the extern "C" of PLATFORM_API.
#define PLATFORM_EXPORT __attribute__((visibility("default")))

#define STDMETHODCALLTYPE
#define WINAPI
#define CALLBACK
// STDMETHOD(Skip)(ULONG celt) PURE expands to virtual HRESULT Skip(ULONG celt) = 0.
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
// Has no virtual, because a member function defined outside its class may not repeat that keyword.
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type
#define PURE = 0

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using CHAR = char;
using UCHAR = unsigned char;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using REFERENCE_TIME = std::int64_t;
using HRESULT = std::int32_t;
using LSTATUS = std::int32_t;
using LANGID = WORD;
using LCID = DWORD;
using LCTYPE = DWORD;
using SIZE_T = std::size_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;

using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using LPBOOL = BOOL*;

// WCHAR is char16_t because wchar_t is 4 bytes on many Unix systems. Literals therefore need the u
// prefix, not L.
static_assert(sizeof(WCHAR) == 2, "text is UTF-16");

using HANDLE = void*;
using LPHANDLE = HANDLE*;
// Gives each handle its own incomplete struct, so passing an HWND where an HKEY is expected fails
// to compile. HANDLE is void* and accepts them all without that check. The caller supplies the
// final semicolon.
#define DECLARE_HANDLE(name)                                                                       \
    struct name##__;                                                                               \
    typedef struct name##__* name
DECLARE_HANDLE(HINSTANCE);
DECLARE_HANDLE(HKEY);
DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HRSRC);
DECLARE_HANDLE(HFONT);
DECLARE_HANDLE(HDC);
DECLARE_HANDLE(HMENU);
DECLARE_HANDLE(HICON);
using HMODULE = HINSTANCE;
using HGLOBAL = void*;
using HLOCAL = void*;
using PHKEY = HKEY*;
using FARPROC = void (*)();

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The halves overlay QuadPart with the low one first, which fits little-endian targets:
// 0x100000002 reads as HighPart 1 and LowPart 2.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// Holds a 64-bit count in two halves but is aligned to 4 bytes only. Combine the halves with a
// shift instead of casting the address to a ULONGLONG pointer.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

// By convention right and bottom lie just outside the area, so the width is right - left: 10 to 30
// covers 20 columns.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
struct POINT {
    LONG x;
    LONG y;
};
struct SIZE {
    LONG cx;
    LONG cy;
};
using LPRECT = RECT*;

// GUID in the standard 16-byte layout.
struct GUID {
    // The first three fields are integers in native byte order and Data4 is plain bytes, so on
    // little-endian targets the memory does not follow the order of the written form.
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID layout");

constexpr bool operator==(const GUID& a, const GUID& b) noexcept {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) noexcept { return !(a == b); }
// Total order, so GUIDs can key ordered maps.
constexpr bool operator<(const GUID& a, const GUID& b) noexcept {
    // Fields compare as numbers, which is not the order memcmp would give. A Data1 of 1 sorts
    // before 256, though on a little-endian target its first byte is the larger.
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    }
    // Equal GUIDs must give false here, since ordered containers need a strict ordering.
    return false;
}

using IID = GUID;
using CLSID = GUID;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) noexcept { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) noexcept { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) noexcept { return a == b; }

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

// Interface identifiers by type: uuidof<IFoo>() gives IID_IFoo.
template <class T> struct InterfaceTraits;
// InterfaceTraits has no general definition, so asking for the identifier of a type that was never
// bound with PLATFORM_INTERFACE_IID is a compile error.
template <class T> constexpr const IID& uuidof() noexcept { return InterfaceTraits<T>::iid; }

// Being inline, the constant is one object across the source files of a module, so a header can
// define it without duplicate symbols.
#define PLATFORM_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                      \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// Declares IID_<itf> and binds it to the interface type for uuidof<itf>().
#define PLATFORM_INTERFACE_IID(itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                     \
    PLATFORM_DEFINE_GUID(IID_##itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8);                   \
    template <> struct InterfaceTraits<itf> {                                                      \
        static constexpr const IID& iid = IID_##itf;                                               \
    }

// IID_PPV_ARGS(&p): the interface identifier of *p and p as void**.
#define IID_PPV_ARGS(pp)                                                                           \
    uuidof<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(),                     \
        reinterpret_cast<void**>(pp)

// The low part comes first: MAKEWORD(0x34, 0x12) is 0x1234.
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
// MAKELONG(0x5678, 0x1234) is 0x12345678. The result is signed, so a high word of 0x8000 or more
// makes it negative.
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
// The result is unsigned. A signed coordinate packed as 0xFFFF reads as 65535 and has to be cast
// to SHORT to give -1.
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))

// Counts characters including the terminator, which leaves 259 for the path itself.
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
