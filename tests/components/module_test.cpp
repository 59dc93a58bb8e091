// The components module as a COM server: registration in the store, creation of each class
// through the store, class factories, the unload rule and unloading, aggregation.
#include "classes_root.h"
#include "components_test_support.h"
#include "file_size_limit.h"

#include "temp_registry.h"

#include <platform/ole.h>
#include <platform/registry.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace kst_components_test {
namespace {

using kst_test::ClassesKeyExists;
using kst_test::HresultText;
using kst_test::IsReleased;
using kst_test::ReadClassesString;

// The tests loop over rows of this type, so a class added to the table is covered by the
// registration, creation and factory tests without further code.
struct ClassCase {
    const char* name;
    const CLSID* clsid;
    const char16_t* registeredName;
    const IID* iid; // what a client creates it as
};
// The interface in each row must not be IID_IUnknown: the factory test asks for it together with
// an outer object and expects E_NOINTERFACE, and IUnknown is the one interface that aggregation
// allows there.
const ClassCase kClasses[] = {
    {"allocator", &CLSID_KaiAllocator, u"Kairon Allocator", &IID_IMemAllocator},
    {"pin properties", &CLSID_KaiPinProperties, u"Kairon Pin Properties", &IID_IKaiPinProperties},
    {"common page", &CLSID_KaiCommonPropertyPage, u"Kairon Common Property Page", &IID_IPropertyPage},
};

std::u16string ClassKey(REFCLSID clsid) {
    // The braced form has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all; the
    // terminator makes 39. StringFromGUID2 writes nothing into a shorter buffer.
    WCHAR text[39];
    StringFromGUID2(clsid, text, 39);
    return u"CLSID\\" + std::u16string(text);
}

// Returns the store's file as raw text, so that a comparison catches any change, not only one to
// the keys a test knows. A file that cannot be opened gives an empty string, so callers must check
// for that before they compare.
std::string ClassesRootText() {
    std::ifstream in(std::filesystem::path(kst_test::TemporaryRegistryEnvironment::Folder()) / "HKEY_CLASSES_ROOT.reg");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using ModuleTest = ComponentsTest;

TEST_F(ModuleTest, RegistrationWritesAndRemovesTheClassKeys) {
    ModuleHandle module;
    for (int round = 0; round < 2; ++round) { // registering again changes nothing
        SCOPED_TRACE(round);
        ASSERT_EQ(S_OK, module.DllRegisterServer());
        for (const ClassCase& c : kClasses) {
            SCOPED_TRACE(c.name);
            const std::u16string key = ClassKey(*c.clsid);
            // The null value name reads the key's default value, which holds the class's display
            // name here and the server's path under InprocServer32.
            EXPECT_EQ(std::u16string(c.registeredName), ReadClassesString(key, nullptr));
            EXPECT_EQ(ModulePathW(), ReadClassesString(key + u"\\InprocServer32", nullptr));
            EXPECT_EQ(u"Both", ReadClassesString(key + u"\\InprocServer32", u"ThreadingModel"));
        }
    }
    // The registered path equals ModulePathW; an absolute one does not depend on the working
    // directory of the process that creates the class.
    EXPECT_TRUE(std::filesystem::path(ModulePath()).is_absolute());

    ASSERT_EQ(S_OK, module.DllUnregisterServer());
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ClassesKeyExists(ClassKey(*c.clsid)));
        IUnknown* p = nullptr;
        EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                        reinterpret_cast<void**>(&p)));
    }
    EXPECT_EQ(S_OK, module.DllUnregisterServer()) << "nothing left to remove";
}

