// SPDX-License-Identifier: MIT
#include "Form1.h"

#include <commctrl.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <stdexcept>

#include "clock/monotonic.h"
#include "date_time_line.h"
#include "exchange_monitor.h"
#include "log_file.h"
#include "printer_check.h"
#include "resource.h"
#include "text/cp1251.h"

namespace fpwin {

namespace {

const wchar_t *const kSpeeds[] = {L"9600 бод", L"19200 бод", L"57600 бод", L"115200 бод"};

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kLime = RGB(0, 255, 0);

// One control of the dialog template, in the template's (design) numbers.
struct DesignItem {
    int id;
    RECT rect;  // left, top, right, bottom
};

// Reads a sz_Or_Ord field of a dialog template and steps over it.
const WORD *SkipSzOrOrd(const WORD *p) {
    if (*p == 0x0000) return p + 1;
    if (*p == 0xFFFF) return p + 2;
    while (*p != 0) ++p;
    return p + 1;
}

const WORD *AlignDword(const WORD *p) {
    return reinterpret_cast<const WORD *>((reinterpret_cast<ULONG_PTR>(p) + 3) & ~ULONG_PTR(3));
}

// The items of the extended dialog template IDD_FORM1 with their numbers as
// written in fpconsole.rc: the dialog manager reads them as dialog units,
// the window lays the controls out in design pixels instead.
std::vector<DesignItem> ReadTemplate(HINSTANCE instance, SIZE *client) {
    std::vector<DesignItem> items;
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(IDD_FORM1), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
    const auto *p = static_cast<const WORD *>(loaded ? LockResource(loaded) : nullptr);
    if (!p || p[0] != 1 || p[1] != 0xFFFF) return items;  // not a DLGTEMPLATEEX
    // dlgVer, signature, helpID (2), exStyle (2), style (2), cDlgItems, x, y, cx, cy
    const DWORD style = p[6] | (DWORD(p[7]) << 16);
    const int count = p[8];
    client->cx = static_cast<short>(p[11]);
    client->cy = static_cast<short>(p[12]);
    p += 13;
    p = SkipSzOrOrd(p);  // menu
    p = SkipSzOrOrd(p);  // class
    p = SkipSzOrOrd(p);  // title
    if (style & (DS_SETFONT | DS_SHELLFONT)) {
        p += 3;  // point size, weight, italic + charset
        p = SkipSzOrOrd(p);
    }
    for (int i = 0; i < count; ++i) {
        p = AlignDword(p);
        // helpID (2), exStyle (2), style (2), x, y, cx, cy, id (2)
        const short x = static_cast<short>(p[6]), y = static_cast<short>(p[7]);
        const short cx = static_cast<short>(p[8]), cy = static_cast<short>(p[9]);
        const int id = static_cast<int>(p[10] | (DWORD(p[11]) << 16));
        items.push_back({id, {x, y, x + cx, y + cy}});
        p += 12;
        p = SkipSzOrOrd(p);  // class
        p = SkipSzOrOrd(p);  // title
        const WORD extra = *p++;
        p = reinterpret_cast<const WORD *>(reinterpret_cast<const BYTE *>(p) + extra);
    }
    return items;
}

bool OnTestPage(int id) { return id >= IDC_FIRST_TEST_PAGE && id <= IDC_LAST_TEST_PAGE; }
bool OnAboutPage(int id) { return id >= IDC_FIRST_ABOUT_PAGE && id <= IDC_LAST_ABOUT_PAGE; }
bool OnMonitorPage(int id) { return id >= IDC_FIRST_MONITOR_PAGE && id <= IDC_LAST_MONITOR_PAGE; }

// The monitor page's controls in design pixels, placed as the template's are.
const DesignItem kMonitorItems[] = {
    {IDC_MONITOR_LIST, {10, 10, 622, 376}},
    {IDC_MONITOR_HOLD, {10, 386, 420, 422}},
    {IDC_MONITOR_CLEAR, {433, 384, 526, 415}},
    {IDC_MONITOR_SAVE, {532, 384, 624, 415}},
};

COLORREF MonitorColour(fpcore::MonitorLineKind kind) {
    switch (kind) {
        case fpcore::MonitorLineKind::Request: return RGB(0, 0, 170);
        case fpcore::MonitorLineKind::Reply: return RGB(0, 110, 0);
        case fpcore::MonitorLineKind::Refused: return RGB(190, 0, 0);
        case fpcore::MonitorLineKind::LinkError: return RGB(170, 70, 0);
        case fpcore::MonitorLineKind::Other: break;
    }
    return RGB(90, 90, 90);
}

UINT WindowDpi(HWND hwnd) {
    // Windows 10 1607 and later; the system DPI before.
    using GetDpiForWindowFn = UINT(WINAPI *)(HWND);
    static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi) {
        if (const UINT dpi = getDpi(hwnd)) return dpi;
    }
    HDC dc = GetDC(hwnd);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(hwnd, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : Form1::kDesignDpi;
}

// Visual styles are on for this program (its manifest asks for them, and
// the user or the system may still have them off).
bool PagesThemed() {
    HMODULE uxtheme = GetModuleHandleW(L"uxtheme.dll");
    if (!uxtheme) uxtheme = LoadLibraryW(L"uxtheme.dll");
    if (!uxtheme) return false;
    using QueryFn = BOOL(WINAPI *)();
    const auto appThemed = reinterpret_cast<QueryFn>(reinterpret_cast<void *>(GetProcAddress(uxtheme, "IsAppThemed")));
    const auto themeActive = reinterpret_cast<QueryFn>(reinterpret_cast<void *>(GetProcAddress(uxtheme, "IsThemeActive")));
    return appThemed && themeActive && appThemed() && themeActive();
}

std::wstring WindowText(HWND hwnd) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring LocaleText(LCTYPE type) {
    wchar_t buffer[32] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, 32) <= 0) return L"";
    return buffer;
}

