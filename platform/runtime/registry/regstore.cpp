// Store files: folder choice, cached trees, locking and atomic replacement.
#include "registry/regstore.h"

#include "kernel/filetime.h"
#include "registry/processlayer.h"
#include "registry/regfile.h"
#include "registry/regtext.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kst::reg {
namespace {

thread_local std::u16string t_lastStoreError;

// strerror_r comes in two forms: the GNU one returns the text (not always in buf), the
// XSI one fills buf and returns 0. Overloads pick whichever this C library declares.
[[maybe_unused]] std::string StrerrorText(const char* text, const char* /*buf*/, int /*err*/) { return text; }
[[maybe_unused]] std::string StrerrorText(int result, const char* buf, int err) {
    return result == 0 ? std::string(buf) : "error " + std::to_string(err);
}

std::string ErrnoText(int err) {
    char buf[256] = {};
    return StrerrorText(strerror_r(err, buf, sizeof buf), buf, err);
}

// What a file that is not a regular file is, for the message that refuses it.
const char* FileKind(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link, which the store does not follow";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Refuses a store or lock file that is not a regular file (nothing is opened that could block).
LSTATUS NotARegularFile(const std::string& path, const char* what, mode_t mode) {
    SetLastStoreError(path + ": the " + what + " is " + FileKind(mode) + "; it must be a regular file");
    return ERROR_REGISTRY_IO_FAILED;
}

// Reports a failed system call on path and returns the matching result code.
LSTATUS IoFailure(const std::string& path, const char* action, int err) {
    // The error number comes in as a parameter because cleanup calls such as close, made before
    // this point, may overwrite errno.
    SetLastStoreError(path + ": cannot " + action + ": " + ErrnoText(err));
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

std::string StripTrailingSlashes(std::string s) {
    // The size test keeps the root folder: "/a//" becomes "/a", but "///" stops at "/".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string HomeFolder() {
    // An empty HOME counts as unset, and the user database is asked next.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
        return result->pw_dir;
    }
    return "/tmp";
}

// mkdir -p; 0 or the errno of the failing step. Folders it creates are the owner's alone
// (0700 whatever the umask): the store names modules that programs load.
int MakeFolders(const std::string& folder) {
    struct stat existing {};
    if (stat(folder.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return 0;
    for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/') continue;
        const std::string part = folder.substr(0, pos);
        if (mkdir(part.c_str(), 0700) == 0) {
            if (chmod(part.c_str(), 0700) != 0) return errno;
        } else if (errno != EEXIST) {
            return errno;
        }
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // write may take only part of the text, so the loop moves on by what was accepted.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Holds the exclusive flock of a lock file while alive.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() {
        if (m_fd >= 0) ::close(m_fd); // closing releases the lock
    }
    // Opens (creating it 0600 when missing) and locks the lock file, never through a
    // symbolic link. 0, the errno of the failing step, or -1 with m_mode set when the name
    // is not a regular file.
    int Acquire(const std::string& path) {
        for (int attempt = 0; m_fd < 0; ++attempt) {
            m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_fd >= 0) {
                if (fchmod(m_fd, 0600) != 0) return errno;
                break;
            }
            if (errno != EEXIST) return errno;
            m_fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (m_fd < 0 && (errno != ENOENT || attempt >= 3)) return errno; // ENOENT: removed meanwhile
        }
        struct stat st {};
        if (fstat(m_fd, &st) != 0) return errno;
        if (!S_ISREG(st.st_mode)) {
            m_mode = st.st_mode;
            return -1;
        }
        while (flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) return errno;
        }
        return 0;
    }
    mode_t Mode() const noexcept { return m_mode; }

private:
    int m_fd = -1;
    mode_t m_mode = 0;
};

// Indexed by RootIndex, so the order here must follow that enum.
constexpr const char16_t* kRootNames[kRootCount] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE",
                                                    u"HKEY_USERS"};

} // namespace

const char16_t* RootName(int root) noexcept { return root >= 0 && root < kRootCount ? kRootNames[root] : u""; }

std::string StoreFolder() {
    if (const char* dir = std::getenv("KST_REGISTRY_DIR"); dir && *dir) return StripTrailingSlashes(dir);
    // A relative XDG_CONFIG_HOME is ignored, while KST_REGISTRY_DIR is taken even when relative.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        return StripTrailingSlashes(xdg) + "/kairon/registry";
    }
    return StripTrailingSlashes(HomeFolder()) + "/.config/kairon/registry";
}

void SetLastStoreError(const std::string& message) {
    std::u16string text;
    // A path in the message may hold bytes that are not UTF-8. Then each byte becomes one UTF-16
    // unit, so that a message is still kept.
    if (!FromUtf8(message, text)) text.assign(message.begin(), message.end());
    t_lastStoreError = std::move(text);
}

std::u16string LastStoreError() { return t_lastStoreError; }

