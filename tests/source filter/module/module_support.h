// Fixtures of the module tests, written as an application that knows only the public headers:
// the two server modules loaded by file with their entry points, a settings store of each
// test's own, readers of what registration wrote, and a notification counter.
#pragma once

#include <error_info.h>
#include <notify_client.h>
#include <server_modules.h>

#include <baseclasses/comptr.h>
#include <kairon/kstnotify.h>
#include <platform/com.h>
#include <platform/dshow.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// The mapper's parser of filter data: the platform's interface under its platform name.
struct IAMFilterData : IUnknown {
    STDMETHOD(ParseFilterData)(BYTE* rgbFilterData, ULONG cb, BYTE** prgbRegFilter2) PURE;
    STDMETHOD(CreateFilterData)(REGFILTER2* prf2, BYTE** prgbFilterData, ULONG* pcb) PURE;
};
PLATFORM_DEFINE_GUID(IID_IAMFilterData, 0x97F7C4D4, 0x547B, 0x4A5F, 0x83, 0x32, 0x53, 0x64, 0x30, 0xAD, 0x2E, 0x4D);

namespace module_test {

std::u16string GuidText(REFGUID guid);

using kst_test::PublishedError;
using kst_test::TakeError;

// One entry of a filter category as the category enumerator shows it.
struct CategoryEntry {
    std::u16string friendlyName;
    std::u16string clsid;
    std::optional<std::u16string> shortName;
    std::vector<BYTE> filterData;
};
std::vector<CategoryEntry> CategoryEntries(REFGUID category);

// The pins of a filter data record, parsed by the mapper: merit, then per pin its name,
// direction and media types.
struct ParsedFilterData {
    DWORD dwVersion = 0;
    DWORD dwMerit = 0;
    struct Pin {
        std::u16string name;
        BOOL bOutput = FALSE;
        std::u16string connectsToPin;
        std::vector<std::pair<GUID, GUID>> types; // major, minor (GUID_NULL for none)
    };
    std::vector<Pin> pins;
};
ParsedFilterData ParseFilterData(const std::vector<BYTE>& data);

// Each test gets a settings store of its own (KST_REGISTRY_DIR), removed afterwards.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The store file of HKEY_CLASSES_ROOT as text ("" when there is none).
    std::string ClassesText() const;
    void SetClassesText(const std::string& text) const;

private:
    std::string m_folder;
    std::optional<std::string> m_previous;
};

using kst_test::CNotifyCounter;

} // namespace module_test
