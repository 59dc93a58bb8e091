// Identifiers of the module's string resources.
#pragma once

// Title of the property page.
#define IDS_KSTMULTIPLECHSYNTH_TITLE 1002
// Error description of invalid settings.
#define IDS_KSTMULTIPLECHSYNTH_INVALIDSETTINGS 1005
// Message of a library that could not be loaded ("%1" is its name).
#define IDS_LIBRARY_LOAD_FAILED 25000
