// Module handles, file names, loading and freeing, procedure addresses and snapshots.
#include "kernel_test_util.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kernel_test;

namespace {

// Runs the module functions against the test process itself, using the address of a function in
// the executable, a function in the runtime library and a stack variable as probes. Handles
// reached by address, by name and by null must agree, and file names are compared with the link
// /proc/self/exe. The loading tests use the two small test modules and give back the references
// they take, since one of them watches the module disappear with the last one. The snapshot tests
// walk the same set of modules as a list and compare it with those handles.
int LocalFunction() { return 1; }

// Builds the string from the returned count instead of the terminator, so the tests see exactly
// the length the call reports. A return of 0 becomes an empty string.
std::u16string FileNameOf(HMODULE module) {
    WCHAR buffer[4096];
    const DWORD n = GetModuleFileNameW(module, buffer, 4096);
    return n == 0 ? std::u16string() : std::u16string(buffer, n);
}

// For "/usr/lib/libfoo.so" the last slash is at index 8, so the result starts at 9. Without a
// slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole string.
std::u16string BaseName(const std::u16string& path) { return path.substr(path.rfind(u'/') + 1); }

// readlink writes no terminator, so the string must be cut to the n bytes it reports. A failure
// returns -1 and ends in an empty string.
std::u16string ExecutablePath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? kst_test::AsciiToWide(std::string(buffer, static_cast<size_t>(n))) : std::u16string();
}

TEST(Module, HandlesAreTheLoadBaseOfTheObjectHoldingAnAddress) {
    const HMODULE exe = GetModuleHandleW(nullptr);
    ASSERT_NE(nullptr, exe);
    EXPECT_EQ(exe, PlatformModuleFromAddress(reinterpret_cast<const void*>(&LocalFunction)));
    EXPECT_EQ(exe, PLATFORM_THIS_MODULE());
    EXPECT_EQ(ExecutablePath(), FileNameOf(nullptr));
    EXPECT_EQ(ExecutablePath(), FileNameOf(exe));

    // The address of an imported function has to lead to the library that defines it, not to the
    // executable that calls it.
    const HMODULE runtime = PlatformModuleFromAddress(reinterpret_cast<const void*>(&CreateEventW));
    ASSERT_NE(nullptr, runtime);
    EXPECT_NE(exe, runtime);
    const std::u16string runtimePath = FileNameOf(runtime);
    EXPECT_EQ(u"libplatform_runtime.so", BaseName(runtimePath));
    EXPECT_EQ(u'/', runtimePath[0]) << "a full path";
    // The file name, the name without its suffix and the full path must all resolve to the one
    // handle.
    EXPECT_EQ(runtime, GetModuleHandleW(u"libplatform_runtime.so"));
    EXPECT_EQ(runtime, GetModuleHandleW(u"libplatform_runtime"));
    EXPECT_EQ(runtime, GetModuleHandleW(runtimePath.c_str()));

    // A stack address lies in no loaded object, so the lookup has nothing to return.
    int onTheStack = 0;
    EXPECT_EQ(nullptr, PlatformModuleFromAddress(&onTheStack));
    EXPECT_EQ(nullptr, PlatformModuleFromAddress(nullptr));
    SetLastError(0);
    EXPECT_EQ(nullptr, GetModuleHandleW(u"libnot-loaded-anywhere.so"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
}

TEST(Module, GetModuleHandleExFindsTheModuleOfAnAddress) {
    HMODULE module = nullptr;
    // With the FROM_ADDRESS flag the name parameter carries an address, hence the cast.
    // UNCHANGED_REFCOUNT means that no FreeLibrary is owed for this handle.
    ASSERT_TRUE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&CreateEventW), &module));
    EXPECT_EQ(PlatformModuleFromAddress(reinterpret_cast<const void*>(&CreateEventW)), module);
    // A counted reference is balanced by FreeLibrary.
    HMODULE counted = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(0, u"libplatform_runtime.so", &counted));
    EXPECT_EQ(module, counted);
    EXPECT_TRUE(FreeLibrary(counted));

    int onTheStack = 0;
    // Starts from a non-null value, so that the null check below proves that the failed call
    // cleared the output.
    module = reinterpret_cast<HMODULE>(&onTheStack);
    SetLastError(0);
    EXPECT_FALSE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&onTheStack), &module));
    EXPECT_EQ(nullptr, module);
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
    // Pinning a module and leaving its count unchanged exclude each other. The last error still
    // holds ERROR_MOD_NOT_FOUND from above, so the code expected next can only come from this
    // call.
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    nullptr, &module));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_FALSE(GetModuleHandleExW(0, nullptr, nullptr));
}

