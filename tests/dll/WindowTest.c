// The analyzer window of Quenvar.dll in a real window system (Wine under Xvfb), driven
// the way a host drives it: command 1 on the main thread, stereo audio on a second
// thread, the main thread pumping messages. The client area is captured and checked
// pixel by pixel, and saved as PNG files beside the test's output:
//
//   quenvar_window_test <path to Quenvar.dll> [folder for the PNG files]

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "Checks.h"
#include "MachineCalls.h"
#include "PngWriter.h"
#include "Startup.h"
#include "signals/Noise.h"

enum { ClientWidth = 1024, ClientHeight = 512, Columns = 1024, FramesPerColumn = 128 };

static CreateMachineFn CreateMachine;
static const char* pngFolder = ".";

typedef void(THISCALL* CommandFn)(void*, int);

static void CallCommand(void* machine, int number)
{
    ((CommandFn)SlotOf(machine, MachineCommand))(machine, number);
}

// ---- Colours as they appear in a capture (0x00RRGGBB) ----

enum {
    White = 0xFFFFFF,
    Black = 0x000000,
    AttackEnvelope = 0x000080,
    SustainEnvelope = 0x008000,
    AttackFast = 0x00FFFF,
    AttackSlow = 0x0000FF,
    SustainFast = 0xFF0000,
    SustainSlow = 0xFFFF00,
    AttackRatio = 0x800000,
    SustainRatio = 0xFF8000,
    ToneRed = 0xFF0000,
    PathAGreen = 0x00FF00,
    PathBBlue = 0x0000FF,
};

static const uint32_t curveColours[8] = {AttackEnvelope, SustainEnvelope, AttackFast,  AttackSlow,
                                         SustainFast,    SustainSlow,     AttackRatio, SustainRatio};
static const uint32_t attackColours[4] = {AttackEnvelope, AttackFast, AttackSlow, AttackRatio};
static const uint32_t sustainColours[4] = {SustainEnvelope, SustainFast, SustainSlow, SustainRatio};

static bool IsOneOf(uint32_t c, const uint32_t* set, int n)
{
    for (int k = 0; k < n; ++k)
        if (set[k] == c) return true;
    return false;
}

// ---- A machine as the host sets it up, without a host mixer ----

typedef struct TestMachine {
    void* object;
    HostTimingInfo timing;
} TestMachine;

static void StartMachine(TestMachine* m)
{
    memset(m, 0, sizeof *m);
    m->object = CreateMachine();
    MachineHeader* header = m->object;
    m->timing.samplesPerSecond = 44100;
    header->timingInfo = &m->timing;
    CallInitProcessing(m->object, 0);
    // gain 0 dB, no bypass, attack +32, sustain 0, both shapes at 64
    const uint8_t bytes[6] = {64, 0, 96, 64, 64, 64};
    memset(header->globalValues, NoNewValue, GlobalValueBytes);
    memcpy(header->globalValues, bytes, sizeof bytes);
    CallApplyParameters(m->object);
}

// ---- Audio on a processing thread ----

// Drum-like stereo: decaying noise hits, 8 a second, the right channel a little
// quieter and later, on the host's scale (full scale 32768).
typedef struct Drummer {
    void* machine;
    int columns;          // stereo frames to emit, in columns of 128
    bool destroyAfter;    // destroy the machine on this thread when done
    long long frameClock; // frames emitted so far, across runs
    uint32_t noise;
} Drummer;

static float NextNoise(Drummer* d)
{
    return (float)NoiseNext(&d->noise);
}

static DWORD WINAPI DrumThread(void* argument)
{
    Drummer* d = argument;
    float frames[2 * 256];
    const int total = d->columns * FramesPerColumn;
    for (int done = 0; done < total; done += 256) {
        const int n = total - done < 256 ? total - done : 256;
        for (int i = 0; i < n; ++i) {
            const long long t = d->frameClock + i;
            const double left = exp(-(double)(t % 5512) / 900.0) * 0.5 * 32768.0;
            const double right = exp(-(double)((t + 700) % 5512) / 500.0) * 0.3 * 32768.0;
            frames[2 * i] = (float)(NextNoise(d) * left);
            frames[2 * i + 1] = (float)(NextNoise(d) * right);
        }
        CallProcessStereo(d->machine, frames, n, 3);
        d->frameClock += n;
        // About 8 columns a millisecond: faster than real time, but far below a ring's
        // worth between two paints, so the window draws every column.
        if ((done / 256) % 4 == 3) Sleep(1);
    }
    if (d->destroyAfter) CallDestroy(d->machine, 1);
    return 0;
}

