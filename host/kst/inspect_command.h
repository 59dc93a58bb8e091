// `kst inspect [NAME]`: everything an application can learn about a filter, in the manner of
// gst-inspect: its names and identifiers, its registration (category entries, short name,
// module file), the interfaces it answers, its property pages and connection points, its pins
// with their media types, and for the maker's acquisition filters the rate limits, input
// ranges, formats, block limits and current settings, with the signal values of the store.
#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <string>

namespace kst::cli {

struct InspectOptions {
    std::string name;         // friendly name, short name or CLSID; empty: the synthesizer
    std::string settingsFile; // loaded into the filter first, so that its settings are shown
    bool json = false;
};

// Everything found, as JSON (also the source of the text form). Throws UsageError for a name
// that names no filter and FilterInputError for a settings file the filter refuses; FilterError
// when the filter cannot be created.
nlohmann::json InspectFilter(const InspectOptions& options);

// The report as text, section by section.
std::string InspectText(const nlohmann::json& report);

// Prints the report; returns the exit code (2 for an unknown name or a bad settings file, 1 when
// the filter cannot be created).
int RunInspect(const InspectOptions& options, std::ostream& out, std::ostream& err);

} // namespace kst::cli
