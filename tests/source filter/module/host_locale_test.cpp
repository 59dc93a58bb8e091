// What loading the module does to its host process: the per-user language setting picks the
// module's language, never the host's C locale, and no value of it stops the host from loading
// the module. The host is a program of its own (locale_host.cpp), started per case with the
// test's settings store.
#include "module_support.h"

#include <test_locale.h>

#include <platform/registry.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <sys/wait.h>

namespace {

struct HostRun {
    int status = -1;
    std::map<std::string, std::string> lines; // name=value
};

HostRun RunHost() {
    HostRun run;
    const std::string command = std::string("'") + KST_LOCALE_HOST + "' '" + KST_SYNTH_MODULE + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const std::size_t eq = text.find('=');
        if (eq != std::string::npos) run.lines[text.substr(0, eq)] = text.substr(eq + 1);
    }
    run.status = ::pclose(pipe);
    return run;
}

void WriteLcid(DWORD lcid) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Kairon\\Locale", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, u"LCID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&lcid), sizeof(lcid)));
    RegCloseKey(key);
}

class HostLocale : public module_test::StoreTest {};

// German (1031) is the case that changed a host's locale; 0x00010000 (no language part) made
// loading the module recurse until the process crashed.
TEST_F(HostLocale, LoadingTheModuleLeavesTheHostsLocaleAsItWas) {
    const bool bGerman = kst_test::HaveGermanLocale();
    for (DWORD lcid : {0x00000407u, 0x00010000u, 0x00000409u, 0u}) {
        SCOPED_TRACE(testing::Message() << "LCID 0x" << std::hex << lcid);
        WriteLcid(lcid);
        const HostRun run = RunHost();
        ASSERT_TRUE(WIFEXITED(run.status)) << "the host died loading the module";
        ASSERT_EQ(0, WEXITSTATUS(run.status));
        EXPECT_EQ(run.lines.at("before"), run.lines.at("after"));
        EXPECT_EQ("1.5", run.lines.at("float"));
        EXPECT_EQ("Sunday", run.lines.at("weekday"));
    }
    if (!bGerman) GTEST_SKIP() << "no German locale on this system: the German case could not change anything";
}

} // namespace
