// Reading the COM error information published on the calling thread.
#include "error_info.h"

#include <platform/com.h>
#include <platform/ole.h>

namespace kst_test {

PublishedError TakeError() {
    IErrorInfo* pInfo = nullptr;
    // With nothing published the call answers S_FALSE, which is a success code, hence the
    // comparison with S_OK.
    if (GetErrorInfo(0, &pInfo) != S_OK || pInfo == nullptr) return {};
    // Owns the BSTR it is given: copies it, then frees it; a null one becomes an empty text.
    const auto take = [](BSTR text) {
        std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
        SysFreeString(text);
        return copy;
    };
    BSTR description = nullptr;
    BSTR source = nullptr;
    pInfo->GetDescription(&description);
    pInfo->GetSource(&source);
    pInfo->Release();
    return {take(description), take(source)};
}

} // namespace kst_test
