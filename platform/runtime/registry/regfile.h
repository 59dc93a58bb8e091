// The store file format: the regedit export text of one root key. Parsing is a pure
// function of the file's bytes, so the fuzz target and the tests call it directly.
#pragma once

#include "registry/regkey.h"

#include <string>
#include <string_view>

namespace kst::reg {

inline constexpr char kStoreFileHeader[] = "Windows Registry Editor Version 5.00";

// Parses a store file (UTF-8, or UTF-16 with a byte-order mark) into root, whose name is
// the file's root key (e.g. u"HKEY_LOCAL_MACHINE"). An empty file is an empty store. On
// failure returns false, leaves root in an unspecified state and sets error to
// "FILE:LINE: what is wrong", FILE being fileName.
[[nodiscard]] bool ParseStoreFile(std::string_view bytes, std::string_view fileName, RegKey& root, std::string& error);

// The UTF-8 text of a store file holding root and everything below it. Strings that are
// one clean terminated UTF-16 text are written as "text"; every other value keeps its
// exact bytes in hex form, so that parsing the text gives back the same tree.
std::string FormatStoreFile(const RegKey& root);

} // namespace kst::reg