static HANDLE StartDrums(Drummer* d, int columns)
{
    d->columns = columns;
    return CreateThread(NULL, 0, DrumThread, d, 0, NULL);
}

// ---- Messages ----

static void DispatchWaiting(void)
{
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

static void Pump(DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    for (;;) {
        DispatchWaiting();
        const DWORD spent = GetTickCount() - start;
        if (spent >= milliseconds) return;
        MsgWaitForMultipleObjects(0, NULL, FALSE, milliseconds - spent, QS_ALLINPUT);
    }
}

// Pumps until the thread ends; false if it has not ended within the limit.
static bool PumpUntilDone(HANDLE thread, DWORD limit)
{
    const DWORD start = GetTickCount();
    for (;;) {
        DispatchWaiting();
        if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) return true;
        const DWORD spent = GetTickCount() - start;
        if (spent >= limit) return false;
        MsgWaitForMultipleObjects(1, &thread, FALSE, limit - spent, QS_ALLINPUT);
    }
}

// ---- The window ----

static HWND FindAnalyzer(void)
{
    return FindWindowA("transientanalyzer", "Quenvar");
}

static int CountAnalyzers(void)
{
    int n = 0;
    HWND w = NULL;
    while ((w = FindWindowExA(NULL, w, "transientanalyzer", NULL)) != NULL) ++n;
    return n;
}

typedef struct Capture {
    uint32_t pixels[ClientWidth * ClientHeight];
} Capture;

static Capture shot;

static uint32_t At(const Capture* c, int x, int y)
{
    return c->pixels[y * ClientWidth + x];
}

// Copies what is on screen in the client area (a window without a background brush
// would draw nothing for PrintWindow).
static bool CaptureClient(HWND window, Capture* c)
{
    // A cache context: the window's own one belongs to its paint, maybe on another thread.
    HDC screen = GetDCEx(window, NULL, DCX_CACHE);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = ClientWidth;
    info.bmiHeader.biHeight = -ClientHeight; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = NULL;
    HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    bool ok = dib != NULL;
    if (ok) {
        HGDIOBJ old = SelectObject(memory, dib);
        ok = BitBlt(memory, 0, 0, ClientWidth, ClientHeight, screen, 0, 0, SRCCOPY) != 0;
        GdiFlush();
        const uint32_t* p = bits;
        for (int i = 0; i < ClientWidth * ClientHeight; ++i) c->pixels[i] = p[i] & 0xFFFFFF;
        SelectObject(memory, old);
        DeleteObject(dib);
    }
    DeleteDC(memory);
    ReleaseDC(window, screen);
    return ok;
}

static void Save(const Capture* c, const char* name)
{
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s/%s", pngFolder, name);
    CHECK(WritePng(path, c->pixels, ClientWidth, ClientHeight), "PNG written to %s", path);
    printf("   capture saved: %s\n", path);
}

// Every row of column x has this colour.
static bool ColumnIs(const Capture* c, int x, uint32_t colour)
{
    for (int y = 0; y < ClientHeight; ++y)
        if (At(c, x, y) != colour) return false;
    return true;
}

// Pumps, capturing into `shot`, until the capture shows what `seen` looks for; false if
// it has not within a few seconds.
static bool PumpUntilShown(HWND window, bool (*seen)(const Capture*, int), int argument)
{
    for (int k = 0; k < 100; ++k) {
        Pump(40);
        if (CaptureClient(window, &shot) && seen(&shot, argument)) return true;
    }
    return false;
}

static bool CursorAt(const Capture* c, int x)
{
    return ColumnIs(c, x, Black);
}

// Audio for `columns` columns while the window's thread keeps pumping, then paints
// until the cursor stands after the last of them; leaves that view in `shot`.
static void PlayAndPump(HWND window, Drummer* d, int columns, int cursor)
{
    HANDLE thread = StartDrums(d, columns);
    CHECK(PumpUntilDone(thread, 20000), "the processing thread finishes");
    CloseHandle(thread);
    CHECK(PumpUntilShown(window, CursorAt, cursor), "the cursor reaches x = %d", cursor);
}

