// Pieces shared by the runtime's stream implementations (memory and file).
#pragma once

#include <platform/com.h>

namespace kst_stream {

// QueryInterface for an object whose only interfaces are IStream and its bases.
[[nodiscard]] HRESULT QueryStreamInterface(IStream* stream, REFIID riid, void** ppv);

// The position a Seek moves to from `position` in a stream of `size` bytes; a negative result
// or one beyond 2^63 - 1 and an unknown origin give STG_E_INVALIDFUNCTION.
[[nodiscard]] HRESULT SeekTarget(ULONGLONG position, ULONGLONG size, LONGLONG move, DWORD origin, ULONGLONG& target);

// CopyTo through the source's Read and the target's Write, in chunks, so that no lock of the
// source is held while the target (perhaps a clone of the source) is written.
[[nodiscard]] HRESULT CopyStream(IStream* source, IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                 ULARGE_INTEGER* pcbWritten);

} // namespace kst_stream
