// Window objects: handle lifetime, destruction order, classes, relations, window data, and the
// messages that enabling, showing, focusing and moving send.
#include "window_test_util.h"

#include <platform/kernel.h>
#include <platform/window.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace window_test;

namespace {

// Messages received by windows of the "Logged" class, as "name MESSAGE wParam".
std::vector<std::string> g_log;

std::string NameOf(HWND hwnd) { return Narrow(TextOf(hwnd)); }

// Each message with a case is logged and answered here without reaching DefWindowProcW. Everything
// else goes to the default handling unlogged, so setting a text or sending WM_USER leaves the
// expected logs unchanged.
LRESULT LoggedProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The name is read without messages: WM_GETTEXT would log itself.
    WCHAR name[32] = {};
    PlatformGetControlText(hwnd, -1, name, 32);
    auto log = [&](const char* what, long long arg) {
        g_log.push_back(Narrow(name) + " " + what + " " + std::to_string(arg));
    };
    switch (message) {
    case WM_CREATE:
        log("CREATE", 0);
        // A non-null creation parameter makes the window refuse its own creation with -1. Only the
        // pointer's presence counts; what it points to is not read.
        return reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams ? -1 : 0;
    case WM_DESTROY:
        log("DESTROY", 0);
        return 0;
    case WM_NCDESTROY:
        log("NCDESTROY", 0);
        return 0;
    case WM_ENABLE:
        log("ENABLE", static_cast<long long>(wParam));
        return 0;
    case WM_SHOWWINDOW:
        log("SHOW", static_cast<long long>(wParam));
        return 0;
    case WM_SETFOCUS:
        // The other window is named through NameOf and a null handle as "-", so moving the focus
        // from a to b gives "b SETFOCUS from a".
        g_log.push_back(Narrow(name) + " SETFOCUS from " + (wParam ? NameOf(reinterpret_cast<HWND>(wParam)) : "-"));
        return 0;
    case WM_KILLFOCUS:
        g_log.push_back(Narrow(name) + " KILLFOCUS to " + (wParam ? NameOf(reinterpret_cast<HWND>(wParam)) : "-"));
        return 0;
    case WM_MOVE:
        // The packed lParam is logged as one number, x in the low word and y in the high word: a
        // move to 5, 6 reads 6 * 65536 + 5 = 393221. WM_SIZE packs width and height the same way.
        log("MOVE", static_cast<long long>(lParam));
        return 0;
    case WM_SIZE:
        log("SIZE", static_cast<long long>(lParam));
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// Registers the "Logged" class anew for each test and removes it afterwards. Removal fails while a
// window of the class lives, so a test that creates a window without Make has to destroy it or add
// it to created itself.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW cls{};
        cls.lpfnWndProc = LoggedProc;
        // WindowDataKeepsValuesAndRejectsBadIndexes depends on this size: with 16 bytes, offset 8
        // is the last one where an 8-byte value fits.
        cls.cbWndExtra = 16;
        cls.lpszClassName = u"Logged";
        atom = RegisterClassW(&cls);
        ASSERT_NE(0, atom);
        g_log.clear();
    }
    void TearDown() override {
        for (HWND h : created) {
            // Entries may already be gone, destroyed by the test or along with a parent earlier in
            // the list, so each is checked first.
            if (IsWindow(h)) DestroyWindow(h);
        }
        EXPECT_TRUE(UnregisterClassW(u"Logged", nullptr));
        g_log.clear();
    }
    // Creates a window and records it for TearDown; a refused window returns null and is not
    // recorded. A parent makes it a WS_CHILD, and the id travels in the menu argument. Position 1,
    // 2 and size 30 by 40 are fixed, and the rectangle checks of the move test build on them.
    HWND Make(const char16_t* name, HWND parent, int id = 0, DWORD style = WS_VISIBLE, LPVOID param = nullptr) {
        // The class was registered as "Logged"; the lower-case spelling here makes every creation
        // also check that class names ignore case.
        HWND h = CreateWindowExW(0, u"logged", name, style | (parent ? WS_CHILD : WS_OVERLAPPED), 1, 2, 30, 40, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, param);
        if (h) created.push_back(h);
        return h;
    }

    ATOM atom = 0;
    std::vector<HWND> created;
};