typedef struct ColumnCensus {
    long white;
    long perCurve[8];
    long other;          // neither white nor a curve colour
    uint32_t firstOther; // the first such colour, for the message
    int firstOtherX, firstOtherY;
} ColumnCensus;

// Counts the colours in columns [from, to).
static ColumnCensus Census(const Capture* c, int from, int to)
{
    ColumnCensus s;
    memset(&s, 0, sizeof s);
    for (int x = from; x < to; ++x) {
        for (int y = 0; y < ClientHeight; ++y) {
            const uint32_t p = At(c, x, y);
            if (p == White) {
                ++s.white;
                continue;
            }
            bool curve = false;
            for (int k = 0; k < 8; ++k) {
                if (p == curveColours[k]) {
                    ++s.perCurve[k];
                    curve = true;
                }
            }
            if (!curve) {
                if (s.other == 0) {
                    s.firstOther = p;
                    s.firstOtherX = x;
                    s.firstOtherY = y;
                }
                ++s.other;
            }
        }
    }
    return s;
}

// Columns [from, to) hold a drawn history: erased white, with curves in their colours
// only. `cursor` must be the black column after them.
static void CheckHistory(const Capture* c, int from, int to, int cursor, const char* what)
{
    CHECK(ColumnIs(c, cursor, Black), "%s: the cursor is a black column at x = %d", what, cursor);
    if (cursor > 0) CHECK(!ColumnIs(c, cursor - 1, Black), "%s: only one cursor column", what);
    const ColumnCensus s = Census(c, from, to);
    CHECK(s.other == 0, "%s: drawn columns hold only white and curve colours (%ld others, first 0x%06X at %d,%d)", what,
          s.other, s.firstOther, s.firstOtherX, s.firstOtherY);
    const long all = (long)(to - from) * ClientHeight;
    CHECK(s.white * 10 > all * 7, "%s: drawn columns are mostly white (%ld of %ld pixels)", what, s.white, all);
}

// ---- The checks, in the order of a session ----

static void CheckWindowSetup(void* machine, HWND window)
{
    BeginGroup("Command 1 opens the analyzer window");
    CHECK(window != NULL, "a window of class \"transientanalyzer\" titled \"Quenvar\" exists");
    if (window == NULL) {
        EndGroup();
        return;
    }
    CHECK(GetWindowThreadProcessId(window, NULL) == GetCurrentThreadId(), "it lives on the thread that ran command 1");
    CHECK_INT((long long)(uintptr_t)GetWindowLongA(window, GWL_USERDATA), (long long)(uintptr_t)machine,
              "user data is the machine");
    CHECK_INT(GetClassLongA(window, GCL_STYLE), CS_OWNDC, "class style");
    CHECK(GetClassLongA(window, GCL_HBRBACKGROUND) == 0, "no background brush");
    CHECK((HCURSOR)(uintptr_t)GetClassLongA(window, GCL_HCURSOR) == LoadCursorA(NULL, IDC_ARROW), "arrow cursor");
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    CHECK((style & 0x10CC0000) == 0x10CC0000, "visible, caption, system menu, sizing frame (style 0x%08lX)",
          (unsigned long)style);
    CHECK((style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CHILD | WS_POPUP)) == 0, "no minimise or maximise box");
    const LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
    CHECK((exStyle & 0x188) == 0x188, "topmost tool window (extended style 0x%08lX)", (unsigned long)exStyle);
    CHECK(GetParent(window) == NULL && GetWindow(window, GW_OWNER) == NULL, "top level, no owner");
    char title[32] = "";
    GetWindowTextA(window, title, sizeof title);
    CHECK_TEXT(title, "Quenvar", "title");

    RECT client;
    GetClientRect(window, &client);
    CHECK_INT(client.right - client.left, ClientWidth, "client width");
    CHECK_INT(client.bottom - client.top, ClientHeight, "client height");
    RECT frame = {0, 0, ClientWidth, ClientHeight};
    AdjustWindowRectEx(&frame, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, FALSE, WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW);
    RECT outer;
    GetWindowRect(window, &outer);
    CHECK_INT(outer.right - outer.left, frame.right - frame.left, "outer width");
    CHECK_INT(outer.bottom - outer.top, frame.bottom - frame.top, "outer height");
    EndGroup();
}

