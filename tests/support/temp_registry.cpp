// A GoogleTest environment that gives the test program a private settings store.
#include "temp_registry.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kst_test {

// Redirects KST_REGISTRY_DIR to a freshly made folder for the run and puts the earlier value back
// afterwards. SetUp saves the outer value before overwriting it, and TearDown uses that copy to
// restore or unset the variable before deleting the folder.
void TemporaryRegistryEnvironment::SetUp() {
    const char* outer = std::getenv("KST_REGISTRY_DIR");
    std::filesystem::path parent = std::filesystem::temp_directory_path();
    if (outer != nullptr && *outer != '\0') {
        m_outer = outer;
        std::error_code ignored;
        std::filesystem::create_directories(outer, ignored);
        parent = outer;
    }
    std::string pattern = (parent / "kst-registry-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        FAIL() << "cannot create a private settings store folder from " << pattern;
    }
    m_created = pattern;
    ::setenv("KST_REGISTRY_DIR", m_created.c_str(), 1);
}

void TemporaryRegistryEnvironment::TearDown() {
    // Still empty when SetUp could not make a folder; the environment was not changed then either.
    if (m_created.empty()) return;
    if (m_outer) {
        ::setenv("KST_REGISTRY_DIR", m_outer->c_str(), 1);
    } else {
        ::unsetenv("KST_REGISTRY_DIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_created, ignored);
    m_created.clear();
}

std::string TemporaryRegistryEnvironment::Folder() {
    const char* current = std::getenv("KST_REGISTRY_DIR");
    return current != nullptr ? current : "";
}

bool UseTemporaryRegistry() {
    // The static initialiser runs once, so repeated calls add no second environment.
    static const bool registered = [] {
        ::testing::AddGlobalTestEnvironment(new TemporaryRegistryEnvironment);
        return true;
    }();
    return registered;
}

} // namespace kst_test
