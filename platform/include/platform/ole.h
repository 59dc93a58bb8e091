// OLE and automation declarations: VARIANT and SAFEARRAY, IDispatch, monikers and bind
// contexts, property bags, connection points and property pages, with the platform's
// identifiers, slot orders and record layouts.
#pragma once

#include <platform/com.h>
#include <platform/types.h>

using FLOAT = float;
using DOUBLE = double;
using SCODE = LONG;
using DATE = double;
using VARIANT_BOOL = SHORT;
using VARTYPE = USHORT;
using DISPID = LONG;
using MEMBERID = DISPID;
using LPCRECT = const RECT*;

// All 16 bits are set, so VARIANT_TRUE does not equal TRUE, which is 1. Test a VARIANT_BOOL
// against VARIANT_FALSE instead of comparing it with TRUE.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

// Currency: a 64-bit integer scaled by 10000.
union CY {
    // On a little-endian target these halves overlay int64, and Hi carries the sign. The amount
    // 1.5 is int64 15000, so Lo is 15000 and Hi 0; the amount -1 is int64 -10000, so Lo is
    // 0xFFFFD8F0 and Hi is -1.
    struct {
        ULONG Lo;
        LONG Hi;
    } s;
    LONGLONG int64;
};

// Types used by interfaces declared here whose contents nothing in this system reads.
struct ITypeInfo;
struct IRecordInfo;
struct DISPPARAMS;
struct EXCEPINFO;
struct IRunningObjectTable;
// A window message record; declared with the window functions.
struct MSG;
using LPMSG = MSG*;

// ---- SAFEARRAY ------------------------------------------------------------------------------
struct SAFEARRAYBOUND {
    // lLbound is the index of the first element, so the last index is lLbound + cElements - 1: 5
    // elements from 1 run from 1 to 5. With no elements the last index falls one below the first.
    ULONG cElements;
    LONG lLbound;
};
using LPSAFEARRAYBOUND = SAFEARRAYBOUND*;

// A header of variable length: the declared rgsabound holds one dimension, and an array with more
// needs 8 further bytes for each extra one. sizeof(SAFEARRAY) is therefore too small for copying a
// descriptor whose cDims is above 1.
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

// Bits combined in fFeatures. AUTO, STATIC, EMBEDDED and FIXEDSIZE describe how the array's memory
// is held; BSTR, UNKNOWN, DISPATCH and VARIANT mark elements that own something and must be
// released before the data is freed.
#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800
#define FADF_HAVEVARTYPE 0x0080

// ---- VARIANT ----------------------------------------------------------------------------------
enum VARENUM : VARTYPE {
    // The numbers are part of the binary interface, gaps included, so they must not be renumbered.
    // The underlying type is VARTYPE and the enum is unscoped, so an enumerator can be stored in
    // VARIANT::vt without a cast.
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
    // VT_VECTOR, VT_ARRAY and VT_BYREF are modifier bits added to a base type. VT_ARRAY | VT_UI1
    // is 0x2011, and masking it with VT_TYPEMASK gives back 0x0011, which is VT_UI1. A plain
    // comparison of vt with a base type misses the modified forms.
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF
};

struct IDispatch;

// The platform's VARIANT: a type tag, three reserved words and a 16-byte value union
// (24 bytes on 64-bit targets).
struct VARIANT {
    // Selects the union member that is valid. Set the tag and its value together: a tag that does
    // not match the stored value makes VariantClear treat unrelated bits as a pointer to release
    // or free.
    VARTYPE vt;
    // With vt these words fill the first 8 bytes, which puts the union at offset 8 on both 32-bit
    // and 64-bit targets.
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        // BSTR is just a character pointer to the compiler, so a literal or an ordinary buffer
        // would be accepted here. VariantClear frees the value as a BSTR, so it has to come from
        // the BSTR allocation functions.
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        // The pointer members from here on serve tags with VT_BYREF: VT_BYREF | VT_I4 (0x4003)
        // goes with plVal. They refer to storage that belongs to someone else, which must outlive
        // the variant.
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        // The largest member: its two pointers make the union 16 bytes on 64-bit targets and 8 on
        // 32-bit ones.
        struct {
            PVOID pvRecord;
            IRecordInfo* pRecInfo;
        } brecVal;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;
// The sum is 8 + 2 x 8 = 24 bytes on 64-bit targets and 8 + 2 x 4 = 16 on 32-bit ones. A new union
// member larger than two pointers would stop the build here.
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*), "VARIANT layout");