// A tone's row in the test plot: y = H - (v / 4 + 1/2) H, truncated.
static int ToneRow(int n)
{
    const float v = (float)sin(n * 0.06268937722267574);
    return (int)(ClientHeight - ((double)v * 0.25 + 0.5) * ClientHeight);
}

// From the second test plot on, the outline is drawn with the previous plot's last pen.
static bool OutlinedInBlue(const Capture* c, int unused)
{
    (void)unused;
    return At(c, ClientWidth / 2, 0) == PathBBlue;
}

static void CheckTestPlot(const Capture* c)
{
    // The fill is outlined with the pen the context holds: blue, the last line of the
    // previous test plot (this is not the first one).
    int blueEdge = 0;
    for (int x = 0; x < ClientWidth; ++x) {
        blueEdge += At(c, x, 0) == PathBBlue;
        blueEdge += At(c, x, ClientHeight - 1) == PathBBlue;
    }
    CHECK_INT(blueEdge, 2 * ClientWidth, "top and bottom rows are the blue outline");

    // The red tone: at each x its point is red unless a later curve (green, blue) covers
    // it there, and no red lies outside the span of its two segments. Path B runs close
    // to the tone and covers much of it.
    int onTone = 0, redOnTone = 0, strayRed = 0, green = 0, blue = 0;
    for (int x = 1; x < ClientWidth - 1; ++x) {
        const int y = ToneRow(x);
        const uint32_t point = At(c, x, y);
        onTone += point == ToneRed || point == PathAGreen || point == PathBBlue;
        redOnTone += point == ToneRed;
        int low = y, high = y;
        for (int k = -1; k <= 1; k += 2) {
            const int neighbour = ToneRow(x + k);
            if (neighbour < low) low = neighbour;
            if (neighbour > high) high = neighbour;
        }
        for (int row = 1; row < ClientHeight - 1; ++row) {
            const uint32_t p = At(c, x, row);
            if (p == ToneRed && (row < low - 1 || row > high + 1)) ++strayRed;
            green += p == PathAGreen;
            blue += p == PathBBlue;
        }
    }
    CHECK_INT(onTone, ClientWidth - 2, "the tone's points are drawn");
    CHECK(redOnTone > (ClientWidth - 2) / 2, "the tone shows red at its points (%d of %d)", redOnTone, ClientWidth - 2);
    CHECK_INT(strayRed, 0, "red pixels away from the tone's rows");
    CHECK(green > 1000 && blue > 1000, "both transformer curves are drawn (%d green, %d blue pixels)", green, blue);
}

typedef struct AboutBoxReport {
    bool found;
    bool ownerless;
    char text[128];
    int buttons;
    char buttonText[32];
    int icons;
    bool analyzerCursorMoved;
    HWND analyzer;
    int expectedCursor;
    HANDLE drums; // audio running while the box is open
} AboutBoxReport;

static BOOL CALLBACK ReadBoxChild(HWND child, LPARAM parameter)
{
    AboutBoxReport* r = (AboutBoxReport*)parameter;
    char className[32] = "";
    GetClassNameA(child, className, sizeof className);
    if (lstrcmpiA(className, "Button") == 0) {
        ++r->buttons;
        GetWindowTextA(child, r->buttonText, sizeof r->buttonText);
    } else if (lstrcmpiA(className, "Static") == 0) {
        if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            if (SendMessageA(child, STM_GETICON, 0, 0) != 0 && IsWindowVisible(child)) ++r->icons;
        } else {
            char text[128] = "";
            GetWindowTextA(child, text, sizeof text);
            if (text[0] != '\0') lstrcpynA(r->text, text, sizeof r->text);
        }
    }
    return TRUE;
}

