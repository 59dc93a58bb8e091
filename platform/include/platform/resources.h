// How a module publishes its resources to the runtime: each module that has string
// resources (or dialog templates) defines the exported function PlatformModuleResources,
// which the runtime finds with dlsym on that module alone.
#pragma once

#include <platform/types.h>

struct PLATFORM_STRING_RESOURCE {
    UINT id;
    LANGID language; // a specific language (0x0409, 0x0407) or LANG_NEUTRAL (0)
    const WCHAR* text;
};

// Dialog templates are defined with the window API (platform/window.h).
struct PLATFORM_DIALOG_TEMPLATE;

struct PLATFORM_RESOURCE_DIRECTORY {
    const PLATFORM_STRING_RESOURCE* strings;
    SIZE_T stringCount;
    const PLATFORM_DIALOG_TEMPLATE* const* dialogs; // may be null
    SIZE_T dialogCount;
};

using PFN_PLATFORM_MODULE_RESOURCES = const PLATFORM_RESOURCE_DIRECTORY* (*)();
#define PLATFORM_MODULE_RESOURCES_SYMBOL "PlatformModuleResources"

// Defines the module's resource directory from an array of string entries.
#define PLATFORM_DEFINE_MODULE_RESOURCES(stringArray)                                              \
    PLATFORM_API const PLATFORM_RESOURCE_DIRECTORY* PlatformModuleResources() {                   \
        static const PLATFORM_RESOURCE_DIRECTORY directory{                                        \
            stringArray, sizeof(stringArray) / sizeof(stringArray[0]), nullptr, 0};                \
        return &directory;                                                                         \
    }
