// The property page's dialog: its resource id, the ids of its controls and the template
// the module publishes in its resource directory.
#pragma once

#include <platform/window.h>

// Dialog resource of the synthesizer's property page.
#define IDD_KSTMUCHSYNTHPROPPAGE 101

// Controls of the page.
#define IDC_KSTMUCHSYNTH_FORMAT_INT16 1030
#define IDC_KSTMUCHSYNTH_FORMAT_INT32 1031
#define IDC_KSTMUCHSYNTH_FORMAT_FLOAT32 1032
#define IDC_KSTMUCHSYNTH_FORMAT_FLOAT64 1033
#define IDC_KSTMUCHSYNTH_FREQUENCY 1038
#define IDC_KSTMUCHSYNTH_CHANNEL 1039
#define IDC_KSTMUCHSYNTH_ENABLED 1040
#define IDC_KSTMUCHSYNTH_INPUTRANGE 1050
#define IDC_KSTMUCHSYNTH_THRESHOLD 1078
#define IDC_KSTMUCHSYNTH_MEDIASAMPLE 1079
#define IDC_KSTMUCHSYNTH_OUTPUTQUEUE 1081

// Dialog 101, in tab order of its controls.
extern const PLATFORM_DIALOG_TEMPLATE g_KstMuChSynthPropPageDialog;