std::wstring TwoDigits(int value) {
    wchar_t buffer[8];
    std::swprintf(buffer, 8, L"%02d", value);
    return buffer;
}

}  // namespace

// ---- Text at the edge ----------------------------------------------------

std::wstring FromCp1251(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (const char c : text) {
        const char32_t cp = fp::text::cp1251ToCodePoint(static_cast<unsigned char>(c));
        out += cp == 0 && c != 0 ? L'?' : static_cast<wchar_t>(cp);
    }
    return out;
}

std::string ToCp1251(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) ++i;  // a pair: no Windows-1251 form
        const int b = (c >= 0xD800 && c <= 0xDFFF) ? -1 : fp::text::cp1251FromCodePoint(static_cast<char32_t>(c));
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

std::string ToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring FromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// ---- The window ----------------------------------------------------------

bool Form1::RegisterClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_FPCONSOLE));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_FPCONSOLE), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0;
}

// The window procedure above handles the dialog's messages itself and passes
// the rest to the dialog manager; the dialog procedure that the dialog
// manager asks in turn has nothing to add. (The dialog manager sends
// WM_INITDIALOG only to a dialog that has one.)
static INT_PTR CALLBACK NoDialogProcedure(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

Form1::Form1(HINSTANCE instance) : instance_(instance) {
    fpcore::SelectSession(&Session());  // the handlers report here outside a check too
    hwnd_ = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_FORM1), nullptr, NoDialogProcedure,
                               reinterpret_cast<LPARAM>(this));
    if (!hwnd_) throw std::runtime_error("the window could not be created");
    Session().OpenMonitor();
    SetTimer(hwnd_, IDT_MONITOR, 100, nullptr);
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
}

Form1::~Form1() {
    Session().CloseMonitor();
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    if (monitorFont_) DeleteObject(monitorFont_);
    if (font_) DeleteObject(font_);
    if (pageFont_) DeleteObject(pageFont_);
    if (fpcore::CurrentSession() == &Session()) fpcore::SelectSession(nullptr);
}

LRESULT CALLBACK Form1::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto *self = reinterpret_cast<Form1 *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_INITDIALOG) {
        self = reinterpret_cast<Form1 *>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->hwnd_ = hwnd;
    }
    if (!self) return DefDlgProcW(hwnd, msg, wParam, lParam);
    try {
        return self->Handle(hwnd, msg, wParam, lParam);
    } catch (const std::exception &e) {
        // The application's error box, and it goes on.
        self->ShowError(FromCp1251(e.what()));
    } catch (...) {
        self->ShowError(L"Неизвестная ошибка");
    }
    return 0;
}

LRESULT Form1::Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        HANDLE_MSG(hwnd, WM_INITDIALOG, OnInitDialog);
        HANDLE_MSG(hwnd, WM_COMMAND, OnCommand);
        HANDLE_MSG(hwnd, WM_NOTIFY, OnNotify);
        HANDLE_MSG(hwnd, WM_ACTIVATE, OnActivate);
        HANDLE_MSG(hwnd, WM_CTLCOLORSTATIC, OnCtlColor);
        HANDLE_MSG(hwnd, WM_CTLCOLOREDIT, OnCtlColor);
        HANDLE_MSG(hwnd, WM_DRAWITEM, OnDrawItem);
        HANDLE_MSG(hwnd, WM_TIMER, OnTimer);
        HANDLE_MSG(hwnd, WM_CLOSE, OnClose);
        HANDLE_MSG(hwnd, WM_DESTROY, OnDestroy);
        case kClearSelections:
            ClearStraySelections();
            return 0;
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wParam), reinterpret_cast<const RECT *>(lParam));
            return 0;
        default:
            return DefDlgProcW(hwnd, msg, wParam, lParam);
    }
}

