// In-memory streams (CreateStreamOnHGlobal with no HGLOBAL): a growable byte block shared by
// a stream and its clones, each with its own seek position.
#include <platform/com.h>

#include "streamcommon.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Largest size a memory stream grows to: sizes and offsets stay within 32 bits.
constexpr ULONGLONG kMaxSize = 0xFFFFFFFFull;

// The bytes shared by a stream and its clones. Lock model: `lock` guards `bytes` and the
// seek position of every stream over the block (so clones may be used from several threads).
struct SharedBlock {
    std::mutex lock;
    std::vector<BYTE> bytes; // guarded by lock
};

class MemoryStream final : public IStream {
public:
    MemoryStream(std::shared_ptr<SharedBlock> block, ULONGLONG position)
        : m_block(std::move(block)), m_position(position) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return kst_stream::QueryStreamInterface(this, riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // A read that finds fewer bytes than asked answers S_FALSE with the count it read.
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead != nullptr) *pcbRead = 0;
        if (pv == nullptr) return STG_E_INVALIDPOINTER;
        std::scoped_lock lock(m_block->lock);
        const std::vector<BYTE>& bytes = m_block->bytes;
        ULONG done = 0;
        if (m_position < bytes.size()) {
            done = static_cast<ULONG>(std::min<ULONGLONG>(cb, bytes.size() - m_position));
            std::memcpy(pv, bytes.data() + m_position, done);
            m_position += done;
        }
        if (pcbRead != nullptr) *pcbRead = done;
        return done == cb ? S_OK : S_FALSE;
    }

    // Writing past the end grows the block; a gap left by an earlier seek reads as zeros.
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten != nullptr) *pcbWritten = 0;
        if (pv == nullptr) return STG_E_INVALIDPOINTER;
        if (cb == 0) return S_OK;
        std::scoped_lock lock(m_block->lock);
        std::vector<BYTE>& bytes = m_block->bytes;
        const ULONGLONG end = m_position + cb;
        if (end > kMaxSize) return STG_E_MEDIUMFULL;
        if (end > bytes.size()) {
            const HRESULT hr = Resize(bytes, end);
            if (FAILED(hr)) return hr;
        }
        std::memcpy(bytes.data() + m_position, pv, cb);
        m_position = end;
        if (pcbWritten != nullptr) *pcbWritten = cb;
        return S_OK;
    }

    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
        std::scoped_lock lock(m_block->lock);
        ULONGLONG next = 0;
        const HRESULT hr = kst_stream::SeekTarget(m_position, m_block->bytes.size(), dlibMove.QuadPart, dwOrigin, next);
        if (FAILED(hr)) return hr;
        m_position = next;
        if (plibNewPosition != nullptr) plibNewPosition->QuadPart = next;
        return S_OK;
    }

    // Truncates or zero-extends; the seek position stays where it was.
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
        if (libNewSize.QuadPart > kMaxSize) return STG_E_MEDIUMFULL;
        std::scoped_lock lock(m_block->lock);
        return Resize(m_block->bytes, libNewSize.QuadPart);
    }

    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override {
        return kst_stream::CopyStream(this, pstm, cb, pcbRead, pcbWritten);
    }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
        if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
        if ((grfStatFlag & ~DWORD{STATFLAG_NONAME | STATFLAG_NOOPEN}) != 0) return STG_E_INVALIDFLAG;
        STATSTG stat{};
        stat.type = STGTY_STREAM;
        stat.grfMode = STGM_READWRITE;
        {
            std::scoped_lock lock(m_block->lock);
            stat.cbSize.QuadPart = m_block->bytes.size();
        }
        *pstatstg = stat; // no name: a memory stream has none
        return S_OK;
    }

    // The clone starts at this stream's position and moves on its own.
    STDMETHODIMP Clone(IStream** ppstm) override {
        if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        ULONGLONG position = 0;
        {
            std::scoped_lock lock(m_block->lock);
            position = m_position;
        }
        auto* clone = new (std::nothrow) MemoryStream(m_block, position);
        if (clone == nullptr) return E_OUTOFMEMORY;
        *ppstm = clone;
        return S_OK;
    }

private:
    static HRESULT Resize(std::vector<BYTE>& bytes, ULONGLONG size) {
        try {
            bytes.resize(static_cast<std::size_t>(size));
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    std::atomic<ULONG> m_refs{1};
    const std::shared_ptr<SharedBlock> m_block;
    ULONGLONG m_position; // guarded by m_block->lock
};

} // namespace

PLATFORM_API HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
    (void)fDeleteOnRelease; // the block always belongs to the stream: there is no HGLOBAL to keep
    if (ppstm == nullptr) return E_INVALIDARG;
    *ppstm = nullptr;
    if (hGlobal != nullptr) return E_INVALIDARG; // no global memory handles on this platform
    try {
        *ppstm = new MemoryStream(std::make_shared<SharedBlock>(), 0);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
