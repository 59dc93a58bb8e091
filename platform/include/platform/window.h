// Windows, messages, dialogs and controls without a display: a window handle names a window
// object in the runtime's table, dialogs are built from templates written in code, controls
// keep their state and answer the standard messages. All positions and sizes are in dialog
// units. The PlatformInput* functions act like a user at the keyboard and mouse.
#pragma once

#include <platform/errors.h>
#include <platform/resources.h>
#include <platform/types.h>

DECLARE_HANDLE(HBRUSH);
DECLARE_HANDLE(HCURSOR);

using WNDPROC = LRESULT (*)(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Returns nonzero when it handled the message; results go through DWLP_MSGRESULT.
using DLGPROC = INT_PTR (*)(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
using WNDENUMPROC = BOOL (*)(HWND hwnd, LPARAM lParam);

#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#define IDC_STATIC (-1)

// ---- Messages --------------------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_SHOWWINDOW 0x0018
#define WM_CANCELMODE 0x001F
#define WM_NEXTDLGCTL 0x0028
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_NOTIFY 0x004E
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_USER 0x0400
#define WM_APP 0x8000

// Dialog manager messages.
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

// WM_GETDLGCODE answers.
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

// WM_SIZE kinds.
#define SIZE_RESTORED 0

// ---- Window styles -----------------------------------------------------------------------
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME)
#define WS_CHILDWINDOW WS_CHILD

#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_CONTROLPARENT 0x00010000L

// Dialog styles.
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_NOFAILCREATE 0x0010L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

// Button styles, messages, states and notifications.
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_AUTO3STATE 0x00000006L
#define BS_GROUPBOX 0x00000007L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_TYPEMASK 0x0000000FL
#define BS_LEFTTEXT 0x00000020L
#define BS_NOTIFY 0x00004000L
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008
#define BN_CLICKED 0
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7

// Edit styles, messages and notifications.
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_LOWERCASE 0x0010L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_NOHIDESEL 0x0100L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define ES_NUMBER 0x2000L
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_GETMODIFY 0x00B8
#define EM_SETMODIFY 0x00B9
#define EM_GETLINECOUNT 0x00BA
#define EM_REPLACESEL 0x00C2
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_SETREADONLY 0x00CF
#define EM_GETLIMITTEXT 0x00D5
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

// Static styles and notifications.
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_BLACKRECT 0x00000004L
#define SS_GRAYRECT 0x00000005L
#define SS_WHITERECT 0x00000006L
#define SS_BLACKFRAME 0x00000007L
#define SS_SIMPLE 0x0000000BL
#define SS_LEFTNOWORDWRAP 0x0000000CL
#define SS_ETCHEDHORZ 0x00000010L
#define SS_ETCHEDVERT 0x00000011L
#define SS_ETCHEDFRAME 0x00000012L
#define SS_TYPEMASK 0x0000001FL
#define SS_NOPREFIX 0x00000080L
#define SS_NOTIFY 0x00000100L
#define STN_CLICKED 0

// Combo box styles, messages, results and notifications.
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_AUTOHSCROLL 0x0040L
#define CBS_SORT 0x0100L
#define CBS_HASSTRINGS 0x0200L
#define CB_GETEDITSEL 0x0140
#define CB_LIMITTEXT 0x0141
#define CB_SETEDITSEL 0x0142
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_FINDSTRING 0x014C
#define CB_SELECTSTRING 0x014D
#define CB_SETCURSEL 0x014E
#define CB_SHOWDROPDOWN 0x014F
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_GETDROPPEDSTATE 0x0157
#define CB_FINDSTRINGEXACT 0x0158
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CBN_ERRSPACE (-1)
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_EDITUPDATE 6
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10

// Built-in window classes (names compare without regard to case).
#define WC_BUTTONW u"Button"
#define WC_EDITW u"Edit"
#define WC_STATICW u"Static"
#define WC_COMBOBOXW u"ComboBox"
#define WC_DIALOGW u"#32770"

// Standard dialog command ids.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// ---- Window data ----------------------------------------------------------------------------
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define GWL_WNDPROC GWLP_WNDPROC
#define GWL_ID GWLP_ID
#define GWL_USERDATA GWLP_USERDATA
// Dialog window data, as byte offsets into the dialog's extra bytes.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC (DWLP_MSGRESULT + sizeof(LRESULT))
#define DWLP_USER (DWLP_DLGPROC + sizeof(DLGPROC))
#define DLGWINDOWEXTRA 30

// GetWindow relations.
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

// ShowWindow commands.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// PeekMessage options.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// Virtual keys used by the dialog manager and the controls.
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E

#define HWND_BROADCAST ((HWND)(LONG_PTR)0xffff)
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)

