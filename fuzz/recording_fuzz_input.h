// The input of the recording fuzz target: one byte that chooses the reader, then the files of a
// recording, one after another, each ended by kFileEnd (the last one may end without it).
//
//   byte 0, bits 0-1: the format: 0 HDF5, 1 WAV, 2 CSV, 3 raw
//           bit 2:    read through the description (BASE.kst.json) instead of the data file
//   HDF5:             one file, the data file rec.h5
//   WAV, CSV, raw:    the description rec.kst.json, the table rec.samples.csv, then the data
//                     files, each one a line with its name followed by its bytes
//
// A data file whose name is empty, too long or not a plain file name is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kst_fuzz {

inline constexpr std::string_view kFileEnd = "\n--8<--kst--8<--\n";

enum class RecordingFormat : std::uint8_t { Hdf5 = 0, Wav = 1, Csv = 2, Raw = 3 };

inline constexpr const char* kBase = "rec";
inline constexpr std::size_t kLongestName = 64;

// The data file's extension of each format.
inline const char* DataExtension(RecordingFormat format) {
    switch (format) {
    case RecordingFormat::Hdf5:
        return ".h5";
    case RecordingFormat::Wav:
        return ".wav";
    case RecordingFormat::Csv:
        return ".csv";
    case RecordingFormat::Raw:
        return ".raw";
    }
    return "";
}

struct NamedFile {
    std::string name;
    std::string bytes;
};

struct RecordingInput {
    RecordingFormat format = RecordingFormat::Hdf5;
    bool throughDescription = false;
    std::vector<NamedFile> files; // names are plain file names
};

inline bool PlainName(std::string_view name) {
    return !name.empty() && name.size() <= kLongestName && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

inline RecordingInput Unpack(const std::uint8_t* data, std::size_t size) {
    RecordingInput input;
    if (size == 0) return input;
    input.format = static_cast<RecordingFormat>(data[0] & 3);
    input.throughDescription = (data[0] & 4) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = rest.find(kFileEnd);
        parts.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + kFileEnd.size());
    }
    const std::string base = kBase;
    if (input.format == RecordingFormat::Hdf5) {
        input.files.push_back({base + ".h5", std::string(parts[0])});
        return input;
    }
    input.files.push_back({base + ".kst.json", std::string(parts[0])});
    if (parts.size() > 1) input.files.push_back({base + ".samples.csv", std::string(parts[1])});
    for (std::size_t k = 2; k < parts.size(); ++k) {
        const std::size_t newline = parts[k].find('\n');
        const std::string_view name = parts[k].substr(0, newline);
        if (newline == std::string_view::npos || !PlainName(name)) continue;
        input.files.push_back({std::string(name), std::string(parts[k].substr(newline + 1))});
    }
    return input;
}

// The inverse of Unpack for the seeds: `files` as the format lays them out (for WAV, CSV and raw
// the description, the table, then the data files).
inline std::string Pack(RecordingFormat format, bool throughDescription, const std::vector<NamedFile>& files) {
    std::string out(1, static_cast<char>(static_cast<std::uint8_t>(format) | (throughDescription ? 4 : 0)));
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (k > 0) out += kFileEnd;
        if (format != RecordingFormat::Hdf5 && k >= 2) out += files[k].name + "\n";
        out += files[k].bytes;
    }
    return out;
}

} // namespace kst_fuzz
