// The store files: one file per root key in the store folder, cached in memory, re-read
// when another process replaced it, and rewritten as a whole on every change under an
// advisory lock (temporary file, fsync, rename, fsync of the folder).
#pragma once

#include "registry/regkey.h"

#include <platform/errors.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace kst::reg {

enum RootIndex : int { kClassesRoot = 0, kCurrentUser, kLocalMachine, kUsers, kRootCount };
// "HKEY_CLASSES_ROOT" and so on.
const char16_t* RootName(int root) noexcept;

// The folder chosen by the environment now: $KST_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/kairon/registry, else ~/.config/kairon/registry.
std::string StoreFolder();

// The largest store file read; a change that would make a file larger is refused.
inline constexpr off_t kMaxStoreFileSize = off_t{64} << 20;

// Set when the writer should kill its own process right after the temporary file is
// written and flushed, before the rename: lets tests crash a writer at its worst moment.
inline constexpr char kCrashAfterTempEnv[] = "KST_REGISTRY_TEST_CRASH_AFTER_TEMP";

// One root key's file in one folder.
// Lock model: m_mutex serialises every use inside the process and guards all members; a
// change also holds the flock of the lock file beside the store file for its whole
// read-modify-write, which serialises it with other processes.
class StoreFile {
public:
    StoreFile(std::string folder, int root);
    ~StoreFile();
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    int Root() const noexcept { return m_root; }
    const std::string& Path() const noexcept { return m_path; }

    // Calls fn with the current tree (re-read first when the file changed), as this process
    // sees it: with its own layer applied (ProcessLayer).
    LSTATUS Read(const std::function<LSTATUS(const RegKey&)>& fn);

    // Calls fn on the current tree under both locks. fn returns an error only before it
    // changed anything, and sets changed when it did change the tree; then the file is
    // rewritten. commit runs on success, after the file is in place, still under the locks.
    LSTATUS Modify(const std::function<LSTATUS(RegKey&, bool& changed)>& fn, const std::function<void()>& commit = {});

    // Forgets the cached tree (it is re-read on the next use).
    void DropCache();

private:
    struct FileId {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        long long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
        bool operator==(const FileId&) const = default;
    };

    [[nodiscard]] LSTATUS RefreshLocked();
    [[nodiscard]] LSTATUS WriteLocked(const RegKey& tree);
    void DropCacheLocked();
    void RemoveStaleTempFilesLocked();

    const std::string m_folder;
    const int m_root;
    const std::string m_path;

    std::mutex m_mutex;
    bool m_loaded = false;          // guarded by m_mutex: m_id describes the file on disk
    FileId m_id;                    // guarded by m_mutex
    int m_fd = -1;                  // guarded by m_mutex: holds the cached file open, so its
                                    // inode cannot be reused by a later file
    std::unique_ptr<RegKey> m_tree; // guarded by m_mutex: null while the file is malformed
    std::string m_corrupt;          // guarded by m_mutex: the parse error of the file
    unsigned long long m_tempCounter = 0;
};

// The store file of a root key in the current folder. The object lives as long as the
// process; files of a folder no longer current drop their caches.
StoreFile& CurrentStoreFile(int root);

// The last store error of this thread ("file:line: what" or "file: what").
void SetLastStoreError(const std::string& message);
std::u16string LastStoreError();

} // namespace kst::reg
