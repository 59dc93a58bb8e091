// kst register and unregister over real modules: the COM test module (registers its class in
// the store), a module without the entry points, one whose registration is refused with error
// information, and files that are no modules.
#include "cli_run.h"

#include "temp_registry.h"
#include "testmodule.h"

#include <kairon/kstdaq.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using kst_cli_test::Kst;
using kst_cli_test::KstRun;

// Its initialiser runs with the program's other globals, before gtest starts a test, so even the
// first register command already works on the temporary store.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

std::u16string ClassKey(REFCLSID clsid) {
    // The braced text form of a GUID has 38 characters (36 digits and hyphens, two braces), and
    // the terminator makes 39; StringFromGUID2 fails on a shorter buffer.
    WCHAR guid[39];
    StringFromGUID2(clsid, guid, 39);
    return u"CLSID\\" + std::u16string(guid) + u"\\InprocServer32";
}

// The registered module file of a class (the test class by default), or "" when the key is missing.
std::string RegisteredModule(REFCLSID clsid = CLSID_KstTestModuleObject) {
    HKEY key = nullptr;
    // Every failure to open the key gives "", which the tests read as "not registered".
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
    WCHAR buffer[1024] = {};
    // The size is in bytes and holds back one character: 2048 - 2 = 2046. The last element of the
    // zeroed buffer therefore stays zero, and the length search below ends even if the stored
    // value has no terminator.
    DWORD size = sizeof buffer - sizeof(WCHAR);
    DWORD type = 0;
    // A null value name reads the key's default value, where InprocServer32 keeps the module's
    // path.
    RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    // Narrows one UTF-16 unit to one char, which is exact for ASCII paths.
    return std::string(buffer, buffer + std::char_traits<char16_t>::length(buffer));
}

TEST(KstRegister, RegistersAndUnregistersAModuleAndReportsTheResult) {
    const std::string module = KST_TEST_MODULE;
    const KstRun registered = Kst({"register", module});
    EXPECT_EQ(0, registered.code) << registered.err;
    EXPECT_EQ("kst register: " + module + ": DllRegisterServer returned 0x00000000: The operation succeeded.\n",
              registered.out);
    EXPECT_EQ(module, RegisteredModule());

    // With -q, success prints nothing, so only the exit code and the store show the result. The
    // key must really go: left behind, it would let the relative path test below pass on this
    // registration.
    const KstRun unregistered = Kst({"unregister", "-q", module});
    EXPECT_EQ(0, unregistered.code) << unregistered.err;
    EXPECT_TRUE(unregistered.out.empty());
    EXPECT_EQ("", RegisteredModule());
}

TEST(KstRegister, ARelativePathRegistersTheAbsoluteFile) {
    const std::string module = KST_TEST_MODULE;
    const std::string relative = std::filesystem::relative(module).string();
    // If both spellings were equal, the check for the absolute path in the store would prove
    // nothing.
    ASSERT_NE(module, relative);
    const KstRun r = Kst({"register", relative});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(module, RegisteredModule());
    EXPECT_EQ(0, Kst({"unregister", module}).code);
}

// Without a module: the components and the synthesizer installed with the program, here the
// build folder the test program shares with them; unregistering takes them away in turn.
TEST(KstRegister, WithoutAModuleRegistersBothInstalledModulesInOrder) {
    const std::string components = KST_COMPONENTS_MODULE;
    const std::string synth = KST_SYNTH_MODULE;
    const KstRun registered = Kst({"register"});
    EXPECT_EQ(0, registered.code) << registered.err;
    EXPECT_EQ("kst register: " + components +
                  ": DllRegisterServer returned 0x00000000: The operation succeeded.\n"
                  "kst register: " +
                  synth + ": DllRegisterServer returned 0x00000000: The operation succeeded.\n",
              registered.out);
    EXPECT_EQ(synth, RegisteredModule(CLSID_KstMultipleChSynth));

    const KstRun unregistered = Kst({"unregister"});
    EXPECT_EQ(0, unregistered.code) << unregistered.err;
    // Position 0 means that the output starts with the synthesizer: unregistering goes through the
    // modules in the reverse of the registering order.
    EXPECT_EQ(0u, unregistered.out.find("kst unregister: " + synth + ": DllUnregisterServer")) << unregistered.out;
    // The leading newline ties the match to the start of a later line, so the components come
    // after the synthesizer.
    EXPECT_NE(std::string::npos, unregistered.out.find("\nkst unregister: " + components + ": DllUnregisterServer"))
        << unregistered.out;
    EXPECT_EQ("", RegisteredModule(CLSID_KstMultipleChSynth));
}

TEST(KstRegister, FailuresAndUnusableModulesAreOneLineWithTheirExitCodes) {
    const std::string text = (std::filesystem::temp_directory_path() / "kst-not-a-module.so").string();
    // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
    // kst tries to load the file.
    std::ofstream(text) << "not a shared object\n";
    const std::string refusing = KST_REFUSING_MODULE;
    const std::string noentry = KST_NOENTRY_MODULE;
    const struct {
        std::vector<std::string> args;
        // 1 when the module's entry point was called and failed, 2 when there was nothing to call:
        // no file, not loadable or no such entry point.
        int code;
        // Only the beginning of the expected error line. The last case stops after 0x8007, the
        // part shared by HRESULTs made from Win32 errors, and leaves the exact code open.
        std::string message;
    } kCases[] = {
        {{"register", refusing},
         1,
         "kst register: " + refusing +
             ": DllRegisterServer failed with 0x80070005: Access to the object was refused. (the test module "
             "refuses to register)"},
        {{"register", noentry},
         2,
         "kst register: " + noentry + " has no entry point DllRegisterServer (not a COM server module)"},
        {{"unregister", noentry}, 2, "kst unregister: " + noentry + " has no entry point DllUnregisterServer"},
        {{"register", "/nonexistent/module.so"}, 2, "kst register: /nonexistent/module.so: no such module file"},
        {{"register", text}, 2, "kst register: cannot load the module " + text + ": 0x8007"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.message);
        const KstRun r = Kst(c.args);
        EXPECT_EQ(c.code, r.code);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(0u, r.err.find(c.message)) << r.err;
        // The first newline is also the last character, so there is exactly one line. An empty
        // text would pass as well, since 0 - 1 wraps to npos, but the check before this one rules
        // it out.
        EXPECT_EQ(r.err.size() - 1, r.err.find('\n')) << r.err;
    }
    std::filesystem::remove(text);
    // A result that succeeds without S_OK is still success.
    const KstRun unregistered = Kst({"unregister", refusing});
    EXPECT_EQ(0, unregistered.code) << unregistered.err;
    // S_FALSE is 1, and the line shows the module's own result instead of a plain 0.
    EXPECT_NE(std::string::npos, unregistered.out.find("DllUnregisterServer returned 0x00000001")) << unregistered.out;
}

} // namespace