// Runs beside command 0: finds the box by its caption, reads it, lets the analyzer
// draw on behind it, then closes it.
static DWORD WINAPI AboutBoxWatcher(void* parameter)
{
    AboutBoxReport* r = parameter;
    HWND box = NULL;
    for (int k = 0; k < 500 && box == NULL; ++k) {
        box = FindWindowA("#32770", "About Quenvar");
        if (box == NULL) Sleep(10);
    }
    r->found = box != NULL;
    if (box == NULL) return 0;
    r->ownerless = GetWindow(box, GW_OWNER) == NULL;
    EnumChildWindows(box, ReadBoxChild, (LPARAM)r);
    // The box's own loop goes on dispatching the analyzer's messages.
    WaitForSingleObject(r->drums, 20000);
    static Capture behind;
    for (int k = 0; k < 100 && !r->analyzerCursorMoved; ++k) {
        Sleep(40);
        r->analyzerCursorMoved = CaptureClient(r->analyzer, &behind) && CursorAt(&behind, r->expectedCursor);
    }
    PostMessageA(box, WM_CLOSE, 0, 0);
    return 0;
}

static bool IsAboveInZOrder(HWND upper, HWND lower)
{
    for (HWND w = GetTopWindow(NULL); w != NULL; w = GetWindow(w, GW_HWNDNEXT)) {
        if (w == upper) return true;
        if (w == lower) return false;
    }
    return false;
}