// A store that cannot be written: the 0x8007xxxx code, and the store exactly as it was (an
// older registration of one class included).
TEST_F(ModuleTest, RegistrationIntoAStoreThatCannotBeWrittenLeavesItAsItWas) {
    ModuleHandle module;
    // Clears registrations that may be there already; otherwise the later check that the pin
    // properties' key is absent could fail for keys this test never wrote.
    ASSERT_EQ(S_OK, module.DllUnregisterServer());
    {
        HKEY key = nullptr;
        const std::u16string server = ClassKey(CLSID_KaiAllocator) + u"\\InprocServer32";
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key, nullptr));
        const WCHAR old[] = u"/old/kstcomponents.so";
        // The size is in bytes and includes the terminator: 21 characters and the null make 22
        // units of 2 bytes, 44 bytes.
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(old), sizeof old));
        RegCloseKey(key);
    }
    // The snapshot is taken after the old registration is in place, so the comparison below covers
    // that too.
    const std::string before = ClassesRootText();
    ASSERT_FALSE(before.empty());
    HRESULT hr = S_OK;
    {
        // The limit is 8 bytes above the file's present size: the old content still fits, the keys
        // of three classes do not. The block ends the limit before the checks and before the
        // registration that must succeed.
        kst_test::FileSizeLimit limit(before.size() + 8);
        hr = module.DllRegisterServer();
    }
    // Only the upper half is compared, since the error code in the lower half may vary: 0x80070070
    // masks to 0x80070000, while S_OK masks to 0 and fails.
    EXPECT_EQ(0x80070000u, static_cast<ULONG>(hr) & 0xFFFF0000u) << HresultText(hr);
    EXPECT_EQ(before, ClassesRootText());
    EXPECT_EQ(u"/old/kstcomponents.so", ReadClassesString(ClassKey(CLSID_KaiAllocator) + u"\\InprocServer32", nullptr));
    EXPECT_FALSE(ClassesKeyExists(ClassKey(CLSID_KaiPinProperties)));
    ASSERT_EQ(S_OK, module.DllRegisterServer()) << "a writable store takes it again";
}

TEST_F(ModuleTest, EveryClassIsCreatedThroughTheStore) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        IUnknown* object = nullptr;
        // The pointer comes back as the row's own interface but is kept as IUnknown, which works
        // because every COM interface begins with IUnknown's methods.
        ASSERT_EQ(S_OK,
                  CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid, reinterpret_cast<void**>(&object)));
        ASSERT_NE(nullptr, object);
        EXPECT_TRUE(IsModuleLoaded());
        EXPECT_TRUE(kst_test::SupportsInterface(object, IID_IUnknown));
        // This call also gives up the test's reference; nothing else here releases the object.
        EXPECT_TRUE(IsReleased(object));
    }
}

// Class factories: one per class identifier; foreign identifiers and interfaces refused, and
// the creation rules of the factory (null out-pointer, outer object with another interface).
TEST_F(ModuleTest, ClassFactoriesFollowTheRules) {
    ModuleHandle module;
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(S_OK, module.DllGetClassObject(*c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
        ASSERT_NE(nullptr, factory);
        EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, *c.iid, nullptr));
        Probe outer;
        // A non-null start value shows that the factory itself clears the out-pointer when it
        // fails; starting from null would prove nothing.
        void* p = reinterpret_cast<void*>(0x1);
        // An outer object must ask for IUnknown, because only the component's own IUnknown lets it
        // control the component's lifetime.
        EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(&outer, *c.iid, &p));
        EXPECT_EQ(nullptr, p);
        IUnknown* object = nullptr;
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, *c.iid, reinterpret_cast<void**>(&object)));
        EXPECT_TRUE(IsReleased(object));
        EXPECT_TRUE(IsReleased(factory));

        IUnknown* unknown = nullptr;
        EXPECT_EQ(S_OK, module.DllGetClassObject(*c.clsid, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
        ASSERT_NE(nullptr, unknown);
        EXPECT_TRUE(IsReleased(unknown));
    }
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, module.DllGetClassObject(IID_IKaiPinProperties, IID_IClassFactory, &p))
        << "an interface identifier is no class of the module";
    EXPECT_EQ(nullptr, p);
    p = reinterpret_cast<void*>(0x1);
    // Here the class is known but a factory has no such interface, so the error differs from the
    // one for an unknown class.
    EXPECT_EQ(E_NOINTERFACE, module.DllGetClassObject(CLSID_KaiAllocator, IID_IMemAllocator, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, module.DllGetClassObject(CLSID_KaiAllocator, IID_IClassFactory, nullptr));
}