BOOL Form1::OnInitDialog(HWND hwnd, HWND, LPARAM) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(LoadIconW(instance_, MAKEINTRESOURCEW(IDI_FPCONSOLE))));
    CreateMonitorPage();
    FillControls();

    // The designer's page is the About page; activation shows the test page.
    TabCtrl_SetCurSel(Control(IDC_PAGECONTROL1), 1);
    // The window scales itself when its monitor's DPI changes (WM_DPICHANGED):
    // not the dialog manager as well.
    using SetBehaviourFn = BOOL(WINAPI *)(HWND, int, int);
    if (const auto setBehaviour = reinterpret_cast<SetBehaviourFn>(reinterpret_cast<void *>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetDialogDpiChangeBehavior"))))
        setBehaviour(hwnd, 1 /* DDC_DISABLE_ALL */, 1);
    dpi_ = WindowDpi(hwnd);
    MakeFonts();
    LayOut();
    ShowPage(1);
    SetPageEnabled(false);
    CentreOnMonitor();
    return TRUE;
}

// The pages' tabs, the lists' items with nothing selected, and the texts.
void Form1::FillControls() {
    HWND tabs = Control(IDC_PAGECONTROL1);
    TCITEMW tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = const_cast<wchar_t *>(L"Тест РРО");
    TabCtrl_InsertItem(tabs, 0, &tab);
    tab.pszText = const_cast<wchar_t *>(L"О программе");
    TabCtrl_InsertItem(tabs, 1, &tab);
    tab.pszText = const_cast<wchar_t *>(L"Монитор обмена");
    TabCtrl_InsertItem(tabs, 2, &tab);

    for (int i = 1; i <= 20; ++i) {
        const std::wstring port = L"COM" + std::to_wstring(i);
        ComboBox_AddString(Control(IDC_COMBOBOX1), port.c_str());
    }
    for (const wchar_t *speed : kSpeeds) ComboBox_AddString(Control(IDC_COMBOBOX3), speed);
    for (int i = 1; i <= 10; ++i) ComboBox_AddString(Control(IDC_COMBOBOX2), std::to_wstring(i).c_str());
    ComboBox_SetCurSel(Control(IDC_COMBOBOX1), -1);
    ComboBox_SetCurSel(Control(IDC_COMBOBOX3), -1);
    ComboBox_SetCurSel(Control(IDC_COMBOBOX2), -1);

    // The log keeps any length; the About page's lines, centred.
    Edit_LimitText(Control(IDC_RICHEDIT1), 0x7FFFFFFE);
    std::wstring about;
    for (int i = 0; i < fpcore::kAboutLineCount; ++i) {
        if (i > 0) about += L"\r\n";
        about += FromUtf8(fpcore::kAboutLines[i]);
    }
    SetWindowTextW(Control(IDC_MEMO1), about.c_str());
}

// The monitor page's controls, just above the page control in the stacking
// order (which is also the keyboard order): the page control, which clips
// its siblings, would otherwise paint over their frames. The list holds no
// data of its own: it draws the window's lines by their place.
void Form1::CreateMonitorPage() {
    HWND after = GetWindow(Control(IDC_PAGECONTROL1), GW_HWNDPREV);
    const auto make = [this, &after](const wchar_t *cls, const wchar_t *text, DWORD style, DWORD exStyle, int id) {
        HWND control = CreateWindowExW(exStyle, cls, text, WS_CHILD | style, 0, 0, 10, 10, hwnd_,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
        SetWindowPos(control, after ? after : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = control;
        return control;
    };
    make(L"LISTBOX", L"",
         LBS_OWNERDRAWFIXED | LBS_NODATA | LBS_NOINTEGRALHEIGHT | LBS_NOSEL | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP,
         WS_EX_CLIENTEDGE, IDC_MONITOR_LIST);
    make(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 0, IDC_MONITOR_HOLD);
    make(L"BUTTON", L"Очистить", BS_PUSHBUTTON | WS_TABSTOP, 0, IDC_MONITOR_CLEAR);
    make(L"BUTTON", L"Сохранить", BS_PUSHBUTTON | WS_TABSTOP, 0, IDC_MONITOR_SAVE);
}

void Form1::CentreOnMonitor() {
    RECT window;
    GetWindowRect(hwnd_, &window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT &area = monitor.rcMonitor;
    const int w = window.right - window.left, h = window.bottom - window.top;
    SetWindowPos(hwnd_, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int Form1::Scaled(int designPixels) const { return MulDiv(designPixels, static_cast<int>(dpi_), kDesignDpi); }

// "MS Sans Serif" 14 pixels at design size (15 on the test page), as the Qt
// window; the system substitutes where it is not installed.
void Form1::MakeFonts() {
    if (font_) DeleteObject(font_);
    if (pageFont_) DeleteObject(pageFont_);
    const auto make = [](int pixels) {
        return CreateFontW(-std::max(1, pixels), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS,
                           L"MS Sans Serif");
    };
    font_ = make(Scaled(14));
    pageFont_ = make(Scaled(15));
    if (monitorFont_) DeleteObject(monitorFont_);
    monitorFont_ = CreateFontW(-std::max(1, Scaled(13)), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN,
                               L"Courier New");
}

// Every control at its design place and size, scaled; the pages' controls
// inside the page control's display area.
void Form1::LayOut() {
    SIZE client{660, 528};
    const std::vector<DesignItem> items = ReadTemplate(instance_, &client);

    RECT frame{0, 0, Scaled(client.cx), Scaled(client.cy)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
    SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    // The page control first: the pages' places follow from it.
    POINT page{0, 0};
    for (const DesignItem &item : items)
        if (item.id == IDC_PAGECONTROL1) page = PlacePageControl(item.rect);
    for (const DesignItem &item : items)
        if (item.id != IDC_PAGECONTROL1) PlaceControl(item.id, item.rect, page);
    for (const DesignItem &item : kMonitorItems) PlaceControl(item.id, item.rect, page);
    {
        HWND list = Control(IDC_MONITOR_LIST);
        SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(monitorFont_), FALSE);
        HDC dc = GetDC(list);
        HGDIOBJ old = SelectObject(dc, monitorFont_);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(list, dc);
        ListBox_SetItemHeight(list, 0, std::max<LONG>(1, metrics.tmHeight));
        // The clock, two blanks and the trace's widest line (tx/rx with their text).
        ListBox_SetHorizontalExtent(list, metrics.tmAveCharWidth * 112);
    }
    SizeLabelsToText();
    // The log's inner margin, as the Qt window's document margin.
    const int margin = std::max(1, Scaled(4));
    SendMessageW(Control(IDC_RICHEDIT1), EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(margin, margin));
    InvalidateRect(hwnd_, nullptr, TRUE);
}

// Returns where the pages' display area begins, in the window.
POINT Form1::PlacePageControl(const RECT &r) {
    HWND tabs = Control(IDC_PAGECONTROL1);
    SendMessageW(tabs, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    SetWindowPos(tabs, nullptr, Scaled(r.left), Scaled(r.top), Scaled(r.right - r.left), Scaled(r.bottom - r.top),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    RECT display{0, 0, Scaled(r.right - r.left), Scaled(r.bottom - r.top)};
    TabCtrl_AdjustRect(tabs, FALSE, &display);
    return {Scaled(r.left) + display.left, Scaled(r.top) + display.top};
}

// <r> is the control's design rectangle; one on a page is placed from the
// page's origin <page>.
void Form1::PlaceControl(int id, const RECT &r, POINT page) {
    HWND control = Control(id);
    const bool onPage = OnTestPage(id) || OnAboutPage(id) || OnMonitorPage(id);
    const POINT origin = onPage ? page : POINT{0, 0};
    int height = Scaled(r.bottom - r.top);
    wchar_t cls[16] = {};
    GetClassNameW(control, cls, 16);
    const bool combo = _wcsicmp(cls, L"ComboBox") == 0;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(OnTestPage(id) ? pageFont_ : font_), FALSE);
    if (combo) {
        // The closed field at its design height; the list below it.
        SendMessageW(control, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), std::max(1, height - 6));
        height += Scaled(220);
    }
    SetWindowPos(control, nullptr, origin.x + Scaled(r.left), origin.y + Scaled(r.top), Scaled(r.right - r.left),
                 height, SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

SIZE TextExtent(HWND control, HFONT font) {
    const std::wstring text = WindowText(control);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return extent;
}

RECT RectInWindow(HWND window, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&r), 2);
    return r;
}

}  // namespace

// Labels size themselves to their text. The check box is sized from its
// caption as measured in its font, with its box and the gap after it, and
// keeps the design's right edge; where the pause's label would reach it, it
// moves right of the label instead. No caption is cut at any DPI or font.
void Form1::SizeLabelsToText() {
    for (const int id : {IDC_LABEL1, IDC_LABEL2}) {
        HWND label = Control(id);
        // A few pixels beyond the measured advance: the last glyph's overhang,
        // which small hinted fonts draw past it.
        const SIZE extent = TextExtent(label, pageFont_);
        SetWindowPos(label, nullptr, 0, 0, extent.cx + std::max(2, Scaled(5)), extent.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    HWND check = Control(IDC_CHECKBOX1);
    const SIZE caption = TextExtent(check, pageFont_);
    const int box = MulDiv(GetSystemMetrics(SM_CXMENUCHECK), static_cast<int>(dpi_), 96);
    const int width = box + Scaled(6) + caption.cx + Scaled(4);
    const RECT placed = RectInWindow(hwnd_, check);
    const RECT label = RectInWindow(hwnd_, Control(IDC_LABEL2));
    const int left = std::max<int>(placed.right - width, label.right + Scaled(8));
    const int height = std::max<int>(placed.bottom - placed.top, caption.cy + Scaled(4));
    SetWindowPos(check, nullptr, left, placed.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form1::OnDpiChanged(UINT dpi, const RECT *suggested) {
    dpi_ = dpi ? dpi : kDesignDpi;
    MakeFonts();
    if (suggested)
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    LayOut();
}

void Form1::ShowPage(int index) {
    for (int id = IDC_FIRST_TEST_PAGE; id <= IDC_LAST_TEST_PAGE; ++id) ShowWindow(Control(id), index == 0 ? SW_SHOW : SW_HIDE);
    for (int id = IDC_FIRST_ABOUT_PAGE; id <= IDC_LAST_ABOUT_PAGE; ++id) ShowWindow(Control(id), index == 1 ? SW_SHOW : SW_HIDE);
    for (int id = IDC_FIRST_MONITOR_PAGE; id <= IDC_LAST_MONITOR_PAGE; ++id)
        ShowWindow(Control(id), index == 2 ? SW_SHOW : SW_HIDE);
    if (TabCtrl_GetCurSel(Control(IDC_PAGECONTROL1)) != index) TabCtrl_SetCurSel(Control(IDC_PAGECONTROL1), index);
    TraceLine("page " + std::to_string(index));
}

// The page control enables and disables its pages' controls with itself; Start
// and Stop keep their own states meanwhile.
void Form1::SetPageEnabled(bool enabled) {
    pageEnabled_ = enabled;
    EnableWindow(Control(IDC_PAGECONTROL1), enabled);
    for (int id = IDC_FIRST_TEST_PAGE; id <= IDC_LAST_TEST_PAGE; ++id) ApplyEnabled(id);
    for (int id = IDC_FIRST_ABOUT_PAGE; id <= IDC_LAST_ABOUT_PAGE; ++id) ApplyEnabled(id);
    for (int id = IDC_FIRST_MONITOR_PAGE; id <= IDC_LAST_MONITOR_PAGE; ++id) ApplyEnabled(id);
}

// The log stays enabled while the page is not: read-only anyway, it stays
// readable (a disabled edit draws grey text) and scrollable after Отключить.
void Form1::ApplyEnabled(int id) {
    bool self = true;
    if (id == IDC_RICHEDIT1 || id == IDC_MONITOR_LIST) {
        EnableWindow(Control(id), TRUE);
        return;
    }
    if (id == IDC_BUTTON3) self = startEnabled_;
    if (id == IDC_BUTTON4) self = stopEnabled_;
    HWND control = Control(id);
    const bool enable = self && pageEnabled_;
    if (!enable && GetFocus() == control) SendMessageW(hwnd_, WM_NEXTDLGCTL, 0, FALSE);
    EnableWindow(control, enable);
}

void Form1::OnCommand(HWND, int id, HWND control, UINT code) {
    // The dialog manager selects an edit's whole text when it gives it the
    // focus (after a message box or the save dialog as well): the log keeps
    // no selection it was not given by the user.
    if (id == IDC_RICHEDIT1 && code == EN_SETFOCUS) {
        PostMessageW(control, EM_SETSEL, static_cast<WPARAM>(-1), 0);
        return;
    }
    switch (id) {
        case IDC_BUTTON2: if (code == BN_CLICKED) ToggleConnection(); break;
        case IDC_BUTTON3: if (code == BN_CLICKED) StartRun(); break;
        case IDC_BUTTON4: if (code == BN_CLICKED) StopRun(); break;
        case IDC_BUTTON6: if (code == BN_CLICKED) ClearLog(); break;
        case IDC_BUTTON5: if (code == BN_CLICKED) SaveLog(); break;
        case IDC_BUTTON1: if (code == BN_CLICKED) EndApplication(); break;
        case IDC_MONITOR_CLEAR: if (code == BN_CLICKED) ClearMonitor(); break;
        case IDC_MONITOR_SAVE: if (code == BN_CLICKED) SaveMonitor(); break;
        default: break;  // Enter and Esc do nothing: the window has no default button
    }
}

LRESULT Form1::OnNotify(HWND, int id, NMHDR *header) {
    if (id == IDC_PAGECONTROL1 && header->code == TCN_SELCHANGE) ShowPage(TabCtrl_GetCurSel(header->hwndFrom));
    return 0;
}

// The activation handler runs when this window becomes the application's
// active window: at the first activation and when one of the application's
// own boxes or dialogs closes, not when the user comes back from another
// program.
void Form1::OnActivate(HWND, UINT state, HWND other, BOOL) {
    if (state == WA_INACTIVE) {
        DWORD process = 0;
        if (other) GetWindowThreadProcessId(other, &process);
        if (other && process == GetCurrentProcessId()) applicationsActiveWindow_ = false;
        return;
    }
    if (!applicationsActiveWindow_) {
        applicationsActiveWindow_ = true;
        SelectDefaults();
    }
    // After the focus has come back (a box or dialog closed): selecting a
    // list's item selects its field's text, which nothing asked for.
    PostMessageW(hwnd_, kClearSelections, 0, 0);
}

void Form1::ClearStraySelections() {
    HWND focus = GetFocus();
    for (const int id : {IDC_COMBOBOX1, IDC_COMBOBOX2}) {
        HWND box = Control(id);
        if (focus != box && !IsChild(box, focus)) ComboBox_SetEditSel(box, -1, 0);
    }
    HWND log = Control(IDC_RICHEDIT1);
    if (focus != log) Edit_SetSel(log, -1, 0);
}

// The log: the system window colour on the window-frame colour; the About
// page on the scroll-bar grey.
HBRUSH Form1::OnCtlColor(HWND, HDC dc, HWND control, int type) {
    const int id = GetDlgCtrlID(control);
    if (id == IDC_RICHEDIT1) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOW));
        SetBkColor(dc, GetSysColor(COLOR_WINDOWFRAME));
        return GetSysColorBrush(COLOR_WINDOWFRAME);
    }
    if (id == IDC_MEMO1) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_SCROLLBAR));
        return GetSysColorBrush(COLOR_SCROLLBAR);
    }
    if (id == IDC_LABEL1 || id == IDC_LABEL2 || id == IDC_CHECKBOX1 || id == IDC_MONITOR_HOLD) {
        // On the page's background: the window colour with visual styles,
        // the face colour without.
        const int page = PagesThemed() ? COLOR_WINDOW : COLOR_BTNFACE;
        SetBkColor(dc, GetSysColor(page));
        return GetSysColorBrush(page);
    }
    if (type == CTLCOLOR_EDIT) return FORWARD_WM_CTLCOLOREDIT(hwnd_, dc, control, DefDlgProcW);
    return FORWARD_WM_CTLCOLORSTATIC(hwnd_, dc, control, DefDlgProcW);
}

// The lamp: the largest circle that fits, black outline, red or lime.
void Form1::OnDrawItem(HWND, const DRAWITEMSTRUCT *item) {
    if (item->CtlID == IDC_MONITOR_LIST) return DrawMonitorLine(item);
    if (item->CtlID != IDC_SHAPE1) return;
    const RECT &r = item->rcItem;
    FillRect(item->hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
    const int w = r.right - r.left, h = r.bottom - r.top, d = std::min(w, h);
    const int x = r.left + (w - d) / 2, y = r.top + (h - d) / 2;
    HBRUSH brush = CreateSolidBrush(connected_ ? kLime : kRed);
    HGDIOBJ oldBrush = SelectObject(item->hDC, brush);
    HGDIOBJ oldPen = SelectObject(item->hDC, GetStockObject(BLACK_PEN));
    Ellipse(item->hDC, x, y, x + d, y + d);
    SelectObject(item->hDC, oldPen);
    SelectObject(item->hDC, oldBrush);
    DeleteObject(brush);
}

// The window manager's close is Закрыть: during a run the window stays up,
// painted and stoppable, until the run returns.
void Form1::OnClose(HWND) { EndApplication(); }

void Form1::OnDestroy(HWND) {
    TraceLine("exit");
    PostQuitMessage(exitCode_);
}

// ---- Handlers ------------------------------------------------------------

// Every activation, not only the first: the same three selections again;
// while connected the disabled lists keep showing the port and speed that
// are open. A name typed into the port list stays: the list cannot give it
// back, and every box (a refused Connect's among them) would otherwise make
// the technician type it again.
void Form1::SelectDefaults() {
    if (!IsConnected()) {
        ComboBox_SetCurSel(Control(IDC_COMBOBOX3), 1);
        if (!PortNameTyped()) ComboBox_SetCurSel(Control(IDC_COMBOBOX1), 0);
    }
    ShowPage(0);
    TraceLine("selections port=" + ToUtf8(WindowText(Control(IDC_COMBOBOX1))));
}

// The field shows something other than the list's selected item.
bool Form1::PortNameTyped() {
    HWND box = Control(IDC_COMBOBOX1);
    const std::wstring text = WindowText(box);
    const int index = ComboBox_GetCurSel(box);
    if (index < 0) return text.find_first_not_of(L' ') != std::wstring::npos;
    const int length = ComboBox_GetLBTextLen(box, index);
    if (length < 0) return true;
    std::wstring item(static_cast<size_t>(length) + 1, L'\0');
    ComboBox_GetLBText(box, index, item.data());
    item.resize(static_cast<size_t>(length));
    return text != item;
}

void Form1::ToggleConnection() {
    std::wstring typed = WindowText(Control(IDC_COMBOBOX1));
    while (!typed.empty() && typed.back() == L' ') typed.pop_back();
    while (!typed.empty() && typed.front() == L' ') typed.erase(typed.begin());
    const std::string port = ToUtf8(typed);
    const int speed = ComboBox_GetCurSel(Control(IDC_COMBOBOX3));
    switch (ChangeConnection(IsConnected(), port, speed)) {
        case ConnectionChange::None: break;
        case ConnectionChange::Refused: ShowMessage(fp::operator""_cp1251<"Невозможно подключить порт">()); break;
        case ConnectionChange::Connected:
            ShowConnected();
            TraceLine("connected " + port + " " + std::to_string(fpcore::BaudForIndex(speed)));
            break;
        case ConnectionChange::Disconnected: ShowDisconnected(); break;
    }
}

void Form1::ShowConnected() {
    connected_ = true;
    InvalidateRect(Control(IDC_SHAPE1), nullptr, FALSE);
    SetWindowTextW(Control(IDC_BUTTON2), L"Отключить");
    SetPageEnabled(true);
    // Whatever was selected or typed before.
    ComboBox_SetCurSel(Control(IDC_COMBOBOX2), 0);
    ComboBox_SetEditSel(Control(IDC_COMBOBOX2), -1, 0);  // the text, not selected
    EnableWindow(Control(IDC_COMBOBOX1), FALSE);
    EnableWindow(Control(IDC_COMBOBOX3), FALSE);
}

void Form1::ShowDisconnected() {
    connected_ = false;
    InvalidateRect(Control(IDC_SHAPE1), nullptr, FALSE);
    SetWindowTextW(Control(IDC_BUTTON2), L"Подключить");
    SetPageEnabled(false);
    EnableWindow(Control(IDC_COMBOBOX1), TRUE);
    EnableWindow(Control(IDC_COMBOBOX3), TRUE);
    TraceLine("disconnected");
}

// A request to end the application made during the run (Закрыть at a stop
// check, the check's own) is carried out once the run has returned to the
// loop that started it.
void Form1::StartRun() {
    Rules().Start([this] {
        TraceLine("run begins");
        try {
            fpcore::RunPrinterCheck(*this);
        } catch (...) {
            if (!Rules().EndRequested()) throw;  // the application's error box, and it goes on
            // The application ends next: show the error while it can be seen.
            try {
                throw;
            } catch (const std::exception &e) {
                ShowError(FromCp1251(e.what()));
            } catch (...) {
                ShowError(L"Неизвестная ошибка");
            }
        }
        TraceLine(std::string("run over visible=") + (IsWindowVisible(hwnd_) ? "1" : "0") + " lines=" +
                  std::to_string(lines_.size()));
        if (trace_ && !lines_.empty()) {
            TraceLine("last line " + ToUtf8(FromCp1251(lines_.back())));
            for (const std::string &line : lines_)
                if (line == fp::operator""_cp1251<"Конец теста Vexano KL4470M">()) TraceLine("end line");
        }
    });
    EndApplicationIfIdle();
}

void Form1::StopRun() { fpcore::RunRules::Stop(*this); }

void Form1::ClearLog() {
    SetWindowTextW(Control(IDC_RICHEDIT1), L"");
    lines_.clear();
}

// The system's save dialog: the name the technician chose, any name Windows
// takes; false when the dialog was cancelled.
bool Form1::AskSaveName(std::wstring *chosen) {
    wchar_t name[MAX_PATH * 4] = {};
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hwnd_;
    dialog.lpstrFilter = L"Все файлы (*.*)\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name;
    dialog.nMaxFile = static_cast<DWORD>(std::size(name));
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    applicationsActiveWindow_ = false;
    if (!GetSaveFileNameW(&dialog) || name[0] == 0) return false;
    *chosen = name;
    return true;
}

// The system's save dialog; the file is written as fprun writes its log. A
// failed save leaves the old file as it was and shows why.
void Form1::SaveLog() {
    std::wstring name;
    if (!AskSaveName(&name)) return;

    // The dialog's name as it is: any name Windows takes, whatever the code page.
    const fpcore::LogFileResult written = fpcore::WriteLogFile(name, lines_);
    TraceLine(std::string("saved ") + (written.ok() ? "ok" : "failed"));
    if (written.ok()) return;
    std::wstring reason;
    {
        const int m = MultiByteToWideChar(CP_ACP, 0, written.reason.c_str(), -1, nullptr, 0);
        reason.resize(static_cast<size_t>(std::max(m, 1)));
        MultiByteToWideChar(CP_ACP, 0, written.reason.c_str(), -1, reason.data(), m);
        reason.resize(std::wcslen(reason.c_str()));
    }
    const std::wstring what = written.error == fpcore::LogFileError::CannotCreate ? L"Невозможно создать файл \""
                                                                                  : L"Ошибка записи в файл \"";
    ShowError(what + name + L"\". " + reason);
}

void Form1::ShowError(const std::wstring &text) {
    std::wstring shown = text;
    while (!shown.empty() && (shown.back() == L'\n' || shown.back() == L'\r' || shown.back() == L' ')) shown.pop_back();
    // As the classic display does: the message ends with a full stop.
    if (!shown.empty() && shown.back() != L'.') shown += L'.';
    TraceLine("error " + ToUtf8(shown));
    applicationsActiveWindow_ = false;
    MessageBoxW(hwnd_ && IsWindow(hwnd_) ? hwnd_ : nullptr, shown.c_str(), kCaption, MB_OK | MB_ICONERROR);
}

// ---- The exchange monitor --------------------------------------------------

void Form1::OnTimer(HWND, UINT id) {
    if (id == IDT_MONITOR) DrainMonitor();
}

// Runs on the window's timer, between exchanges: the handler only queued.
// The list follows the newest line while its last line is in view; scrolled
// back, it holds still and says so.
void Form1::DrainMonitor() {
    HWND list = Control(IDC_MONITOR_LIST);
    const int before = static_cast<int>(monitorLog_.Lines().size());
    const int top = ListBox_GetTopIndex(list);
    RECT client{};
    GetClientRect(list, &client);
    const int itemHeight = std::max(1, ListBox_GetItemHeight(list, 0));
    const int visible = std::max(1, static_cast<int>(client.bottom / itemHeight));
    const bool follows = before == 0 || top + visible >= before;
    fpcore::MonitorQueue *queue = Session().Monitor();
    std::vector<fpcore::MonitorLine> lines = queue ? queue->Take() : std::vector<fpcore::MonitorLine>{};
    if (!lines.empty()) {
        const int dropped = static_cast<int>(monitorLog_.Add(std::move(lines)));
        const int count = static_cast<int>(monitorLog_.Lines().size());
        SendMessageW(list, LB_SETCOUNT, static_cast<WPARAM>(count), 0);
        ListBox_SetTopIndex(list, follows ? std::max(0, count - visible) : std::max(0, top - dropped));
        InvalidateRect(list, nullptr, TRUE);
        if (!follows) TraceLine("monitor held top=" + std::to_string(ListBox_GetTopIndex(list)) + " lines=" +
                                std::to_string(count));
    }
    ShowMonitorFollowing(follows);
}

void Form1::ShowMonitorFollowing(bool follows) {
    if (follows == monitorFollows_) return;
    monitorFollows_ = follows;
    SetWindowTextW(Control(IDC_MONITOR_HOLD),
                   follows ? L"" : L"Прокрутка остановлена: новые строки добавляются в конец. "
                                   L"Прокрутите вниз, чтобы следить за обменом.");
    TraceLine(follows ? "monitor follows" : "monitor holds");
}

void Form1::DrawMonitorLine(const DRAWITEMSTRUCT *item) {
    const RECT &r = item->rcItem;
    FillRect(item->hDC, &r, GetSysColorBrush(COLOR_WINDOW));
    if (item->itemID == static_cast<UINT>(-1) || item->itemID >= monitorLog_.Lines().size()) return;
    const fpcore::MonitorLine &line = monitorLog_.Lines()[item->itemID];
    const std::wstring text = FromUtf8(fpcore::MonitorClockText(line.arrivedMs) + "  " + line.text);
    const bool marked =
        line.kind == fpcore::MonitorLineKind::Refused || line.kind == fpcore::MonitorLineKind::LinkError;
    if (line.kind == fpcore::MonitorLineKind::LinkError) {
        HBRUSH mark = CreateSolidBrush(RGB(255, 236, 200));
        FillRect(item->hDC, &r, mark);
        DeleteObject(mark);
    }
    SetBkMode(item->hDC, TRANSPARENT);
    SetTextColor(item->hDC, MonitorColour(line.kind));
    RECT textRect = r;
    textRect.left += Scaled(2);
    DrawTextW(item->hDC, text.c_str(), static_cast<int>(text.size()), &textRect,
              DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_EXPANDTABS);
    if (marked) {  // bold without a second font: the text once more, a pixel to the right
        OffsetRect(&textRect, 1, 0);
        DrawTextW(item->hDC, text.c_str(), static_cast<int>(text.size()), &textRect,
                  DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_EXPANDTABS);
    }
}

void Form1::ClearMonitor() {
    DrainMonitor();
    monitorLog_.Clear();
    SendMessageW(Control(IDC_MONITOR_LIST), LB_SETCOUNT, 0, 0);
    ShowMonitorFollowing(true);
}

// The lines the page holds, as the trace file has them (UTF-8), under any
// name Windows takes.
void Form1::SaveMonitor() {
    DrainMonitor();
    std::wstring name;
    if (!AskSaveName(&name)) return;
    const std::string bytes = monitorLog_.FileText();
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok = file != INVALID_HANDLE_VALUE &&
                    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    const DWORD error = ok ? 0 : GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    TraceLine(std::string("monitor saved ") + (ok ? "ok" : "failed"));
    if (ok) return;
    wchar_t *reason = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&reason), 0, nullptr);
    ShowError(std::wstring(L"Ошибка записи в файл \"") + name + L"\". " + (reason ? reason : L""));
    if (reason) LocalFree(reason);
}

// ---- The log -------------------------------------------------------------

void Form1::AppendLog(std::string_view line) {
    HWND log = Control(IDC_RICHEDIT1);
    std::wstring text = lines_.empty() ? std::wstring() : std::wstring(L"\r\n");
    text += FromCp1251(line);
    const int end = GetWindowTextLengthW(log);
    Edit_SetSel(log, end, end);
    Edit_ReplaceSel(log, text.c_str());
    lines_.emplace_back(line);
}

void Form1::ScrollLogToEnd() {
    HWND log = Control(IDC_RICHEDIT1);
    const int end = GetWindowTextLengthW(log);
    Edit_SetSel(log, end, end);
    Edit_ScrollCaret(log);
    SendMessageW(log, WM_VSCROLL, SB_BOTTOM, 0);
}

void Form1::RepaintLog() {
    HWND log = Control(IDC_RICHEDIT1);
    InvalidateRect(log, nullptr, FALSE);
    UpdateWindow(log);
}

// ---- The application -----------------------------------------------------

// The log and the About text are multi-line edits, which keep Tab and Esc
// for themselves inside a dialog (and take Esc as closing it): there Tab and
// Shift+Tab move on through the window, as in the Qt window, and Esc does
// nothing.
bool Form1::TakeKey(const MSG &msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_CHAR && msg.message != WM_KEYUP) return false;
    if (msg.wParam != VK_TAB && msg.wParam != VK_ESCAPE) return false;
    if (msg.hwnd != Control(IDC_RICHEDIT1) && msg.hwnd != Control(IDC_MEMO1)) return false;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB)
        SendMessageW(hwnd_, WM_NEXTDLGCTL, (GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0, FALSE);
    return true;
}

void Form1::DispatchOne(MSG &msg) {
    if (TakeKey(msg)) return;
    if (IsWindow(hwnd_) && IsDialogMessageW(hwnd_, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

bool Form1::DrainMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the main loop
            return false;
        }
        DispatchOne(msg);
    }
    return true;
}

void Form1::ProcessMessages() { DrainMessages(); }

int Form1::MessageLoop() {
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        if (got == -1) break;
        DispatchOne(msg);
    }
    return got == 0 ? static_cast<int>(msg.wParam) : 1;
}

