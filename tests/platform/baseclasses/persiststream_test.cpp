// CPersistStream: the version header, the checks Load makes, and the dirty flag.
#include <baseclasses/persiststream.h>

#include <test_stream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A persisted object of a given software version writing four bytes of its own.
class CPersisted final : public CPersistStream {
public:
    // The version serves both ways: Save writes it into the header, and Load takes it as the
    // newest version it accepts.
    explicit CPersisted(DWORD version) : CPersistStream(nullptr, nullptr), m_version(version) {}
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is a constant because the object lives on the stack and its scope, not its
    // references, ends its life.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetClassID(CLSID* pClsid) override {
        *pClsid = CLSID_NULL;
        return S_OK;
    }
    DWORD GetSoftwareVersion() override { return m_version; }
    // Counts only the object's own data; GetSizeMax adds the 24 bytes of the header.
    int SizeMax() override { return 4; }
    HRESULT WriteToStream(IStream* pStream) override { return pStream->Write(m_data, 4, nullptr); }
    HRESULT ReadFromStream(IStream* pStream) override {
        // Counted before the read, so an attempt that fails still shows that Load got past the
        // header.
        ++m_reads;
        ULONG cb = 0;
        const HRESULT hr = pStream->Read(m_data, 4, &cb);
        // A stream can report success and still deliver fewer bytes at its end, so the count is
        // checked as well as the result. This gives E_FAIL when the data is missing.
        return FAILED(hr) ? hr : (cb == 4 ? S_OK : E_FAIL);
    }
    DWORD m_version;
    char m_data[4] = {'d', 'a', 't', 'a'};
    int m_reads = 0;
};

