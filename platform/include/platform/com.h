// COM runtime: IUnknown and the core interfaces, object creation through the class
// table and the settings store, task memory, BSTRs, per-thread error information,
// GUID text forms and streams.
#pragma once

#include <platform/errors.h>
#include <platform/types.h>

struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;

    // Typed convenience form, as on the platform.
    template <class Q>
    HRESULT QueryInterface(Q** pp) {
        return QueryInterface(uuidof<Q>(), reinterpret_cast<void**>(pp));
    }
};
using LPUNKNOWN = IUnknown*;
PLATFORM_INTERFACE_IID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IClassFactory : IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
    STDMETHOD(LockServer)(BOOL fLock) PURE;
};
PLATFORM_INTERFACE_IID(IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IErrorInfo : IUnknown {
    STDMETHOD(GetGUID)(GUID* pGUID) PURE;
    STDMETHOD(GetSource)(BSTR* pBstrSource) PURE;
    STDMETHOD(GetDescription)(BSTR* pBstrDescription) PURE;
    STDMETHOD(GetHelpFile)(BSTR* pBstrHelpFile) PURE;
    STDMETHOD(GetHelpContext)(DWORD* pdwHelpContext) PURE;
};
PLATFORM_INTERFACE_IID(IErrorInfo, 0x1CF2B120, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19);

struct ICreateErrorInfo : IUnknown {
    STDMETHOD(SetGUID)(REFGUID rguid) PURE;
    STDMETHOD(SetSource)(LPOLESTR szSource) PURE;
    STDMETHOD(SetDescription)(LPOLESTR szDescription) PURE;
    STDMETHOD(SetHelpFile)(LPOLESTR szHelpFile) PURE;
    STDMETHOD(SetHelpContext)(DWORD dwHelpContext) PURE;
};
PLATFORM_INTERFACE_IID(ICreateErrorInfo, 0x22F03340, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19);

struct ISupportErrorInfo : IUnknown {
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) PURE;
};
PLATFORM_INTERFACE_IID(ISupportErrorInfo, 0xDF0B3D60, 0x548F, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19);

struct ISequentialStream : IUnknown {
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;
};
PLATFORM_INTERFACE_IID(ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D);

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
enum STGC : DWORD { STGC_DEFAULT = 0 };

struct STATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct IStream : ISequentialStream {
    STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) PURE;
    STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) PURE;
    STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) PURE;
    STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
    STDMETHOD(Revert)() PURE;
    STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;
    STDMETHOD(Clone)(IStream** ppstm) PURE;
};
using LPSTREAM = IStream*;
PLATFORM_INTERFACE_IID(IStream, 0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IPersist : IUnknown {
    STDMETHOD(GetClassID)(CLSID* pClassID) PURE;
};
PLATFORM_INTERFACE_IID(IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IPersistStream : IPersist {
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(IStream* pStm) PURE;
    STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) PURE;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) PURE;
};
PLATFORM_INTERFACE_IID(IPersistStream, 0x00000109, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Storage modes for file streams.
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L
#define STGM_SHARE_DENY_NONE 0x00000040L
#define STGM_SHARE_DENY_READ 0x00000030L
#define STGM_SHARE_DENY_WRITE 0x00000020L
#define STGM_SHARE_EXCLUSIVE 0x00000010L
#define STGM_CREATE 0x00001000L
#define STGM_FAILIFTHERE 0x00000000L

// Creation contexts and registration flags.
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1

enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8
};

// Initialisation: S_OK the first time on a thread, S_FALSE after; every success is balanced
// by CoUninitialize. A mode other than the thread's current one gives RPC_E_CHANGED_MODE
// (not counted). Object creation and error information do not require it.
PLATFORM_API HRESULT CoInitialize(LPVOID pvReserved);
PLATFORM_API HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
PLATFORM_API void CoUninitialize();

// Object creation: classes registered in the process first, then the module named under
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32, loaded and asked through DllGetClassObject.
// Only an absolute module path is loaded (after expansion, for REG_EXPAND_SZ): a relative
// one would load whatever file the current folder holds, and gives CO_E_BAD_PATH.
PLATFORM_API HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                      LPVOID* ppv);
PLATFORM_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
PLATFORM_API HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                           LPDWORD lpdwRegister);
// The table holds a reference on each registered object until it is revoked; an unknown
// cookie is E_INVALIDARG. A REGCLS_SINGLEUSE registration is found once.
PLATFORM_API HRESULT CoRevokeClassObject(DWORD dwRegister);
// Unloads modules loaded for CoCreateInstance whose DllCanUnloadNow answers S_OK.
PLATFORM_API void CoFreeUnusedLibraries();

// Task memory.
PLATFORM_API LPVOID CoTaskMemAlloc(SIZE_T cb);
PLATFORM_API LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
PLATFORM_API void CoTaskMemFree(LPVOID pv);

// BSTR: UTF-16 text preceded by its 32-bit byte length and followed by a zero.
PLATFORM_API BSTR SysAllocString(const OLECHAR* psz);
PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
PLATFORM_API BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
PLATFORM_API void SysFreeString(BSTR bstrString);
PLATFORM_API UINT SysStringLen(BSTR pbstr);
PLATFORM_API UINT SysStringByteLen(BSTR bstr);
// Replace *pbstr with a copy of psz (ui characters); TRUE on success, *pbstr unchanged on failure.
PLATFORM_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
PLATFORM_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT ui);

// Per-thread error information. GetErrorInfo hands the object over and clears it
// (S_FALSE and null when there is none).
PLATFORM_API HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
PLATFORM_API HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
PLATFORM_API HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

// GUID text forms: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
PLATFORM_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
PLATFORM_API HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
PLATFORM_API HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
PLATFORM_API HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

// Streams: in memory (hGlobal must be null here: E_INVALIDARG otherwise) and over a file.
// Both answer a read that finds fewer bytes than asked with S_FALSE and the count read; a
// clone shares the bytes and keeps its own position; LockRegion is STG_E_INVALIDFUNCTION.
// File streams: STGM_READ/WRITE/READWRITE; STGM_CREATE creates or truncates; otherwise
// fCreate creates a new file (STG_E_FILEALREADYEXISTS if there) and without it the file must
// exist (STG_E_FILENOTFOUND, STG_E_PATHNOTFOUND for a missing folder). Share flags are
// accepted but not enforced; a full disk is STG_E_MEDIUMFULL; pstmTemplate must be null.
PLATFORM_API HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
PLATFORM_API HRESULT SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD dwAttributes, BOOL fCreate,
                                            IStream* pstmTemplate, IStream** ppstm);

// Signatures of the four entry points of an in-process server module.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();
using LPFNREGISTERSERVER = HRESULT (*)();
