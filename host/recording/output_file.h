// A file being written, or standard output, whose every failure becomes a RecordingError
// naming the file and the system's reason; and the replacement of a small file in one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace kst::recording {

class OutputFile {
public:
    OutputFile() = default;
    // Creates the file, which must not exist yet (O_EXCL|O_NOFOLLOW: never an existing file and
    // never through a link); "-" is standard output, which is never closed. Failures name `name`
    // (the file's own name while it is created under a temporary one), else the path.
    explicit OutputFile(const std::string& path, std::string name = {});
    // Takes over an open descriptor (FileStaging::Create) of the file `name`.
    OutputFile(int descriptor, std::string name);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;

    bool IsOpen() const { return m_file != nullptr; }
    const std::string& Path() const { return m_path; }
    void Write(const void* data, std::size_t bytes);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // Hands everything written to the system.
    void Flush();
    void Close();
    // Closes without reporting (after a failure).
    void Abandon() noexcept;
    // Closes without reporting, dropping what is buffered and cutting the file back to `size`
    // bytes (a regular file; a table after a failed write keeps what its last flush held).
    void AbandonAt(std::uint64_t size) noexcept;
    // Bytes handed to the file so far.
    std::uint64_t Written() const { return m_written; }

private:
    std::string m_path;
    std::FILE* m_file = nullptr;
    bool m_standardOutput = false;
    std::uint64_t m_written = 0;
};

// Creates a new file of a name no one can have guessed in `folder` ("" or ending in '/'), named
// after `stem`, with O_CREAT|O_EXCL|O_NOFOLLOW; returns the descriptor and sets `path`. Throws
// RecordingError naming `stem`.
int CreateUniqueFile(const std::string& folder, const std::string& stem, std::string& path);

// Replaces `path` with `text` through a new temporary file of an unguessable name beside it and
// a rename, so that a reader sees the old or the new text, never a mix, and nothing is ever
// written through a link planted at either name.
void ReplaceFile(const std::string& path, const std::string& text);

// The files of one recording, made under temporary names and given their own names in one step
// once the run has started (Commit), so that a run that fails before it never touches an
// existing file. The temporary names lie in a private folder beside the outputs (mkdtemp:
// created exclusively, mode 0700), where no other user can plant a link or a file for a
// library that opens its file by name. Renaming over an existing name replaces what is there (a
// link itself, never its target). Not thread-safe: the owning writer serialises its use.
class FileStaging {
public:
    FileStaging() = default;
    // Removes whatever was never committed.
    ~FileStaging();
    FileStaging(const FileStaging&) = delete;
    FileStaging& operator=(const FileStaging&) = delete;

    // The temporary path under which `finalPath` is to be created (it does not exist yet). A
    // final path that is a folder, or a folder that cannot take files, throws RecordingError; so
    // does one that is a device or a FIFO (Create writes into those).
    std::string Add(const std::string& finalPath);
    // Opens `finalPath` for writing with `access` (O_WRONLY or O_RDWR): a new file under its
    // staged name, created with O_EXCL|O_NOFOLLOW; or, when the name is a device or a FIFO
    // already, that one in place (it has no content to keep and is never renamed or removed).
    // Returns the descriptor; throws RecordingError naming finalPath.
    int Create(const std::string& finalPath, int access);
    // Gives every file its name and removes the private folders. Throws RecordingError naming
    // the file that could not be renamed.
    void Commit();
    bool Committed() const { return m_committed; }
    // Removes every file not committed and the private folders; the outputs' folders are as
    // they were.
    void Discard() noexcept;

private:
    struct Staged {
        std::string temporary;
        std::string final;
    };
    std::vector<std::pair<std::string, std::string>> m_folders; // output folder, private folder
    std::vector<Staged> m_files;
    bool m_committed = false;
};

// Sends every later write through the descriptor to an anonymous scratch file instead, while
// it stays open for its owner to close: after a failed write, a library that finishes its file on
// closing (headers, index) must not change what its last flush left readable, and its close
// must still succeed (a failed close can leave the library's own state broken).
void DiscardFurtherWrites(int descriptor) noexcept;

// The system's reason for the last failure (strerror of errno).
std::string SystemReason();

} // namespace kst::recording
