// File streams (SHCreateStreamOnFileEx): an IStream over an open file. A stream and its clones
// share the file descriptor; each keeps its own seek position and uses positioned I/O.
#include <platform/com.h>

#include "kernel/filetime.h"
#include "kernel/utf.h"

#include "streamcommon.h"
#include <platform/filetime.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr DWORD kAccessMask = STGM_WRITE | STGM_READWRITE;
constexpr DWORD kShareMask = 0x70; // share flags: accepted, not enforced
constexpr DWORD kAttributeReadOnly = 0x1;
constexpr ULONGLONG kMaxOffset = static_cast<ULONGLONG>(std::numeric_limits<off_t>::max());

// A system error as a storage result; `fallback` names what failed when errno says nothing
// more specific.
HRESULT FromErrno(int error, HRESULT fallback) {
    switch (error) {
    case ENOENT:
        return STG_E_FILENOTFOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBADF:
    case ETXTBSY:
        return STG_E_ACCESSDENIED;
    case EEXIST:
        return STG_E_FILEALREADYEXISTS;
    case EMFILE:
    case ENFILE:
        return STG_E_TOOMANYOPENFILES;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return STG_E_MEDIUMFULL;
    case ENOMEM:
        return STG_E_INSUFFICIENTMEMORY;
    case EWOULDBLOCK:
        return STG_E_LOCKVIOLATION;
    default:
        return fallback;
    }
}

// An open-time ENOENT means the file is missing only when its folder exists.
HRESULT MissingFileResult(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return STG_E_FILENOTFOUND;
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return STG_E_PATHNOTFOUND;
    return STG_E_FILENOTFOUND;
}

FILETIME ToFileTime(const timespec& ts) { return platform::TicksToFileTime(kernel::FileTimeOf(ts)); }

// The open file shared by a stream and its clones; closed with the last of them.
struct OpenFile {
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int fd;
};

// Lock model: m_lock guards m_position; the descriptor's positioned calls need no lock.
class FileStream final : public IStream {
public:
    FileStream(std::shared_ptr<OpenFile> file, std::u16string name, DWORD mode, ULONGLONG position)
        : m_file(std::move(file)), m_name(std::move(name)), m_mode(mode), m_position(position) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return kst_stream::QueryStreamInterface(this, riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // A read that reaches the end of the file early answers S_FALSE with the count it read.
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead != nullptr) *pcbRead = 0;
        if (pv == nullptr) return STG_E_INVALIDPOINTER;
        std::scoped_lock lock(m_lock);
        auto* out = static_cast<unsigned char*>(pv);
        ULONG done = 0;
        HRESULT hr = S_OK;
        while (done < cb && m_position + done <= kMaxOffset) {
            const ssize_t n = ::pread(m_file->fd, out + done, cb - done, static_cast<off_t>(m_position + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                hr = FromErrno(errno, STG_E_READFAULT);
                break;
            }
            if (n == 0) break;
            done += static_cast<ULONG>(n);
        }
        m_position += done;
        if (pcbRead != nullptr) *pcbRead = done;
        if (FAILED(hr)) return hr;
        return done == cb ? S_OK : S_FALSE;
    }