TEST_F(WindowsTest, DestroyedHandlesAreRejectedEverywhere) {
    HWND top = Make(u"top", nullptr);
    HWND child = Make(u"child", top, 7);
    ASSERT_TRUE(top && child);
    ASSERT_TRUE(DestroyWindow(top));
    EXPECT_FALSE(IsWindow(child)) << "children go with their parent";

    // Two handles that were valid once, one that no call here returned, and null must all fail in
    // the same way.
    for (HWND gone : {top, child, reinterpret_cast<HWND>(0x1234), static_cast<HWND>(nullptr)}) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(gone));
        auto expectInvalid = [](const char* what) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError()) << what;
            // Clearing the error after each check proves that the next call set the code itself
            // instead of leaving the previous one in place.
            SetLastError(0);
        };
        SetLastError(0);
        EXPECT_FALSE(IsWindow(gone));
        EXPECT_EQ(0, SendMessageW(gone, WM_USER, 0, 0));
        expectInvalid("SendMessageW");
        // Null is left out because PostMessageW takes it as a request to post to the calling
        // thread, which is not an error.
        if (gone) {
            EXPECT_FALSE(PostMessageW(gone, WM_USER, 0, 0));
            expectInvalid("PostMessageW");
        }
        EXPECT_FALSE(DestroyWindow(gone));
        expectInvalid("DestroyWindow");
        EXPECT_FALSE(SetWindowTextW(gone, u"x"));
        expectInvalid("SetWindowTextW");
        EXPECT_EQ(nullptr, GetDlgItem(gone, 7));
        expectInvalid("GetDlgItem");
        EXPECT_EQ(0, GetWindowLongPtrW(gone, GWLP_USERDATA));
        expectInvalid("GetWindowLongPtrW");
        // SetFocus accepts null as a request to clear the focus, so a made-up handle stands in for
        // it to get the invalid-handle answer.
        EXPECT_EQ(nullptr, SetFocus(gone ? gone : reinterpret_cast<HWND>(0x1234)));
        expectInvalid("SetFocus");
        EXPECT_FALSE(ShowWindow(gone, SW_SHOW));
        expectInvalid("ShowWindow");
        EXPECT_FALSE(PlatformInputClick(gone));
        expectInvalid("PlatformInputClick");
        RECT r{};
        EXPECT_FALSE(GetWindowRect(gone, &r));
        expectInvalid("GetWindowRect");
        PLATFORM_CONTROL_INFO info{};
        info.cbSize = sizeof(info);
        EXPECT_FALSE(PlatformGetControlInfo(gone, &info));
        expectInvalid("PlatformGetControlInfo");
    }

    // Handles are not reused: a new window never answers to an old handle.
    std::set<HWND> seen{top, child};
    for (int i = 0; i < 50; ++i) {
        HWND h = Make(u"again", nullptr);
        ASSERT_NE(nullptr, h);
        // The insert reports false for a handle already in the set, which starts with the two
        // destroyed ones and grows by one per round.
        EXPECT_TRUE(seen.insert(h).second);
        DestroyWindow(h);
    }
}

TEST_F(WindowsTest, DestructionSendsDestroyParentFirstAndNcDestroyChildrenFirst) {
    HWND top = Make(u"top", nullptr);
    HWND a = Make(u"a", top, 1);
    Make(u"a1", a, 2);
    Make(u"b", top, 3);
    // Drops the CREATE lines, so that the comparison sees only what destruction sends.
    g_log.clear();
    ASSERT_TRUE(DestroyWindow(top));
    // The tree is top with children a and b, and a1 under a. DESTROY walks it from the top down,
    // finishing a's branch before b, and NCDESTROY comes in exactly the reverse order.
    EXPECT_EQ((std::vector<std::string>{"top DESTROY 0", "a DESTROY 0", "a1 DESTROY 0", "b DESTROY 0", "b NCDESTROY 0",
                                        "a1 NCDESTROY 0", "a NCDESTROY 0", "top NCDESTROY 0"}),
              g_log);
    // Destroying a child leaves the parent and unlinks the child.
    HWND parent = Make(u"p", nullptr);
    HWND c = Make(u"c", parent, 4);
    ASSERT_TRUE(DestroyWindow(c));
    EXPECT_TRUE(IsWindow(parent));
    EXPECT_EQ(nullptr, GetWindow(parent, GW_CHILD));
}

