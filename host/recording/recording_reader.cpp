// Dispatch to the format's reader.
#include "recording_reader.h"

#include "csv_format.h"
#include "hdf5_format.h"
#include "raw_format.h"
#include "sidecar.h"
#include "sndfile_format.h"

namespace kst::recording {

// Picks the reader for a recording and hands it the path unchanged. Without a given format it
// takes a path ending in .kst.json as a description and asks that for the format name, and
// otherwise goes by the extension. Wav and Rf64 share one reader.
Recording ReadRecording(const std::string& path, std::optional<OutputFormat> format) {
    if (!format) {
        const std::string suffix = ".kst.json";
        if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const Description d = ReadDescription(path);
            format = OutputFormatFromName(d.format);
            if (!format) throw RecordingError(path, "describes a recording of unknown format \"" + d.format + "\"");
        } else {
            format = OutputFormatFromPath(path);
        }
    }
    // OutputFormatFromPath turns "-" into Raw, so it has to be refused here: standard output
    // cannot be read back.
    if (!format || path == "-") {
        throw RecordingError(path, "unknown recording format (expected .h5, .wav, .rf64, .csv, .raw or a .kst.json "
                                   "description)");
    }
    switch (*format) {
    case OutputFormat::Hdf5:
        return ReadHdf5Recording(path);
    case OutputFormat::Wav:
    case OutputFormat::Rf64:
        return ReadSndfileRecording(path);
    case OutputFormat::Csv:
        return ReadCsvRecording(path);
    case OutputFormat::Raw:
        return ReadRawRecording(path);
    }
    throw RecordingError(path, "unknown recording format");
}

} // namespace kst::recording