// ---- Records ----------------------------------------------------------------------------------
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
using LPCREATESTRUCTW = CREATESTRUCTW*;

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

// One control of a dialog template. Positions and sizes are in dialog units within the
// dialog's client area; className is one of the WC_* names or a registered class.
struct PLATFORM_DIALOG_ITEM {
    int id; // IDC_STATIC (-1) for labels
    LPCWSTR className;
    DWORD style; // WS_CHILD and WS_VISIBLE are implied
    DWORD exStyle;
    short x;
    short y;
    short cx;
    short cy;
    LPCWSTR text; // may be null
};

// A dialog template: found by its id in a module's resource directory, or passed directly to
// CreateDialogIndirectParamW. Items come in tab order.
struct PLATFORM_DIALOG_TEMPLATE {
    UINT id;
    DWORD style;
    DWORD exStyle;
    short x;
    short y;
    short cx;
    short cy;
    LPCWSTR caption;  // may be null
    LPCWSTR fontName; // may be null
    WORD pointSize;
    const PLATFORM_DIALOG_ITEM* items;
    UINT itemCount;
};

// ---- Window classes and windows ---------------------------------------------------------------
PLATFORM_API ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
PLATFORM_API BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
// The window belongs to the calling thread; when that thread ends, its windows are gone (without
// messages). x, y, nWidth, nHeight are dialog units relative to the parent's client area; for child
// windows hMenu is the control id.
PLATFORM_API HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int x,
                                  int y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                  LPVOID lpParam);
// Sends WM_DESTROY to the window, then to its children; WM_NCDESTROY children first. Afterwards the
// handle is invalid everywhere. Only the owning thread may destroy a window.
PLATFORM_API BOOL DestroyWindow(HWND hWnd);
PLATFORM_API BOOL IsWindow(HWND hWnd);
PLATFORM_API LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
PLATFORM_API LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
PLATFORM_API int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);
PLATFORM_API DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
PLATFORM_API UINT RegisterWindowMessageW(LPCWSTR lpString);

// Relations.
PLATFORM_API HWND GetParent(HWND hWnd);
PLATFORM_API BOOL IsChild(HWND hWndParent, HWND hWnd);
PLATFORM_API HWND GetWindow(HWND hWnd, UINT uCmd);
PLATFORM_API HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
PLATFORM_API int GetDlgCtrlID(HWND hWnd);
// Enumerates all descendants, depth first, in creation order.
PLATFORM_API BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);

// Window data.
PLATFORM_API LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
PLATFORM_API LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
PLATFORM_API LONG GetWindowLongW(HWND hWnd, int nIndex);
PLATFORM_API LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong);

// State. Disabling the window that holds the focus (or an ancestor of it) takes the focus away;
// hiding or destroying it gives the focus to its parent.
PLATFORM_API BOOL EnableWindow(HWND hWnd, BOOL bEnable); // nonzero when it was disabled before
PLATFORM_API BOOL IsWindowEnabled(HWND hWnd);
PLATFORM_API BOOL ShowWindow(HWND hWnd, int nCmdShow); // nonzero when it was visible before
PLATFORM_API BOOL IsWindowVisible(HWND hWnd);          // itself and all its ancestors
PLATFORM_API HWND SetFocus(HWND hWnd);                 // the calling thread's focus; returns the previous one
PLATFORM_API HWND GetFocus();
PLATFORM_API BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
PLATFORM_API int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
PLATFORM_API int GetWindowTextLengthW(HWND hWnd);
// Rectangles in dialog units: GetWindowRect relative to the top-level window's origin (the screen
// here), GetClientRect from 0,0. MoveWindow places the window relative to its parent.
PLATFORM_API BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
PLATFORM_API BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
PLATFORM_API BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
// Dialog units to window coordinates: the same units here.
PLATFORM_API BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);

