// A GoogleTest environment that gives the test program a temporary settings store.
#include "temp_registry.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kst_test {

void TemporaryRegistryEnvironment::SetUp() {
    const char* current = std::getenv("KST_REGISTRY_DIR");
    if (current != nullptr && *current != '\0') return;
    std::string pattern = (std::filesystem::temp_directory_path() / "kst-registry-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        FAIL() << "cannot create a temporary settings store folder from " << pattern;
    }
    m_created = pattern;
    ::setenv("KST_REGISTRY_DIR", m_created.c_str(), 1);
}

void TemporaryRegistryEnvironment::TearDown() {
    if (m_created.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_created, ignored);
    ::unsetenv("KST_REGISTRY_DIR");
    m_created.clear();
}

std::string TemporaryRegistryEnvironment::Folder() {
    const char* current = std::getenv("KST_REGISTRY_DIR");
    return current != nullptr ? current : "";
}

bool UseTemporaryRegistry() {
    static const bool registered = [] {
        ::testing::AddGlobalTestEnvironment(new TemporaryRegistryEnvironment);
        return true;
    }();
    return registered;
}

} // namespace kst_test