TEST_F(WindowsTest, CreationChecksClassParentAndTheCreateAnswer) {
    struct Case {
        const char* what;
        LPCWSTR cls;
        DWORD style;
        HWND parent;
        LPVOID param; // non-null: WM_CREATE answers -1
        DWORD error;
    } cases[] = {
        {"unknown class", u"NoSuchClass", 0, nullptr, nullptr, ERROR_CANNOT_FIND_WND_CLASS},
        {"null class", nullptr, 0, nullptr, nullptr, ERROR_CANNOT_FIND_WND_CLASS},
        {"child without parent", u"Logged", WS_CHILD, nullptr, nullptr, ERROR_TLW_WITH_WSCHILD},
        {"bad parent", u"Logged", WS_CHILD, reinterpret_cast<HWND>(0x4321), nullptr, ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset per case, so an error left by the case before cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(nullptr, CreateWindowExW(0, c.cls, u"x", c.style, 0, 0, 1, 1, c.parent, nullptr, nullptr, c.param));
        EXPECT_EQ(c.error, GetLastError());
    }
    g_log.clear();
    // Only the address of this variable matters: it is the non-null parameter that makes
    // LoggedProc answer -1.
    int refuse = 1;
    EXPECT_EQ(nullptr, Make(u"refused", nullptr, 0, 0, &refuse));
    // The refused window still gets DESTROY and NCDESTROY after its CREATE, so a procedure can
    // free there what it set up before refusing.
    EXPECT_EQ((std::vector<std::string>{"refused CREATE 0", "refused DESTROY 0", "refused NCDESTROY 0"}), g_log);

    // Classes by atom; duplicates and classes still in use are refused.
    HWND byAtom = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom)), u"atom", 0, 0, 0, 1, 1,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, byAtom);
    // This window did not come from Make, so it is added by hand; if an assertion ended the test
    // early, it would otherwise keep the class in use.
    created.push_back(byAtom);
    EXPECT_EQ(u"Logged", ClassOf(byAtom));
    WNDCLASSW again{};
    again.lpfnWndProc = LoggedProc;
    again.lpszClassName = u"LOGGED";
    EXPECT_EQ(0, RegisterClassW(&again));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS), GetLastError());
    again.lpszClassName = u"button";
    EXPECT_EQ(0, RegisterClassW(&again)) << "built-in names are taken";
    // byAtom is still alive here, and that is what blocks the removal; it has to be destroyed
    // after this check, not before.
    EXPECT_FALSE(UnregisterClassW(u"Logged", nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS), GetLastError());
    EXPECT_FALSE(UnregisterClassW(u"NoSuchClass", nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST), GetLastError());
    DestroyWindow(byAtom);
}

TEST_F(WindowsTest, RelationsFollowParentsAndCreationOrder) {
    HWND top = Make(u"top", nullptr);
    HWND a = Make(u"a", top, 1);
    HWND b = Make(u"b", top, 2);
    HWND b1 = Make(u"b1", b, 3);
    HWND popup = Make(u"popup", nullptr);
    // Without WS_CHILD the parent argument becomes the owner. GetParent still answers top, but the
    // window is no child of it, as the IsChild check below shows.
    HWND owned = CreateWindowExW(0, u"Logged", u"owned", WS_POPUP, 0, 0, 1, 1, top, nullptr, nullptr, nullptr);
    created.push_back(owned);

    EXPECT_EQ(top, GetParent(a));
    EXPECT_EQ(nullptr, GetParent(top));
    EXPECT_EQ(top, GetParent(owned)) << "a popup's parent is its owner";
    EXPECT_EQ(top, GetWindow(owned, GW_OWNER));
    EXPECT_TRUE(IsChild(top, b1));
    EXPECT_FALSE(IsChild(top, owned));
    EXPECT_FALSE(IsChild(top, top));
    EXPECT_FALSE(IsChild(a, b1));
    EXPECT_EQ(a, GetWindow(top, GW_CHILD));
    EXPECT_EQ(b, GetWindow(a, GW_HWNDNEXT));
    EXPECT_EQ(nullptr, GetWindow(b, GW_HWNDNEXT));
    EXPECT_EQ(a, GetWindow(b, GW_HWNDPREV));
    EXPECT_EQ(b, GetWindow(a, GW_HWNDLAST));
    EXPECT_EQ(b, GetDlgItem(top, 2));
    EXPECT_EQ(nullptr, GetDlgItem(top, 3)) << "only direct children";
    // The code belongs to the failed lookup of id 3 just above: b1 has that id but sits under b,
    // so no other call may come between the two checks.
    EXPECT_EQ(static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND), GetLastError());
    EXPECT_EQ(3, GetDlgCtrlID(b1));
    EXPECT_EQ(0, GetDlgCtrlID(popup));

    std::vector<HWND> found;
    EnumChildWindows(
        top,
        [](HWND h, LPARAM p) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    // The enumeration reaches b1 at the second level, unlike GetDlgItem, and leaves out the owned
    // popup. The callback answers TRUE to keep it going.
    EXPECT_EQ((std::vector<HWND>{a, b, b1}), found);

    // Destroying the owner destroys what it owns.
    ASSERT_TRUE(DestroyWindow(top));
    EXPECT_FALSE(IsWindow(owned));
    EXPECT_TRUE(IsWindow(popup));
}

