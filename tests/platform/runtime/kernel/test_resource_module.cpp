// Test module: string resources in English, German and language-neutral, one string only
// in British English, and a message table.
#include <platform/resources.h>

namespace {

const PLATFORM_STRING_RESOURCE g_strings[] = {
    {1, 0x0409, u"One"},
    {1, 0x0407, u"Eins"},
    {3, 0x0407, u"Nur Deutsch"},
    {17, 0x0000, u"Neutral seventeen"},
    {100, 0x0809, u"Colour"},
    {1005, 0x0409, u"Invalid settings!"},
    {1005, 0x0407, u"Es wurden unzulässige Einstellungen vorgenommen!"},
};

const PLATFORM_MESSAGE_RESOURCE g_messages[] = {
    {1, 0x0409, u"Message one: %1.\r\n"},
    {1, 0x0407, u"Meldung eins: %1.\r\n"},
    {2, 0x0000, u"Neutral message\r\n"},
    {7, 0x0409, u"Message seven\r\n"},
};

} // namespace

PLATFORM_DEFINE_MODULE_RESOURCES_WITH_MESSAGES(g_strings, g_messages)

// Lets the dependent test module link against this one.
PLATFORM_API int KernelTestResourcesMarker() { return 42; }
