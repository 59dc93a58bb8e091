// Program-wide set-up of the framework tests: a private settings store and COM on the main thread.
#include <platform/com.h>
#include <temp_registry.h>

#include <gtest/gtest.h>

namespace {

class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

// CoCreateInstance looks classes up in the settings store: give the program its own.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

} // namespace