void Form1::ShowMessage(std::string_view text) {
    const std::wstring shown = FromCp1251(text);
    TraceLine(std::string("box visible=") + (IsWindowVisible(hwnd_) ? "1 " : "0 ") + ToUtf8(shown));
    applicationsActiveWindow_ = false;
    MessageBoxW(hwnd_, shown.c_str(), kCaption, MB_OK);
}

// The check returns at once after asking; the application ends then.
void Form1::Terminate() {
    Rules().Terminate();
    TraceLine("terminate");
    EndApplicationIfIdle();
}

// Ending is a flag of the window's own, not a quit message: a message box's
// loop inside the run would take that message and the main loop would never
// see it. The window stays up until the run is over.
void Form1::EndApplication() {
    Rules().End();
    TraceLine("end requested");
    EndApplicationIfIdle();
}

// Releases the port and takes the window down; the main loop returns.
void Form1::EndApplicationIfIdle() {
    if (!Rules().EndNow()) return;
    if (IsConnected() && CloseFPport() != 0) ShowDisconnected();
    TraceLine(std::string("port ") + (IsConnected() ? "open" : "closed"));
    DestroyWindow(hwnd_);
}

std::string Form1::CycleText() { return ToCp1251(WindowText(Control(IDC_COMBOBOX2))); }
std::string Form1::PauseText() { return ToCp1251(WindowText(Control(IDC_EDIT1))); }
bool Form1::NoFiscalChecked() { return Button_GetCheck(Control(IDC_CHECKBOX1)) == BST_CHECKED; }

