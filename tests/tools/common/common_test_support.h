// Helpers shared by the support library's tests: COM on the test thread, a fixed module
// language, reading the thread's error information, and running code on a fresh thread.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <common/diagnostics/kaiexception.h>
#include <platform/com.h>

namespace kai_test {

// Initialises COM on the test thread for the test's duration.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

// Makes `language` the module language (and drops cached strings) until the end of the scope.
class ModuleLanguageScope {
public:
    explicit ModuleLanguageScope(LANGID language);
    ~ModuleLanguageScope();
    ModuleLanguageScope(const ModuleLanguageScope&) = delete;
    ModuleLanguageScope& operator=(const ModuleLanguageScope&) = delete;

private:
    LANGID m_previous;
};

// What GetErrorInfo hands out on this thread (taken, so it is cleared afterwards).
struct ErrorInfoRecord {
    bool present = false;
    std::u16string description;
    std::u16string source;
    DWORD helpContext = 0;
};
ErrorInfoRecord TakeErrorInfo();

// Publishes foreign error information on this thread.
void PublishErrorInfo(const std::u16string& description, const std::u16string& source, DWORD helpContext);

// Runs fn on a new thread (without COM) and waits for it.
void RunOnFreshThread(const std::function<void()>& fn);

// The system's own message of a code, as FormatMessageW gives it (trailing line breaks cut).
std::u16string SystemText(HRESULT code);

// Readable UTF-8 of a wide text for failure messages.
std::string Utf8(const std::u16string& text);

// The exception a callable raises (fails the test when it raises none).
template <class F>
Kairon::CKaiException CaughtKai(F&& fn) {
    try {
        fn();
    } catch (const Kairon::CKaiException& e) {
        return e;
    }
    ADD_FAILURE() << "no CKaiException was raised";
    return Kairon::CKaiException(u"(none raised)");
}

} // namespace kai_test
