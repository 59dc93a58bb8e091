// Gives a test program a settings store of its own: a GoogleTest environment that points
// KST_REGISTRY_DIR at a fresh folder for the program's run and removes it at the end. The
// folder lies inside the KST_REGISTRY_DIR the program was started with (ctest runs set one),
// else in the system's temporary folder; so test processes that run in parallel never see
// each other's keys, and the user's store is never touched.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kst_test {

class TemporaryRegistryEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    // The store folder in use (the private one while the environment is set up).
    static std::string Folder();

private:
    std::string m_created;              // the private folder, removed at TearDown
    std::optional<std::string> m_outer; // KST_REGISTRY_DIR as the program found it
};

// Registers the environment once per program; call it from a namespace-scope initialiser of a
// test file, before main runs:
//   const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
bool UseTemporaryRegistry();

} // namespace kst_test
