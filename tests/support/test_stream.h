// An in-memory IStream for tests that can be cut short after a number of bytes or made to
// fail reads or writes with a chosen result code.
#pragma once

#include <platform/com.h>

#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <vector>

namespace kst_test {

// Reads and writes move one seek position over a growable byte block, as a memory stream
// does (a short read answers S_FALSE with the count read). Faults are set between calls:
//
//   kst_test::TestStream* stream = kst_test::TestStream::Create({1, 2, 3, 4, 5});
//   stream->CutReadsAfter(2);           // the next reads deliver 2 bytes in all
//   stream->FailWrites(STG_E_ACCESSDENIED);
//   ...
//   EXPECT_TRUE(kst_test::IsReleased(stream));
//
// Clone answers E_NOTIMPL; the fixture is thread-safe.
class TestStream final : public IStream {
public:
    // A new stream holding `bytes`, positioned at 0, with one reference for the caller.
    static TestStream* Create(std::vector<BYTE> bytes = {});

    // Reads deliver at most n more bytes in total; after that they come up short.
    void CutReadsAfter(std::size_t n);
    // Writes store at most n more bytes in total; the write that reaches the limit stores
    // what fits, reports that count and fails with hr.
    void CutWritesAfter(std::size_t n, HRESULT hr = STG_E_MEDIUMFULL);
    // Every read (write) fails with hr and transfers nothing; S_OK makes them work again.
    void FailReads(HRESULT hr);
    void FailWrites(HRESULT hr);

    std::vector<BYTE> Bytes() const;
    ULONGLONG Position() const;
    void Rewind();
    // Calls made to Read and Write so far, failed ones included.
    ULONG ReadCalls() const;
    ULONG WriteCalls() const;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // ISequentialStream
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    // IStream
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream** ppstm) override;

private:
    explicit TestStream(std::vector<BYTE> bytes);
    ~TestStream() = default;

    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

    std::atomic<ULONG> m_refs{1};
    mutable std::mutex m_lock;
    std::vector<BYTE> m_bytes;             // guarded by m_lock
    ULONGLONG m_position = 0;              // guarded by m_lock
    std::size_t m_readBudget = kUnlimited; // guarded by m_lock
    std::size_t m_writeBudget = kUnlimited;
    HRESULT m_cutWriteResult = STG_E_MEDIUMFULL;
    HRESULT m_readFailure = S_OK;
    HRESULT m_writeFailure = S_OK;
    ULONG m_readCalls = 0;
    ULONG m_writeCalls = 0;
};

} // namespace kst_test
