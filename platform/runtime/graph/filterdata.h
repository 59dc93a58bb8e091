// The "FilterData" value of a filter's category entry: a REGFILTER2 (merit, pins, media
// types, mediums) serialised to bytes and parsed back.
//
// Layout, little-endian, with no padding:
//   header   DWORD magic 0x3244464B ("KFD2"), DWORD version (1 or 2), DWORD merit,
//            DWORD pin count, then the pins.
//   text     DWORD length in UTF-16 units, 0xFFFFFFFF for a null pointer; then the units.
//   guid ref DWORD 1 and the 16-byte GUID, or DWORD 0 for a null pointer.
//   type     guid ref major type, guid ref subtype.
//   version 1 pin: DWORD flags (1 rendered, 2 output, 4 zero allowed, 8 many allowed),
//            text name, guid ref connects-to filter, text connects-to pin, DWORD type count,
//            the types.
//   version 2 pin: DWORD REG_PINFLAG_* flags, DWORD instances, DWORD type count, DWORD
//            medium count, guid ref pin category, the types, then each medium as GUID,
//            DWORD, DWORD.
// Counts are checked against the bytes that remain, so a malformed value is refused
// before anything is allocated for it.
#pragma once

#include <platform/dshow.h>

#include <vector>

// Parsing and building of the filter data, as the platform's filter-data interface offers
// it on the mapper: ParseFilterData gives one task-memory block whose first field points at
// the REGFILTER2 inside the same block (free the block with CoTaskMemFree);
// CreateFilterData gives the bytes in task memory. Declared here until the shared
// declarations have it; clients declare it themselves under the same name.
struct IAMFilterData : IUnknown {
    STDMETHOD(ParseFilterData)(BYTE* rgbFilterData, ULONG cb, BYTE** prgbRegFilter2) PURE;
    STDMETHOD(CreateFilterData)(REGFILTER2* prf2, BYTE** prgbFilterData, ULONG* pcb) PURE;
};
PLATFORM_INTERFACE_IID(IAMFilterData, 0x97F7C4D4, 0x547B, 0x4A5F, 0x83, 0x32, 0x53, 0x64, 0x30, 0xAD, 0x2E, 0x4D);

namespace kst_graph {

inline constexpr DWORD kFilterDataMagic = 0x3244464B;

// The bytes of a REGFILTER2; E_INVALIDARG for an unknown version or null arrays with counts.
HRESULT SerializeFilterData(const REGFILTER2& rf2, std::vector<BYTE>& out);
// The start of a parsed block: a pointer to the record, which follows with its arrays,
// GUIDs and texts.
struct FilterDataBlock {
    REGFILTER2* record;
};
// A REGFILTER2 in one task-memory block *out (a FilterDataBlock); ERROR_INVALID_DATA as a
// result code for bytes that are not a well-formed filter data value.
HRESULT ParseFilterData(const BYTE* data, std::size_t size, BYTE** out);
inline const REGFILTER2* RecordOf(const BYTE* block) noexcept {
    return reinterpret_cast<const FilterDataBlock*>(block)->record;
}

} // namespace kst_graph
