// Media streaming declarations: filters, pins, allocators, media samples, the filter graph,
// the filter mapper and the device enumerator, with the platform's identifiers, slot orders
// and record layouts; media types and wave formats.
#pragma once

#include <platform/com.h>
#include <platform/errors.h>
#include <platform/ole.h>
#include <platform/types.h>

// Sets out the binary contract through which a graph, its filters and their registration tools
// talk to each other. A graph takes IBaseFilter objects, which hand out pins through IEnumPins;
// two pins agree on an AM_MEDIA_TYPE, and the output side then settles an IMemAllocator with the
// peer's IMemInputPin. While streaming, samples from GetBuffer go to Receive, and end of stream,
// flushes and segments travel beside them through IPin. Method order within an interface and field
// order within a record are part of the contract, so neither may be rearranged. The forward
// declarations are needed because the types refer to each other in a circle: a filter hands out
// pins, and PIN_INFO points back to a filter.
struct IPin;
struct IBaseFilter;
struct IFilterGraph;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IMemAllocator;
struct IMediaSample;
struct IReferenceClock;
struct IEnumRegFilters;

// ---- Media types ---------------------------------------------------------------------------------
// A media type: major type, subtype, sample description and a format block in task memory.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    // Meaningful when bFixedSizeSamples is set; variable-size samples carry their length in each
    // sample instead.
    ULONG lSampleSize;
    // Selects how pbFormat is read. Test it, and test cbFormat against the size of the expected
    // structure, before casting the block.
    GUID formattype;
    // A counted reference when not null, so whoever frees the record's contents must release it
    // too.
    IUnknown* pUnk;
    ULONG cbFormat;
    // Plain assignment of the record copies this pointer, not the block. Two records would then
    // free the same memory, so a copy that outlives its source needs its own block of cbFormat
    // bytes.
    BYTE* pbFormat;
};
// With 8-byte pointers the fields end at 60, pUnk is aligned to 64, cbFormat sits at 72 and
// pbFormat at 80, giving 88. With other pointer sizes the first operand is true and the layout is
// not checked.
static_assert(sizeof(void*) != 8 || sizeof(AM_MEDIA_TYPE) == 88, "AM_MEDIA_TYPE layout");

// Wave format tags.
#define WAVE_FORMAT_UNKNOWN 0x0000
#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
// Says that the real format is in WAVEFORMATEXTENSIBLE::SubFormat; the tag alone does not tell PCM
// from floating point.
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

