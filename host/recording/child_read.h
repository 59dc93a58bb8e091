// Reading a recording in a child process, so that a library that crashes on a corrupt file
// (HDF5 does, inside its own code) cannot take the caller with it: the child hands the
// recording, or the error it raised, back through a pipe.
#pragma once

#include "recording.h"

#include <functional>
#include <string>

namespace kst::recording {

// Runs `read` in a forked child and returns what it read, or rethrows the RecordingError it
// threw. A child that dies (a signal, an abort) gives RecordingError(path, "corrupt file: ...")
// naming `library`. Only the child calls into the library; the caller's state is untouched.
Recording ReadInChildProcess(const std::string& path, const char* library, const std::function<Recording()>& read);

// The recording as bytes and back (what the child sends); exposed for tests. Decode throws
// RecordingError naming `path` for bytes that do not form a whole recording.
std::string EncodeRecording(const Recording& recording);
Recording DecodeRecording(const std::string& bytes, const std::string& path);

} // namespace kst::recording