// The module stays while a factory, an object or a server lock is left.
TEST_F(ModuleTest, CanUnloadNowCountsFactoriesObjectsAndLocks) {
    ModuleHandle module;
    // The counts start at zero; an object leaked earlier in this process would already show here.
    EXPECT_EQ(S_OK, module.DllCanUnloadNow());
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK,
              module.DllGetClassObject(CLSID_KaiPinProperties, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    EXPECT_EQ(S_FALSE, module.DllCanUnloadNow()) << "a factory";
    IKaiPinProperties* props = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IKaiPinProperties, reinterpret_cast<void**>(&props)));
    ASSERT_EQ(S_OK, factory->LockServer(TRUE));
    // The factory goes away although its object and its lock remain: neither holds a reference to
    // it.
    EXPECT_TRUE(IsReleased(factory));
    EXPECT_EQ(S_FALSE, module.DllCanUnloadNow()) << "an object and a lock";
    EXPECT_TRUE(IsReleased(props));
    EXPECT_EQ(S_FALSE, module.DllCanUnloadNow()) << "a lock";

    ASSERT_EQ(S_OK,
              module.DllGetClassObject(CLSID_KaiAllocator, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    // The lock was taken through the pin properties' factory and is undone through the
    // allocator's, so the lock count must belong to the module and not to a factory.
    ASSERT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_TRUE(IsReleased(factory));
    EXPECT_EQ(S_OK, module.DllCanUnloadNow());

    // A committed allocator's samples keep it, and so the module, alive until decommitted.
    IMemAllocator* allocator = Create<IMemAllocator>(CLSID_KaiAllocator);
    ASSERT_NE(nullptr, allocator);
    // Two buffers of 16 bytes, alignment 1, no prefix.
    ALLOCATOR_PROPERTIES request{2, 16, 1, 0}, actual{};
    ASSERT_EQ(S_OK, allocator->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, allocator->Commit());
    IMediaSample* sample = nullptr;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, allocator->Decommit());
    EXPECT_EQ(1u, allocator->Release()) << "the outstanding sample holds the allocator";
    EXPECT_EQ(S_FALSE, module.DllCanUnloadNow());
    // This drops the allocator's last reference as well, so the allocator pointer must not be used
    // from here on.
    sample->Release();
    EXPECT_EQ(S_OK, module.DllCanUnloadNow());
}

TEST_F(ModuleTest, FreeUnusedLibrariesUnloadsTheModuleOnceEverythingIsReleased) {
    IKaiPinProperties* props = Create<IKaiPinProperties>(CLSID_KaiPinProperties);
    ASSERT_NE(nullptr, props);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsModuleLoaded()) << "an object is alive";
    EXPECT_TRUE(IsReleased(props));
    // Releasing the last object does not unload anything by itself; COM asks DllCanUnloadNow and
    // frees the library only in this call.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsModuleLoaded());

    // Loaded again for the next creation.
    IMemAllocator* allocator = Create<IMemAllocator>(CLSID_KaiAllocator);
    ASSERT_NE(nullptr, allocator);
    EXPECT_TRUE(IsModuleLoaded());
    EXPECT_TRUE(IsReleased(allocator));
}

// An outer object that aggregates a pin-properties component: the component's interfaces
// answer with the outer identity and count on the outer object.
class Outer final : public IUnknown {
public:
    // Answers IUnknown itself, which keeps one identity for the whole aggregate, and passes other
    // interfaces to the component. Those add their reference to this object, so no AddRef is
    // needed on that path. Before the component exists the answer is E_NOINTERFACE.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_pInner != nullptr ? m_pInner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    // Never deletes: the object lives on the test's stack, and the count is there only to be read.
    // It starts at 1 for the test itself.
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }
    IUnknown* m_pInner = nullptr; // the component's own IUnknown, one reference
    std::atomic<LONG> m_cRef{1};
};

TEST_F(ModuleTest, PinPropertiesCanBeAggregated) {
    Outer outer;
    // The component's IUnknown goes straight into the outer object, which can forward queries from
    // then on.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KaiPinProperties, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&outer.m_pInner)));
    IKaiChannelInfo* channel = nullptr;
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_IKaiChannelInfo, reinterpret_cast<void**>(&channel)));
    EXPECT_EQ(2, outer.m_cRef.load()) << "the interface counts on the outer object";
    IUnknown* identity = nullptr;
    // The query goes through the component to the outer object and raises its count from 2 to 3;
    // the two releases below bring it back to 1.
    ASSERT_EQ(S_OK, channel->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    identity->Release();
    EXPECT_EQ(E_INVALIDARG, channel->SetForwardedChannelInfo(&outer)) << "the outer object is the component itself";
    channel->Release();
    // A count of 1 also shows that the refused SetForwardedChannelInfo kept no reference.
    EXPECT_EQ(1, outer.m_cRef.load());
    // The component's own IUnknown counts separately from the outer object, so it must be released
    // explicitly, while the outer object still exists.
    EXPECT_TRUE(IsReleased(outer.m_pInner));
}

} // namespace
} // namespace kst_components_test
