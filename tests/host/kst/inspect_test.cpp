// kst inspect over the real modules: what the JSON report holds of the synthesizer, its text
// sections, names that name no filter, and settings files loaded into the filter first.
#include "cli_run.h"
#include "filter_control.h"
#include "kst_test_support.h"

#include "temp_registry.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using kst_cli_test::Kst;
using kst_cli_test::KstRun;
using nlohmann::json;

// Runs kst inspect against the registered synthesizer and compares its exit code, output and error
// text with known values. The store is chosen while static objects are initialized, so it is in
// place before a fixture's SetUp registers the modules. That registration happens once per
// program, which means the tests share one store: a test that adds signal values has to delete
// them again, or later expectations of default values would fail. JSON reports are parsed and
// checked member by member, text reports are searched for fragments, and refused arguments are
// judged by exit code and message.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

class Inspect : public ::testing::Test {
protected:
    void SetUp() override { kst_cli_test::RegisterModules(); }
};

// Keeps the order of the list, so the result can be compared with a whole expected vector (the
// connection points) as well as searched with Has.
std::vector<std::string> Names(const json& list) {
    std::vector<std::string> names;
    for (const json& i : list)
        names.push_back(i["name"].get<std::string>());
    return names;
}

// Compares whole names: "IKstDaqCounter2" in the list does not make "IKstDaqCounter" count as
// found, as a substring search would.
bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(Inspect, ReportsTheSynthesizerAsAnApplicationSeesIt) {
    // No filter is named here; the checks below show that the synthesizer is what inspect then
    // reports on.
    const KstRun r = Kst({"inspect", "--json"});
    ASSERT_EQ(0, r.code) << r.err;
    // The parsed report is const, so operator[] cannot add a missing member; looking up an absent
    // key is a broken precondition, not a null result. The size checks with ASSERT likewise come
    // before indexing, to stop the test instead of reading past an array.
    const json j = json::parse(r.out);
    EXPECT_EQ("Kairon Multiple Channel Synthesizer", j["name"]);
    EXPECT_EQ("{AA39BA60-1768-11D3-8E98-00104BB924B2}", j["clsid"]);
    EXPECT_EQ("MultipleChSynth", j["short_name"]);
    const std::string module = j["module"]["file"].get<std::string>();
    EXPECT_NE(std::string::npos, module.find("kstmultiplechsynth.so")) << module;
    EXPECT_EQ("Both", j["module"]["threading_model"]);

    // Both category entries; the DirectShow one describes the output pin and its two types.
    ASSERT_EQ(2u, j["registration"].size());
    const json& source = j["registration"][0];
    EXPECT_EQ("{A7C154B2-C008-11D2-84EB-00600896296E}", source["category"]["id"]);
    EXPECT_EQ("MultipleChSynth", source["short_name"]);
    // The merit is reported as text with eight hex digits, not as a JSON number, so the padding
    // and the prefix are part of what is compared.
    EXPECT_EQ("0x00200000", source["merit"]);
    const json& legacy = j["registration"][1];
    ASSERT_EQ(1u, legacy["pins"].size());
    EXPECT_EQ("Output", legacy["pins"][0]["name"]);
    EXPECT_TRUE(legacy["pins"][0]["output"].get<bool>());
    EXPECT_EQ(2u, legacy["pins"][0]["media_types"].size());

    // Interfaces are split into two lists by whether the filter answered for them. Looking in both
    // shows that a refused interface is reported as refused and not just left out.
    const auto answered = Names(j["interfaces"]["answered"]);
    for (const char* name :
         {"IBaseFilter", "IPersistStream", "ISpecifyPropertyPages", "IConnectionPointContainer", "IKstDaqCommon",
          "IKstDaqSampling3", "IKstDaqSampling7", "IKstSequence2", "IKstTrigger2", "IKstTrigger5", "IKstSignalDelay2"})
        EXPECT_TRUE(Has(answered, name)) << name;
    const auto refused = Names(j["interfaces"]["not_answered"]);
    EXPECT_TRUE(Has(refused, "IKstDaqCounter"));
    EXPECT_TRUE(Has(refused, "IKstDaqCounter2"));

    ASSERT_EQ(2u, j["property_pages"].size());
    EXPECT_EQ("{AA39BA61-1768-11D3-8E98-00104BB924B2}", j["property_pages"][0]["clsid"]);
    EXPECT_EQ("{1D1798E2-FE3C-11D2-8E84-00104BB924B2}", j["property_pages"][1]["clsid"]);
    EXPECT_EQ(std::vector<std::string>({"IKstNotifyClient", "IKstNotifyError"}), Names(j["connection_points"]));
    // The same length that SaveSettings writes to a file in the last test; the two numbers have to
    // change together.
    EXPECT_EQ(376u, j["settings_stream"]["size"].get<std::uint64_t>());

    // Sixteen pins, each offering one wave type and accepting the four formats.
    ASSERT_EQ(16u, j["pins"].size());
    for (std::size_t i = 0; i < 16; ++i) {
        const json& pin = j["pins"][i];
        SCOPED_TRACE(i);
        // Names and ids count from 1 while channel_index counts from 0: the first pin (i = 0) is
        // "Channel1" with id "1" and channel_index 0, the last is "Channel16", "16" and 15.
        EXPECT_EQ("Channel" + std::to_string(i + 1), pin["name"]);
        EXPECT_EQ("output", pin["direction"]);
        EXPECT_EQ(std::to_string(i + 1), pin["id"]);
        ASSERT_EQ(1u, pin["media_types"].size());
        EXPECT_EQ(1, pin["media_types"][0]["wave_format"]["channels"].get<int>());
        EXPECT_EQ(std::vector<std::string>({"Int 16", "Int 32", "Float 32", "Float 64"}),
                  pin["accepts"].get<std::vector<std::string>>());
        EXPECT_EQ(static_cast<int>(i), pin["pin_properties"]["channel_index"].get<int>());
    }

    const json& caps = j["capabilities"];
    EXPECT_EQ(1.0, caps["rate_min"].get<double>());
    EXPECT_EQ(10240000.0, caps["rate_max"].get<double>());
    // Vector equality also fixes the order, which is not sorted: 0.2 comes after 0.1 at the end.
    EXPECT_EQ(std::vector<double>({31.62278, 10.0, 5.0, 3.162278, 1.0, 0.3162278, 0.1, 0.2}),
              caps["input_ranges"].get<std::vector<double>>());
    EXPECT_EQ(4u, caps["sample_formats"].size());
    EXPECT_EQ(1000000u, caps["samples_per_block_max"].get<std::uint64_t>());

    // A fresh filter: the defaults, and the store's signal values are the board's defaults.
    const json& s = j["settings"];
    EXPECT_EQ(12800.0, s["sample_rate"].get<double>());
    EXPECT_EQ(0.1, s["media_sample_length"].get<double>());
    EXPECT_EQ(99.85, s["overrange_threshold"].get<double>());
    EXPECT_EQ(-1, s["sequence_index"].get<int>());
    EXPECT_EQ(1, s["stop_state"].get<int>());
    EXPECT_EQ(16u, s["channels"].size());
    // The key that the next two tests write to; a value stored there must show up in the signal
    // part of the report.
    EXPECT_EQ("HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth", j["signal"]["key"]);
}

