// kst-docs: writes kst's manual pages and bash completion into a folder (run by the build).
//   kst-docs FOLDER   writes FOLDER/man/man1/kst.1, FOLDER/man/man1/kst-reg.1 and
//                     FOLDER/bash-completion/completions/kst
#include "cli_docs.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

bool Write(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::cerr << "kst-docs: cannot write " << path.string() << "\n";
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kst-docs FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const bool written = Write(folder / "man/man1/kst.1", kst::cli::KstManualPage()) &&
                         Write(folder / "man/man1/kst-reg.1", kst::cli::KstRegManualPage()) &&
                         Write(folder / "bash-completion/completions/kst", kst::cli::KstBashCompletion());
    return written ? 0 : 1;
}