// ---- Messages ---------------------------------------------------------------------------------
// A direct call when the window belongs to the calling thread; otherwise the message is delivered
// on the owner thread when it next retrieves messages, while the sender waits and still handles
// messages sent to its own windows. Returns 0 when the window is gone or its thread ends first.
PLATFORM_API LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// As SendMessageW for the calling thread's windows; for another thread's window it queues the
// message as sent and returns at once without a result.
PLATFORM_API BOOL SendNotifyMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// hWnd null posts to the calling thread.
PLATFORM_API BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Fails with ERROR_INVALID_THREAD_ID when the thread has no message queue.
PLATFORM_API BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
PLATFORM_API void PostQuitMessage(int nExitCode);
// Delivers sent messages, then returns the next posted message: > 0, 0 for WM_QUIT, -1 on error.
PLATFORM_API BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
PLATFORM_API BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Blocks until the calling thread's queue has a message (sent ones are delivered meanwhile).
PLATFORM_API BOOL WaitMessage();
// Posts WM_CHAR for a WM_KEYDOWN of a key that produces a character.
PLATFORM_API BOOL TranslateMessage(const MSG* lpMsg);
PLATFORM_API LRESULT DispatchMessageW(const MSG* lpMsg);
// Dialog keyboard handling (Tab and Shift+Tab, arrows within a group, Enter, Escape) for messages
// addressed to hDlg or its descendants; those are also translated and dispatched.
PLATFORM_API BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg);
// Down (negative) for Shift and Control while a key given through PlatformInputKey is delivered.
PLATFORM_API SHORT GetKeyState(int nVirtKey);

// ---- Dialogs ----------------------------------------------------------------------------------
// The template is found by id (MAKEINTRESOURCEW) in hInstance's resource directory (null: the
// executable). Modeless: returns after WM_INITDIALOG (lParam = dwInitParam); a nonzero answer to it
// puts the focus on the first tab stop. WS_VISIBLE in the template shows the dialog.
PLATFORM_API HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                                     LPARAM dwInitParam);
PLATFORM_API HWND CreateDialogIndirectParamW(HINSTANCE hInstance, const PLATFORM_DIALOG_TEMPLATE* lpTemplate,
                                             HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam);
// Modal: disables the parent, runs a message loop until EndDialog, returns its result (-1 on error).
PLATFORM_API INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                                     LPARAM dwInitParam);
PLATFORM_API INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, const PLATFORM_DIALOG_TEMPLATE* lpTemplate,
                                             HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam);
PLATFORM_API BOOL EndDialog(HWND hDlg, INT_PTR nResult);
PLATFORM_API LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// The template of a dialog id in a module's resource directory, or null.
PLATFORM_API const PLATFORM_DIALOG_TEMPLATE* PlatformFindDialogTemplate(HINSTANCE hInstance, UINT id);

// Dialog item helpers.
PLATFORM_API LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
PLATFORM_API BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
PLATFORM_API UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
PLATFORM_API BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
PLATFORM_API UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
PLATFORM_API BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
PLATFORM_API UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
PLATFORM_API BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
PLATFORM_API HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
PLATFORM_API HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious);

// ---- User input -------------------------------------------------------------------------------
// Each call acts like the user: it is carried out on the thread that owns the window (sent to it
// when that is another thread) and is ignored, returning FALSE with ERROR_ACCESS_DENIED, when the
// window or one of its ancestors is disabled or hidden. ERROR_INVALID_WINDOW_HANDLE for a bad
// handle, ERROR_INVALID_PARAMETER for a bad argument.

// Modifier flags of PlatformInputKey.
#define PLATFORM_INPUT_SHIFT 0x0001
#define PLATFORM_INPUT_CONTROL 0x0002

