// Reading a dialog's controls through the window model's inspection functions.
#include "dialog_snapshot.h"

#include <unordered_map>

namespace kst_tui {

namespace {

// Copies a dialog's state into plain values that can be compared later. TakeSnapshot reads the
// dialog itself, then lets PlatformEnumDialogControls call CollectControl, which gets its Reader
// through lParam and appends to the snapshot's controls. ReadText asks for the length, makes room
// for one more unit and trims to what was copied, so a failed second call gives an empty text;
// index -1 reads a control's own text, 0 and up an entry of its list. The pointers the lookups
// return lead into the controls vector and last only as long as it is unchanged.
std::u16string ReadText(HWND hwnd, int index) {
    int length = PlatformGetControlText(hwnd, index, nullptr, 0);
    if (length <= 0) return {};
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    int copied = PlatformGetControlText(hwnd, index, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(copied < 0 ? 0 : copied));
    return text;
}

struct Reader {
    HWND dialog;
    std::unordered_map<HWND, POINT> origins; // parent window -> its client origin in the dialog
    std::vector<ControlState>* out;
};

BOOL CollectControl(const PLATFORM_CONTROL_INFO* info, LPARAM lParam) {
    auto& reader = *reinterpret_cast<Reader*>(lParam);
    POINT origin{0, 0};
    // Rectangles are relative to the parent: a control at left 5 in a parent whose origin is 10
    // lands at 15. The parent must have been enumerated before its children; an unknown one counts
    // as lying at the dialog's origin.
    if (info->hwndParent != reader.dialog) {
        auto it = reader.origins.find(info->hwndParent);
        if (it != reader.origins.end()) origin = it->second;
    }
    // Recorded before the visibility test, so that children of a control left out of the snapshot
    // still find their parent's origin.
    reader.origins[info->hwnd] = POINT{origin.x + info->rect.left, origin.y + info->rect.top};
    if (!info->visible) return TRUE;

    ControlState c;
    c.hwnd = info->hwnd;
    c.id = info->id;
    c.kind = info->kind;
    c.style = info->style;
    c.units = UnitRect{origin.x + info->rect.left, origin.y + info->rect.top, origin.x + info->rect.right,
                       origin.y + info->rect.bottom};
    c.enabled = info->enabled != FALSE;
    c.focused = info->focused != FALSE;
    c.check = info->checkState;
    c.curSel = info->curSel;
    c.itemCount = info->itemCount;
    c.dropped = info->droppedDown != FALSE;
    c.selStart = info->selStart;
    c.selEnd = info->selEnd;
    c.text = ReadText(info->hwnd, -1);
    if (c.kind == PLATFORM_CONTROL_COMBOBOX && c.dropped) {
        c.items.reserve(static_cast<std::size_t>(c.itemCount));
        for (int i = 0; i < c.itemCount; ++i)
            c.items.push_back(ReadText(info->hwnd, i));
    }
    reader.out->push_back(std::move(c));
    return TRUE;
}

} // namespace

const ControlState* DialogSnapshot::Focused() const {
    for (const ControlState& c : controls)
        if (c.focused) return &c;
    return nullptr;
}

const ControlState* DialogSnapshot::OpenList() const {
    for (const ControlState& c : controls)
        if (c.kind == PLATFORM_CONTROL_COMBOBOX && c.dropped) return &c;
    return nullptr;
}

const ControlState* DialogSnapshot::Find(HWND hwnd) const {
    for (const ControlState& c : controls)
        if (c.hwnd == hwnd) return &c;
    return nullptr;
}

DialogSnapshot TakeSnapshot(HWND dialog) {
    DialogSnapshot snapshot;
    PLATFORM_CONTROL_INFO info{};
    info.cbSize = sizeof(info);
    // The dialog handle is stored only after this call succeeds, so a null handle in the snapshot
    // tells callers that nothing was read.
    if (!dialog || !PlatformGetControlInfo(dialog, &info)) return snapshot;
    snapshot.dialog = dialog;
    snapshot.units = SIZE{info.rect.right - info.rect.left, info.rect.bottom - info.rect.top};
    snapshot.enabled = info.enabled != FALSE;
    snapshot.caption = ReadText(dialog, -1);
    Reader reader{dialog, {}, &snapshot.controls};
    PlatformEnumDialogControls(dialog, CollectControl, reinterpret_cast<LPARAM>(&reader));
    return snapshot;
}

} // namespace kst_tui