void Form1::SetStartEnabled(bool enabled) {
    startEnabled_ = enabled;
    ApplyEnabled(IDC_BUTTON3);
}

void Form1::SetStopEnabled(bool enabled) {
    stopEnabled_ = enabled;
    ApplyEnabled(IDC_BUTTON4);
}

// The pause takes the window's messages as the main loop does, so that the
// timer's minute never shows a window that does not answer; it ends early on
// Стоп, Отключить or a Закрыть pressed during it, as the Qt window's does.
void Form1::Sleep(uint32_t ms) {
    TraceLine(std::string("pause visible=") + (IsWindowVisible(hwnd_) ? "1" : "0") +
              " stop=" + (IsWindowEnabled(Control(IDC_BUTTON4)) ? "1" : "0"));
    const uint64_t deadline = fp::monotonicMs() + ms;
    const bool endAlreadyRequested = EndRequested();
    for (;;) {
        const uint64_t now = fp::monotonicMs();
        if (now >= deadline) return;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (!DrainMessages()) return;
        if (EndRequested() && !endAlreadyRequested) State().StopRequested = true;
        if (State().StopRequested) {
            TraceLine("wait cut short");
            return;
        }
    }
}

// ---- The clock -------------------------------------------------------------

std::string Form1::DateTimeLine() { return fpcore::DateTimeLineNow(); }