// Moves the focus to the window as a click into it would (an edit's caret goes after its text),
// sending WM_KILLFOCUS and WM_SETFOCUS with the controls' focus notifications.
PLATFORM_API BOOL PlatformInputSetFocus(HWND hWnd);
// A mouse click: focuses the control and activates it (a button toggles its check box or checks
// its radio button, unchecking the group's others, and sends BN_CLICKED; a combo box opens or
// closes its list).
PLATFORM_API BOOL PlatformInputClick(HWND hWnd);
// Types the characters one by one at the caret of the edit (focusing it first like a click when it
// has no focus). Each accepted character sends EN_UPDATE and EN_CHANGE; characters beyond the
// text limit are refused with EN_MAXTEXT.
PLATFORM_API BOOL PlatformInputType(HWND hWndEdit, LPCWSTR text);
// Focuses the edit, selects all of its text and types text over it.
PLATFORM_API BOOL PlatformInputReplaceText(HWND hWndEdit, LPCWSTR text);
// Picks a list entry of a combo box: CBN_DROPDOWN, CBN_SELENDOK, CBN_SELCHANGE, CBN_CLOSEUP.
PLATFORM_API BOOL PlatformInputSelect(HWND hWndCombo, int index);
// Presses and releases a key on hWnd (null: the calling thread's focus window), going through the
// dialog manager of its dialog: Tab and Shift+Tab move between WS_TABSTOP controls, arrows move
// within a group (checking auto radio buttons), Enter and Escape send IDOK and IDCANCEL; other keys
// go to the control (edits: Backspace, Delete, Home, End, Left, Right, with Shift selecting).
PLATFORM_API BOOL PlatformInputKey(HWND hWnd, UINT vk, UINT modifiers);

// ---- Inspection (for drawing) -------------------------------------------------------------------
enum PLATFORM_CONTROL_KIND : UINT {
    PLATFORM_CONTROL_WINDOW = 0, // a window of a registered class
    PLATFORM_CONTROL_DIALOG = 1,
    PLATFORM_CONTROL_PUSHBUTTON = 2,
    PLATFORM_CONTROL_CHECKBOX = 3,
    PLATFORM_CONTROL_RADIOBUTTON = 4,
    PLATFORM_CONTROL_GROUPBOX = 5,
    PLATFORM_CONTROL_EDIT = 6,
    PLATFORM_CONTROL_LABEL = 7,       // static text
    PLATFORM_CONTROL_ETCHEDLINE = 8,  // static etched line or frame
    PLATFORM_CONTROL_STATICFRAME = 9, // other static rectangles and frames
    PLATFORM_CONTROL_COMBOBOX = 10,
};

// A snapshot of a window's state, read without sending messages.
struct PLATFORM_CONTROL_INFO {
    DWORD cbSize; // set by the caller
    HWND hwnd;
    HWND hwndParent;
    int id;
    UINT kind; // PLATFORM_CONTROL_KIND
    DWORD style;
    DWORD exStyle;
    RECT rect;    // dialog units, relative to the parent's client area
    BOOL enabled; // itself and all its ancestors
    BOOL visible; // itself and all its ancestors
    BOOL focused;
    UINT checkState;  // buttons: BST_*
    int curSel;       // combo boxes: selected entry or CB_ERR
    int itemCount;    // combo boxes: entries
    BOOL droppedDown; // combo boxes: list open
    DWORD selStart;   // edits: selection (caret at selEnd)
    DWORD selEnd;
    UINT textLimit;  // edits
    UINT textLength; // characters of the displayed text
};
PLATFORM_API BOOL PlatformGetControlInfo(HWND hWnd, PLATFORM_CONTROL_INFO* info);
// Text of a window (index -1: as displayed; a drop-down list shows its selected entry) or of a
// combo box entry, read without sending messages. Returns the characters copied (truncated to
// cchMax - 1), or -1 for a bad handle or index.
PLATFORM_API int PlatformGetControlText(HWND hWnd, int index, LPWSTR buffer, int cchMax);
using PLATFORM_ENUMCONTROLSPROC = BOOL (*)(const PLATFORM_CONTROL_INFO* info, LPARAM lParam);
// Calls proc for every descendant of hDlg, depth first in tab order, until it returns FALSE.
PLATFORM_API BOOL PlatformEnumDialogControls(HWND hDlg, PLATFORM_ENUMCONTROLSPROC proc, LPARAM lParam);