// The text form shows every section, and the store's signal values as they are set.
TEST_F(Inspect, PrintsItsSectionsAndTheStoredSignalValues) {
    ASSERT_EQ(0, Kst({"reg", "add", "HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth", "/v", "SignalFrequency", "/t",
                      "REG_SZ", "/d", "1234.5", "/f"})
                     .code);
    const KstRun r = Kst({"inspect", "MultipleChSynth"});
    ASSERT_EQ(0, r.code) << r.err;
    // Each fragment is searched for from the start of the output, so the order of the sections is
    // not checked. The spacing is: values start at column 27, which is 15 letters and 12 spaces
    // for SignalFrequency, 25 and 2 for SignalNormalizedAmplitude. The amplitude was not stored,
    // hence its "(default)" mark.
    for (const char* part :
         {"Filter\n", "Registration\n", "Interfaces\n", "Property pages\n", "Connection points\n", "Pins (16)\n",
          "Capabilities\n", "Current settings\n", "SignalFrequency            1234.5 Hz\n",
          "SignalNormalizedAmplitude  0.5 of full scale (default)"})
        EXPECT_NE(std::string::npos, r.out.find(part)) << part;
    // Puts the frequency back to its default; the next test expects 2500 in the row of channel 2
    // and would otherwise find 1234.5.
    EXPECT_EQ(0,
              Kst({"reg", "delete", "HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth", "/v", "SignalFrequency", "/f"}).code);
    // The friendly name and the CLSID without braces name the same filter.
    EXPECT_EQ(0, Kst({"inspect", "kairon multiple channel synthesizer", "--json"}).code);
    EXPECT_EQ(0, Kst({"inspect", "AA39BA60-1768-11D3-8E98-00104BB924B2", "--json"}).code);
}

