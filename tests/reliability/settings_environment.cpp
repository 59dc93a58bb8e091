// Program-wide set-up of the settings suites: a private settings store with the maker's
// components registered in it (the filter's pins create their pin-properties components
// through it), and COM on the main thread.
#include <server_modules.h>
#include <temp_registry.h>

namespace {

const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
const bool kComponents = kst_test::UseRegisteredComponents(KST_COMPONENTS_MODULE);

} // namespace
