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

// One message of a module's message table (FormatMessageW with FORMAT_MESSAGE_FROM_HMODULE).
// The text is a FormatMessage template; message tables on the platform end each text with
// "\r\n", and the text is served as it is written here.
struct PLATFORM_MESSAGE_RESOURCE {
    DWORD id;
    LANGID language; // a specific language or LANG_NEUTRAL (0)
    const WCHAR* text;
};

struct PLATFORM_RESOURCE_DIRECTORY {
    const PLATFORM_STRING_RESOURCE* strings;
    SIZE_T stringCount;
    const PLATFORM_DIALOG_TEMPLATE* const* dialogs; // may be null
    SIZE_T dialogCount;
    const PLATFORM_MESSAGE_RESOURCE* messages; // may be null: the module has no message table
    SIZE_T messageCount;
};

using PFN_PLATFORM_MODULE_RESOURCES = const PLATFORM_RESOURCE_DIRECTORY* (*)();
#define PLATFORM_MODULE_RESOURCES_SYMBOL "PlatformModuleResources"

// Defines the module's resource directory from an array of string entries.
#define PLATFORM_DEFINE_MODULE_RESOURCES(stringArray)                                                                  \
    PLATFORM_API const PLATFORM_RESOURCE_DIRECTORY* PlatformModuleResources() {                                        \
        static const PLATFORM_RESOURCE_DIRECTORY directory{                                                            \
            stringArray, sizeof(stringArray) / sizeof(stringArray[0]), nullptr, 0, nullptr, 0};                        \
        return &directory;                                                                                             \
    }

// Defines the module's resource directory from arrays of string entries and messages.
#define PLATFORM_DEFINE_MODULE_RESOURCES_WITH_MESSAGES(stringArray, messageArray)                                      \
    PLATFORM_API const PLATFORM_RESOURCE_DIRECTORY* PlatformModuleResources() {                                        \
        static const PLATFORM_RESOURCE_DIRECTORY directory{                                                            \
            stringArray,  sizeof(stringArray) / sizeof(stringArray[0]),  nullptr, 0,                                   \
            messageArray, sizeof(messageArray) / sizeof(messageArray[0])};                                             \
        return &directory;                                                                                             \
    }

// Defines the module's resource directory from all of its parts (pointers may be null with
// a count of 0).
#define PLATFORM_DEFINE_MODULE_RESOURCE_DIRECTORY(strings, stringCount, dialogs, dialogCount, messages, messageCount)  \
    PLATFORM_API const PLATFORM_RESOURCE_DIRECTORY* PlatformModuleResources() {                                        \
        static const PLATFORM_RESOURCE_DIRECTORY directory{strings,     stringCount, dialogs,                          \
                                                           dialogCount, messages,    messageCount};                    \
        return &directory;                                                                                             \
    }