std::string Form1::ClockDateText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return ToCp1251(TwoDigits(now.wDay) + L"-" + TwoDigits(now.wMonth) + L"-" + TwoDigits(now.wYear % 100));
}

std::string Form1::ClockTimeText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::wstring separator = LocaleText(LOCALE_STIME);
    if (separator.empty()) separator = L":";
    return ToCp1251(TwoDigits(now.wHour) + separator + TwoDigits(now.wMinute));
}

// ---- Test trace ------------------------------------------------------------

void Form1::TraceLine(const std::string &line) {
    if (!trace_) return;
    std::fprintf(trace_, "%s\n", line.c_str());
    std::fflush(trace_);
}

// Where the controls are on the screen, for a test that clicks them.
void Form1::TraceLayout() {
    static const struct {
        int id;
        const char *name;
    } kNamed[] = {{IDC_PAGECONTROL1, "PageControl1"}, {IDC_RICHEDIT1, "RichEdit1"}, {IDC_EDIT1, "Edit1"},
                  {IDC_CHECKBOX1, "CheckBox1"},       {IDC_COMBOBOX2, "ComboBox2"}, {IDC_BUTTON3, "Button3"},
                  {IDC_BUTTON4, "Button4"},           {IDC_BUTTON6, "Button6"},     {IDC_BUTTON5, "Button5"},
                  {IDC_COMBOBOX1, "ComboBox1"},       {IDC_COMBOBOX3, "ComboBox3"}, {IDC_BUTTON2, "Button2"},
                  {IDC_SHAPE1, "Shape1"},             {IDC_LABEL2, "Label2"},
                  {IDC_MONITOR_LIST, "MonitorList"},   {IDC_MONITOR_CLEAR, "MonitorClear"},
                  {IDC_MONITOR_SAVE, "MonitorSave"},   {IDC_BUTTON1, "Button1"}};  // Button1 last: a test waits for it
    TraceLine("dpi " + std::to_string(dpi_));
    const auto rgb = [](int index) {
        const COLORREF c = GetSysColor(index);
        return std::to_string(GetRValue(c)) + "," + std::to_string(GetGValue(c)) + "," + std::to_string(GetBValue(c));
    };
    TraceLine("colours log " + rgb(COLOR_WINDOW) + " on " + rgb(COLOR_WINDOWFRAME) + ", about on " + rgb(COLOR_SCROLLBAR));
    // The tabs, for a test that picks a page by a click.
    HWND tabs = Control(IDC_PAGECONTROL1);
    for (int i = 0; i < TabCtrl_GetItemCount(tabs); ++i) {
        RECT r{};
        TabCtrl_GetItemRect(tabs, i, &r);
        MapWindowPoints(tabs, nullptr, reinterpret_cast<POINT *>(&r), 2);
        TraceLine("tab " + std::to_string(i) + " " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                  std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top));
    }
    for (const auto &named : kNamed) {
        RECT r;
        GetWindowRect(Control(named.id), &r);
        TraceLine(std::string("control ") + named.name + " " + std::to_string(r.left) + " " + std::to_string(r.top) +
                  " " + std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top));
    }
}

}  // namespace fpwin