// m_path is built from m_folder, as the parameter has been moved from by then; this relies on
// m_folder and m_root being declared before m_path.
StoreFile::StoreFile(std::string folder, int root)
    : m_folder(std::move(folder)), m_root(root), m_path(m_folder + "/" + ToUtf8(RootName(root)) + ".reg") {}

StoreFile::~StoreFile() {
    if (m_fd >= 0) ::close(m_fd);
}

void StoreFile::DropCache() {
    std::scoped_lock lock(m_mutex);
    DropCacheLocked();
}

// The caller must hold m_mutex. Afterwards m_tree is null, so RefreshLocked has to run before the
// tree is used again.
void StoreFile::DropCacheLocked() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_loaded = false;
    m_id = FileId{};
    m_tree.reset();
    m_corrupt.clear();
}

LSTATUS StoreFile::RefreshLocked() {
    for (int attempt = 0;; ++attempt) {
        // lstat, so that a link, FIFO or device is refused before anything opens it.
        struct stat st {};
        if (::lstat(m_path.c_str(), &st) != 0) {
            if (errno != ENOENT) return IoFailure(m_path, "read the store file", errno);
            if (!(m_loaded && !m_id.exists)) {
                DropCacheLocked();
                m_tree = std::make_unique<RegKey>(RootName(m_root));
                m_loaded = true;
            }
            return ERROR_SUCCESS;
        }
        if (!S_ISREG(st.st_mode)) return NotARegularFile(m_path, "store file", st.st_mode);
        if (m_loaded && m_id.exists && m_id.dev == st.st_dev && m_id.ino == st.st_ino && m_id.size == st.st_size &&
            m_id.mtimeSec == st.st_mtim.tv_sec && m_id.mtimeNsec == st.st_mtim.tv_nsec &&
            m_id.ctimeSec == st.st_ctim.tv_sec && m_id.ctimeNsec == st.st_ctim.tv_nsec) {
            if (!m_corrupt.empty()) {
                SetLastStoreError(m_corrupt);
                return ERROR_REGISTRY_CORRUPT;
            }
            return ERROR_SUCCESS;
        }
        // The name may have been replaced since the lstat: O_NOFOLLOW and O_NONBLOCK keep a
        // link from being followed and a FIFO from blocking, and fstat checks what was opened.
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT && attempt < 3) continue; // replaced or removed meanwhile
            if (errno == ELOOP) return NotARegularFile(m_path, "store file", S_IFLNK);
            return IoFailure(m_path, "open the store file", errno);
        }
        if (fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            return IoFailure(m_path, "read the store file", err);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return NotARegularFile(m_path, "store file", st.st_mode);
        }
        const auto tooLarge = [&] {
            ::close(fd);
            SetLastStoreError(m_path + ": the store file is larger than " + std::to_string(kMaxStoreFileSize >> 20) +
                              " MiB");
            return ERROR_REGISTRY_IO_FAILED;
        };
        if (st.st_size > kMaxStoreFileSize) return tooLarge();
        std::string bytes;
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (true) {
            if (got == bytes.size()) {
                if (got >= static_cast<std::size_t>(kMaxStoreFileSize)) return tooLarge();
                bytes.resize(bytes.size() + 4096); // the file may have grown
            }
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int err = errno;
                ::close(fd);
                return IoFailure(m_path, "read the store file", err);
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);

        DropCacheLocked();
        m_fd = fd;
        m_loaded = true;
        m_id = FileId{true,
                      st.st_dev,
                      st.st_ino,
                      st.st_size,
                      st.st_mtim.tv_sec,
                      st.st_mtim.tv_nsec,
                      st.st_ctim.tv_sec,
                      st.st_ctim.tv_nsec};
        auto tree = std::make_unique<RegKey>(RootName(m_root));
        std::string error;
        if (!ParseStoreFile(bytes, m_path, *tree, error)) {
            m_corrupt = error;
            SetLastStoreError(m_corrupt);
            return ERROR_REGISTRY_CORRUPT;
        }
        tree->SetLastWriteRecursive(kernel::FileTimeOf(st.st_mtim));
        m_tree = std::move(tree);
        return ERROR_SUCCESS;
    }
}

void StoreFile::RemoveStaleTempFilesLocked() {
    // Temporary files are only made under the lock, so any found now belong to a dead writer.
    const std::string prefix = ToUtf8(RootName(m_root)) + ".reg.tmp.";
    DIR* dir = opendir(m_folder.c_str());
    if (!dir) return;
    // Names are collected first and unlinked after the scan, because changing a folder during
    // readdir may affect which entries it returns.
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) stale.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const auto& name : stale)
        ::unlink((m_folder + "/" + name).c_str());
}