// Gives the little-endian UTF-16 form by adding a zero byte to each character, which is right for
// ASCII text only: "7 " becomes 37 00 20 00.
std::vector<BYTE> Utf16Bytes(const std::string& text) {
    std::vector<BYTE> bytes;
    for (char c : text) {
        bytes.push_back(static_cast<BYTE>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// Takes the header by value and appends to that copy. The text is added as single bytes, because
// the object's data is raw and not UTF-16.
std::vector<BYTE> Concat(std::vector<BYTE> a, const std::string& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// IsDirty answers with a result code, S_OK for dirty and S_FALSE for unchanged, so testing it with
// SUCCEEDED would not tell the two apart.
TEST(PersistStreamTest, SaveWritesTheVersionHeaderThenTheData) {
    CPersisted object(7);
    kst_test::TestStream* stream = kst_test::TestStream::Create();
    object.SetDirty(TRUE);
    ASSERT_EQ(S_OK, object.Save(stream, FALSE));
    EXPECT_EQ(S_OK, object.IsDirty()); // kept unless asked to clear
    EXPECT_EQ(Concat(Utf16Bytes("00000000007 "), "data"), stream->Bytes());
    ASSERT_EQ(S_OK, object.Save(stream, TRUE));
    EXPECT_EQ(S_FALSE, object.IsDirty());

    ULARGE_INTEGER size{};
    ASSERT_EQ(S_OK, object.GetSizeMax(&size));
    // The header is 11 digits and a space, 12 characters of 2 bytes each, followed by the object's
    // 4 bytes.
    EXPECT_EQ(24u + 4u, size.QuadPart);
    EXPECT_EQ(E_POINTER, object.GetSizeMax(nullptr));
    EXPECT_EQ(E_POINTER, object.Save(nullptr, TRUE));
    stream->Release();
}

// An object that keeps every default: version 0 and no data of its own.
class CDefaultPersisted final : public CPersistStream {
public:
    CDefaultPersisted() : CPersistStream(nullptr, nullptr) {}
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetClassID(CLSID* pClsid) override {
        *pClsid = CLSID_NULL;
        return S_OK;
    }
};

TEST(PersistStreamTest, DefaultObjectWritesAHeaderOfVersionZeroOnly) {
    CDefaultPersisted object;
    kst_test::TestStream* stream = kst_test::TestStream::Create();
    ASSERT_EQ(S_OK, object.Save(stream, TRUE));
    EXPECT_EQ(Utf16Bytes("00000000000 "), stream->Bytes());
    ULARGE_INTEGER size{};
    ASSERT_EQ(S_OK, object.GetSizeMax(&size));
    EXPECT_EQ(24u, size.QuadPart);
    // Saving left the position behind the header, so without this Load would start at the end and
    // find nothing.
    stream->Rewind();
    EXPECT_EQ(S_OK, object.Load(stream));
    stream->Release();
}

// What Load accepts: the versions up to ours (older ones are reported by GetFileVersion);
// newer versions, malformed or short headers and failing streams are refused before the
// object's data is read.
TEST(PersistStreamTest, LoadChecksTheHeader) {
    // A readFailure of S_OK means that the stream works. The fileVersion is compared only where
    // the header is accepted, so the zeros in the refused rows are mere fillers.
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        HRESULT readFailure;
        HRESULT hr;
        DWORD fileVersion;
    } cases[] = {
        {"same version", Concat(Utf16Bytes("00000000007 "), "abcd"), S_OK, S_OK, 7},
        {"older version", Concat(Utf16Bytes("00000000003 "), "abcd"), S_OK, S_OK, 3},
        {"newer version", Concat(Utf16Bytes("00000000008 "), "abcd"), S_OK, STG_E_OLDDLL, 0},
        {"negative version", Concat(Utf16Bytes("-0000000001 "), "abcd"), S_OK, STG_E_OLDDLL, 0},
        {"letter in the number", Concat(Utf16Bytes("0000000000x "), "abcd"), S_OK, VFW_E_INVALID_FILE_FORMAT, 0},
        {"no space", Concat(Utf16Bytes("000000000007"), "abcd"), S_OK, VFW_E_INVALID_FILE_FORMAT, 0},
        {"cut short", Utf16Bytes("00000"), S_OK, VFW_E_INVALID_FILE_FORMAT, 0},
        {"empty", {}, S_OK, VFW_E_INVALID_FILE_FORMAT, 0},
        {"failing stream", Concat(Utf16Bytes("00000000007 "), "abcd"), STG_E_ACCESSDENIED, STG_E_ACCESSDENIED, 0},
        {"object data missing", Utf16Bytes("00000000007 "), S_OK, E_FAIL, 7},
    };
    // The negative version is well formed but refused as too new: as an unsigned DWORD, -1 is
    // 0xFFFFFFFF, far above 7. The row without a space has the full 12 characters, so its last
    // character alone makes it malformed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPersisted object(7);
        kst_test::TestStream* stream = kst_test::TestStream::Create(c.bytes);
        stream->FailReads(c.readFailure);
        EXPECT_EQ(c.hr, object.Load(stream));
        // In this table E_FAIL comes only from ReadFromStream, after the header has passed. A new
        // row where the header itself gives E_FAIL would break this test.
        const bool bHeaderAccepted = c.hr == S_OK || c.hr == E_FAIL;
        EXPECT_EQ(bHeaderAccepted ? 1 : 0, object.m_reads);
        if (bHeaderAccepted) {
            EXPECT_EQ(c.fileVersion, object.GetFileVersion());
        }
        if (c.hr == S_OK) {
            // The object starts out holding "data", so finding "abcd" shows that the bytes came
            // from the stream.
            EXPECT_EQ(0, std::memcmp(object.m_data, "abcd", 4));
        }
        stream->Release();
    }
    CPersisted object(7);
    EXPECT_EQ(E_POINTER, object.Load(nullptr));
}

TEST(PersistStreamTest, SaveReportsWriteFailuresAndKeepsDirty) {
    CPersisted object(1);
    object.SetDirty(TRUE);
    kst_test::TestStream* stream = kst_test::TestStream::Create();
    stream->FailWrites(STG_E_MEDIUMFULL);
    // Clearing the flag was asked for, but a failed save must not clear it, or the unsaved changes
    // would look stored.
    EXPECT_EQ(STG_E_MEDIUMFULL, object.Save(stream, TRUE));
    EXPECT_EQ(S_OK, object.IsDirty());
    // Lifts the first failure so that the next one comes from the cut alone. Ten bytes are less
    // than the 24 of the header, so that save breaks off inside it.
    stream->FailWrites(S_OK);
    stream->CutWritesAfter(10, STG_E_MEDIUMFULL); // the header does not fit
    EXPECT_EQ(STG_E_MEDIUMFULL, object.Save(stream, TRUE));
    EXPECT_EQ(S_OK, object.IsDirty());
    stream->Release();
}

} // namespace