TEST(Module, FileNamesAreTruncatedToTheBufferAsOnThePlatform) {
    const std::u16string full = FileNameOf(nullptr);
    // Guarantees that the name cannot fit the five places offered below.
    ASSERT_GT(full.size(), 5u);
    WCHAR buffer[8] = {};
    SetLastError(0);
    // A cut name returns the buffer size, 5, and not the 4 characters stored before the
    // terminator.
    EXPECT_EQ(5u, GetModuleFileNameW(nullptr, buffer, 5));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(full.substr(0, 4), std::u16string(buffer)) << "four characters and the terminator";
    // One place more than the length is the smallest buffer that holds the whole name. The return
    // value then excludes the terminator, so a result below the buffer size means a complete name.
    std::vector<WCHAR> exact(full.size() + 1);
    EXPECT_EQ(full.size(), GetModuleFileNameW(nullptr, exact.data(), static_cast<DWORD>(exact.size())));
    int onTheStack = 0;
    EXPECT_EQ(0u, GetModuleFileNameW(reinterpret_cast<HMODULE>(&onTheStack), buffer, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
}

TEST(Module, LoadingAMissingOrMalformedFileFailsWithModuleNotFound) {
    char name[] = "/tmp/kernel-test-not-a-module-XXXXXX";
    // mkstemp replaces the X characters in place, which is why name is a writable array. Five
    // bytes of text make a file that exists but is no shared object.
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, ::write(fd, "hello", 5));
    ::close(fd);
    // An absolute path, two bare names and the malformed file must be indistinguishable by their
    // error.
    for (const std::u16string& path :
         {std::u16string(u"/nonexistent/libmissing.so"), std::u16string(u"libmissing-kernel-test.so"),
          std::u16string(u"ntdll.dll"), kst_test::AsciiToWide(name)}) {
        SCOPED_TRACE(Narrow(path));
        SetLastError(0);
        EXPECT_EQ(nullptr, LoadLibraryW(path.c_str()));
        EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
        EXPECT_EQ(nullptr, LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    }
    ::unlink(name);
    EXPECT_EQ(nullptr, LoadLibraryW(nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(Module, LoadLibraryCountsReferencesAndFindsOwnExportsOnly) {
    const std::u16string path = TestModulePath(kDependentModule);
    HMODULE first = LoadLibraryW(path.c_str());
    ASSERT_NE(nullptr, first);
    // This call takes a second reference, which is why two FreeLibrary calls follow.
    EXPECT_EQ(first, LoadLibraryW(path.c_str())) << "the same module, a second reference";
    FARPROC value = GetProcAddress(first, "KernelTestDependentValue");
    ASSERT_NE(nullptr, value);
    // The function adds 1 to the 42 returned by the resource module, so 43 also shows that the
    // dependency was loaded and bound.
    EXPECT_EQ(43, reinterpret_cast<int (*)()>(value)());
    EXPECT_EQ(first, PlatformModuleFromAddress(reinterpret_cast<const void*>(value)));
    EXPECT_EQ(u"libkernel_test_dependent.so", BaseName(FileNameOf(first)));
    SetLastError(0);
    // A search through the loader would also look into the dependencies and find this symbol. The
    // lookup must stop at the module's own exports.
    EXPECT_EQ(nullptr, GetProcAddress(first, "KernelTestResourcesMarker")) << "exported by a dependency only";
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
    EXPECT_EQ(nullptr, GetProcAddress(first, "NoSuchFunction"));
    // A small integer in place of the name pointer is how the platform's API passes an ordinal.
    EXPECT_EQ(nullptr, GetProcAddress(first, reinterpret_cast<LPCSTR>(1))) << "no ordinals";

    ASSERT_TRUE(FreeLibrary(first));
    EXPECT_EQ(first, GetModuleHandleW(u"libkernel_test_dependent.so")) << "one reference left";
    ASSERT_TRUE(FreeLibrary(first));
    EXPECT_EQ(nullptr, GetModuleHandleW(u"libkernel_test_dependent.so")) << "unloaded with the last reference";
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(Module, DataFileHandlesCarryTheResourceBit) {
    const std::u16string path = TestModulePath(kResourceModule);
    HMODULE data = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, data);
    // The two lowest bits of the handle tell how the file was loaded: 1 for a data file, 2 for an
    // image resource. Load bases are page-aligned, so these bits are free. A base of 0x7000 gives
    // 0x7001 and 0x7002, and masking with ~3 leads both back to 0x7000.
    EXPECT_EQ(1u, reinterpret_cast<ULONG_PTR>(data) & 3u);
    HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(2u, reinterpret_cast<ULONG_PTR>(image) & 3u);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(data) & ~ULONG_PTR{3}, reinterpret_cast<ULONG_PTR>(image) & ~ULONG_PTR{3});
    WCHAR buffer[64];
    // String 1 is "One" in English and "Eins" in German, so a length of 3 also tells that the
    // English text was chosen.
    EXPECT_EQ(3, LoadStringW(reinterpret_cast<HINSTANCE>(data), 1, buffer, 64)) << "resources are served";
    EXPECT_EQ(0u, GetModuleFileNameW(data, buffer, 64)) << "but a data file has no loader file name";
    EXPECT_EQ(nullptr, GetProcAddress(data, "PlatformModuleResources"));
    EXPECT_TRUE(FreeLibrary(image));
    EXPECT_TRUE(FreeLibrary(data));
}

TEST(ModuleSnapshot, ListsTheExecutableFirstAndTheLoadedLibraries) {
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0));
    // Failure is INVALID_HANDLE_VALUE and not null, so the bool test of ScopedHandle would take it
    // for success.
    ASSERT_NE(INVALID_HANDLE_VALUE, snapshot.get());
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    ASSERT_TRUE(Module32FirstW(snapshot.get(), &entry));
    EXPECT_EQ(GetModuleHandleW(nullptr), entry.hModule);
    EXPECT_EQ(reinterpret_cast<BYTE*>(entry.hModule), entry.modBaseAddr);
    EXPECT_EQ(ExecutablePath(), std::u16string(entry.szExePath));
    EXPECT_EQ(GetCurrentProcessId(), entry.th32ProcessID);
    bool sawRuntime = false;
    // Starts at 1 for the entry that Module32FirstW already delivered.
    int count = 1;
    while (Module32NextW(snapshot.get(), &entry)) {
        ++count;
        const std::u16string name(entry.szModule);
        SCOPED_TRACE(Narrow(name));
        EXPECT_EQ(name, BaseName(entry.szExePath));
        EXPECT_EQ(u'/', entry.szExePath[0]);
        EXPECT_EQ(std::u16string::npos, name.find(u"vdso")) << "file-less objects are left out";
        EXPECT_GT(entry.modBaseSize, 0u);
        if (name == u"libplatform_runtime.so") {
            sawRuntime = true;
            EXPECT_EQ(PlatformModuleFromAddress(reinterpret_cast<const void*>(&CreateEventW)), entry.hModule);
        }
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
    EXPECT_TRUE(sawRuntime);
    EXPECT_GT(count, 2);
    EXPECT_FALSE(Module32NextW(snapshot.get(), &entry)) << "stays at the end";
    ASSERT_TRUE(Module32FirstW(snapshot.get(), &entry)) << "First starts over";
    EXPECT_EQ(GetModuleHandleW(nullptr), entry.hModule);
}

TEST(ModuleSnapshot, RequiresTheEntrySizeAndASnapshotHandle) {
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId()));
    ASSERT_NE(INVALID_HANDLE_VALUE, snapshot.get());
    MODULEENTRY32W entry{};
    SetLastError(0);
    // dwSize is still 0 here, and the call must refuse to fill a structure of unknown size.
    EXPECT_FALSE(Module32FirstW(snapshot.get(), &entry));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_LENGTH), GetLastError());
    entry.dwSize = sizeof(entry);
    // A valid handle of another kind shows that the type of the object is checked, not just its
    // existence.
    ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_FALSE(Module32FirstW(event.get(), &entry));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId() + 100000));
}

} // namespace