LSTATUS StoreFile::WriteLocked(const RegKey& tree) {
    const std::string text = FormatStoreFile(tree);
    if (text.size() > static_cast<std::size_t>(kMaxStoreFileSize)) {
        // Written, it could not be read back: every later use of this root would fail.
        SetLastStoreError(m_path + ": the change is refused: the store file would grow to " +
                          std::to_string(text.size()) + " bytes, more than the " +
                          std::to_string(kMaxStoreFileSize >> 20) + " MiB the store reads");
        return ERROR_REGISTRY_IO_FAILED;
    }
    const std::string temp = m_path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(++m_tempCounter);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return IoFailure(temp, "create the temporary store file", errno);
    const auto fail = [&](const char* action) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return IoFailure(temp, action, err);
    };
    // The owner's alone whatever the umask; a replaced file keeps its read bits for others,
    // never write bits: whoever could write the store could name a module to load.
    mode_t mode = 0600;
    struct stat old {};
    if (m_id.exists && m_fd >= 0 && fstat(m_fd, &old) == 0) mode |= old.st_mode & 0644;
    if (fchmod(fd, mode) != 0) return fail("set the mode of the temporary store file");
    if (!WriteAll(fd, text)) return fail("write the temporary store file");
    if (fsync(fd) != 0) return fail("flush the temporary store file");
    if (std::getenv(kCrashAfterTempEnv)) ::kill(getpid(), SIGKILL);
    if (::rename(temp.c_str(), m_path.c_str()) != 0) return fail("replace the store file");
    if (const int dirFd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        fsync(dirFd);
        ::close(dirFd);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // The file is in place; only its identity is unknown, so it is read again next time.
        ::close(fd);
        DropCacheLocked();
        return ERROR_SUCCESS;
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    m_id = FileId{true,
                  st.st_dev,
                  st.st_ino,
                  st.st_size,
                  st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec,
                  st.st_ctim.tv_sec,
                  st.st_ctim.tv_nsec};
    return ERROR_SUCCESS;
}

LSTATUS StoreFile::Read(const std::function<LSTATUS(const RegKey&)>& fn) {
    std::scoped_lock lock(m_mutex);
    if (const LSTATUS status = RefreshLocked(); status != ERROR_SUCCESS) return status;
    if (const auto view = ProcessLayer::Of(m_root).Apply(*m_tree)) return fn(*view);
    return fn(*m_tree);
}

LSTATUS StoreFile::Modify(const std::function<LSTATUS(RegKey&, bool&)>& fn, const std::function<void()>& commit) {
    std::scoped_lock lock(m_mutex);
    if (const int err = MakeFolders(m_folder); err != 0) return IoFailure(m_folder, "create the store folder", err);
    FileLock fileLock;
    if (const int err = fileLock.Acquire(m_path + ".lock"); err != 0) {
        if (err < 0) return NotARegularFile(m_path + ".lock", "lock file", fileLock.Mode());
        if (err == ELOOP) return NotARegularFile(m_path + ".lock", "lock file", S_IFLNK);
        return IoFailure(m_path + ".lock", "lock the store file", err);
    }
    if (const LSTATUS status = RefreshLocked(); status != ERROR_SUCCESS) return status;
    bool changed = false;
    LSTATUS status = ERROR_SUCCESS;
    try {
        status = fn(*m_tree, changed);
    } catch (...) {
        DropCacheLocked(); // the tree may be half changed: take the file's state again
        throw;
    }
    if (status != ERROR_SUCCESS) return status;
    if (changed) {
        RemoveStaleTempFilesLocked();
        if (const LSTATUS written = WriteLocked(*m_tree); written != ERROR_SUCCESS) {
            DropCacheLocked();
            return written;
        }
    }
    if (commit) commit();
    return ERROR_SUCCESS;
}

// root must lie in 0 to kRootCount - 1, as it indexes the slots unchecked. Entries are never
// erased, so the returned reference stays valid after the folder changes.
StoreFile& CurrentStoreFile(int root) {
    struct Folders {
        std::mutex mutex;
        std::string current;                                                             // guarded by mutex
        std::map<std::string, std::array<std::unique_ptr<StoreFile>, kRootCount>> files; // guarded by mutex
    };
    static Folders* const folders = new Folders; // never destroyed: handles may outlive static destruction
    const std::string folder = StoreFolder();
    std::scoped_lock lock(folders->mutex);
    auto& slots = folders->files[folder];
    // The slots of a folder are filled together, so the first one stands for all.
    if (!slots[0]) {
        for (int r = 0; r < kRootCount; ++r)
            slots[r] = std::make_unique<StoreFile>(folder, r);
    }
    // DropCache takes each file's own mutex, so a switch of folder waits for any Read or Modify
    // still running on the files of the others.
    if (folder != folders->current) {
        // Keep open files and cached trees only for the folder in use.
        for (auto& [name, other] : folders->files) {
            if (name == folder) continue;
            for (auto& file : other)
                file->DropCache();
        }
        folders->current = folder;
    }
    return *slots[root];
}

} // namespace kst::reg
