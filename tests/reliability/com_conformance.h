// COM conformance checks shared by every object of the system: which interfaces an object
// answers and refuses, the identity rule, null out-pointers and out-pointers after a failed
// call, and a balanced reference count. Each returns ::testing::AssertionResult, so a failure
// points at the calling test:
//
//   EXPECT_TRUE(ConformsToCom(pFilter, {.answers = {KST_IID(IBaseFilter)}, .refuses = {KST_IID(IPin)}}));
//   EXPECT_TRUE(HandlesOutPointers(cases));
#pragma once

#include <platform/com.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kst_reliability {

// An interface identifier with its name, for messages.
struct NamedIid {
    const IID* iid;
    const char* name;
};
#define KST_IID(itf)                                                                                                   \
    ::kst_reliability::NamedIid { &IID_##itf, #itf }

// A fresh identifier that no object answers.
extern const NamedIid kUnknownIid;

struct InterfaceTable {
    // Answered with the object's own identity (IUnknown is checked always).
    std::vector<NamedIid> answers;
    // Refused with E_NOINTERFACE and a null out-pointer, from every answered interface.
    std::vector<NamedIid> refuses;
    // Answered by another object with an identity of its own (a companion the object hands
    // out through QueryInterface); checked only from the object's identity.
    std::vector<NamedIid> delegated;
};

// Checks, from the identity and from every answered interface:
// - QueryInterface with a null out-pointer answers E_POINTER, for every identifier;
// - each answered identifier succeeds with a non-null pointer whose IUnknown is the
//   object's identity (reflexive, symmetric and transitive over the whole table);
// - each refused identifier answers E_NOINTERFACE and clears the out-pointer;
// - each delegated identifier succeeds with an object of another, stable identity;
// - the object's reference count is the same before and after (no reference leaks).
::testing::AssertionResult ConformsToCom(IUnknown* p, const InterfaceTable& table);

// One method with an out-pointer argument. `call` makes the call with the pointer it is
// given in place of the out argument.
struct OutPointerCase {
    std::string what;
    std::function<HRESULT(void** ppOut)> call;
    // What a null out-pointer answers (E_POINTER for the platform's methods; the maker's
    // getters answer their NULL-pointer error).
    HRESULT nullResult = E_POINTER;
    // With a valid out-pointer in a state where the call fails: the failure it answers, and
    // the out-pointer must come back null. S_OK when the call has no such state here.
    HRESULT failure = S_OK;
};

// Runs every case with a null out-pointer, then (when it has a failure) with an out-pointer
// set to a dangling sentinel; all failures are reported together.
::testing::AssertionResult HandlesOutPointers(const std::vector<OutPointerCase>& cases);

} // namespace kst_reliability
