// Command line of the load program.
#pragma once

#include <platform/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kst_load {

struct CSampleFormat {
    WORD wTag = 0xB370;
    WORD wBits = 32;
    const char* pName = "int32";
    int BytesPerValue() const noexcept { return wBits / 8; }
};

struct CLoadOptions {
    double dRate = 12800.0;                  // samples per second and channel
    std::vector<int> vecChannels;            // zero-based, ascending; all 16 by default
    std::array<CSampleFormat, 16> formats{}; // per channel; "Int 32" (the pin's default) unless given
    double dMediaSampleLen = 0.1;            // seconds
    double dDuration = 10.0;                 // measured window, seconds
    double dWarmup = 2.0;                    // seconds streamed before the window opens
    double dFloorDataSeconds = 1.0;          // data-seconds of memset per floor measurement (at least)
    double dMemoryInterval = 1.0;            // seconds between resident-memory samples
    int iSinkBuffers = 0;                    // buffers the sink's pins ask for (0: no requirement)
    bool bJson = false;
    std::string strModulesDir; // where the two server modules are; empty: as built
};

// Parses argv; on bad usage writes one line to *pError and returns nothing. "--help" sets
// *pbHelp.
std::optional<CLoadOptions> ParseOptions(int argc, char** argv, std::string* pError, bool* pbHelp);
const char* UsageText();

} // namespace kst_load