#pragma pack(push, 1)
// The platform's wave format header: 18 bytes without padding.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    // Bytes in one frame across the channels. For 16-bit stereo PCM this is 2 * 16 / 8 = 4, and at
    // 48000 frames a second nAvgBytesPerSec is 192000.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Counts the bytes that follow this header, not the header itself. Plain PCM has 0, while the
    // extensible form has 40 - 18 = 22.
    WORD cbSize;
};
// Wave format with channel mask and subformat (cbSize 22): 40 bytes.
struct WAVEFORMATEXTENSIBLE {
    // Must stay first, so that a pointer to the whole structure can be passed as a WAVEFORMATEX
    // pointer. A reader checks wFormatTag and cbSize before it looks beyond these 18 bytes.
    WAVEFORMATEX Format;
    union {
        // The precision inside the container given by wBitsPerSample: 24-bit audio held in 32-bit
        // words has 24 here and 32 there.
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    // One bit for each speaker position, with channels interleaved in ascending bit order; front
    // left and front right together are 0x3.
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX layout");
// The sum is 18 + 2 + 4 + 16. Without the packing, the header would grow to 20 bytes and SubFormat
// would move from offset 24 to 28, so format blocks exchanged with other modules would be misread.
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE layout");
using PWAVEFORMATEX = WAVEFORMATEX*;
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

// The audio subtype of a format tag: {tag-0000-0010-8000-00AA00389B71}.
constexpr GUID AudioSubtypeFromFormatTag(DWORD dwFormatTag) noexcept {
    // Only Data1 varies: tag 1 gives {00000001-0000-0010-8000-00AA00389B71}. The parameter is a
    // full DWORD, so a value above 0xFFFF also yields a GUID, but FormatTagFromAudioSubtype will
    // not turn that one back into a tag.
    return GUID{dwFormatTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// True (and the tag through pwFormatTag, which may be null) when a subtype follows that rule.
constexpr bool FormatTagFromAudioSubtype(REFGUID subtype, WORD* pwFormatTag) noexcept {
    // Building the pattern from tag 0 keeps the fixed part of the GUID in one place, so both
    // directions of the conversion stay in step.
    const GUID base = AudioSubtypeFromFormatTag(0);
    // The range test on Data1 matters as much as the pattern: MEDIATYPE_Audio has the same fixed
    // part, but its Data1 of 0x73647561 is no 16-bit tag. It also ensures that the cast to WORD
    // below loses nothing.
    if (subtype.Data1 > 0xFFFF || subtype.Data2 != base.Data2 || subtype.Data3 != base.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (subtype.Data4[i] != base.Data4[i]) {
            return false;
        }
    }
    // Written only after every test has passed; on a false result the caller's variable keeps its
    // old value.
    if (pwFormatTag != nullptr) {
        *pwFormatTag = static_cast<WORD>(subtype.Data1);
    }
    // Tag 0 with the right pattern counts as a match, so callers must use the result, not a
    // nonzero tag. GUID_NULL does not match, because its Data3 is 0 rather than 0x0010.
    return true;
}

PLATFORM_DEFINE_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
PLATFORM_DEFINE_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
// The same value as MEDIASUBTYPE_NULL, so a comparison cannot tell which of the two was meant; the
// field that holds it decides.
inline constexpr GUID MEDIATYPE_NULL = GUID_NULL;
inline constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;
inline constexpr GUID MEDIASUBTYPE_PCM = AudioSubtypeFromFormatTag(WAVE_FORMAT_PCM);
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = AudioSubtypeFromFormatTag(WAVE_FORMAT_IEEE_FLOAT);
// Equal to MEDIASUBTYPE_PCM, so a SubFormat taken from a WAVEFORMATEXTENSIBLE can be compared
// directly with a media type's subtype.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = MEDIASUBTYPE_PCM;
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = MEDIASUBTYPE_IEEE_FLOAT;
// Marks blocks that begin with a WAVEFORMATEX, including the extensible form. At least 18 bytes
// must be present before the header is read, and 40 before SubFormat is.
PLATFORM_DEFINE_GUID(FORMAT_WaveFormatEx, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
PLATFORM_DEFINE_GUID(FORMAT_None, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);

// ---- Classes and categories -----------------------------------------------------------------------
PLATFORM_DEFINE_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
PLATFORM_DEFINE_GUID(CLSID_FilterMapper, 0xE436EBB2, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
PLATFORM_DEFINE_GUID(CLSID_FilterMapper2, 0xCDA42200, 0xBD88, 0x11D0, 0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
PLATFORM_DEFINE_GUID(CLSID_SystemDeviceEnum, 0x62BE5D10, 0x60EB, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
                     0x86);
PLATFORM_DEFINE_GUID(CLSID_CDeviceMoniker, 0x4315D437, 0x5B8C, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
PLATFORM_DEFINE_GUID(CLSID_MemoryAllocator, 0x1E651CC0, 0xB199, 0x11D0, 0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45);
// The category of categories.
PLATFORM_DEFINE_GUID(CLSID_ActiveMovieCategories, 0xDA4E3DA0, 0xD07D, 0x11D0, 0xBD, 0x50, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
                     0x86);
// The default filter category (filters registered without a category).
PLATFORM_DEFINE_GUID(CLSID_LegacyAmFilterCategory, 0x083863F1, 0x70DE, 0x11D0, 0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
                     0x86);

// Merits.
#define MERIT_PREFERRED 0x800000
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
// Automatic graph building considers filters above this merit. Both compressor merits lie below
// it, so compressors have to be added explicitly.
#define MERIT_DO_NOT_USE 0x200000
#define MERIT_SW_COMPRESSOR 0x100000
#define MERIT_HW_COMPRESSOR 0x100050

// ---- Records ------------------------------------------------------------------------------------------
using REFTIME = double;
using OAFilterState = LONG;
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;

enum PIN_DIRECTION : int { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// A filter moves between stopped and running by way of paused, which is where streaming resources
// are made ready.
enum FILTER_STATE : int { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Includes the terminating zero, so achName in PIN_INFO holds at most 127 characters of text.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

// The receiver releases pFilter.
struct PIN_INFO {
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};
// The receiver releases pGraph when it is not null.
struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;
};

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    // Usable bytes in one buffer, not counting cbPrefix. Four buffers of 4096 bytes with a 16-byte
    // prefix need at least 4 * (4096 + 16) = 16448 bytes before any alignment padding.
    LONG cbBuffer;
    LONG cbAlign;
    // Bytes reserved immediately before the address that GetPointer returns, letting a filter put
    // a header in front of the data without copying it.
    LONG cbPrefix;
};
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16, "ALLOCATOR_PROPERTIES layout");

// Sample flags (AM_SAMPLE2_PROPERTIES::dwSampleFlags).
#define AM_SAMPLE_SPLICEPOINT 0x01
#define AM_SAMPLE_PREROLL 0x02
#define AM_SAMPLE_DATADISCONTINUITY 0x04
#define AM_SAMPLE_TYPECHANGED 0x08
// Covers tStart only. A sample with both times valid carries this flag and AM_SAMPLE_STOPVALID,
// together 0x110; a start time without a stop time is legal.
#define AM_SAMPLE_TIMEVALID 0x10
#define AM_SAMPLE_TIMEDISCONTINUITY 0x40
#define AM_SAMPLE_FLUSH_ON_PAUSE 0x80
#define AM_SAMPLE_STOPVALID 0x100
#define AM_SAMPLE_ENDOFSTREAM 0x200
#define AM_STREAM_MEDIA 0
#define AM_STREAM_CONTROL 1

struct AM_SAMPLE2_PROPERTIES {
    // Size of this record in bytes, not of the sample's data, which is lActual.
    DWORD cbData;
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    // Bytes of valid data, at most cbBuffer, which is the capacity.
    LONG lActual;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    AM_MEDIA_TYPE* pMediaType;
    BYTE* pbBuffer;
    LONG cbBuffer;
};
// Four 4-byte fields put tStart at 16, and two 8-byte times put dwStreamId at 32. A LONG wider
// than 32 bits would break this. The pointers after dwStreamId depend on the pointer size and are
// not covered.
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, tStart) == 16 && offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) == 32,
              "AM_SAMPLE2_PROPERTIES layout");

// IMemAllocator::GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 1
// Reads as "not a sync point": the requested buffer will hold data that depends on earlier
// samples.
#define AM_GBF_NOTASYNCPOINT 2
// Makes GetBuffer return VFW_E_TIMEOUT instead of blocking when no buffer is free.
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

enum QualityMessageType : int { Famine = 0, Flood = 1 };
struct Quality {
    QualityMessageType Type;
    // Requested rate in thousandths of the present one: 1000 asks for no change and 500 for half
    // as much data.
    LONG Proportion;
    // In 100-nanosecond units; positive when samples arrive late and negative when they arrive
    // early.
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

// Graph event codes (IMediaEventSink::Notify).
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_PALETTE_CHANGED 0x09
#define EC_VIDEO_SIZE_CHANGED 0x0A
#define EC_QUALITY_CHANGE 0x0B
#define EC_SHUTTING_DOWN 0x0C
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E

// ---- Registration records ----------------------------------------------------------------------------------
struct REGPINTYPES {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
};

// Version 1 pin description (strings are constant here so that tables can be built from literals).
struct REGFILTERPINS {
    LPCWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    LPCWSTR strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
};

struct REGPINMEDIUM {
    CLSID clsMedium;
    DWORD dw1;
    DWORD dw2;
};

// These bits replace the BOOL fields of REGFILTERPINS, but in another order, so convert each field
// by name. An output pin that may have no instances is 0x1 | 0x8 = 0x9.
#define REG_PINFLAG_B_ZERO 0x1
#define REG_PINFLAG_B_RENDERER 0x2
#define REG_PINFLAG_B_MANY 0x4
#define REG_PINFLAG_B_OUTPUT 0x8

// Version 2 pin description.
struct REGFILTERPINS2 {
    DWORD dwFlags;
    UINT cInstances;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
    UINT nMediums;
    const REGPINMEDIUM* lpMedium;
    const CLSID* clsPinCategory;
};

// Filter data: version 1 uses cPins/rgPins, version 2 cPins2/rgPins2.
struct REGFILTER2 {
    // Selects the union arm below and must be set to match it. The pin records of the two versions
    // differ in layout, so reading the array through the wrong arm misinterprets every element.
    DWORD dwVersion;
    DWORD dwMerit;
    union {
        struct {
            ULONG cPins;
            const REGFILTERPINS* rgPins;
        };
        struct {
            ULONG cPins2;
            const REGFILTERPINS2* rgPins2;
        };
    };
};

// Entry of the older mapper's enumerator; the receiver frees the record with CoTaskMemFree.
struct REGFILTER {
    CLSID Clsid;
    LPWSTR Name;
};

// Setup data of a filter module.
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using PAMOVIESETUP_MEDIATYPE = REGPINTYPES*;
using LPAMOVIESETUP_MEDIATYPE = REGPINTYPES*;
using AMOVIESETUP_PIN = REGFILTERPINS;
using PAMOVIESETUP_PIN = REGFILTERPINS*;
using LPAMOVIESETUP_PIN = REGFILTERPINS*;
struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    LPCWSTR strName;
    DWORD dwMerit;
    UINT nPins;
    // Version 1 pin records, so the array can be given to REGFILTER2::rgPins with dwVersion 1
    // without converting it.
    const AMOVIESETUP_PIN* lpPin;
};
using PAMOVIESETUP_FILTER = AMOVIESETUP_FILTER*;
using LPAMOVIESETUP_FILTER = AMOVIESETUP_FILTER*;

// Device enumerator flags.
#define CDEF_CLASS_DEFAULT 0x0001
#define CDEF_BYPASS_CLASS_MANAGER 0x0002
#define CDEF_MERIT_ABOVE_DO_NOT_USE 0x0008
#define CDEF_DEVMON_CMGR_DEVICE 0x0010
#define CDEF_DEVMON_DMO 0x0020
#define CDEF_DEVMON_PNP_DEVICE 0x0040
#define CDEF_DEVMON_FILTER 0x0080
// The union of the four device-source bits: 0x10 | 0x20 | 0x40 | 0x80 = 0xF0.
#define CDEF_DEVMON_SELECTIVE_MASK 0x00F0

// ---- Clocks and quality -----------------------------------------------------------------------------------
struct IReferenceClock : IUnknown {
    STDMETHOD(GetTime)(REFERENCE_TIME* pTime) PURE;
    // Signals the event once, when the clock reaches baseTime + streamTime.
    STDMETHOD(AdviseTime)
    (REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) PURE;
    // Releases a semaphore rather than setting an event, so periods that pass while the waiter is
    // busy are still counted.
    STDMETHOD(AdvisePeriodic)
    (REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) PURE;
    STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) PURE;
};
PLATFORM_INTERFACE_IID(IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IQualityControl : IUnknown {
    STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) PURE;
    STDMETHOD(SetSink)(IQualityControl* piqc) PURE;
};
PLATFORM_INTERFACE_IID(IQualityControl, 0x56A868A5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

// ---- Filters and pins -------------------------------------------------------------------------------------
struct IMediaFilter : IPersist {
    STDMETHOD(Stop)() PURE;
    STDMETHOD(Pause)() PURE;
    // Stream time is the clock time minus tStart. With tStart at 50000000, a sample stamped
    // 10000000 is due when the clock shows 60000000, one second after the start.
    STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
    // A success code need not mean that the state was reached: VFW_S_STATE_INTERMEDIATE reports a
    // transition still in progress after the timeout.
    STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) PURE;
    STDMETHOD(SetSyncSource)(IReferenceClock* pClock) PURE;
    STDMETHOD(GetSyncSource)(IReferenceClock** pClock) PURE;
};
PLATFORM_INTERFACE_IID(IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IBaseFilter : IMediaFilter {
    STDMETHOD(EnumPins)(IEnumPins** ppEnum) PURE;
    STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) PURE;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) PURE;
    // A null pGraph tells the filter that it is leaving the graph. The filter keeps the graph
    // pointer without a reference, since the graph already references its filters and a cycle
    // would keep both alive.
    STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) PURE;
    STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) PURE;
};
PLATFORM_INTERFACE_IID(IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IPin : IUnknown {
    // Called on the output pin, which in turn calls ReceiveConnection on the input pin. pmt may be
    // null or partly specified, leaving the pins to find a full type.
    STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) PURE;
    // Breaks this pin's side only; the peer must be disconnected by a call of its own.
    STDMETHOD(Disconnect)() PURE;
    STDMETHOD(ConnectedTo)(IPin** pPin) PURE;
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) PURE;
    STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) PURE;
    STDMETHOD(QueryId)(LPWSTR* Id) PURE;
    // Refusal is S_FALSE, which SUCCEEDED accepts, so compare the result with S_OK.
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) PURE;
    STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) PURE;
    // Ordered with the samples: it must follow the last Receive and not overtake data that is
    // still queued.
    STDMETHOD(EndOfStream)() PURE;
    // Not ordered with the samples. It may arrive while the streaming thread is blocked, and must
    // make that thread give up its wait and discard data until EndFlush.
    STDMETHOD(BeginFlush)() PURE;
    STDMETHOD(EndFlush)() PURE;
    STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) PURE;
};
PLATFORM_INTERFACE_IID(IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IEnumPins : IUnknown {
    // Returns S_FALSE when fewer pins are left than asked for. pcFetched may be null only when
    // cPins is 1, and the caller releases each pin received.
    STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cPins) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumPins** ppEnum) PURE;
};
PLATFORM_INTERFACE_IID(IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

// Each media type handed out is task memory (record and format block) that the receiver frees.
struct IEnumMediaTypes : IUnknown {
    STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cMediaTypes) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) PURE;
};
PLATFORM_INTERFACE_IID(IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);

