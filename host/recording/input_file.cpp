// Opening a reader's files: regular files only, never blocking, bounded in size.
#include "input_file.h"

#include "output_file.h"
#include "recording.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kst::recording {
namespace {

// Opens a path read-only, judges the descriptor it got rather than the name, and only then lets
// the file be read. The constructor refuses a wrong type or an excessive size, so the other
// methods work on a regular file whose size at opening is in m_size. Read and ReadAll move the
// descriptor's one shared position, so ReadAll gives the whole file only before any Read; ReadAt
// carries its own offset and leaves that position alone.
std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string SizeText(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

} // namespace

InputFile::InputFile(std::string path, const std::string& what, std::uint64_t maxBytes, Links links, const char* bound)
    : m_path(std::move(path)), m_what(what), m_maxBytes(maxBytes) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    m_fd = ::open(m_path.c_str(), flags);
    if (m_fd < 0) {
        // ELOOP also comes from links that lead round in a circle, so this message is kept for
        // Refuse.
        if (errno == ELOOP && links == Links::Refuse) {
            throw RecordingError(m_path, what + " is a symbolic link, which a reader does not follow here");
        }
        throw RecordingError(m_path, "cannot open " + what + ": " + SystemReason());
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        // Taken before close, which may change errno. The destructor does not run for a
        // constructor that throws, so each failure after the open closes the descriptor itself.
        const std::string reason = SystemReason();
        ::close(m_fd);
        throw RecordingError(m_path, "cannot read " + what + ": " + reason);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(m_fd);
        throw RecordingError(m_path, what + " is " + KindOf(st.st_mode) + ", not a regular file");
    }
    m_size = static_cast<std::uint64_t>(st.st_size);
    if (m_size > m_maxBytes) {
        ::close(m_fd);
        throw RecordingError(m_path, what + " holds " + SizeText(m_size) + ", more than the " + SizeText(m_maxBytes) +
                                         " " + bound);
    }
    // Reads of a regular file do not block anyway; clear the flag for libraries that check it.
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
}

InputFile::~InputFile() {
    if (m_fd >= 0) ::close(m_fd);
}

int InputFile::Release() noexcept {
    const int fd = m_fd;
    // With -1 here the destructor closes nothing; the caller now owns the descriptor.
    m_fd = -1;
    return fd;
}

std::string InputFile::OpenedName() const { return "/proc/self/fd/" + std::to_string(m_fd); }

std::size_t InputFile::Read(void* buffer, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw RecordingError(m_path, "cannot read " + m_what + ": " + SystemReason());
    }
}

void InputFile::ReadAt(void* buffer, std::size_t size, std::uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(m_fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw RecordingError(m_path, "cannot read " + m_what + ": " + SystemReason());
        if (n == 0) throw RecordingError(m_path, m_what + " became shorter while it was read");
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

std::string InputFile::ReadAll() {
    std::string bytes(static_cast<std::size_t>(m_size), '\0');
    std::size_t got = 0;
    while (true) {
        // A full buffer does not prove the end of the file. Below the limit it grows by up to
        // 65536 bytes and reads on: a 100-byte file with a limit of 1000 gets a 1000-byte buffer,
        // reads 0 and is cut back to 100. At the limit a one-byte probe tells a file that just
        // fits from one that grew.
        if (got == bytes.size()) {
            if (got >= m_maxBytes) {
                char probe = 0;
                if (Read(&probe, 1) == 0) break;
                throw RecordingError(m_path, m_what + " grew past the " + SizeText(m_maxBytes) + " it may hold");
            }
            bytes.resize(std::min<std::uint64_t>(m_maxBytes, bytes.size() + 65536));
        }
        const std::size_t n = Read(bytes.data() + got, bytes.size() - got);
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

} // namespace kst::recording
