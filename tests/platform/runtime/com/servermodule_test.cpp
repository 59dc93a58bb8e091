// Classes served by modules named in the settings store: loading, the failures of a bad
// registration or module, self-registration, and unloading by CoFreeUnusedLibraries.
#include <platform/com.h>
#include <platform/registry.h>

#include "com_checks.h"
#include "temp_registry.h"
#include "testmodule/testmodule.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kst_test::IsReleased;

// Creates COM classes from modules whose paths are written under HKEY_CLASSES_ROOT, and checks
// when those modules load, fail and unload. RegisterClass stores a path, CoCreateInstance or
// CoGetClassObject loads the module behind it, and CoFreeUnusedLibraries drops it once no object
// or lock remains; IsLoaded asks the dynamic loader for the truth. The store and the loaded
// modules are shared by the whole process, so the fixture clears both around each test. The store
// is switched here, during static initialisation, and SetUp insists on it before any key is
// written.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

// The test module does not serve this class, so tests can point it at odd paths without touching
// the registration SetUp makes.
PLATFORM_DEFINE_GUID(CLSID_OtherInModule, 0x3F6A51C0, 0x7E21, 0x4D8B, 0xA4, 0x0C, 0x5B, 0x91, 0x2E, 0x77, 0x10, 0x03);

// Defined before the two paths built from it, since globals in one source file are initialised in
// order. It has to be absolute, because relative module paths are refused.
const std::string kBinDir = KST_TEST_BIN_DIR;
const std::string kModulePath = kBinDir + "/kst_com_testmodule.so";
const std::string kNoEntryPath = kBinDir + "/kst_com_noentry.so";

std::u16string ClassKey(REFCLSID clsid) {
    // A GUID in braces takes 38 characters, plus the terminator: 39.
    WCHAR guid[39];
    StringFromGUID2(clsid, guid, 39);
    return u"CLSID\\" + std::u16string(guid);
}

// Writes the class's InprocServer32 default value (type REG_SZ unless given).
void RegisterClass(REFCLSID clsid, const std::u16string& value, DWORD type = REG_SZ) {
    HKEY key = nullptr;
    const std::u16string name = ClassKey(clsid) + u"\\InprocServer32";
    // Creates the CLSID key on the way if it is missing. A failed ASSERT leaves only this helper,
    // and the calling test goes on.
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    // The size is in bytes and includes the terminator, so an empty name is stored as (0 + 1) * 2
    // = 2 bytes.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))));
    RegCloseKey(key);
}

// Removes the key with everything below it. The result is ignored, so it may be called for a class
// that was never registered, as TearDown does.
void UnregisterClass(REFCLSID clsid) { RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str()); }

// Whether the file is mapped in the process now (the probe's own reference is dropped again).
bool IsLoaded(const std::string& path) {
    // RTLD_NOLOAD gives a handle only if the file is already loaded, so asking never loads it. A
    // handle still counts as a reference and would keep the module in memory if it were not
    // closed.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

class ServerModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kTemporaryStore);
        ASSERT_TRUE(std::filesystem::exists(kModulePath)) << kModulePath;
        // Has to come before the IsLoaded check, which would otherwise trip over a module that is
        // merely waiting to be unloaded.
        CoFreeUnusedLibraries(); // whatever an earlier test left unused
        ASSERT_FALSE(IsLoaded(kModulePath)) << "the test module is still loaded";
        RegisterClass(CLSID_KstTestModuleObject, kst_test::AsciiToWide(kModulePath));
    }
    void TearDown() override {
        UnregisterClass(CLSID_KstTestModuleObject);
        UnregisterClass(CLSID_OtherInModule);
        CoFreeUnusedLibraries();
    }
    // ASSERT macros need a void function, so a failure is recorded with EXPECT and null is
    // returned; callers that go on to use the object assert on it. The caller owns the one
    // reference.
    static IKstTestModuleObject* Create() {
        IKstTestModuleObject* object = nullptr;
        const HRESULT hr =
            CoCreateInstance(CLSID_KstTestModuleObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object));
        EXPECT_EQ(S_OK, hr);
        return SUCCEEDED(hr) ? object : nullptr;
    }
};

TEST_F(ServerModuleTest, CreatesThroughTheStoreAndUnloadsOnceUnused) {
    IKstTestModuleObject* object = Create();
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(1, object->Next());
    EXPECT_TRUE(IsLoaded(kModulePath));

    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(kModulePath)) << "an object is alive: the module stays";
    EXPECT_TRUE(IsReleased(object));
    // Releasing the last object does not unload anything by itself; this call does.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(kModulePath)) << "nothing alive: the module is unloaded";

    object = Create(); // and loads again on demand
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(1, object->Next()) << "a fresh load";
    EXPECT_TRUE(IsReleased(object));
}

