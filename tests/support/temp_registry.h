// Keeps a test program away from the user's settings store: a GoogleTest environment that
// points KST_REGISTRY_DIR at a fresh temporary folder when the variable is not set already
// (ctest runs set it), and removes that folder at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kst_test {

class TemporaryRegistryEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    // The store folder in use while the environment is set up.
    static std::string Folder();

private:
    std::string m_created; // the folder this environment made, removed at TearDown
};

// Registers the environment once per program; call it from a static initialiser of a test file:
//   static const bool registered = kst_test::UseTemporaryRegistry();
bool UseTemporaryRegistry();

} // namespace kst_test
