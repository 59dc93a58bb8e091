// The COM error information a call published on the calling thread, as a test reads it.
#pragma once

#include <string>

namespace kst_test {

// The COM error information published on the calling thread (empty texts when none): the
// message and the location it names. Taking it clears it.
struct PublishedError {
    std::u16string description;
    std::u16string source;
};
PublishedError TakeError();

} // namespace kst_test