// Variants own what they hold: VariantClear releases interfaces, frees BSTRs and
// destroys arrays, then sets VT_EMPTY.
PLATFORM_API void VariantInit(VARIANTARG* pvarg);
// The variant must have been initialised first, since the tag decides what is released; an
// uninitialised local could hold any tag.
PLATFORM_API HRESULT VariantClear(VARIANTARG* pvarg);
// By the platform's contract the destination's old contents are cleared first, so it too must be
// an initialised variant.
PLATFORM_API HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);

// rgsabound must point to cDims entries, one for each dimension.
PLATFORM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
PLATFORM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
PLATFORM_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// Pair each successful call with SafeArrayUnaccessData; the data pointer is meant for use only
// between the two.
PLATFORM_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
PLATFORM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// Dimensions are numbered from 1, not 0, so a vector is queried with nDim 1.
PLATFORM_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
// The bound is inclusive, so the element count is upper - lower + 1: bounds 0 and 3 mean 4
// elements, and 0 and -1 mean none.
PLATFORM_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
PLATFORM_API UINT SafeArrayGetDim(SAFEARRAY* psa);
PLATFORM_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);

// ---- Automation --------------------------------------------------------------------------------
struct IDispatch : IUnknown {
    // Methods are called by their position in the virtual table, after the three of IUnknown.
    // Reordering, inserting or overloading a method in an interface here would make separately
    // compiled clients call the wrong one.
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
    STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
    // The first name is the member and the others are its argument names; rgDispId needs room for
    // cNames results.
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;
    STDMETHOD(Invoke)
    (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
     EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;
};
// Must stand at namespace scope after the interface is declared and before uuidof is used on it.
// The value has to match the one clients have compiled in, because QueryInterface compares
// identifiers and not type names.
PLATFORM_INTERFACE_IID(IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// ---- Enumerators ---------------------------------------------------------------------------------
struct IEnumUnknown : IUnknown {
    // By the COM contract a short count comes back with S_FALSE, which is still a success code, so
    // loops should compare with S_OK. The caller releases the pointers it receives.
    STDMETHOD(Next)(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumUnknown** ppenum) PURE;
};
PLATFORM_INTERFACE_IID(IEnumUnknown, 0x00000100, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IEnumString : IUnknown {
    // Strings handed out are task memory that the caller frees.
    STDMETHOD(Next)(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumString** ppenum) PURE;
};
PLATFORM_INTERFACE_IID(IEnumString, 0x00000101, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// ---- Bind contexts and monikers ---------------------------------------------------------------------
struct BIND_OPTS {
    // The structure's size in bytes, 16 for the four fields here, set by the caller before the
    // structure is passed to IBindCtx.
    DWORD cbStruct;
    DWORD grfFlags;
    DWORD grfMode;
    DWORD dwTickCountDeadline;
};
using LPBIND_OPTS = BIND_OPTS*;

struct IBindCtx : IUnknown {
    // The context keeps a reference to the object, so the object stays alive until it is revoked
    // or ReleaseBoundObjects is called.
    STDMETHOD(RegisterObjectBound)(IUnknown* punk) PURE;
    STDMETHOD(RevokeObjectBound)(IUnknown* punk) PURE;
    STDMETHOD(ReleaseBoundObjects)() PURE;
    STDMETHOD(SetBindOptions)(BIND_OPTS* pbindopts) PURE;
    STDMETHOD(GetBindOptions)(BIND_OPTS* pbindopts) PURE;
    STDMETHOD(GetRunningObjectTable)(IRunningObjectTable** pprot) PURE;
    STDMETHOD(RegisterObjectParam)(LPOLESTR pszKey, IUnknown* punk) PURE;
    STDMETHOD(GetObjectParam)(LPOLESTR pszKey, IUnknown** ppunk) PURE;
    STDMETHOD(EnumObjectParam)(IEnumString** ppenum) PURE;
    STDMETHOD(RevokeObjectParam)(LPOLESTR pszKey) PURE;
};
using LPBC = IBindCtx*;
using LPBINDCTX = IBindCtx*;
PLATFORM_INTERFACE_IID(IBindCtx, 0x0000000E, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Declared ahead because IEnumMoniker takes IMoniker pointers while IMoniker::Enum returns an
// IEnumMoniker.
struct IMoniker;

struct IEnumMoniker : IUnknown {
    STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMoniker** ppenum) PURE;
};
PLATFORM_INTERFACE_IID(IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

enum MKSYS : DWORD {
    MKSYS_NONE = 0,
    MKSYS_GENERICCOMPOSITE = 1,
    MKSYS_FILEMONIKER = 2,
    MKSYS_ANTIMONIKER = 3,
    MKSYS_ITEMMONIKER = 4,
    MKSYS_POINTERMONIKER = 5,
    MKSYS_CLASSMONIKER = 7,
    MKSYS_OBJREFMONIKER = 8,
    MKSYS_SESSIONMONIKER = 9,
    MKSYS_LUAMONIKER = 10
};

struct IMoniker : IPersistStream {
    // pmkToLeft is the part of a composite that stands before this moniker, and null when there is
    // none.
    STDMETHOD(BindToObject)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) PURE;
    STDMETHOD(BindToStorage)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) PURE;
    STDMETHOD(Reduce)(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) PURE;
    STDMETHOD(ComposeWith)(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric, IMoniker** ppmkComposite) PURE;
    STDMETHOD(Enum)(BOOL fForward, IEnumMoniker** ppenumMoniker) PURE;
    // Equal is S_OK and different is S_FALSE. Both pass a SUCCEEDED test, so compare the result
    // with S_OK.
    STDMETHOD(IsEqual)(IMoniker* pmkOtherMoniker) PURE;
    STDMETHOD(Hash)(DWORD* pdwHash) PURE;
    STDMETHOD(IsRunning)(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) PURE;
    STDMETHOD(GetTimeOfLastChange)(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) PURE;
    STDMETHOD(Inverse)(IMoniker** ppmk) PURE;
    STDMETHOD(CommonPrefixWith)(IMoniker* pmkOther, IMoniker** ppmkPrefix) PURE;
    STDMETHOD(RelativePathTo)(IMoniker* pmkOther, IMoniker** ppmkRelPath) PURE;
    STDMETHOD(GetDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) PURE;
    // pchEaten receives how many characters of the name were consumed, which lets the caller go on
    // parsing from there.
    STDMETHOD(ParseDisplayName)
    (IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName, ULONG* pchEaten, IMoniker** ppmkOut) PURE;
    STDMETHOD(IsSystemMoniker)(DWORD* pdwMksys) PURE;
};
using LPMONIKER = IMoniker*;
PLATFORM_INTERFACE_IID(IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// A new bind context (reserved must be 0).
PLATFORM_API HRESULT CreateBindCtx(DWORD reserved, LPBC* ppbc);

// ---- Property bags -------------------------------------------------------------------------------------
struct IErrorLog : IUnknown {
    STDMETHOD(AddError)(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) PURE;
};
PLATFORM_INTERFACE_IID(IErrorLog, 0x3127CA40, 0x446E, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);

struct IPropertyBag : IUnknown {
    // pVar is read as well as written: its vt on entry names the wanted type, so it must be
    // initialised before the call.
    STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) PURE;
    STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) PURE;
};
PLATFORM_INTERFACE_IID(IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);

// ---- Connection points ------------------------------------------------------------------------------------
struct CONNECTDATA {
    // Enumeration hands out a counted reference that the receiver releases.
    IUnknown* pUnk;
    DWORD dwCookie;
};
using LPCONNECTDATA = CONNECTDATA*;

struct IConnectionPointContainer;
struct IEnumConnections;

struct IConnectionPoint : IUnknown {
    STDMETHOD(GetConnectionInterface)(IID* pIID) PURE;
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) PURE;
    // The cookie is the only way to end the connection with Unadvise. Until then the connection
    // point holds a reference to the sink, so a sink that also holds the source keeps both alive.
    STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) PURE;
    STDMETHOD(Unadvise)(DWORD dwCookie) PURE;
    STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) PURE;
};
using LPCONNECTIONPOINT = IConnectionPoint*;
PLATFORM_INTERFACE_IID(IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IEnumConnections : IUnknown {
    STDMETHOD(Next)(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cConnections) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumConnections** ppEnum) PURE;
};
PLATFORM_INTERFACE_IID(IEnumConnections, 0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IEnumConnectionPoints : IUnknown {
    STDMETHOD(Next)(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cConnections) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) PURE;
};
PLATFORM_INTERFACE_IID(IEnumConnectionPoints, 0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
                       0x07);

