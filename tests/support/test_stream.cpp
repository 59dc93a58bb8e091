// An in-memory IStream for tests that can be cut short or made to fail.
#include "test_stream.h"

#include <algorithm>
#include <cstring>

namespace kst_test {

// Serves a byte vector through the COM stream interface, with faults that a test can switch on.
// Read and Write share one position and pass the same stages: count the call, apply a forced
// failure, check the pointer, then limit the transfer by the remaining budget. CopyTo goes through
// Read, so its source side meets the same faults and counters. One non-recursive mutex guards the
// state apart from the atomic reference count, so a method that holds it must not call another
// that locks.
TestStream* TestStream::Create(std::vector<BYTE> bytes) { return new TestStream(std::move(bytes)); }

TestStream::TestStream(std::vector<BYTE> bytes) : m_bytes(std::move(bytes)) {}

void TestStream::CutReadsAfter(std::size_t n) {
    std::scoped_lock lock(m_lock);
    m_readBudget = n;
}

void TestStream::CutWritesAfter(std::size_t n, HRESULT hr) {
    std::scoped_lock lock(m_lock);
    m_writeBudget = n;
    m_cutWriteResult = hr;
}

void TestStream::FailReads(HRESULT hr) {
    std::scoped_lock lock(m_lock);
    // Read tests this with FAILED, so a success code such as S_FALSE also leaves reads working.
    m_readFailure = hr;
}

void TestStream::FailWrites(HRESULT hr) {
    std::scoped_lock lock(m_lock);
    m_writeFailure = hr;
}

std::vector<BYTE> TestStream::Bytes() const {
    std::scoped_lock lock(m_lock);
    return m_bytes;
}

ULONGLONG TestStream::Position() const {
    std::scoped_lock lock(m_lock);
    return m_position;
}

void TestStream::Rewind() {
    std::scoped_lock lock(m_lock);
    m_position = 0;
}

ULONG TestStream::ReadCalls() const {
    std::scoped_lock lock(m_lock);
    return m_readCalls;
}

ULONG TestStream::WriteCalls() const {
    std::scoped_lock lock(m_lock);
    return m_writeCalls;
}

STDMETHODIMP TestStream::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // The three interfaces form one inheritance chain, so a single IStream pointer answers for
    // each of them.
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) TestStream::AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

STDMETHODIMP_(ULONG) TestStream::Release() {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP TestStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (pcbRead != nullptr) *pcbRead = 0;
    std::scoped_lock lock(m_lock);
    ++m_readCalls;
    if (FAILED(m_readFailure)) return m_readFailure;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    // Seek and SetSize can leave the position beyond the end; the test keeps the unsigned
    // subtraction from wrapping and makes such a read deliver nothing.
    std::size_t available = m_position < m_bytes.size() ? m_bytes.size() - static_cast<std::size_t>(m_position) : 0;
    available = std::min(available, m_readBudget);
    // With 5 bytes at position 0, a budget of 2 and cb = 8, available drops from 5 to 2, so 2
    // bytes are copied and the answer is S_FALSE.
    const auto done = static_cast<ULONG>(std::min<std::size_t>(cb, available));
    if (done > 0) std::memcpy(pv, m_bytes.data() + m_position, done);
    m_position += done;
    // kUnlimited is a marker rather than a count; subtracting from it would turn it into a real
    // limit.
    if (m_readBudget != kUnlimited) m_readBudget -= done;
    if (pcbRead != nullptr) *pcbRead = done;
    return done == cb ? S_OK : S_FALSE;
}

