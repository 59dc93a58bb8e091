// kst list over filters registered with the filter mapper in a store of each test's own: the
// maker's category by default, the legacy category, categories by GUID, short names, module
// files, JSON, empty categories and bad category names.
#include "cli_run.h"

#include "list_command.h"
#include "temp_registry.h"

#include <platform/dshow.h>
#include <platform/ole.h>
#include <platform/registry.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

using kst::cli::kKaironSourceFilterCategory;
using kst_cli_test::Kst;
using kst_cli_test::KstRun;

// Fills a registry store through the filter mapper and checks what kst list prints for it, as text
// and as JSON. SetUp points KST_REGISTRY_DIR at a folder named after the running test and only
// then creates the mapper, so filters registered by one test are not listed in another. Register
// writes the category entry and, when asked, the short name and the class key with the module
// path. Tests build their entries with it first, then run the command and compare the output,
// mostly to the letter.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

constexpr GUID kSynthClass = {0xAA39BA60, 0x1768, 0x11D3, {0x8E, 0x98, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2}};
constexpr GUID kOtherClass = {0x5D0C1E7A, 0x2B44, 0x4F0E, {0x9A, 0x61, 0x7C, 0x3E, 0x22, 0x10, 0x0B, 0x01}};
constexpr GUID kOtherCategory = {0x5D0C1E7A, 0x2B44, 0x4F0E, {0x9A, 0x61, 0x7C, 0x3E, 0x22, 0x10, 0x0B, 0x02}};

// 39 characters hold the 38 of a braced GUID and the terminating null, which is left out of the
// result. The characters are plain ASCII, so narrowing them one by one loses nothing.
std::string Text(REFGUID g) {
    WCHAR text[39];
    StringFromGUID2(g, text, 39);
    return std::string(text, text + 38);
}

// A store of the test's own inside the program's temporary one.
class ListCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Remembered so that TearDown can point the variable back to the program's own store
        // before the next test.
        m_outer = kst_test::TemporaryRegistryEnvironment::Folder();
        m_store =
            (std::filesystem::path(m_outer) / ::testing::UnitTest::GetInstance()->current_test_info()->name()).string();
        // The folder is made before the variable names it, and both come before the mapper is
        // created, so the mapper works on this store.
        std::filesystem::create_directories(m_store);
        ::setenv("KST_REGISTRY_DIR", m_store.c_str(), 1);
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                         reinterpret_cast<void**>(&m_mapper)));
    }
    void TearDown() override {
        // TearDown runs even when an ASSERT in SetUp failed, in which case there may be no mapper
        // to release.
        if (m_mapper != nullptr) m_mapper->Release();
        ::setenv("KST_REGISTRY_DIR", m_outer.c_str(), 1);
        // With an error code remove_all does not throw, so a folder that cannot be deleted does
        // not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(m_store, ignored);
    }

    // Registers a filter in a category (null: the legacy one), with a short name and a class key
    // naming its module when given.
    void Register(REFCLSID filter, const char16_t* name, const GUID* category, const char16_t* shortName,
                  const char16_t* module) {
        // Zeroed, so the filter is registered with no pins; merit and version are the fields set.
        REGFILTER2 rf2{};
        rf2.dwVersion = 1;
        rf2.dwMerit = MERIT_DO_NOT_USE;
        IMoniker* moniker = nullptr;
        // The mapper returns a moniker for the new entry, owned by this function until its Release
        // below; the short name is written through it.
        ASSERT_EQ(S_OK, m_mapper->RegisterFilter(filter, name, &moniker, category, name, &rf2));
        ASSERT_NE(nullptr, moniker);
        if (shortName != nullptr) {
            IBindCtx* context = nullptr;
            ASSERT_EQ(S_OK, CreateBindCtx(0, &context));
            IPropertyBag* bag = nullptr;
            ASSERT_EQ(S_OK, moniker->BindToStorage(context, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)));
            VARIANT value;
            VariantInit(&value);
            value.vt = VT_BSTR;
            // The variant owns this string: VariantClear frees it after the write, so it must not
            // be freed separately.
            value.bstrVal = SysAllocString(shortName);
            EXPECT_EQ(S_OK, bag->Write(u"ShortName", &value));
            VariantClear(&value);
            bag->Release();
            context->Release();
        }
        moniker->Release();
        if (module != nullptr) {
            WCHAR guid[39];
            StringFromGUID2(filter, guid, 39);
            // The module path belongs to the class, not to the category entry. Without this key a
            // filter is still listed, but its module is missing.
            const std::u16string key = u"CLSID\\" + std::u16string(guid) + u"\\InprocServer32";
            HKEY handle = nullptr;
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                                     &handle, nullptr));
            const std::u16string path = module;
            // The null name sets the key's default value. The size is in bytes and includes the
            // terminating null: "/opt/legacy.so" has 14 characters, so (14 + 1) * 2 = 30.
            RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR)));
            RegCloseKey(handle);
        }
    }

    void RegisterSynthesizer() {
        // Creates the category before the filter is registered in it. Not part of SetUp, because
        // one test needs a store with nothing registered.
        ASSERT_EQ(S_OK,
                  m_mapper->CreateCategory(kKaironSourceFilterCategory, MERIT_DO_NOT_USE, u"Kairon Source Filter"));
        Register(kSynthClass, u"Kairon Multiple Channel Synthesizer", &kKaironSourceFilterCategory, u"MultipleChSynth",
                 u"/opt/kairon/kstmultiplechsynth.so");
    }

    std::string m_outer, m_store;
    IFilterMapper2* m_mapper = nullptr;
};

