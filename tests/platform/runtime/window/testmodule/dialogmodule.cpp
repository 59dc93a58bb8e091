// A module whose resource directory holds one dialog template (id 300) and no strings.
#include <platform/resources.h>
#include <platform/window.h>

namespace {

// Two control items feed one dialog template, whose address sits in a pointer table that the
// exported function hands out inside a directory. All of it has static storage, so the pointers
// outlive the call.
const PLATFORM_DIALOG_ITEM kItems[] = {
    {1, WC_STATICW, SS_LEFT, 0, 5, 5, 100, 8, u"From a module"},
    {2, WC_EDITW, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 5, 20, 60, 12, nullptr},
};
const PLATFORM_DIALOG_TEMPLATE kDialog = {300,     WS_CHILD | DS_CONTROL, 0, 0,      0, 180, 60,
                                          nullptr, u"MS Shell Dlg",       8, kItems, 2};
const PLATFORM_DIALOG_TEMPLATE* const kDialogs[] = {&kDialog};

} // namespace

PLATFORM_API const PLATFORM_RESOURCE_DIRECTORY* PlatformModuleResources() {
    // The counts are written by hand and must match the tables: 0 for the null one, 1 for
    // kDialogs.
    static const PLATFORM_RESOURCE_DIRECTORY directory{nullptr, 0, kDialogs, 1};
    return &directory;
}