static void SessionWithOneMachine(void)
{
    TestMachine m;
    StartMachine(&m);
    Drummer drums;
    memset(&drums, 0, sizeof drums);
    drums.machine = m.object;
    drums.noise = 12345;
    int written = 0; // columns recorded so far = ringWrite while below 1024

    CHECK(FindAnalyzer() == NULL, "no analyzer window before command 1");
    CallCommand(m.object, 1);
    HWND window = FindAnalyzer();
    CheckWindowSetup(m.object, window);
    if (window == NULL) {
        CallDestroy(m.object, 1);
        return;
    }

    BeginGroup("Before any audio: only the cursor");
    CHECK(PumpUntilShown(window, CursorAt, 0), "the cursor is a black column at x = 0");
    EndGroup();

    BeginGroup("Audio on a processing thread: the history sweeps in");
    PlayAndPump(window, &drums, 400, 400);
    written = 400;
    CheckHistory(&shot, 0, written, written, "400 columns");
    const ColumnCensus first = Census(&shot, 0, written);
    for (int k = 0; k < 8; ++k)
        CHECK(first.perCurve[k] > 0, "curve %d (colour 0x%06X) shows (%ld pixels)", k + 1, curveColours[k],
              first.perCurve[k]);
    Save(&shot, "analyzer-history.png");
    EndGroup();

    BeginGroup("Key A hides the attack curves from then on");
    SendMessageA(window, WM_KEYDOWN, 'A', 0x001E0001);
    PlayAndPump(window, &drums, 200, written + 200);
    CheckHistory(&shot, written, written + 200, written + 200, "200 more columns");
    {
        long attack = 0, sustain = 0, attackBefore = 0;
        for (int x = written; x < written + 200; ++x) {
            for (int y = 0; y < ClientHeight; ++y) {
                attack += IsOneOf(At(&shot, x, y), attackColours, 4);
                sustain += IsOneOf(At(&shot, x, y), sustainColours, 4);
            }
        }
        for (int x = 0; x < written - 1; ++x)
            for (int y = 0; y < ClientHeight; ++y) attackBefore += IsOneOf(At(&shot, x, y), attackColours, 4);
        CHECK(attack == 0, "no attack colours in the new columns (%ld pixels)", attack);
        CHECK(sustain > 0, "sustain colours in the new columns (%ld pixels)", sustain);
        CHECK(attackBefore > 0, "the earlier columns keep their attack curves (%ld pixels)", attackBefore);
    }
    written += 200;
    Save(&shot, "analyzer-key-a.png");
    SendMessageA(window, WM_KEYDOWN, 'A', 0x001E0001);
    EndGroup();

    BeginGroup("Key Z shows the Hilbert test plot");
    SendMessageA(window, WM_KEYDOWN, 'Z', 0x002C0001);
    // audio goes on behind the plot; the history is drawn once the plot is gone
    {
        HANDLE thread = StartDrums(&drums, 100);
        CHECK(PumpUntilDone(thread, 20000), "the processing thread finishes");
        CloseHandle(thread);
    }
    CHECK(PumpUntilShown(window, OutlinedInBlue, 0), "a test plot outlined in blue");
    CheckTestPlot(&shot);
    Save(&shot, "analyzer-test-plot.png");
    EndGroup();

    BeginGroup("Z again: the columns written under the plot are drawn");
    SendMessageA(window, WM_KEYDOWN, 'Z', 0x002C0001);
    CHECK(PumpUntilShown(window, CursorAt, written + 100), "the cursor reaches x = %d", written + 100);
    CheckHistory(&shot, written, written + 100, written + 100, "100 columns from behind the plot");
    written += 100;
    EndGroup();

    BeginGroup("A full turn of the ring overwrites every column");
    PlayAndPump(window, &drums, 1100, (written + 1100) % Columns);
    written = (written + 1100) % Columns;
    CheckHistory(&shot, 0, written, written, "columns left of the cursor");
    CheckHistory(&shot, written + 1, ClientWidth, written, "columns right of the cursor");
    Save(&shot, "analyzer-sweep.png");
    EndGroup();

    BeginGroup("Command 1 again brings the open window forward");
    {
        HWND cover = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "STATIC", "cover", WS_POPUP | WS_VISIBLE, 0, 0,
                                     300, 300, NULL, NULL, NULL, NULL);
        SetWindowPos(cover, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        Pump(100);
        CHECK(IsAboveInZOrder(cover, window), "a newer topmost window covers the analyzer");
        CallCommand(m.object, 1);
        Pump(100);
        CHECK_INT(CountAnalyzers(), 1, "analyzer windows");
        CHECK(FindAnalyzer() == window, "the same window");
        CHECK(IsAboveInZOrder(window, cover), "the analyzer is in front again");
        DestroyWindow(cover);
    }
    CallCommand(m.object, 2);
    CallCommand(m.object, -1);
    CHECK_INT(CountAnalyzers(), 1, "commands 2 and -1 open nothing");
    EndGroup();

    BeginGroup("Command 0: the about box, while the analyzer draws on");
    {
        AboutBoxReport report;
        memset(&report, 0, sizeof report);
        report.analyzer = window;
        report.expectedCursor = (written + 150) % Columns;
        report.drums = StartDrums(&drums, 150);
        HANDLE watcher = CreateThread(NULL, 0, AboutBoxWatcher, &report, 0, NULL);
        CallCommand(m.object, 0); // returns once the watcher has closed the box
        WaitForSingleObject(watcher, 20000);
        CloseHandle(watcher);
        CloseHandle(report.drums);
        written = report.expectedCursor;
        CHECK(report.found, "a box captioned \"About Quenvar\"");
        CHECK(report.ownerless, "the box has no owner");
        CHECK_TEXT(report.text, "Quenvar v2.00 beta 7\n\n", "the box's text");
        CHECK_INT(report.buttons, 1, "buttons");
        CHECK_TEXT(report.buttonText, "OK", "button text");
        CHECK_INT(report.icons, 0, "icons");
        CHECK(report.analyzerCursorMoved, "the analyzer drew the new columns behind the box");
        CHECK(FindWindowA("#32770", "About Quenvar") == NULL, "the box is gone");
    }
    EndGroup();

    BeginGroup("Closed by the user, then opened again");
    SendMessageA(window, WM_CLOSE, 0, 0);
    CHECK(!IsWindow(window), "WM_CLOSE destroys the window");
    CHECK_INT(CountAnalyzers(), 0, "analyzer windows after closing");
    CallCommand(m.object, 1);
    HWND again = FindAnalyzer();
    CHECK(again != NULL, "command 1 opens a new window: the machine saw the old one go");
    // the new window goes on from where the old one stopped
    if (again != NULL) CHECK(PumpUntilShown(again, CursorAt, written), "the cursor is back at x = %d", written);
    EndGroup();

    BeginGroup("Destroying the machine destroys its open window");
    CallDestroy(m.object, 1);
    CHECK(again == NULL || !IsWindow(again), "the window is gone with the machine");
    CHECK_INT(CountAnalyzers(), 0, "analyzer windows");
    Pump(300); // nothing left to reach the machine
    EndGroup();
}

