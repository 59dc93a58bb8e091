// Checked writes to files and standard output.
#include "output_file.h"

#include "recording.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kst::recording {

// Writes files through stdio or plain descriptors, turns failures into RecordingErrors carrying
// the text of errno, and keeps unfinished output away from the final names. FileStaging opens each
// output in a private folder and hands out its descriptor, which an OutputFile can take over;
// Commit later renames the files into place, while Discard deletes them. ReplaceFile does the same
// for one small text, through CreateUniqueFile. As the reason is read from errno, it has to be
// fetched before any cleanup call that could overwrite it.
std::string SystemReason() { return std::strerror(errno); }

// dup2 puts the scratch file behind the same descriptor number, so the owner notices no change and
// can still close it. If neither scratch file can be opened, the descriptor stays as it was.
void DiscardFurtherWrites(int descriptor) noexcept {
    if (descriptor < 0) return;
    int scratch = ::memfd_create("kst-discarded", MFD_CLOEXEC);
    if (scratch < 0) scratch = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (scratch < 0) return;
    ::dup2(scratch, descriptor);
    ::close(scratch);
}

OutputFile::OutputFile(const std::string& path, std::string name) : m_path(name.empty() ? path : std::move(name)) {
    if (path == "-") {
        m_file = stdout;
        m_standardOutput = true;
        return;
    }
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) throw RecordingError(m_path, "cannot create the file: " + SystemReason());
    m_file = ::fdopen(descriptor, "wb");
    if (m_file == nullptr) {
        // The file was created just above, so a failure here also removes it, once the reason is
        // saved.
        const std::string reason = SystemReason();
        ::close(descriptor);
        ::unlink(path.c_str());
        throw RecordingError(m_path, "cannot create the file: " + reason);
    }
}

// Owns the descriptor from the call on: a failure closes it. The file itself is left for whoever
// created it to remove.
OutputFile::OutputFile(int descriptor, std::string name) : m_path(std::move(name)) {
    m_file = ::fdopen(descriptor, "wb");
    if (m_file == nullptr) {
        const std::string reason = SystemReason();
        ::close(descriptor);
        throw RecordingError(m_path, "cannot create the file: " + reason);
    }
}

// Errors are swallowed here, so a caller that must know whether the last data was written has to
// call Close first.
OutputFile::~OutputFile() { Abandon(); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_file(std::exchange(other.m_file, nullptr)),
      m_standardOutput(other.m_standardOutput), m_written(other.m_written) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        // The stream held so far is closed first; otherwise it would leak when m_file is
        // overwritten.
        Abandon();
        m_path = std::move(other.m_path);
        m_file = std::exchange(other.m_file, nullptr);
        m_standardOutput = other.m_standardOutput;
        m_written = other.m_written;
    }
    return *this;
}

void OutputFile::Write(const void* data, std::size_t bytes) {
    if (m_file == nullptr) throw RecordingError(m_path, "the file is closed");
    if (bytes == 0) return;
    // Cleared so that a failure does not report a stale reason from an earlier call.
    errno = 0;
    if (std::fwrite(data, 1, bytes, m_file) != bytes) {
        throw RecordingError(m_path, "cannot write: " + SystemReason());
    }
    // Counts what stdio accepted, which may still sit in its buffer until Flush or Close.
    m_written += bytes;
}

void OutputFile::Flush() {
    if (m_file == nullptr) return;
    errno = 0;
    if (std::fflush(m_file) != 0) throw RecordingError(m_path, "cannot write: " + SystemReason());
}

void OutputFile::Close() {
    if (m_file == nullptr) return;
    // Emptied before the close is tried: fclose ends the stream even when it fails, so neither a
    // second Close nor the destructor may touch it again.
    std::FILE* file = std::exchange(m_file, nullptr);
    errno = 0;
    if (m_standardOutput) {
        if (std::fflush(file) != 0) throw RecordingError(m_path, "cannot write: " + SystemReason());
        return;
    }
    // fclose flushes; a failure there is a failed write of the last data.
    if (std::fclose(file) != 0) throw RecordingError(m_path, "cannot write: " + SystemReason());
}

void OutputFile::AbandonAt(std::uint64_t size) noexcept {
    if (m_file == nullptr || m_standardOutput) {
        Abandon();
        return;
    }
    std::FILE* file = std::exchange(m_file, nullptr);
    // The buffer has to be dropped before the cut, or fclose would write it out after the file was
    // shortened.
    __fpurge(file);
    struct stat st {};
    const int descriptor = ::fileno(file);
    // Only ever shortens: with a size of 4096, a file of 5000 bytes is cut to 4096 and one of 3000
    // stays as it is.
    if (::fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > size)
        (void)::ftruncate(descriptor, static_cast<off_t>(size));
    std::fclose(file);
}

void OutputFile::Abandon() noexcept {
    if (m_file == nullptr) return;
    std::FILE* file = std::exchange(m_file, nullptr);
    if (m_standardOutput) {
        std::fflush(file);
    } else {
        std::fclose(file);
    }
}