STDMETHODIMP TestStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    std::scoped_lock lock(m_lock);
    ++m_writeCalls;
    if (FAILED(m_writeFailure)) return m_writeFailure;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    const auto done = static_cast<ULONG>(std::min<std::size_t>(cb, m_writeBudget));
    const std::size_t end = static_cast<std::size_t>(m_position) + done;
    try {
        // Growing fills with zeros: 2 bytes written at position 5 of a 3-byte stream give size 7,
        // with offsets 3 and 4 zero.
        if (end > m_bytes.size()) m_bytes.resize(end);
    } catch (...) {
        // The position and budget are updated further down, so a failed growth leaves them as they
        // were.
        return STG_E_MEDIUMFULL;
    }
    if (done > 0) std::memcpy(m_bytes.data() + m_position, pv, done);
    m_position += done;
    if (m_writeBudget != kUnlimited) m_writeBudget -= done;
    if (pcbWritten != nullptr) *pcbWritten = done;
    // With a budget of 3, a 5-byte write stores 3, reports 3 and returns the code given to
    // CutWritesAfter.
    return done == cb ? S_OK : m_cutWriteResult;
}

STDMETHODIMP TestStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    std::scoped_lock lock(m_lock);
    LONGLONG base = 0;
    switch (dwOrigin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(m_position);
        break;
    case STREAM_SEEK_END:
        base = static_cast<LONGLONG>(m_bytes.size());
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    // Refuses a target before the start: from the end of 5 bytes, -5 lands on 0 and -6 fails with
    // the position unchanged. Targets past the end are accepted.
    if (dlibMove.QuadPart < -base) return STG_E_INVALIDFUNCTION;
    m_position = static_cast<ULONGLONG>(base + dlibMove.QuadPart);
    if (plibNewPosition != nullptr) plibNewPosition->QuadPart = m_position;
    return S_OK;
}

STDMETHODIMP TestStream::SetSize(ULARGE_INTEGER libNewSize) {
    std::scoped_lock lock(m_lock);
    try {
        // The position is left alone, even when the stream shrinks below it.
        m_bytes.resize(static_cast<std::size_t>(libNewSize.QuadPart));
        return S_OK;
    } catch (...) {
        return STG_E_MEDIUMFULL;
    }
}

STDMETHODIMP TestStream::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) {
    if (pcbRead != nullptr) pcbRead->QuadPart = 0;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
    if (pstm == nullptr) return STG_E_INVALIDPOINTER;
    // The buffer holds at most 65536 bytes, so copying 150000 takes blocks of 65536, 65536 and
    // 18928. A zero cb skips the loop.
    std::vector<BYTE> chunk(static_cast<std::size_t>(std::min<ULONGLONG>(cb.QuadPart, 64 * 1024))); // small: no throw
    ULONGLONG totalRead = 0;
    ULONGLONG totalWritten = 0;
    HRESULT hr = S_OK;
    while (totalRead < cb.QuadPart) {
        const auto want = static_cast<ULONG>(std::min<ULONGLONG>(chunk.size(), cb.QuadPart - totalRead));
        ULONG got = 0;
        // No lock is held here across the loop: Read takes the mutex itself and gives it up before
        // the target's Write runs.
        hr = Read(chunk.data(), want, &got);
        totalRead += got;
        if (FAILED(hr) || got == 0) break;
        ULONG put = 0;
        hr = pstm->Write(chunk.data(), got, &put);
        totalWritten += put;
        // A block shorter than requested means the source ran out or was cut; what did arrive has
        // been passed on by then.
        if (FAILED(hr) || got < want) break;
    }
    if (pcbRead != nullptr) pcbRead->QuadPart = totalRead;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = totalWritten;
    // Read's S_FALSE for a short block is not a failure of the copy, so success is reported as
    // S_OK and the counts tell how much moved.
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP TestStream::Commit(DWORD) { return S_OK; }

STDMETHODIMP TestStream::Revert() { return S_OK; }

STDMETHODIMP TestStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

STDMETHODIMP TestStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

STDMETHODIMP TestStream::Stat(STATSTG* pstatstg, DWORD) {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    std::scoped_lock lock(m_lock);
    *pstatstg = STATSTG{};
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = m_bytes.size();
    pstatstg->grfMode = STGM_READWRITE;
    return S_OK;
}

STDMETHODIMP TestStream::Clone(IStream** ppstm) {
    if (ppstm != nullptr) *ppstm = nullptr;
    return E_NOTIMPL;
}

} // namespace kst_test