static void ClosedWindowThenDestroy(void)
{
    BeginGroup("Window closed by the user, machine destroyed later");
    TestMachine m;
    StartMachine(&m);
    CallCommand(m.object, 1);
    HWND window = FindAnalyzer();
    Pump(100);
    PostMessageA(window, WM_CLOSE, 0, 0);
    Pump(100);
    CHECK(!IsWindow(window), "WM_CLOSE destroyed the window");
    // a window of our own: destruction must not touch anything but its own window
    HWND bystander =
        CreateWindowExA(0, "STATIC", "bystander", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, NULL, NULL, NULL, NULL);
    CallDestroy(m.object, 1);
    Pump(100);
    CHECK(IsWindow(bystander), "other windows live on");
    DestroyWindow(bystander);
    EndGroup();
}

static void DestroyedOnTheProcessingThread(void)
{
    BeginGroup("Destroyed on the processing thread while the main thread pumps");
    TestMachine m;
    StartMachine(&m);
    CallCommand(m.object, 1);
    HWND window = FindAnalyzer();
    CHECK(window != NULL, "window open");
    Drummer drums;
    memset(&drums, 0, sizeof drums);
    drums.machine = m.object;
    drums.noise = 777;
    drums.destroyAfter = true;
    HANDLE thread = StartDrums(&drums, 300);
    CHECK(PumpUntilDone(thread, 20000), "the thread's destruction completes");
    CloseHandle(thread);
    CHECK(!IsWindow(window), "the window went with the machine, on its own thread");
    Pump(300);
    CHECK_INT(CountAnalyzers(), 0, "analyzer windows");
    EndGroup();
}

// A host that unloads the library and loads it again: the window class must not be left
// pointing at the unloaded window procedure.
static HMODULE ReloadedLibrary(HMODULE library, const char* path)
{
    BeginGroup("The library unloaded and loaded again");
    FreeLibrary(library);
    WNDCLASSA stale;
    CHECK(!GetClassInfoA(NULL, "transientanalyzer", &stale), "no window class outlives the library");
    library = LoadQuenvar(path, &CreateMachine);
    CHECK(library != NULL, "loaded again");
    TestMachine m;
    StartMachine(&m);
    CallCommand(m.object, 1);
    HWND window = FindAnalyzer();
    CHECK(window != NULL, "the analyzer opens after the reload");
    Pump(200);
    CallDestroy(m.object, 1);
    Pump(100);
    CHECK_INT(CountAnalyzers(), 0, "analyzer windows");
    EndGroup();
    return library;
}

static DWORD WINAPI DestroyThread(void* machine)
{
    CallDestroy(machine, 1);
    return 0;
}

// The last phase: it hands the library back, as a host does once its machines are gone.
static void DestroyedWhileTheWindowThreadWaits(HMODULE library)
{
    BeginGroup("Destroyed on another thread while the window's thread waits for it");
    TestMachine m;
    StartMachine(&m);
    CallCommand(m.object, 1);
    HWND window = FindAnalyzer();
    Pump(100);
    HANDLE thread = CreateThread(NULL, 0, DestroyThread, m.object, 0, NULL);
    // Not pumping: the window's thread cannot destroy its window now.
    const DWORD waited = WaitForSingleObject(thread, 20000);
    CHECK(waited == WAIT_OBJECT_0, "destruction does not wait for the blocked window thread");
    CloseHandle(thread);
    // The window is cut loose: it no longer refers to the machine and goes once its thread
    // takes messages again, painting nothing meanwhile. Its procedure must still be
    // there then, even though the host has freed the library.
    CHECK(IsWindow(window), "the window is still there, its thread has not pumped yet");
    FreeLibrary(library);
    for (int k = 0; k < 100 && IsWindow(window); ++k) Pump(40);
    CHECK(!IsWindow(window), "the window is destroyed once its thread pumps again");
    CHECK_INT(CountAnalyzers(), 0, "analyzer windows");
    EndGroup();
}

int main(int argc, char** argv)
{
    EndRunOnCrash();
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s <Quenvar.dll> [folder for captures]\n", argv[0]);
        return 2;
    }
    if (argc == 3) pngFolder = argv[2];
    HMODULE library = LoadQuenvar(argv[1], &CreateMachine);
    if (library == NULL) return 1;

    SessionWithOneMachine();
    ClosedWindowThenDestroy();
    DestroyedOnTheProcessingThread();
    library = ReloadedLibrary(library, argv[1]);
    DestroyedWhileTheWindowThreadWaits(library);
    return FinishChecks();
}