int CreateUniqueFile(const std::string& folder, const std::string& stem, std::string& path) {
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        // The random part makes the name hard to guess, the counter keeps calls within this
        // process apart. For the stem "a.txt" the name is ".a.txt." followed by twelve hex digits
        // and ".tmp".
        std::snprintf(suffix, sizeof suffix, ".%08x%04x.tmp", entropy(), (counter++ & 0xFFFFu));
        path = folder + "." + stem + suffix;
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0) return descriptor;
        // Only a name already taken is worth another attempt; other errors would meet the next
        // name as well.
        if (errno != EEXIST) throw RecordingError(folder + stem, "cannot create a temporary file: " + SystemReason());
    }
    throw RecordingError(folder + stem, "cannot create a temporary file: every name tried exists");
}

void ReplaceFile(const std::string& path, const std::string& text) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temporary;
    const int descriptor = CreateUniqueFile(folder, path.substr(folder.size()), temporary);
    // Serves only while the descriptor is open. A failed close is handled separately below, since
    // the descriptor must not be closed twice.
    const auto fail = [&](const std::string& what) {
        const std::string reason = SystemReason();
        ::close(descriptor);
        ::unlink(temporary.c_str());
        throw RecordingError(path, what + reason);
    };
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(descriptor, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so a full disk is given as the reason; looping on
            // would make no progress.
            if (n == 0) errno = ENOSPC;
            fail("cannot write: ");
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // empty or partial file.
    if (::fsync(descriptor) != 0) fail("cannot write: ");
    if (::close(descriptor) != 0) {
        const std::string reason = SystemReason();
        ::unlink(temporary.c_str());
        throw RecordingError(path, "cannot write: " + reason);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = SystemReason();
        ::unlink(temporary.c_str());
        throw RecordingError(path, "cannot replace the file: " + reason);
    }
}

FileStaging::~FileStaging() {
    if (!m_committed) Discard();
}

std::string FileStaging::Add(const std::string& finalPath) {
    const std::size_t slash = finalPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
    const std::string name = finalPath.substr(folder.size());
    struct stat st {};
    // An empty name means the path ended in '/'. stat follows links, so a link to a folder is
    // refused too.
    if (name.empty() || (::stat(finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        throw RecordingError(finalPath, "cannot create the file: it is a folder");
    }
    // lstat looks at the name itself: a link passes, because the rename in Commit replaces the
    // link.
    if (::lstat(finalPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        throw RecordingError(finalPath, "cannot create the file: a device or FIFO of that name is in the way");
    }
    // Each output folder gets one private folder inside it, shared by its files, which keeps the
    // later rename within one file system. "out/run.raw" is staged as
    // "out/.kst-staging-XXXXXX/run.raw", with mkdtemp filling in the X's.
    auto it = std::find_if(m_folders.begin(), m_folders.end(), [&](const auto& f) { return f.first == folder; });
    if (it == m_folders.end()) {
        std::string pattern = folder + ".kst-staging-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw RecordingError(finalPath, "cannot create the file: " + SystemReason());
        }
        m_folders.emplace_back(folder, pattern + "/");
        it = m_folders.end() - 1;
    }
    // The same path twice would give two files one staged name.
    for (const Staged& f : m_files) {
        if (f.final == finalPath) throw RecordingError(finalPath, "the recording names this file twice");
    }
    m_files.push_back({it->second + name, finalPath});
    return m_files.back().temporary;
}

int FileStaging::Create(const std::string& finalPath, int access) {
    struct stat st {};
    // Opening a FIFO with O_WRONLY waits here until some process opens it for reading. Block
    // devices and sockets go on to Add, which refuses them.
    if (::lstat(finalPath.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        const int descriptor = ::open(finalPath.c_str(), access | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) throw RecordingError(finalPath, "cannot open the file: " + SystemReason());
        return descriptor;
    }
    const std::string staged = Add(finalPath);
    const int descriptor = ::open(staged.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) throw RecordingError(finalPath, "cannot create the file: " + SystemReason());
    return descriptor;
}

// Files may still be open for writing, since a descriptor follows its file through a rename. If
// one rename fails, m_committed stays false, so a later Discard still removes the temporary files
// that are left.
void FileStaging::Commit() {
    if (m_committed) return;
    for (const Staged& f : m_files) {
        if (std::rename(f.temporary.c_str(), f.final.c_str()) != 0) {
            throw RecordingError(f.final, "cannot give the file its name: " + SystemReason());
        }
    }
    m_committed = true;
    for (const auto& [folder, staging] : m_folders) {
        ::rmdir(staging.c_str());
        // The new names last through a crash of the system too.
        const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor >= 0) {
            (void)::fsync(descriptor);
            ::close(descriptor);
        }
    }
}

void FileStaging::Discard() noexcept {
    if (!m_committed) {
        // Files go before their folders, because rmdir removes only empty ones. A staged path that
        // was never created just makes unlink fail, which is ignored.
        for (const Staged& f : m_files)
            ::unlink(f.temporary.c_str());
    }
    for (const auto& [folder, staging] : m_folders)
        ::rmdir(staging.c_str());
    m_files.clear();
    m_folders.clear();
}

} // namespace kst::recording
