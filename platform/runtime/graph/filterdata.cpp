// Serialisation of REGFILTER2 records for the "FilterData" value (layout in the header).
#include "graph/filterdata.h"

#include <cstring>
#include <optional>
#include <string>

namespace kst_graph {

namespace {

// Turns a REGFILTER2 into a flat byte string and back into a single task-memory block. Writing
// walks the record once and appends to the caller's vector. Reading has two stages: the bytes
// become a Parsed tree that owns its data, then Lay turns that tree into linked structures through
// an Arena. Lay runs twice, first with no memory to learn the size, then on the allocated block,
// so both runs must make the same sequence of Take calls. A change to the byte format has to be
// made in both the writing and the reading code.
constexpr DWORD kNullText = 0xFFFFFFFFu;
// Flag bits of a version 1 pin, one for each BOOL of REGFILTERPINS. Together they make 15, the
// largest flags value ParseBytes accepts for that version.
constexpr DWORD kPinRendered = 1, kPinOutput = 2, kPinZero = 4, kPinMany = 8;
const HRESULT kMalformed = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// ---- Writing ----------------------------------------------------------------------------
class Writer {
public:
    explicit Writer(std::vector<BYTE>& out) : m_out(out) {}
    void Dword(DWORD v) {
        for (int i = 0; i < 4; ++i)
            m_out.push_back(static_cast<BYTE>(v >> (8 * i)));
    }
    // The three integer fields go out low byte first and Data4 as it stands, 16 bytes in all,
    // independent of the structure's layout in memory.
    void Guid(const GUID& g) {
        Dword(g.Data1);
        m_out.push_back(static_cast<BYTE>(g.Data2));
        m_out.push_back(static_cast<BYTE>(g.Data2 >> 8));
        m_out.push_back(static_cast<BYTE>(g.Data3));
        m_out.push_back(static_cast<BYTE>(g.Data3 >> 8));
        m_out.insert(m_out.end(), g.Data4, g.Data4 + 8);
    }
    // Takes 4 bytes for null and 20 for a GUID, so a null pointer survives the round trip.
    void GuidRef(const GUID* g) {
        Dword(g == nullptr ? 0 : 1);
        if (g != nullptr) Guid(*g);
    }
    // The terminator is not stored. "AB" becomes length 2 and then the bytes 41 00 42 00. An empty
    // text has length 0 and so stays distinct from null.
    void Text(LPCWSTR text) {
        if (text == nullptr) {
            Dword(kNullText);
            return;
        }
        DWORD n = 0;
        while (text[n] != 0)
            ++n;
        Dword(n);
        for (DWORD i = 0; i < n; ++i) {
            m_out.push_back(static_cast<BYTE>(text[i]));
            m_out.push_back(static_cast<BYTE>(text[i] >> 8));
        }
    }
    // Indexes types without a null check, so the caller must first refuse a null array with a
    // non-zero count.
    void Types(UINT count, const REGPINTYPES* types) {
        Dword(count);
        for (UINT i = 0; i < count; ++i) {
            GuidRef(types[i].clsMajorType);
            GuidRef(types[i].clsMinorType);
        }
    }

private:
    std::vector<BYTE>& m_out;
};

// ---- Reading ----------------------------------------------------------------------------
struct ParsedType {
    // An empty optional stands for a null pointer in the record.
    std::optional<GUID> major, minor;
};
struct ParsedMedium {
    GUID clsMedium;
    DWORD dw1, dw2;
};
// Serves both versions. Names and the connects-to fields are filled only for version 1; instances,
// category and mediums only for version 2. The meaning of flags depends on the version too.
struct ParsedPin {
    DWORD flags = 0;
    DWORD instances = 0;
    std::optional<std::u16string> name, connectsToPin;
    std::optional<GUID> connectsToFilter, category;
    std::vector<ParsedType> types;
    std::vector<ParsedMedium> mediums;
};
struct Parsed {
    DWORD version = 0, merit = 0;
    std::vector<ParsedPin> pins;
};

class Reader {
public:
    Reader(const BYTE* data, std::size_t size) : m_data(data), m_size(size) {}
    // Cannot wrap below zero, because m_pos moves only after a check that the bytes are there.
    std::size_t Left() const { return m_size - m_pos; }
    bool Dword(DWORD& v) {
        if (Left() < 4) return false;
        // Each byte is widened to DWORD before the shift; a plain int would overflow for a high
        // byte of 0x80 or more shifted by 24.
        v = DWORD(m_data[m_pos]) | DWORD(m_data[m_pos + 1]) << 8 | DWORD(m_data[m_pos + 2]) << 16 |
            DWORD(m_data[m_pos + 3]) << 24;
        m_pos += 4;
        return true;
    }
    bool Guid(GUID& g) {
        if (Left() < 16) return false;
        DWORD d1 = 0;
        // The check for 16 bytes above covers this read, so its result needs no test. It moves
        // m_pos by 4, and the remaining offsets count from there.
        Dword(d1);
        g.Data1 = d1;
        g.Data2 = static_cast<std::uint16_t>(m_data[m_pos] | m_data[m_pos + 1] << 8);
        g.Data3 = static_cast<std::uint16_t>(m_data[m_pos + 2] | m_data[m_pos + 3] << 8);
        std::memcpy(g.Data4, m_data + m_pos + 4, 8);
        m_pos += 12;
        return true;
    }
    bool GuidRef(std::optional<GUID>& g) {
        DWORD present = 0;
        // Values other than 0 and 1 are refused, which leaves one valid encoding for each
        // reference.
        if (!Dword(present) || present > 1) return false;
        if (present == 0) {
            g.reset();
            return true;
        }
        GUID value{};
        if (!Guid(value)) return false;
        g = value;
        return true;
    }
    bool Text(std::optional<std::u16string>& text) {
        DWORD n = 0;
        if (!Dword(n)) return false;
        // Must come before the length check, which would refuse the null marker as an impossible
        // length.
        if (n == kNullText) {
            text.reset();
            return true;
        }
        // Dividing what is left avoids the overflow that doubling n could cause. With 7 bytes
        // left, at most 3 units are accepted.
        if (n > Left() / 2) return false;
        std::u16string value(n, u'\0');
        for (DWORD i = 0; i < n; ++i) {
            value[i] = static_cast<char16_t>(m_data[m_pos] | m_data[m_pos + 1] << 8);
            m_pos += 2;
        }
        // The record's texts end at their first zero unit, so a text with a zero inside would
        // reach the client cut short.
        if (value.find(u'\0') != std::u16string::npos) return false;
        text = std::move(value);
        return true;
    }
    // A count of items that each need at least minBytes.
    bool Count(DWORD& n, std::size_t minBytes) { return Dword(n) && n <= Left() / minBytes; }
    bool Types(std::vector<ParsedType>& types) {
        DWORD n = 0;
        // A type is two GUID references of at least 4 bytes each, hence 8. With 20 bytes left, a
        // count of 3 is refused before the resize.
        if (!Count(n, 8)) return false;
        types.resize(n);
        for (ParsedType& t : types) {
            if (!GuidRef(t.major) || !GuidRef(t.minor)) return false;
        }
        return true;
    }

private:
    // Borrowed: the bytes must outlive the reader.
    const BYTE* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// On false, parsed may be partly filled and must not be used.
bool ParseBytes(const BYTE* data, std::size_t size, Parsed& parsed) {
    Reader r(data, size);
    DWORD magic = 0, pinCount = 0;
    if (!r.Dword(magic) || magic != kFilterDataMagic) return false;
    if (!r.Dword(parsed.version) || (parsed.version != 1 && parsed.version != 2)) return false;
    if (!r.Dword(parsed.merit)) return false;
    // Five DWORDs are the least a pin takes in either version, so 16 never refuses a valid count.
    // The reads below still check each field.
    if (!r.Count(pinCount, 16)) return false;
    parsed.pins.resize(pinCount);
    for (ParsedPin& pin : parsed.pins) {
        if (parsed.version == 1) {
            if (!r.Dword(pin.flags) || pin.flags > 15) return false;
            if (!r.Text(pin.name) || !r.GuidRef(pin.connectsToFilter) || !r.Text(pin.connectsToPin)) return false;
            if (!r.Types(pin.types)) return false;
        } else {
            DWORD typeCount = 0, mediumCount = 0;
            if (!r.Dword(pin.flags) || !r.Dword(pin.instances)) return false;
            // A medium is a GUID and two DWORDs, 24 bytes. Each count is checked on its own
            // against the bytes left, so the two may still be too large together; the reads below
            // catch that.
            if (!r.Count(typeCount, 8) || !r.Count(mediumCount, 24)) return false;
            if (!r.GuidRef(pin.category)) return false;
            pin.types.resize(typeCount);
            for (ParsedType& t : pin.types) {
                if (!r.GuidRef(t.major) || !r.GuidRef(t.minor)) return false;
            }
            pin.mediums.resize(mediumCount);
            for (ParsedMedium& m : pin.mediums) {
                if (!r.Guid(m.clsMedium) || !r.Dword(m.dw1) || !r.Dword(m.dw2)) return false;
            }
        }
    }
    // Bytes after the last pin make the value malformed.
    return r.Left() == 0;
}

// ---- The block --------------------------------------------------------------------------
// Places items in one block: a first run only measures, the second writes.
class Arena {
public:
    explicit Arena(BYTE* base) : m_base(base) {}
    template <class T>
    T* Take(std::size_t count) {
        // Rounds the offset up to T's alignment: 10 used bytes with alignment 8 give (10 + 7) / 8
        // * 8 = 16. Only the offset is aligned, so the base itself must be suitably aligned, as
        // CoTaskMemAlloc memory is.
        m_used = (m_used + alignof(T) - 1) / alignof(T) * alignof(T);
        T* p = m_base == nullptr ? nullptr : reinterpret_cast<T*>(m_base + m_used);
        // Counted in the measuring run as well. A count of 0 adds nothing, yet the writing run
        // still returns a non-null pointer, which must not be read through.
        m_used += count * sizeof(T);
        if (p != nullptr) std::memset(static_cast<void*>(p), 0, count * sizeof(T));
        return p;
    }
    const GUID* Guid(const std::optional<GUID>& g) {
        if (!g) return nullptr;
        GUID* p = Take<GUID>(1);
        if (p != nullptr) *p = *g;
        return p;
    }
    LPCWSTR Text(const std::optional<std::u16string>& text) {
        if (!text) return nullptr;
        // One unit more for the terminator: a text of 5 units takes 12 bytes, an empty one 2.
        WCHAR* p = Take<WCHAR>(text->size() + 1);
        if (p != nullptr) std::memcpy(p, text->c_str(), (text->size() + 1) * sizeof(WCHAR));
        return p;
    }
    const REGPINTYPES* Types(const std::vector<ParsedType>& types) {
        REGPINTYPES* p = Take<REGPINTYPES>(types.size());
        for (std::size_t i = 0; i < types.size(); ++i) {
            // Called even when p is null, since the measuring run has to count the GUIDs too.
            const GUID* major = Guid(types[i].major);
            const GUID* minor = Guid(types[i].minor);
            if (p != nullptr) p[i] = REGPINTYPES{major, minor};
        }
        return p;
    }
    std::size_t Used() const { return m_used; }

private:
    BYTE* m_base;
    std::size_t m_used = 0;
};

using BlockHead = FilterDataBlock;

// Returns null in the measuring run. What it takes may depend only on parsed, never on whether a
// pointer is null, or the measured size would not fit the second run.
REGFILTER2* Lay(const Parsed& parsed, Arena& arena) {
    // Must be the first Take, so that the head lies at offset 0, where RecordOf looks for it.
    BlockHead* head = arena.Take<BlockHead>(1);
    REGFILTER2* rf2 = arena.Take<REGFILTER2>(1);
    if (head != nullptr) head->record = rf2;
    if (parsed.version == 1) {
        REGFILTERPINS* pins = arena.Take<REGFILTERPINS>(parsed.pins.size());
        for (std::size_t i = 0; i < parsed.pins.size(); ++i) {
            const ParsedPin& in = parsed.pins[i];
            // Filled as a local because pins is null while measuring; the calls that fill it must
            // run in both passes.
            REGFILTERPINS out{};
            out.strName = arena.Text(in.name);
            out.bRendered = (in.flags & kPinRendered) ? TRUE : FALSE;
            out.bOutput = (in.flags & kPinOutput) ? TRUE : FALSE;
            out.bZero = (in.flags & kPinZero) ? TRUE : FALSE;
            out.bMany = (in.flags & kPinMany) ? TRUE : FALSE;
            out.clsConnectsToFilter = arena.Guid(in.connectsToFilter);
            out.strConnectsToPin = arena.Text(in.connectsToPin);
            out.nMediaTypes = static_cast<UINT>(in.types.size());
            out.lpMediaType = arena.Types(in.types);
            if (pins != nullptr) pins[i] = out;
        }
        if (rf2 != nullptr) {
            rf2->cPins = static_cast<ULONG>(parsed.pins.size());
            rf2->rgPins = pins;
        }
    } else {
        REGFILTERPINS2* pins = arena.Take<REGFILTERPINS2>(parsed.pins.size());
        for (std::size_t i = 0; i < parsed.pins.size(); ++i) {
            const ParsedPin& in = parsed.pins[i];
            REGFILTERPINS2 out{};
            out.dwFlags = in.flags;
            out.cInstances = in.instances;
            out.nMediaTypes = static_cast<UINT>(in.types.size());
            out.lpMediaType = arena.Types(in.types);
            out.nMediums = static_cast<UINT>(in.mediums.size());
            REGPINMEDIUM* mediums = arena.Take<REGPINMEDIUM>(in.mediums.size());
            // Mediums hold no pointers and take no further space, so this loop can be skipped
            // while measuring.
            for (std::size_t m = 0; mediums != nullptr && m < in.mediums.size(); ++m) {
                mediums[m] = REGPINMEDIUM{in.mediums[m].clsMedium, in.mediums[m].dw1, in.mediums[m].dw2};
            }
            out.lpMedium = mediums;
            out.clsPinCategory = arena.Guid(in.category);
            if (pins != nullptr) pins[i] = out;
        }
        if (rf2 != nullptr) {
            rf2->cPins2 = static_cast<ULONG>(parsed.pins.size());
            rf2->rgPins2 = pins;
        }
    }
    if (rf2 != nullptr) {
        rf2->dwVersion = parsed.version;
        rf2->dwMerit = parsed.merit;
    }
    return rf2;
}

} // namespace

// The version selects which pin array is read. out holds a complete value only when S_OK is
// returned, because a bad pin is found after earlier ones were written.
HRESULT SerializeFilterData(const REGFILTER2& rf2, std::vector<BYTE>& out) {
    out.clear();
    if (rf2.dwVersion != 1 && rf2.dwVersion != 2) return E_INVALIDARG;
    Writer w(out);
    w.Dword(kFilterDataMagic);
    w.Dword(rf2.dwVersion);
    w.Dword(rf2.dwMerit);
    if (rf2.dwVersion == 1) {
        if (rf2.cPins != 0 && rf2.rgPins == nullptr) return E_INVALIDARG;
        w.Dword(rf2.cPins);
        for (ULONG i = 0; i < rf2.cPins; ++i) {
            const REGFILTERPINS& pin = rf2.rgPins[i];
            if (pin.nMediaTypes != 0 && pin.lpMediaType == nullptr) return E_INVALIDARG;
            w.Dword((pin.bRendered ? kPinRendered : 0) | (pin.bOutput ? kPinOutput : 0) | (pin.bZero ? kPinZero : 0) |
                    (pin.bMany ? kPinMany : 0));
            w.Text(pin.strName);
            w.GuidRef(pin.clsConnectsToFilter);
            w.Text(pin.strConnectsToPin);
            w.Types(pin.nMediaTypes, pin.lpMediaType);
        }
    } else {
        if (rf2.cPins2 != 0 && rf2.rgPins2 == nullptr) return E_INVALIDARG;
        w.Dword(rf2.cPins2);
        for (ULONG i = 0; i < rf2.cPins2; ++i) {
            const REGFILTERPINS2& pin = rf2.rgPins2[i];
            if ((pin.nMediaTypes != 0 && pin.lpMediaType == nullptr) ||
                (pin.nMediums != 0 && pin.lpMedium == nullptr)) {
                return E_INVALIDARG;
            }
            w.Dword(pin.dwFlags);
            w.Dword(pin.cInstances);
            // Both counts precede the category and the types here, so Writer::Types, which puts
            // its count directly before the items, does not fit.
            w.Dword(pin.nMediaTypes);
            w.Dword(pin.nMediums);
            w.GuidRef(pin.clsPinCategory);
            for (UINT t = 0; t < pin.nMediaTypes; ++t) {
                w.GuidRef(pin.lpMediaType[t].clsMajorType);
                w.GuidRef(pin.lpMediaType[t].clsMinorType);
            }
            for (UINT m = 0; m < pin.nMediums; ++m) {
                w.Guid(pin.lpMedium[m].clsMedium);
                w.Dword(pin.lpMedium[m].dw1);
                w.Dword(pin.lpMedium[m].dw2);
            }
        }
    }
    return S_OK;
}

HRESULT ParseFilterData(const BYTE* data, std::size_t size, BYTE** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Null data of size 0 passes here and is then refused as malformed, since the magic cannot be
    // read.
    if (data == nullptr && size != 0) return E_POINTER;
    Parsed parsed;
    if (!ParseBytes(data, size, parsed)) return kMalformed;
    Arena measure(nullptr);
    Lay(parsed, measure);
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(measure.Used()));
    if (block == nullptr) return E_OUTOFMEMORY;
    Arena arena(block);
    // The returned pointer is not needed, as the block's head already holds it. Everything was
    // copied into the block, so the caller may drop the input bytes and frees the result with one
    // call.
    Lay(parsed, arena);
    *out = block;
    return S_OK;
}

} // namespace kst_graph
