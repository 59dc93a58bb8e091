// 1,000 corrupted versions of a settings-store file holding the synthesizer's signal values,
// made from a fixed seed: each one is either refused with its file and line (the file left
// as it was, every signal value at its default) or read, and then every signal value is what
// the reading rule of CSynthSignal::ReadNumber (synthsignal.h) makes of the stored value, or its
// default.
#include <multiplechsynth.h>

#include <temp_registry.h>

#include <platform/registry.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The signal values as strings, one of them in the hex form of an expandable string
// ("-40"), beside a key the synthesizer does not read.
constexpr char kValidFile[] = "Windows Registry Editor Version 5.00\r\n"
                              "\r\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon\\KstMultipleChSynth]\r\n"
                              "\"SignalFrequency\"=\"1000\"\r\n"
                              "\"SignalNormalizedAmplitude\"=\"0.25\"\r\n"
                              "\"SignalToNoiseRatio\"=hex(2):2d,00,34,00,30,00,00,00\r\n"
                              "\r\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kairon\\Other]\r\n"
                              "\"Count\"=dword:00000010\r\n";

constexpr double kDefaultFrequency = 2500.0; // what the board passes at 12800 samples/s
constexpr double kDefaultAmplitude = 0.5;
constexpr double kDefaultNoiseLevel = -70.0;

