// Dialog 101, the synthesizer's property page: per-channel enable switch, sample format and
// input range, and the filter-wide rate, overrange threshold, media-sample and queue lengths.
#include "kstmuchsynthproppage_dialog.h"

namespace {

// Holds a child dialog as constant data: a table of control records and one template that points
// at the table, its font and its size. Each record gives control id, window class, style, an
// unused zero, position, size and caption, and the table's order is also the tab order. The page's
// code reaches the controls only through their ids, so a control can move freely as long as its id
// and its place in the order stay.
constexpr DWORD kDropList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
// ES_AUTOHSCROLL lets a number longer than the 30 to 35 unit wide field be typed; without it input
// stops at the border.
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
// Has neither WS_GROUP nor WS_TABSTOP: the first radio button adds both, so the four form one
// group with one tab stop.
constexpr DWORD kRadio = BS_AUTORADIOBUTTON;

// Positions and sizes in dialog units; the edit after the radio buttons ends their group.
const PLATFORM_DIALOG_ITEM g_items[] = {
    {IDC_KSTMUCHSYNTH_CHANNEL, WC_COMBOBOXW, kDropList, 0, 18, 15, 38, 48, nullptr},
    {IDC_KSTMUCHSYNTH_INPUTRANGE, WC_COMBOBOXW, kDropList, 0, 106, 15, 69, 81, nullptr},
    {IDC_KSTMUCHSYNTH_ENABLED, WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 18, 31, 39, 10, u"Enabled"},
    {IDC_KSTMUCHSYNTH_FORMAT_INT16, WC_BUTTONW, kRadio | WS_GROUP | WS_TABSTOP, 0, 17, 48, 33, 10, u"Int 16"},
    {IDC_KSTMUCHSYNTH_FORMAT_INT32, WC_BUTTONW, kRadio, 0, 63, 48, 33, 10, u"Int 32"},
    {IDC_KSTMUCHSYNTH_FORMAT_FLOAT32, WC_BUTTONW, kRadio, 0, 105, 48, 41, 10, u"Float 32"},
    {IDC_KSTMUCHSYNTH_FORMAT_FLOAT64, WC_BUTTONW, kRadio, 0, 157, 48, 40, 10, u"Float 64"},
    {IDC_KSTMUCHSYNTH_FREQUENCY, WC_EDITW, kEdit | WS_GROUP, 0, 60, 78, 35, 12, nullptr},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 18, 6, 37, 8, u"Channel"},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 107, 7, 54, 8, u"Input Range"},
    {IDC_STATIC, WC_STATICW, SS_ETCHEDHORZ, 0, 2, 67, 218, 1, nullptr},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 7, 80, 44, 8, u"Sample &Freq.:"},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 99, 80, 12, 8, u"Hz"},
    {IDC_KSTMUCHSYNTH_THRESHOLD, WC_EDITW, kEdit, 0, 60, 97, 35, 12, nullptr},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 7, 99, 50, 10, u"Ovr. Threshold:"},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 99, 99, 9, 8, u"%"},
    {IDC_KSTMUCHSYNTH_MEDIASAMPLE, WC_EDITW, kEdit, 0, 175, 78, 30, 12, nullptr},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 125, 80, 45, 9, u"Media sample:"},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 209, 79, 8, 9, u"s"},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 125, 99, 47, 8, u"Output Queue:"},
    {IDC_KSTMUCHSYNTH_OUTPUTQUEUE, WC_EDITW, kEdit, 0, 175, 97, 30, 12, nullptr},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 210, 99, 8, 8, u"s"},
};

} // namespace

// WS_CHILD without a caption makes this a page inside a host's window. Positions scale with the
// font named here, so another font resizes the whole layout. The item count comes from the array,
// so a new row needs no second edit.
const PLATFORM_DIALOG_TEMPLATE g_KstMuChSynthPropPageDialog = {
    IDD_KSTMUCHSYNTHPROPPAGE,
    DS_SETFONT | WS_CHILD,
    0,
    0,
    0,
    227,
    120,
    nullptr,
    u"MS Shell Dlg",
    8,
    g_items,
    static_cast<UINT>(sizeof(g_items) / sizeof(g_items[0])),
};