    // Writing past the end grows the file; a full disk gives STG_E_MEDIUMFULL with the count written.
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten != nullptr) *pcbWritten = 0;
        if (pv == nullptr) return STG_E_INVALIDPOINTER;
        std::scoped_lock lock(m_lock);
        if (m_position > kMaxOffset - cb) return STG_E_MEDIUMFULL;
        const auto* in = static_cast<const unsigned char*>(pv);
        ULONG done = 0;
        HRESULT hr = S_OK;
        while (done < cb) {
            const ssize_t n = ::pwrite(m_file->fd, in + done, cb - done, static_cast<off_t>(m_position + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                hr = FromErrno(errno, STG_E_WRITEFAULT);
                break;
            }
            if (n == 0) {
                hr = STG_E_MEDIUMFULL;
                break;
            }
            done += static_cast<ULONG>(n);
        }
        m_position += done;
        if (pcbWritten != nullptr) *pcbWritten = done;
        return hr;
    }

    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
        std::scoped_lock lock(m_lock);
        ULONGLONG size = 0;
        if (dwOrigin == STREAM_SEEK_END) {
            struct stat st {};
            if (::fstat(m_file->fd, &st) != 0) return FromErrno(errno, STG_E_SEEKERROR);
            size = static_cast<ULONGLONG>(st.st_size);
        }
        ULONGLONG next = 0;
        const HRESULT hr = kst_stream::SeekTarget(m_position, size, dlibMove.QuadPart, dwOrigin, next);
        if (FAILED(hr)) return hr;
        m_position = next;
        if (plibNewPosition != nullptr) plibNewPosition->QuadPart = next;
        return S_OK;
    }

    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
        if ((m_mode & kAccessMask) == STGM_READ) return STG_E_ACCESSDENIED;
        if (libNewSize.QuadPart > kMaxOffset) return STG_E_MEDIUMFULL;
        while (::ftruncate(m_file->fd, static_cast<off_t>(libNewSize.QuadPart)) != 0) {
            if (errno != EINTR) return FromErrno(errno, STG_E_WRITEFAULT);
        }
        return S_OK;
    }

    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override {
        return kst_stream::CopyStream(this, pstm, cb, pcbRead, pcbWritten);
    }

    // Writes go straight to the file; Commit makes them durable.
    STDMETHODIMP Commit(DWORD) override {
        if ((m_mode & kAccessMask) == STGM_READ) return S_OK;
        if (::fsync(m_file->fd) != 0 && errno != EINVAL && errno != EROFS) return FromErrno(errno, STG_E_WRITEFAULT);
        return S_OK;
    }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    // The name is the file name as given at creation, in task memory the caller frees.
    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
        if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
        if ((grfStatFlag & ~DWORD{STATFLAG_NONAME | STATFLAG_NOOPEN}) != 0) return STG_E_INVALIDFLAG;
        struct stat st {};
        if (::fstat(m_file->fd, &st) != 0) return FromErrno(errno, STG_E_ACCESSDENIED);
        STATSTG stat{};
        stat.type = STGTY_STREAM;
        stat.cbSize.QuadPart = static_cast<ULONGLONG>(st.st_size);
        stat.mtime = ToFileTime(st.st_mtim);
        stat.ctime = ToFileTime(st.st_ctim);
        stat.atime = ToFileTime(st.st_atim);
        stat.grfMode = m_mode;
        if ((grfStatFlag & STATFLAG_NONAME) == 0) {
            const std::size_t bytes = (m_name.size() + 1) * sizeof(WCHAR);
            stat.pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
            if (stat.pwcsName == nullptr) return STG_E_INSUFFICIENTMEMORY;
            std::memcpy(stat.pwcsName, m_name.c_str(), bytes);
        }
        *pstatstg = stat;
        return S_OK;
    }

    // The clone starts at this stream's position and moves on its own over the same file.
    STDMETHODIMP Clone(IStream** ppstm) override {
        if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        try {
            ULONGLONG position = 0;
            {
                std::scoped_lock lock(m_lock);
                position = m_position;
            }
            *ppstm = new FileStream(m_file, m_name, m_mode, position);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    std::atomic<ULONG> m_refs{1};
    const std::shared_ptr<OpenFile> m_file;
    const std::u16string m_name;
    const DWORD m_mode;
    std::mutex m_lock;
    ULONGLONG m_position; // guarded by m_lock
};

} // namespace

// Creation: STGM_CREATE creates or truncates; otherwise fCreate creates a file that must not
// exist yet (STG_E_FILEALREADYEXISTS), and without it the file must exist (STG_E_FILENOTFOUND).
PLATFORM_API HRESULT SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD dwAttributes, BOOL fCreate,
                                            IStream* pstmTemplate, IStream** ppstm) {
    if (ppstm == nullptr) return E_INVALIDARG;
    *ppstm = nullptr;
    if (pszFile == nullptr || pstmTemplate != nullptr) return E_INVALIDARG;
    if ((grfMode & ~(kAccessMask | kShareMask | STGM_CREATE)) != 0 || (grfMode & kAccessMask) == kAccessMask) {
        return STG_E_INVALIDFLAG;
    }
    try {
        const std::u16string name(pszFile);
        std::string path;
        if (name.empty() || !kernel::SystemNameToUtf8(name, path)) return STG_E_PATHNOTFOUND;

        int flags = O_CLOEXEC;
        switch (grfMode & kAccessMask) {
        case STGM_WRITE:
            flags |= O_WRONLY;
            break;
        case STGM_READWRITE:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
        }
        if ((grfMode & STGM_CREATE) != 0) {
            flags |= O_CREAT | O_TRUNC;
        } else if (fCreate) {
            flags |= O_CREAT | O_EXCL;
        }
        const mode_t permissions = (dwAttributes & kAttributeReadOnly) != 0 ? 0444 : 0666;

        int fd = -1;
        do {
            fd = ::open(path.c_str(), flags, permissions);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            const int error = errno;
            return error == ENOENT ? MissingFileResult(path) : FromErrno(error, STG_E_ACCESSDENIED);
        }
        auto file = std::make_shared<OpenFile>(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return FromErrno(errno, STG_E_ACCESSDENIED);
        if (S_ISDIR(st.st_mode)) return STG_E_ACCESSDENIED; // a folder is not a stream
        *ppstm = new FileStream(std::move(file), name, grfMode, 0);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