// The file as a C string literal, for messages.
std::string Escaped(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

std::string StoreFilePath() { return kst_test::TemporaryRegistryEnvironment::Folder() + "/HKEY_LOCAL_MACHINE.reg"; }

// Replaces the store file as a writer of another process would: a new file renamed over it.
void WriteStoreFile(const std::string& bytes) {
    const std::string path = StoreFilePath();
    const std::string temporary = path + ".test-new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(0, std::rename(temporary.c_str(), path.c_str()));
}

std::string ReadStoreFile() {
    std::ifstream in(StoreFilePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string LastStoreError() {
    WCHAR text[1024] = {};
    RegGetLastStoreErrorW(text, 1024);
    std::string narrow;
    for (const WCHAR* p = text; *p != 0; ++p)
        narrow += *p < 0x80 ? static_cast<char>(*p) : '?';
    return narrow;
}

// One corruption: a byte changed, bytes removed or inserted, a line removed, doubled or moved,
// a character of the format's syntax put somewhere, or the file cut short.
void Corrupt(std::string& text, std::mt19937& random) {
    const auto pick = [&random](std::size_t n) {
        return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const auto lineBounds = [&text](std::size_t at) {
        const std::size_t begin = text.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t first = begin == std::string::npos || at == 0 ? 0 : begin + 1;
        const std::size_t end = text.find('\n', at);
        return std::pair{first, end == std::string::npos ? text.size() : end + 1};
    };
    static constexpr char kSyntax[] = "\"\\=[]@,:-;\r\n0x";
    switch (pick(8)) {
    case 0:
        if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
        break;
    case 1:
        if (!text.empty()) {
            const std::size_t at = pick(text.size());
            text.erase(at, 1 + pick(8));
        }
        break;
    case 2: {
        std::string bytes(1 + pick(6), ' ');
        for (char& c : bytes)
            c = static_cast<char>(pick(2) == 0 ? pick(256) : 0x20 + pick(0x5F));
        text.insert(pick(text.size() + 1), bytes);
        break;
    }
    case 3: {
        const auto [begin, end] = lineBounds(pick(text.size()));
        text.erase(begin, end - begin);
        break;
    }
    case 4: {
        const auto [begin, end] = lineBounds(pick(text.size()));
        text.insert(begin, text.substr(begin, end - begin));
        break;
    }
    case 5: {
        const auto [begin, end] = lineBounds(pick(text.size()));
        const std::string line = text.substr(begin, end - begin);
        text.erase(begin, end - begin);
        text.insert(lineBounds(pick(text.size())).first, line);
        break;
    }
    case 6:
        if (!text.empty()) text[pick(text.size())] = kSyntax[pick(sizeof kSyntax - 1)];
        break;
    default:
        text.resize(pick(text.size() + 1));
        break;
    }
}

// CSynthSignal::ReadNumber's reading of one signal value: the default unless the value is a
// plain or expandable string of an even, non-zero size of at most 520 bytes ending in a zero
// unit; then the number " %g" finds at its start, read as a float starting at 0.0.
double ExpectedValue(HKEY hKey, const WCHAR* pszName, double dDefault) {
    WCHAR buffer[260] = {};
    DWORD dwType = REG_NONE;
    DWORD cbData = sizeof buffer;
    if (RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(buffer), &cbData) != ERROR_SUCCESS)
        return dDefault;
    if (dwType != REG_SZ && dwType != REG_EXPAND_SZ) return dDefault;
    if (cbData == 0 || cbData % 2 != 0 || cbData > sizeof buffer) return dDefault;
    if (buffer[cbData / 2 - 1] != 0) return dDefault;
    std::wstring wide;
    for (const WCHAR* p = buffer; *p != 0; ++p)
        wide += static_cast<wchar_t>(*p);
    float fValue = 0.0f;
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const locale_t previous = uselocale(c);
    std::swscanf(wide.c_str(), L" %g", &fValue);
    uselocale(previous);
    freelocale(c);
    return static_cast<double>(fValue);
}

// "FILE:LINE: what", FILE the store file and LINE one of the file's lines.
::testing::AssertionResult NamesFileAndLine(const std::string& error, const std::string& file) {
    const std::regex pattern("(.*):([0-9]+): (.+)");
    std::smatch match;
    if (!std::regex_match(error, match, pattern))
        return ::testing::AssertionFailure() << "the error \"" << error << "\" names no file and line";
    if (match[1] != StoreFilePath()) return ::testing::AssertionFailure() << "the error names the file " << match[1];
    const long line = std::stol(match[2]);
    // Lines end with CR LF, LF or a lone CR, as the store's own files may.
    long lines = 1;
    for (std::size_t k = 0; k < file.size(); ++k)
        lines += file[k] == '\n' || (file[k] == '\r' && (k + 1 == file.size() || file[k + 1] != '\n'));
    if (line < 1 || line > lines)
        return ::testing::AssertionFailure()
               << "the error \"" << error << "\" names line " << line << " of a file of " << lines;
    return ::testing::AssertionSuccess();
}

TEST(StoreCorruption, EveryCorruptedFileIsRefusedWithItsLineOrReadAsDocumented) {
    const std::string original = ReadStoreFile();
    int refused = 0;
    int readWithKey = 0;
    int readWithoutKey = 0;
    for (unsigned i = 0; i < 1000; ++i) {
        std::mt19937 random(20261222u + i);
        std::string file = kValidFile;
        const int corruptions = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < corruptions; ++k)
            Corrupt(file, random);
        SCOPED_TRACE("corrupted file " + std::to_string(i) + ": \"" + Escaped(file) + "\"");
        WriteStoreFile(file);

        const CMultipleChSynth::CSignalSettings settings = CMultipleChSynth::ReadSignalSettings(kDefaultFrequency);
        HKEY hKey = nullptr;
        const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, CMultipleChSynth::SettingsKey, 0, KEY_READ, &hKey);
        if (status == ERROR_REGISTRY_CORRUPT) {
            ++refused;
            EXPECT_TRUE(NamesFileAndLine(LastStoreError(), file));
            EXPECT_EQ(kDefaultFrequency, settings.dFrequency);
            EXPECT_EQ(kDefaultAmplitude, settings.dAmplitude);
            EXPECT_EQ(kDefaultNoiseLevel, settings.dNoiseLevel);
            EXPECT_EQ(file, ReadStoreFile()) << "a malformed store file was changed";
        } else if (status == ERROR_FILE_NOT_FOUND) {
            ++readWithoutKey;
            EXPECT_EQ(kDefaultFrequency, settings.dFrequency);
            EXPECT_EQ(kDefaultAmplitude, settings.dAmplitude);
            EXPECT_EQ(kDefaultNoiseLevel, settings.dNoiseLevel);
        } else {
            ASSERT_EQ(ERROR_SUCCESS, status);
            ++readWithKey;
            EXPECT_EQ(ExpectedValue(hKey, CMultipleChSynth::FrequencyValue, kDefaultFrequency), settings.dFrequency);
            EXPECT_EQ(ExpectedValue(hKey, CMultipleChSynth::AmplitudeValue, kDefaultAmplitude), settings.dAmplitude);
            EXPECT_EQ(ExpectedValue(hKey, CMultipleChSynth::NoiseLevelValue, kDefaultNoiseLevel), settings.dNoiseLevel);
            RegCloseKey(hKey);
        }
        if (HasFailure()) break; // one corrupted file in the log is enough
    }
    // The corruptions reach every outcome.
    EXPECT_GT(refused, 0);
    EXPECT_GT(readWithKey, 0);
    EXPECT_GT(readWithoutKey, 0);
    RecordProperty("refused", refused);
    RecordProperty("read", readWithKey);
    RecordProperty("read_without_key", readWithoutKey);
    WriteStoreFile(original);
}

// The uncorrupted file reads its three values.
TEST(StoreCorruption, TheValidFileGivesItsValues) {
    const std::string original = ReadStoreFile();
    WriteStoreFile(kValidFile);
    const CMultipleChSynth::CSignalSettings settings = CMultipleChSynth::ReadSignalSettings(kDefaultFrequency);
    EXPECT_EQ(1000.0, settings.dFrequency);
    EXPECT_EQ(static_cast<double>(0.25f), settings.dAmplitude);
    EXPECT_EQ(-40.0, settings.dNoiseLevel);
    WriteStoreFile(original);
}

} // namespace
