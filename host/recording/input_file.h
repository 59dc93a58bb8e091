// Files a reader takes from outside (a recording, its description, table and data files): they
// are opened only as regular files of a bounded size, so that a FIFO cannot hang a reader and a
// device cannot feed it without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kst::recording {

// Whether a symbolic link at the path is followed: yes for the path a user names, no for the
// files a reader finds beside it by name.
enum class Links : std::uint8_t { Follow, Refuse };

// An open file for reading. The open never blocks (O_NONBLOCK, so a FIFO is only looked at);
// anything but a regular file of at most maxBytes gives a RecordingError naming the path and
// `what` ("the media-sample table").
class InputFile {
public:
    // `bound` says where maxBytes comes from, for the message ("a description can hold").
    InputFile(std::string path, const std::string& what, std::uint64_t maxBytes, Links links,
              const char* bound = "a reader accepts");
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& Path() const noexcept { return m_path; }
    std::uint64_t Size() const noexcept { return m_size; }
    int Descriptor() const noexcept { return m_fd; }
    // The descriptor, no longer closed by this object.
    int Release() noexcept;
    // A name that opens this same file again ("/proc/self/fd/N"), for libraries that only open
    // by name: the file checked is the file they open.
    std::string OpenedName() const;

    // Up to `size` bytes at the current position; 0 at the end.
    std::size_t Read(void* buffer, std::size_t size);
    // The whole file (which may not grow past maxBytes meanwhile).
    std::string ReadAll();
    // Exactly `size` bytes from `offset`; a file that ends before gives a RecordingError.
    void ReadAt(void* buffer, std::size_t size, std::uint64_t offset);

private:
    std::string m_path;
    std::string m_what;
    std::uint64_t m_maxBytes = 0;
    std::uint64_t m_size = 0;
    int m_fd = -1;
};

// Follow for the path the user named, Refuse for any other.
inline Links LinksFor(const std::string& file, const std::string& named) {
    return file == named ? Links::Follow : Links::Refuse;
}

// The largest description read (its settings text included).
inline constexpr std::uint64_t kMaxDescriptionBytes = std::uint64_t{16} << 20;

} // namespace kst::recording