TEST_F(WindowsTest, WindowDataKeepsValuesAndRejectsBadIndexes) {
    HWND w = Make(u"w", nullptr);
    HWND c = Make(u"c", w, 5);
    EXPECT_EQ(0, SetWindowLongPtrW(w, GWLP_USERDATA, 0x5555));
    EXPECT_EQ(0x5555, SetWindowLongPtrW(w, GWLP_USERDATA, 0x6666)) << "answers the previous value";
    EXPECT_EQ(0x6666, GetWindowLongPtrW(w, GWLP_USERDATA));
    EXPECT_EQ(5, GetWindowLongPtrW(c, GWLP_ID));
    SetWindowLongPtrW(c, GWLP_ID, 9);
    // The id is live data: once it changes from 5 to 9, the parent finds the child under the new
    // number.
    EXPECT_EQ(c, GetDlgItem(w, 9));
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(w), GetWindowLongPtrW(c, GWLP_HWNDPARENT));
    EXPECT_TRUE(GetWindowLongW(c, GWL_STYLE) & WS_CHILD);

    // Extra bytes of the class: 16 here.
    EXPECT_EQ(0, SetWindowLongPtrW(w, 8, 77));
    EXPECT_EQ(77, GetWindowLongPtrW(w, 8));
    // These four bytes are the upper half of the 8-byte value stored at offset 8. The previous
    // value reads as 0 because 77 fits in the lower half on a little-endian machine.
    EXPECT_EQ(0, SetWindowLongW(w, 12, 5));
    EXPECT_EQ(5, GetWindowLongW(w, 12));
    // Offset 9 would need bytes up to 17 of the 16, 16 starts past the end, 100 lies far beyond,
    // and -100 is not one of the predefined negative indexes.
    for (int bad : {9, 16, 100, -100}) {
        SCOPED_TRACE(bad);
        SetLastError(0);
        EXPECT_EQ(0, GetWindowLongPtrW(w, bad));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_INDEX), GetLastError());
        EXPECT_EQ(0, SetWindowLongPtrW(w, bad, 1));
    }
    EXPECT_EQ(0, GetWindowLongW(w, GWLP_WNDPROC)) << "a pointer does not fit";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_INDEX), GetLastError());

    // Subclassing: the new procedure sees messages first and passes the rest on.
    static WNDPROC previous;
    static int seen;
    // The variable is static because a lambda converted to a plain function pointer cannot
    // capture, so its count must be reset in case the test runs again in the same process.
    seen = 0;
    previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            // WM_USER is answered here with the running count, so the first send returns 1. All
            // else goes to the saved procedure, which is why the renaming below still works.
            if (m == WM_USER) return ++seen;
            return CallWindowProcW(previous, h, m, wp, lp);
        })));
    EXPECT_EQ(reinterpret_cast<WNDPROC>(LoggedProc), previous);
    EXPECT_EQ(1, SendMessageW(w, WM_USER, 0, 0));
    EXPECT_TRUE(SetWindowTextW(w, u"renamed"));
    EXPECT_EQ(u"renamed", TextOf(w));
    SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
}