TEST_F(ServerModuleTest, LockServerKeepsTheModuleLoaded) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_KstTestModuleObject, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)));
    // The lock belongs to the module and not to the factory object, so it outlasts the release on
    // the next line.
    ASSERT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_TRUE(IsReleased(factory));
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(kModulePath)) << "locked";

    // The first factory is gone, so a new one is fetched to undo the lock; the calls need to
    // balance in number, not come from the same object.
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_KstTestModuleObject, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)));
    ASSERT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_TRUE(IsReleased(factory));
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(kModulePath));
}

// The list keeps one load per module file, also when a second class names the same file
// under another spelling: a single CoFreeUnusedLibraries drops every reference.
TEST_F(ServerModuleTest, OneLoadPerModuleFile) {
    // The extra "/./" makes a different string for the same file, so comparing the registered text
    // alone would count two modules.
    RegisterClass(CLSID_OtherInModule, kst_test::AsciiToWide(kBinDir + "/./kst_com_testmodule.so"));
    IKstTestModuleObject* first = Create();
    IKstTestModuleObject* second = Create();
    // Any non-null pointer will do as a marker: the null check shows that the failing call cleared
    // its output.
    void* none = this;
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              CoCreateInstance(CLSID_OtherInModule, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &none))
        << "the module's own answer comes through";
    EXPECT_EQ(nullptr, none);
    EXPECT_TRUE(IsReleased(first));
    EXPECT_TRUE(IsReleased(second));
    // One call has to be enough; a load counted twice would leave the module mapped.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(kModulePath));
}

TEST_F(ServerModuleTest, ExpandableModulePath) {
    ::setenv("KST_TEST_COM_MODULE_DIR", kBinDir.c_str(), 1);
    // The variable is expanded when the object is created, so it has to stay set until Create has
    // returned.
    RegisterClass(CLSID_KstTestModuleObject, u"%KST_TEST_COM_MODULE_DIR%/kst_com_testmodule.so", REG_EXPAND_SZ);
    IKstTestModuleObject* object = Create();
    ASSERT_NE(nullptr, object);
    EXPECT_TRUE(IsReleased(object));
    ::unsetenv("KST_TEST_COM_MODULE_DIR");
}

TEST_F(ServerModuleTest, AggregationIsTheFactorysToRefuse) {
    IKstTestModuleObject* outer = Create();
    void* inner = this;
    // Asks for IUnknown because aggregation allows no other interface at creation; the refusal is
    // then about the outer object and not the interface.
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(CLSID_KstTestModuleObject, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &inner));
    EXPECT_EQ(nullptr, inner);
    EXPECT_TRUE(IsReleased(outer));
}

