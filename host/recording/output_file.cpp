// Checked writes to files and standard output.
#include "output_file.h"

#include "recording.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace kst::recording {

// Wraps a stdio stream so that failed writes, flushes and closes throw with the path and the errno
// text, while Abandon and the destructor stay silent. A null stream marks the closed state that
// the methods test first. ReplaceFile builds on this class by writing a neighbouring temporary
// file and renaming it over the target.
std::string SystemReason() { return std::strerror(errno); }

void DiscardFurtherWrites(int descriptor) noexcept {
    if (descriptor < 0) return;
    // The memory file comes first because it can be read and seeked as well as written, unlike the
    // write-only fallback. If neither opens, the descriptor is left as it was.
    int scratch = ::memfd_create("kst-discarded", MFD_CLOEXEC);
    if (scratch < 0) scratch = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (scratch < 0) return;
    ::dup2(scratch, descriptor);
    ::close(scratch);
}

OutputFile::OutputFile(std::string path) : m_path(std::move(path)) {
    if (m_path == "-") {
        m_file = stdout;
        m_standardOutput = true;
        return;
    }
    m_file = std::fopen(m_path.c_str(), "wb");
    if (m_file == nullptr) throw RecordingError(m_path, "cannot create the file: " + SystemReason());
}

OutputFile::~OutputFile() { Abandon(); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_file(std::exchange(other.m_file, nullptr)),
      m_standardOutput(other.m_standardOutput) {}

// The file held so far is closed without an error report before the other one is taken over; a
// caller that needs its result calls Close first.
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        Abandon();
        m_path = std::move(other.m_path);
        m_file = std::exchange(other.m_file, nullptr);
        m_standardOutput = other.m_standardOutput;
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
}

void OutputFile::Flush() {
    if (m_file == nullptr) return;
    errno = 0;
    if (std::fflush(m_file) != 0) throw RecordingError(m_path, "cannot write: " + SystemReason());
}

void OutputFile::Close() {
    if (m_file == nullptr) return;
    // The member is emptied before closing, because a stream must not be used again even when
    // fclose fails; a later Close or the destructor then does nothing.
    std::FILE* file = std::exchange(m_file, nullptr);
    errno = 0;
    if (m_standardOutput) {
        if (std::fflush(file) != 0) throw RecordingError(m_path, "cannot write: " + SystemReason());
        return;
    }
    // fclose flushes; a failure there is a failed write of the last data.
    if (std::fclose(file) != 0) throw RecordingError(m_path, "cannot write: " + SystemReason());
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

void ReplaceFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    {
        OutputFile file(temporary);
        try {
            file.Write(text);
            file.Close();
        } catch (const RecordingError& e) {
            file.Abandon();
            std::remove(temporary.c_str());
            // Rethrown under the target's name, since the caller knows nothing of the temporary
            // file.
            throw RecordingError(path, e.Reason());
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved before the removal, which can overwrite errno.
        const std::string reason = SystemReason();
        std::remove(temporary.c_str());
        throw RecordingError(path, "cannot replace the file: " + reason);
    }
}

} // namespace kst::recording