// Channel keys: the channel's own values over the board-wide ones, the seed, and a value the
// board would refuse, in both forms.
TEST_F(Inspect, ShowsEveryChannelsSignalAndTheSeed) {
    const std::string key = "HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth";
    // The first element spells out its type because the element type of the list is deduced from
    // it; the bare braces after it then convert to the same vector type.
    for (const std::vector<std::string>& add : {std::vector<std::string>{key, "/v", "NoiseSeed", "/d", "99"},
                                                {key, "/v", "SignalWaveform", "/d", "triangle"},
                                                {key + "\\Channel2", "/v", "SignalWaveform", "/d", "Square"},
                                                {key + "\\Channel2", "/v", "SignalPhase", "/d", "45"},
                                                {key + "\\Channel5", "/v", "SignalWaveform", "/d", "pulse"}}) {
        std::vector<std::string> args = {"reg", "add"};
        args.insert(args.end(), add.begin(), add.end());
        args.push_back("/f");
        ASSERT_EQ(0, Kst(args).code);
    }
    const KstRun r = Kst({"inspect", "--json"});
    ASSERT_EQ(0, r.code) << r.err;
    const json signal = json::parse(r.out)["signal"];
    EXPECT_EQ(99, signal["noise_seed"]);
    EXPECT_EQ("triangle", signal["waveform"]);
    ASSERT_EQ(16u, signal["channels"].size());
    // Array index 1 is Channel2. Its "Square" is reported in lower case, and it overrides the
    // board-wide triangle, which channel 1 still shows because it has no values of its own.
    const json& two = signal["channels"][1];
    EXPECT_EQ("square", two["waveform"]);
    EXPECT_EQ(45.0, two["phase"]);
    EXPECT_TRUE(two["own"]);
    EXPECT_EQ("triangle", signal["channels"][0]["waveform"]) << "the board-wide waveform";
    EXPECT_FALSE(signal["channels"][0]["own"]);
    // A refused value does not make inspect fail: the exit code above is 0, and the entry names
    // the channel, the value name and the text as stored.
    EXPECT_EQ(std::vector<std::string>{"Channel5\\SignalWaveform: \"pulse\""},
              signal["refused"].get<std::vector<std::string>>());

    const KstRun text = Kst({"inspect"});
    ASSERT_EQ(0, text.code) << text.err;
    // In the row of channel 2, square and 45 come from its own key, while 2500 and 0.5 were stored
    // nowhere by this test and are the defaults.
    for (const char* part : {"NoiseSeed                  99\n", "  2        square    2500          0.5        45",
                             "(own values)", "refused by the board (its start fails): Channel5\\SignalWaveform"})
        EXPECT_NE(std::string::npos, text.out.find(part)) << part << "\n" << text.out;
    // Deletes the key itself, not single values, since the loop above wrote to it and to two
    // channel keys below it.
    ASSERT_EQ(0, Kst({"reg", "delete", key, "/f"}).code);
}

TEST_F(Inspect, RefusesNamesOfNoFilterAndSettingsFilesItCannotLoad) {
    const KstRun unknown = Kst({"inspect", "NoSuchFilter"});
    EXPECT_EQ(2, unknown.code);
    EXPECT_TRUE(unknown.out.empty());
    // One newline means the error is a single line, with no usage text or second message after it.
    EXPECT_EQ(1, std::count(unknown.err.begin(), unknown.err.end(), '\n')) << unknown.err;
    EXPECT_NE(std::string::npos, unknown.err.find("kst inspect: no filter named \"NoSuchFilter\"")) << unknown.err;
    EXPECT_NE(std::string::npos, unknown.err.find("MultipleChSynth")) << unknown.err;

    // A well-formed CLSID is not looked up among the filter names; it fails when the filter is
    // created, which gives code 1 where an unknown name gives 2.
    const KstRun unregistered = Kst({"inspect", "{00000000-1111-2222-3333-444444444444}"});
    EXPECT_EQ(1, unregistered.code);
    EXPECT_NE(std::string::npos, unregistered.err.find("kst inspect: cannot create")) << unregistered.err;

    kst_cli_test::TempFolder folder;
    const std::string path = folder.File("short.bin");
    {
        // The block ends the filter and closes the file it was read back from before inspect runs.
        kst::cli::SynthesizerFilter filter;
        filter.Open();
        filter.SaveSettings(folder.File("whole.bin"));
        std::ifstream whole(folder.File("whole.bin"), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        ASSERT_EQ(376u, bytes.size());
        // The unnamed stream is destroyed at the end of this statement, so the first 100 of the
        // 376 bytes are flushed to disk before inspect opens the file.
        std::ofstream(path, std::ios::binary) << bytes.substr(0, 100);
    }
    const KstRun cut = Kst({"inspect", "--settings", path});
    EXPECT_EQ(2, cut.code);
    EXPECT_EQ(1, std::count(cut.err.begin(), cut.err.end(), '\n')) << cut.err;
    EXPECT_NE(std::string::npos, cut.err.find("cannot load these settings (100 bytes")) << cut.err;
}

} // namespace