// ---- Samples and allocators -----------------------------------------------------------------------------------
struct IMediaSample : IUnknown {
    STDMETHOD(GetPointer)(BYTE** ppBuffer) PURE;
    // The buffer's capacity; the amount of valid data is GetActualDataLength.
    STDMETHOD_(LONG, GetSize)() PURE;
    STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
    STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
    // Answers S_OK for yes and S_FALSE for no, so SUCCEEDED cannot be used as the test. IsPreroll
    // and IsDiscontinuity work the same way.
    STDMETHOD(IsSyncPoint)() PURE;
    STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) PURE;
    STDMETHOD(IsPreroll)() PURE;
    STDMETHOD(SetPreroll)(BOOL bIsPreroll) PURE;
    STDMETHOD_(LONG, GetActualDataLength)() PURE;
    STDMETHOD(SetActualDataLength)(LONG lLen) PURE;
    // S_FALSE with a null pointer means that the type has not changed. Otherwise the caller gets a
    // copy in task memory and must free both record and format block.
    STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) PURE;
    STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) PURE;
    STDMETHOD(IsDiscontinuity)() PURE;
    STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) PURE;
    STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
    STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
};
PLATFORM_INTERFACE_IID(IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IMediaSample2 : IMediaSample {
    STDMETHOD(GetProperties)(DWORD cbProperties, BYTE* pbProperties) PURE;
    STDMETHOD(SetProperties)(DWORD cbProperties, const BYTE* pbProperties) PURE;
};
PLATFORM_INTERFACE_IID(IMediaSample2, 0x36B73884, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);

struct IMemAllocator : IUnknown {
    // pActual reports what was really set, which may differ from the request, so check it before
    // relying on a buffer size.
    STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) PURE;
    STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) PURE;
    STDMETHOD(Commit)() PURE;
    // Makes GetBuffer fail, including calls already waiting, which lets a blocked streaming thread
    // leave before the filter stops. Samples still held downstream stay valid until they are
    // released.
    STDMETHOD(Decommit)() PURE;
    STDMETHOD(GetBuffer)
    (IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags) PURE;
    // Called by a sample when its last reference goes; users of a sample call its Release instead.
    STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) PURE;
};
PLATFORM_INTERFACE_IID(IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IMemAllocatorNotifyCallbackTemp : IUnknown {
    STDMETHOD(NotifyRelease)() PURE;
};
PLATFORM_INTERFACE_IID(IMemAllocatorNotifyCallbackTemp, 0x92980B30, 0xC1DE, 0x11D2, 0xAB, 0xF5, 0x00, 0xA0, 0xC9, 0x05,
                       0xF3, 0x75);

struct IMemAllocatorCallbackTemp : IMemAllocator {
    STDMETHOD(SetNotify)(IMemAllocatorNotifyCallbackTemp* pNotify) PURE;
    STDMETHOD(GetFreeCount)(LONG* plBuffersFree) PURE;
};
PLATFORM_INTERFACE_IID(IMemAllocatorCallbackTemp, 0x379A0CF0, 0xC1DE, 0x11D2, 0xAB, 0xF5, 0x00, 0xA0, 0xC9, 0x05, 0xF3,
                       0x75);

struct IMemInputPin : IUnknown {
    STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) PURE;
    // Announces the final choice, which need not be the allocator that GetAllocator offered. With
    // bReadOnly set, the receiver must not alter the samples' data.
    STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) PURE;
    STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) PURE;
    // S_FALSE asks the sender to stop sending, although it is a success code. A receiver that
    // keeps the sample after returning must add its own reference.
    STDMETHOD(Receive)(IMediaSample* pSample) PURE;
    STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) PURE;
    STDMETHOD(ReceiveCanBlock)() PURE;
};
PLATFORM_INTERFACE_IID(IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

// ---- Filter graph -------------------------------------------------------------------------------------------------
struct IEnumFilters : IUnknown {
    STDMETHOD(Next)(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cFilters) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumFilters** ppEnum) PURE;
};
PLATFORM_INTERFACE_IID(IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IFilterGraph : IUnknown {
    STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
    STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
    STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) PURE;
    STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
    // Joins exactly these two pins, with no filter put between them; IGraphBuilder::Connect may
    // insert some.
    STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(Reconnect)(IPin* ppin) PURE;
    STDMETHOD(Disconnect)(IPin* ppin) PURE;
    STDMETHOD(SetDefaultSyncSource)() PURE;
};
PLATFORM_INTERFACE_IID(IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IGraphBuilder : IFilterGraph {
    STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) PURE;
    STDMETHOD(Render)(IPin* ppinOut) PURE;
    STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) PURE;
    STDMETHOD(AddSourceFilter)(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) PURE;
    STDMETHOD(SetLogFile)(DWORD_PTR hFile) PURE;
    STDMETHOD(Abort)() PURE;
    STDMETHOD(ShouldOperationContinue)() PURE;
};
PLATFORM_INTERFACE_IID(IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IFilterGraph2 : IGraphBuilder {
    STDMETHOD(AddSourceFilterForMoniker)
    (IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) PURE;
    STDMETHOD(ReconnectEx)(IPin* ppin, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(RenderEx)(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) PURE;
};
PLATFORM_INTERFACE_IID(IFilterGraph2, 0x36B73882, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);

struct IMediaControl : IDispatch {
    STDMETHOD(Run)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
    // Needs a real BSTR, for example from SysAllocString; a plain string literal has no length
    // prefix.
    STDMETHOD(RenderFile)(BSTR strFilename) PURE;
    STDMETHOD(AddSourceFilter)(BSTR strFilename, IDispatch** ppUnk) PURE;
    STDMETHOD(get_FilterCollection)(IDispatch** ppUnk) PURE;
    STDMETHOD(get_RegFilterCollection)(IDispatch** ppUnk) PURE;
    STDMETHOD(StopWhenReady)() PURE;
};
PLATFORM_INTERFACE_IID(IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

// Events a filter reports to the graph.
struct IMediaEventSink : IUnknown {
    STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;
};
PLATFORM_INTERFACE_IID(IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

// Self-registration of a filter.
struct IAMovieSetup : IUnknown {
    STDMETHOD(Register)() PURE;
    STDMETHOD(Unregister)() PURE;
};
PLATFORM_INTERFACE_IID(IAMovieSetup, 0xA3D8CEC0, 0x7E5A, 0x11CF, 0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20);

// ---- Filter mapper and device enumerator --------------------------------------------------------------------------
struct IFilterMapper2 : IUnknown {
    STDMETHOD(CreateCategory)(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) PURE;
    STDMETHOD(UnregisterFilter)(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) PURE;
    STDMETHOD(RegisterFilter)
    (REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory, LPCOLESTR szInstance,
     const REGFILTER2* prf2) PURE;
    // The type counts are in pairs: cInputTypes of 1 means that pInputTypes holds two GUIDs, a
    // major type and then a subtype. The output arguments follow the same rule.
    STDMETHOD(EnumMatchingFilters)
    (IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded, DWORD cInputTypes,
     const GUID* pInputTypes, const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded,
     DWORD cOutputTypes, const GUID* pOutputTypes, const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) PURE;
};
PLATFORM_INTERFACE_IID(IFilterMapper2, 0xB79BB0B0, 0x33C1, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);

struct IEnumRegFilters : IUnknown {
    STDMETHOD(Next)(ULONG cFilters, REGFILTER** apRegFilter, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cFilters) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumRegFilters** ppEnum) PURE;
};
PLATFORM_INTERFACE_IID(IEnumRegFilters, 0x56A868A4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

// The older mapper: filters, pins and pin types registered one call at a time.
struct IFilterMapper : IUnknown {
    STDMETHOD(RegisterFilter)(CLSID clsid, LPCWSTR Name, DWORD dwMerit) PURE;
    STDMETHOD(RegisterFilterInstance)(CLSID clsid, LPCWSTR Name, CLSID* MRId) PURE;
    STDMETHOD(RegisterPin)
    (CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput, BOOL bZero, BOOL bMany, CLSID ConnectsToFilter,
     LPCWSTR ConnectsToPin) PURE;
    // strName is the name of the pin given to RegisterPin, not of the filter. The calls therefore
    // go in the order filter, pin, pin types.
    STDMETHOD(RegisterPinType)(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType, CLSID clsSubType) PURE;
    STDMETHOD(UnregisterFilter)(CLSID Filter) PURE;
    STDMETHOD(UnregisterFilterInstance)(CLSID MRId) PURE;
    STDMETHOD(UnregisterPin)(CLSID Filter, LPCWSTR Name) PURE;
    STDMETHOD(EnumMatchingFilters)
    (IEnumRegFilters** ppEnum, DWORD dwMerit, BOOL bInputNeeded, CLSID clsInMaj, CLSID clsInSub, BOOL bRender,
     BOOL bOututNeeded, CLSID clsOutMaj, CLSID clsOutSub) PURE;
};
PLATFORM_INTERFACE_IID(IFilterMapper, 0x56A868A3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct ICreateDevEnum : IUnknown {
    // An empty category gives S_FALSE and a null enumerator, so test for S_OK before using the
    // pointer.
    STDMETHOD(CreateClassEnumerator)(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) PURE;
};
PLATFORM_INTERFACE_IID(ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
