// The process's own layer over the store: what readers in the process see, and that nothing
// of it reaches the store file.
#include "registry_test_support.h"

#include <platform/registry.h>

namespace {

using regtest::Bytes;
using regtest::GetValue;
using regtest::Key;
using regtest::SetValue;

constexpr const char16_t* kBoard = u"SOFTWARE\\Kairon\\KstMultipleChSynth";

class ProcessLayer : public ::testing::Test {
protected:
    ~ProcessLayer() override { RegClearProcessValuesW(HKEY_LOCAL_MACHINE, nullptr); }
    regtest::TempStore m_store;
};

LSTATUS SetLayered(const char16_t* subKey, const char16_t* name, const std::u16string& text) {
    const std::vector<BYTE> data = Bytes(text);
    return RegSetProcessValueW(HKEY_LOCAL_MACHINE, subKey, name, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
}

// A value read through a fresh handle, as the board reads its settings at each start.
regtest::ReadResult ReadFresh(const char16_t* subKey, const char16_t* name) {
    HKEY key = nullptr;
    regtest::ReadResult r;
    r.status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key);
    if (r.status != ERROR_SUCCESS) return r;
    r = GetValue(key, name);
    RegCloseKey(key);
    return r;
}

// Set, hidden and cleared values over a file that holds the key, and over keys the file lacks
// (a per-channel subkey); the file's bytes never change.
TEST_F(ProcessLayer, ReadersSeeTheLayerAndTheFileNeverChanges) {
    {
        Key board(HKEY_LOCAL_MACHINE, kBoard);
        ASSERT_EQ(ERROR_SUCCESS, board.status);
        ASSERT_EQ(ERROR_SUCCESS, SetValue(board, u"SignalFrequency", REG_SZ, Bytes(u"1000")));
        ASSERT_EQ(ERROR_SUCCESS, SetValue(board, u"SignalNormalizedAmplitude", REG_SZ, Bytes(u"0.5")));
    }
    const std::string before = regtest::ReadFile(m_store.File());

    ASSERT_EQ(ERROR_SUCCESS, SetLayered(kBoard, u"SignalFrequency", u"250"));
    ASSERT_EQ(ERROR_SUCCESS, SetLayered(kBoard, u"signalfrequency", u"300")) << "names are case-insensitive";
    ASSERT_EQ(ERROR_SUCCESS, RegHideProcessValueW(HKEY_LOCAL_MACHINE, kBoard, u"SignalNormalizedAmplitude"));
    ASSERT_EQ(ERROR_SUCCESS, SetLayered(u"software\\kairon\\kstmultiplechsynth\\Channel3", u"SignalFrequency", u"7"));

    EXPECT_EQ(Bytes(u"300"), ReadFresh(kBoard, u"SignalFrequency").data);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadFresh(kBoard, u"SignalNormalizedAmplitude").status);
    EXPECT_EQ(Bytes(u"7"), ReadFresh(u"SOFTWARE\\Kairon\\KstMultipleChSynth\\Channel3", u"SignalFrequency").data);
    {
        // A relative open from an open key, and the enumeration, see the same view.
        Key board(HKEY_LOCAL_MACHINE, kBoard, KEY_READ);
        HKEY channel = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(board, u"Channel3", 0, KEY_READ, &channel));
        EXPECT_EQ(Bytes(u"7"), GetValue(channel, u"SignalFrequency").data);
        RegCloseKey(channel);
        DWORD values = 0, subkeys = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(board, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                                  nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(1u, values);
        EXPECT_EQ(1u, subkeys);
    }
    EXPECT_EQ(before, regtest::ReadFile(m_store.File())) << "the layer never reaches the file";

    // A write through the ordinary functions goes to the file; the layer keeps shadowing it.
    {
        Key board(HKEY_LOCAL_MACHINE, kBoard);
        ASSERT_EQ(ERROR_SUCCESS, SetValue(board, u"SignalFrequency", REG_SZ, Bytes(u"2000")));
    }
    EXPECT_EQ(Bytes(u"300"), ReadFresh(kBoard, u"SignalFrequency").data);
    EXPECT_NE(std::string::npos, regtest::ReadFile(m_store.File()).find("\"SignalFrequency\"=\"2000\""));

    // Clearing below a key keeps the rest; clearing the key gives the file's view back.
    ASSERT_EQ(ERROR_SUCCESS,
              RegClearProcessValuesW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kairon\\KstMultipleChSynth\\Channel3"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadFresh(u"SOFTWARE\\Kairon\\KstMultipleChSynth\\Channel3", nullptr).status);
    EXPECT_EQ(Bytes(u"300"), ReadFresh(kBoard, u"SignalFrequency").data);
    ASSERT_EQ(ERROR_SUCCESS, RegClearProcessValuesW(HKEY_LOCAL_MACHINE, kBoard));
    EXPECT_EQ(Bytes(u"2000"), ReadFresh(kBoard, u"SignalFrequency").data);
    EXPECT_EQ(Bytes(u"0.5"), ReadFresh(kBoard, u"SignalNormalizedAmplitude").data);
}

TEST_F(ProcessLayer, ItsArgumentsAreChecked) {
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetProcessValueW(HKEY_LOCAL_MACHINE, kBoard, u"x", REG_SZ, nullptr, 2));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegHideProcessValueW(reinterpret_cast<HKEY>(0x1234), kBoard, u"x"));
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegClearProcessValuesW(HKEY_LOCAL_MACHINE, u"\\SOFTWARE"));
    EXPECT_EQ(ERROR_INVALID_NAME, SetLayered(u"SOFTWARE\\a\x01", u"x", u"1"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadFresh(kBoard, u"x").status) << "a refused call leaves nothing";
}

} // namespace