TEST_F(WindowsTest, EnableShowAndMoveSendTheirMessagesOnChangesOnly) {
    // Style 0 leaves out WS_VISIBLE, so w starts hidden while its child c carries the visible
    // style.
    HWND w = Make(u"w", nullptr, 0, 0);
    HWND c = Make(u"c", w, 1);
    g_log.clear();
    EXPECT_FALSE(EnableWindow(w, FALSE)) << "was enabled";
    EXPECT_TRUE(EnableWindow(w, FALSE)) << "was disabled";
    EXPECT_FALSE(IsWindowEnabled(w));
    EXPECT_TRUE(IsWindowEnabled(c)) << "only the window's own state";
    // The answer tells whether the window was disabled before the call. The value 2 counts as TRUE
    // and arrives in the message as 1.
    EXPECT_TRUE(EnableWindow(w, 2));
    // Three calls give two messages, since disabling an already disabled window changes nothing.
    EXPECT_EQ((std::vector<std::string>{"w ENABLE 0", "w ENABLE 1"}), g_log);

    g_log.clear();
    EXPECT_FALSE(IsWindowVisible(c)) << "a child of a hidden window is hidden";
    // ShowWindow answers the earlier visibility: false for the first show, true for the second,
    // which sends no message because w is already visible.
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    EXPECT_TRUE(ShowWindow(w, SW_SHOWNA));
    EXPECT_TRUE(IsWindowVisible(c));
    EXPECT_TRUE(ShowWindow(w, SW_HIDE));
    EXPECT_EQ((std::vector<std::string>{"w SHOW 1", "w SHOW 0"}), g_log);

    g_log.clear();
    ASSERT_TRUE(MoveWindow(c, 5, 6, 70, 80, TRUE));
    ASSERT_TRUE(MoveWindow(c, 5, 6, 70, 80, TRUE));
    ASSERT_TRUE(MoveWindow(c, 5, 6, 71, 80, TRUE));
    // The first move changes position and size, the repeat changes nothing, and the third changes
    // only the width from 70 to 71, so it sends SIZE without MOVE.
    EXPECT_EQ((std::vector<std::string>{"c MOVE " + std::to_string(MAKELPARAM(5, 6)),
                                        "c SIZE " + std::to_string(MAKELPARAM(70, 80)),
                                        "c SIZE " + std::to_string(MAKELPARAM(71, 80))}),
              g_log);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(c, &r));
    // Window rectangles are in screen coordinates, so the child's position adds to its parent's:
    // left 6, top 8, and right 6 + 71 = 77.
    EXPECT_EQ(1 + 5, r.left) << "the parent sits at 1, 2";
    EXPECT_EQ(2 + 6, r.top);
    EXPECT_EQ(1 + 5 + 71, r.right);
    ASSERT_TRUE(GetClientRect(c, &r));
    EXPECT_EQ(0, r.left);
    // The client area starts at 0, 0 and its bottom equals the full height of 80, as this window
    // has no border style.
    EXPECT_EQ(80, r.bottom);
    EXPECT_FALSE(GetClientRect(c, nullptr));
}

TEST_F(WindowsTest, FocusMovesWithKillAndSetFocusAndSkipsDisabledWindows) {
    HWND w = Make(u"w", nullptr);
    HWND a = Make(u"a", w, 1);
    HWND b = Make(u"b", w, 2);
    // Starts from no focus, so that the first SetFocus answers null and logs "from -".
    SetFocus(nullptr);
    g_log.clear();
    EXPECT_EQ(nullptr, SetFocus(a));
    EXPECT_EQ(a, SetFocus(b)) << "answers the previous focus";
    // Focusing the window that already has the focus answers that window and sends nothing, hence
    // three log lines for three calls.
    EXPECT_EQ(b, SetFocus(b));
    EXPECT_EQ((std::vector<std::string>{"a SETFOCUS from -", "a KILLFOCUS to b", "b SETFOCUS from a"}), g_log);
    EXPECT_EQ(b, GetFocus());

    EnableWindow(w, FALSE); // the focus was inside: it goes away
    EXPECT_EQ(nullptr, GetFocus());
    g_log.clear();
    EXPECT_EQ(nullptr, SetFocus(a)) << "a child of a disabled window takes no focus";
    EXPECT_EQ(nullptr, GetFocus());
    EXPECT_TRUE(g_log.empty());
    EnableWindow(w, TRUE);
    SetFocus(a);
    g_log.clear();
    ASSERT_TRUE(DestroyWindow(a));
    // The focus moves to the parent before the window hears DESTROY, so a is still intact and can
    // be named in w's SETFOCUS line.
    EXPECT_EQ((std::vector<std::string>{"a KILLFOCUS to w", "w SETFOCUS from a", "a DESTROY 0", "a NCDESTROY 0"}),
              g_log);
    EXPECT_EQ(w, GetFocus()) << "destroying the focus window gives the focus to its parent";
}

TEST(WindowMessages, RegisteredMessagesAreSharedByName) {
    UINT first = RegisterWindowMessageW(u"KstWindowTestMessage");
    // Registered messages start at 0xC000, above the ranges for WM_USER and WM_APP, so they cannot
    // collide with private message numbers.
    EXPECT_GE(first, 0xC000u);
    EXPECT_EQ(first, RegisterWindowMessageW(u"kstwindowtestmessage"));
    EXPECT_NE(first, RegisterWindowMessageW(u"KstWindowTestOther"));
    // A null or empty name registers nothing and answers 0, which is no usable message number.
    EXPECT_EQ(0u, RegisterWindowMessageW(nullptr));
    EXPECT_EQ(0u, RegisterWindowMessageW(u""));
}

} // namespace