// Registrations that lead nowhere: each gives its own result, clears the output and leaves
// no module loaded.
TEST_F(ServerModuleTest, BadRegistrationsAndModules) {
    const std::string notAModule = kst_test::TemporaryRegistryEnvironment::Folder() + "/not-a-module.so";
    // The unnamed stream closes the file at the end of this statement, before the loader is
    // pointed at it.
    std::ofstream(notAModule) << "this is text, not a shared object";
    // Built from a pointer, the string stops at the first zero and holds one character.
    // RegisterClass adds the terminator, so (1 + 1) * 2 = 4 bytes are stored, those of a
    // little-endian 1.
    const std::u16string dword = u"\x0001\x0000";
    struct Case {
        const char* name;
        std::u16string value;
        DWORD type;
        HRESULT result;
    };
    // The result tells how far the call got: no usable path in the store gives
    // REGDB_E_CLASSNOTREG, a file the loader rejects gives CO_E_DLLNOTFOUND, and a module that
    // loads but lacks the entry point gives CO_E_ERRORINDLL.
    const Case cases[] = {
        {"missing module file", kst_test::AsciiToWide(kBinDir + "/no-such-module.so"), REG_SZ, CO_E_DLLNOTFOUND},
        {"file that is no module", kst_test::AsciiToWide(notAModule), REG_SZ, CO_E_DLLNOTFOUND},
        {"module without DllGetClassObject", kst_test::AsciiToWide(kNoEntryPath), REG_SZ, CO_E_ERRORINDLL},
        {"empty module name", u"", REG_SZ, REGDB_E_CLASSNOTREG},
        {"value of another type", dword, REG_BINARY, REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the value of the previous case, type included, so no cleanup is needed in
        // between.
        RegisterClass(CLSID_OtherInModule, c.value, c.type);
        void* out = this;
        EXPECT_EQ(c.result, CoCreateInstance(CLSID_OtherInModule, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
        EXPECT_EQ(nullptr, out);
        // The first call cleared the pointer, so the marker is set again for the second.
        out = this;
        EXPECT_EQ(c.result, CoGetClassObject(CLSID_OtherInModule, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, &out));
        EXPECT_EQ(nullptr, out);
    }
    // This module did load before its entry point was looked up, so the failure path has to close
    // it again.
    EXPECT_FALSE(IsLoaded(kNoEntryPath)) << "a module without the entry point is not kept";

    // A class key without InprocServer32, and no key at all.
    UnregisterClass(CLSID_OtherInModule);
    // Creates the class key alone, without the subkey that would hold a path.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, ClassKey(CLSID_OtherInModule).c_str(), 0, nullptr, 0,
                                             KEY_WRITE, nullptr, &key, nullptr));
    RegCloseKey(key);
    void* out = this;
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_OtherInModule, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
    UnregisterClass(CLSID_OtherInModule);
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_OtherInModule, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
    // Only in-process servers come from the store.
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_KstTestModuleObject, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
}

// A relative module path would load whatever the current folder holds (a user running a
// program in a shared folder): refused however it is written, even with the module there.
TEST_F(ServerModuleTest, RelativeModulePathsAreRefused) {
    const std::filesystem::path before = std::filesystem::current_path();
    // The current folder becomes the one holding the module, so the plain relative paths below do
    // lead to a real file and are refused for their form, not for a missing file.
    std::filesystem::current_path(kBinDir);
    const std::string folderName = std::filesystem::path(kBinDir).filename().string();
    // The third path leaves the folder and comes back to it by name. The last uses a variable this
    // test leaves unset, which must not end in a loadable path.
    const struct {
        std::u16string value;
        DWORD type;
    } cases[] = {
        {u"./kst_com_testmodule.so", REG_SZ},
        {u"kst_com_testmodule.so", REG_SZ},
        {kst_test::AsciiToWide("../" + folderName + "/kst_com_testmodule.so"), REG_SZ},
        {u"%KST_TEST_UNSET_FOLDER%/kst_com_testmodule.so", REG_EXPAND_SZ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value.begin(), c.value.end()));
        RegisterClass(CLSID_KstTestModuleObject, c.value, c.type);
        void* out = this;
        EXPECT_EQ(CO_E_BAD_PATH,
                  CoCreateInstance(CLSID_KstTestModuleObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
        EXPECT_EQ(nullptr, out);
        EXPECT_FALSE(IsLoaded(kModulePath));
    }
    // The current folder belongs to the whole process. The loop checks with EXPECT, which does not
    // leave the test, so a failed check still gets here.
    std::filesystem::current_path(before);
}

TEST_F(ServerModuleTest, SelfRegistrationWritesAndRemovesTheClassKey) {
    // Drops the registration made by SetUp, so that Create below can only succeed through what the
    // module writes itself.
    UnregisterClass(CLSID_KstTestModuleObject);
    // This handle is a reference apart from the COM runtime's own and keeps the two function
    // pointers valid until dlclose.
    void* handle = ::dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << ::dlerror();
    auto registerServer = reinterpret_cast<LPFNREGISTERSERVER>(::dlsym(handle, "DllRegisterServer"));
    // Both entry points take no arguments and return an HRESULT, so one pointer type serves for
    // both.
    auto unregisterServer = reinterpret_cast<LPFNREGISTERSERVER>(::dlsym(handle, "DllUnregisterServer"));
    ASSERT_NE(nullptr, registerServer);
    ASSERT_NE(nullptr, unregisterServer);
    ASSERT_NE(nullptr, ::dlsym(handle, "DllCanUnloadNow"));

    ASSERT_EQ(S_OK, registerServer());
    IKstTestModuleObject* object = Create();
    ASSERT_NE(nullptr, object);
    EXPECT_TRUE(IsReleased(object));

    ASSERT_EQ(S_OK, unregisterServer());
    void* out = this;
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_KstTestModuleObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
    EXPECT_EQ(S_OK, unregisterServer()) << "unregistering twice is harmless";
    ::dlclose(handle);
}

// Creation on several threads while another thread keeps asking to unload: no object ever
// outlives its module, and the module goes once everything is released.
TEST_F(ServerModuleTest, ConcurrentCreationAndUnloading) {
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // Loops without a pause to hit the moment between loading the module and counting its first
    // object, when an unload would pull the code away.
    std::thread unloader([&done] {
        while (!done.load())
            CoFreeUnusedLibraries();
    });
    std::vector<std::thread> creators;
    for (int t = 0; t < 3; ++t) {
        creators.emplace_back([&failures] {
            for (int i = 0; i < 100; ++i) {
                IKstTestModuleObject* object = nullptr;
                // If creation fails, the || stops before Next is called on a null object. Each new
                // object has to answer 1, and the 3 * 100 = 300 attempts share one atomic failure
                // count that is checked after the joins.
                if (FAILED(CoCreateInstance(CLSID_KstTestModuleObject, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_PPV_ARGS(&object))) ||
                    object->Next() != 1) {
                    ++failures;
                }
                if (object != nullptr) object->Release();
            }
        });
    }
    // The creators finish before done is set, so unloading competes with them to the last
    // creation.
    for (std::thread& c : creators)
        c.join();
    done = true;
    unloader.join();
    EXPECT_EQ(0, failures.load());
    // The unloader's last pass may have come before the last release, so one more call is made
    // when nothing else is running.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(kModulePath));
}

} // namespace
