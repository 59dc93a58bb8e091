// A host process as Python or GStreamer is one: it loads the synthesizer module by its file and
// then formats numbers and dates itself. It prints what it sees, one "name=value" a line: the
// process locale before and after loading, a float, and the weekday of 2023-01-01 (a Sunday).
#include <clocale>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    const std::string before = std::setlocale(LC_ALL, nullptr);
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 3;
    }
    std::printf("before=%s\n", before.c_str());
    std::printf("after=%s\n", std::setlocale(LC_ALL, nullptr));
    std::printf("float=%.1f\n", 1.5);
    std::tm sunday{};
    sunday.tm_year = 123;
    sunday.tm_mday = 1;
    sunday.tm_wday = 0;
    char weekday[64] = {};
    std::strftime(weekday, sizeof(weekday), "%A", &sunday);
    std::printf("weekday=%s\n", weekday);
    std::fflush(stdout);
    ::dlclose(module);
    return 0;
}