TEST_F(ListCommand, ListsTheMakersSourceFiltersByDefault) {
    RegisterSynthesizer();
    const KstRun r = Kst({"list"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("Kairon Multiple Channel Synthesizer\n"
              "  CLSID       {AA39BA60-1768-11D3-8E98-00104BB924B2}\n"
              "  Short name  MultipleChSynth\n"
              "  Module      /opt/kairon/kstmultiplechsynth.so\n",
              r.out);
    // The word source and the GUID, with braces or in lower case without them, select the default
    // category and must give identical output.
    EXPECT_EQ(r.out, Kst({"list", "source"}).out);
    EXPECT_EQ(r.out, Kst({"list", "{A7C154B2-C008-11D2-84EB-00600896296E}"}).out);
    EXPECT_EQ(r.out, Kst({"list", "a7c154b2-c008-11d2-84eb-00600896296e"}).out);
}

TEST_F(ListCommand, JsonGivesEveryEntryWithNullsForWhatIsMissing) {
    RegisterSynthesizer();
    // Neither a short name nor a module, to produce the two missing values checked below.
    Register(kOtherClass, u"Plain Source", &kKaironSourceFilterCategory, nullptr, nullptr);
    const KstRun r = Kst({"list", "--json"});
    EXPECT_EQ(0, r.code) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(Text(kKaironSourceFilterCategory), j["category"]);
    ASSERT_EQ(2u, j["filters"].size());
    // Keyed by friendly name, so the checks do not depend on the order in which the filters are
    // listed.
    std::map<std::string, nlohmann::json> byName;
    for (const auto& f : j["filters"])
        byName[f["friendly_name"]] = f;
    EXPECT_EQ(Text(kSynthClass), byName["Kairon Multiple Channel Synthesizer"]["clsid"]);
    EXPECT_EQ("MultipleChSynth", byName["Kairon Multiple Channel Synthesizer"]["short_name"]);
    EXPECT_EQ("/opt/kairon/kstmultiplechsynth.so", byName["Kairon Multiple Channel Synthesizer"]["module"]);
    EXPECT_EQ(Text(kOtherClass), byName["Plain Source"]["clsid"]);
    EXPECT_TRUE(byName["Plain Source"]["short_name"].is_null());
    EXPECT_TRUE(byName["Plain Source"]["module"].is_null());

    const KstRun text = Kst({"list"});
    // In the text form a missing short name drops its line, so Module follows CLSID directly,
    // while a missing module is spelled out.
    EXPECT_NE(std::string::npos, text.out.find("Plain Source\n  CLSID       " + Text(kOtherClass) +
                                               "\n  Module      (the class is not registered)\n"))
        << text.out;
}

TEST_F(ListCommand, ListsOtherCategoriesByNameOrGuid) {
    RegisterSynthesizer();
    // A null category registers the filter in the legacy one, where the synthesizer, registered in
    // the maker's category, must not appear.
    Register(kOtherClass, u"Legacy Filter", nullptr, nullptr, u"/opt/legacy.so");
    const KstRun legacy = Kst({"list", "legacy"});
    EXPECT_EQ(0, legacy.code) << legacy.err;
    EXPECT_NE(std::string::npos, legacy.out.find("Legacy Filter\n")) << legacy.out;
    EXPECT_EQ(std::string::npos, legacy.out.find("Kairon Multiple Channel Synthesizer")) << legacy.out;

    // Nothing created this category, yet a well-formed GUID is accepted: the result is an empty
    // list with code 0, not an error.
    const KstRun empty = Kst({"list", Text(kOtherCategory)});
    EXPECT_EQ(0, empty.code) << empty.err;
    EXPECT_EQ("No filters in the category " + Text(kOtherCategory) + ".\n", empty.out);
    const auto j = nlohmann::json::parse(Kst({"list", "--json", Text(kOtherCategory)}).out);
    EXPECT_TRUE(j["filters"].empty());
}

TEST_F(ListCommand, NothingRegisteredSaysHowToRegister) {
    const KstRun r = Kst({"list"});
    EXPECT_EQ(0, r.code) << r.err;
    // The hint to register follows for the default category; the empty category in the test above
    // gets the first line alone.
    EXPECT_EQ("No filters in the category " + Text(kKaironSourceFilterCategory) +
                  ".\nRegister the synthesizer and its components with: kst register\n",
              r.out);
}

TEST_F(ListCommand, ABadCategoryIsBadUsage) {
    // Three near misses: a plural of an accepted word, a GUID without its last group, and one
    // without hyphens. Leaving out the braces is accepted, leaving out the hyphens is not.
    for (const char* bad : {"sources", "{A7C154B2-C008-11D2-84EB}", "A7C154B2C00811D284EB00600896296E"}) {
        SCOPED_TRACE(bad);
        const KstRun r = Kst({"list", bad});
        EXPECT_EQ(2, r.code);
        // The whole error text is compared, so the argument must be quoted back exactly as given
        // and nothing may follow the one line.
        EXPECT_EQ("kst list: \"" + std::string(bad) +
                      "\" is not a category: give source, legacy or a GUID such as "
                      "{A7C154B2-C008-11D2-84EB-00600896296E}\n",
                  r.err);
    }
}

} // namespace
