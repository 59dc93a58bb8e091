// The module's resource directory: its string table, in English and German, and the property
// page's dialog.
#include "kstmultiplechsynth_strings.h"

#include "kstmuchsynthproppage_dialog.h"

#include <platform/resources.h>

namespace {

// Constant tables give each string identifier one text per language, and the macro at the end
// publishes them with the dialog list as the module's resources.
constexpr LANGID English = 0x0409;
constexpr LANGID German = 0x0407;

// A new identifier needs an entry in both languages, and a translation must keep the '%1'
// placeholder.
const PLATFORM_STRING_RESOURCE g_strings[] = {
    {IDS_KSTMULTIPLECHSYNTH_TITLE, English, u"Multiple Channel Synthesizer"},
    {IDS_KSTMULTIPLECHSYNTH_TITLE, German, u"Multiple Channel Synthesizer"},
    {IDS_KSTMULTIPLECHSYNTH_INVALIDSETTINGS, English, u"Invalid settings!"},
    {IDS_KSTMULTIPLECHSYNTH_INVALIDSETTINGS, German, u"Es wurden unzulässige Einstellungen vorgenommen!"},
    {IDS_LIBRARY_LOAD_FAILED, English, u"The library '%1' could not be loaded."},
    {IDS_LIBRARY_LOAD_FAILED, German, u"Die Bibliothek '%1' konnte nicht geladen werden."},
};

const PLATFORM_DIALOG_TEMPLATE* const g_dialogs[] = {&g_KstMuChSynthPropPageDialog};

} // namespace

// The counts are taken from the arrays, so added entries are included automatically.
PLATFORM_DEFINE_MODULE_RESOURCE_DIRECTORY(g_strings, sizeof(g_strings) / sizeof(g_strings[0]), g_dialogs,
                                          sizeof(g_dialogs) / sizeof(g_dialogs[0]), nullptr, 0)
