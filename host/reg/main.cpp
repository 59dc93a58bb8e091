// kst-reg: the settings store from the command line.
#include "reg_tool.h"
#include "version.h"

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << kst::version::VersionLine("kst-reg") << "\n";
        return 0;
    }
    return RunRegTool(argc, argv);
}