struct IConnectionPointContainer : IUnknown {
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) PURE;
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) PURE;
};
PLATFORM_INTERFACE_IID(IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
                       0x07);

// ---- Property pages -------------------------------------------------------------------------------------------
// A counted array of GUIDs; the array is task memory that the receiver frees.
struct CAUUID {
    // Counts GUIDs, not bytes: 3 elements take 48 bytes at pElems.
    ULONG cElems;
    GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
    STDMETHOD(GetPages)(CAUUID* pPages) PURE;
};
PLATFORM_INTERFACE_IID(ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
                       0x07);

// Page information; the strings are task memory that the receiver frees.
struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};
using LPPROPPAGEINFO = PROPPAGEINFO*;

// Single bits that can be combined in the dwFlags of OnStatusChange; DIRTY with VALIDATE is 0x03.
#define PROPPAGESTATUS_DIRTY 0x01
#define PROPPAGESTATUS_VALIDATE 0x02
#define PROPPAGESTATUS_CLEAN 0x04

struct IPropertyPageSite : IUnknown {
    STDMETHOD(OnStatusChange)(DWORD dwFlags) PURE;
    STDMETHOD(GetLocaleID)(LCID* pLocaleID) PURE;
    STDMETHOD(GetPageContainer)(IUnknown** ppUnk) PURE;
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;
};
PLATFORM_INTERFACE_IID(IPropertyPageSite, 0xB196B28C, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IPropertyPage : IUnknown {
    // The site is set before the page is activated. A null site at the end makes the page drop its
    // reference, which breaks the cycle between page and site.
    STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) PURE;
    STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) PURE;
    STDMETHOD(Deactivate)() PURE;
    STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) PURE;
    // Replaces the page's earlier objects; a count of 0 tells it to release the ones it holds.
    STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) PURE;
    STDMETHOD(Show)(UINT nCmdShow) PURE;
    STDMETHOD(Move)(LPCRECT pRect) PURE;
    // The answer is S_OK for dirty and S_FALSE for unchanged, so a SUCCEEDED test cannot tell them
    // apart.
    STDMETHOD(IsPageDirty)() PURE;
    STDMETHOD(Apply)() PURE;
    STDMETHOD(Help)(LPCOLESTR pszHelpDir) PURE;
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;
};
PLATFORM_INTERFACE_IID(IPropertyPage, 0xB196B28D, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
