// Pieces shared by the runtime's stream implementations (memory and file).
#include "streamcommon.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace kst_stream {

// Interface lookup, seek arithmetic and chunked copying for any IStream, with no state kept
// between calls. SeekTarget only computes: it takes no lock and sets its result on success alone,
// so a stream must hold its own lock around the call and store the new position itself. CopyStream
// alternates Read on the source with Write on the target, which moves both seek positions, and it
// reports its totals even when it stops early.
HRESULT QueryStreamInterface(IStream* stream, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
        *ppv = stream;
        stream->AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT SeekTarget(ULONGLONG position, ULONGLONG size, LONGLONG move, DWORD origin, ULONGLONG& target) {
    constexpr ULONGLONG kMax = static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max());
    ULONGLONG base = 0;
    switch (origin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = position;
        break;
    case STREAM_SEEK_END:
        base = size;
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    if (base > kMax) return STG_E_INVALIDFUNCTION;
    if (move < 0) {
        // For -2^63 this gives (2^63 - 1) + 1 = 2^63, which is larger than any base let through
        // above and is refused.
        const ULONGLONG back = static_cast<ULONGLONG>(-(move + 1)) + 1; // no overflow for the minimum
        if (back > base) return STG_E_INVALIDFUNCTION;
        target = base - back;
    } else {
        // Comparing with the room left avoids an overflowing sum; kMax - base cannot wrap because
        // base was checked first.
        if (static_cast<ULONGLONG>(move) > kMax - base) return STG_E_INVALIDFUNCTION;
        target = base + static_cast<ULONGLONG>(move);
    }
    return S_OK;
}

HRESULT CopyStream(IStream* source, IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                   ULARGE_INTEGER* pcbWritten) {
    if (pcbRead != nullptr) pcbRead->QuadPart = 0;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    constexpr ULONG kChunk = 64 * 1024;
    ULONGLONG totalRead = 0;
    ULONGLONG totalWritten = 0;
    HRESULT result = S_OK;
    try {
        std::vector<BYTE> buffer(static_cast<std::size_t>(std::min<ULONGLONG>(kChunk, cb.QuadPart)));
        while (totalRead < cb.QuadPart) {
            // A request for 100000 bytes reads 65536, then 34464.
            const auto want = static_cast<ULONG>(std::min<ULONGLONG>(kChunk, cb.QuadPart - totalRead));
            ULONG got = 0;
            const HRESULT hrRead = source->Read(buffer.data(), want, &got);
            if (FAILED(hrRead)) {
                result = hrRead;
                break;
            }
            totalRead += got;
            // Bytes count as read before they are written, so after a failed write the read total
            // can exceed the written one.
            if (got == 0) break;
            ULONG put = 0;
            const HRESULT hrWrite = target->Write(buffer.data(), got, &put);
            totalWritten += put;
            if (FAILED(hrWrite)) {
                result = hrWrite;
                break;
            }
            // A short write that reports success still ends the copy as a full medium.
            if (put < got) {
                result = STG_E_MEDIUMFULL;
                break;
            }
            if (got < want) break; // end of the source
        }
    } catch (...) {
        result = E_OUTOFMEMORY;
    }
    if (pcbRead != nullptr) pcbRead->QuadPart = totalRead;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = totalWritten;
    return result;
}

} // namespace kst_stream
