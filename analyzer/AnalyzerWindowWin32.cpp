#include <windows.h>

#include <atomic>

#include "analyzer/AnalyzerCanvas.h"
#include "analyzer/AnalyzerKeys.h"
#include "analyzer/AnalyzerWindow.h"
#include "machine/TransientMachine.h"

// The analyzer window: a top-level window on the thread that ran command 1, redrawn from
// a 0 ms timer, painting through the portable painter onto its own device context.
//
// Lifetime. The window keeps the machine pointer in its user data; WM_DESTROY clears it
// and the machine's analyzerWindow, so the machine always knows whether its window is
// open. A window may only be destroyed by its own thread, so a machine destroyed
// elsewhere sends that thread a private request and waits for it. If the thread does not
// take the request within HandOffTimeout (it may be blocked waiting for the very thread
// that is destroying the machine), the machine cuts the window loose instead: it clears
// the user data, waits for any handler that is already using the machine, and posts the
// request; the window then paints nothing and destroys itself the next time its thread
// takes messages. Either way no message reaches the machine after its destructor. The
// only wait without a bound is for a handler already inside the machine, and handlers
// never wait for anything.

namespace {

const char* const ClassName = "transientanalyzer";
const char* const Title = "Quenvar";

constexpr DWORD FrameStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
constexpr DWORD WindowStyle = WS_VISIBLE | FrameStyle;
constexpr DWORD FrameExStyle = WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW;
constexpr DWORD WindowExStyle = WS_EX_TOPMOST | FrameExStyle;
constexpr int ClientWidth = 1024;
constexpr int ClientHeight = 512;
constexpr UINT_PTR RedrawTimer = 1;

// Asks the window's own thread to destroy the window.
constexpr UINT DestroyRequest = WM_APP + 0x51;
constexpr UINT HandOffTimeout = 1000; // ms

static_assert(WindowStyle == 0x10CC0000 && WindowExStyle == 0x188 && FrameExStyle == 0x180);

// Window handlers currently holding a machine pointer, over all analyzer windows of the
// library. A machine that cuts its window loose waits for this to reach zero.
std::atomic<int> handlersInMachine{0};

// Counts a handler in before it reads the machine pointer, so that a machine which has
// cleared the pointer and then sees zero knows no handler still holds it.
class MachineUse {
public:
    explicit MachineUse(HWND window)
    {
        handlersInMachine.fetch_add(1, std::memory_order_seq_cst);
        machine = reinterpret_cast<TransientMachine*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    }
    ~MachineUse() { handlersInMachine.fetch_sub(1, std::memory_order_seq_cst); }
    MachineUse(const MachineUse&) = delete;
    MachineUse& operator=(const MachineUse&) = delete;

    TransientMachine* machine;
};

// analyzerWindow is written on the window's thread and read on the destroying one.
std::atomic_ref<void*> WindowHandle(TransientMachine& machine)
{
    return std::atomic_ref<void*>(machine.analyzerWindow);
}

// Draws on the window's own device context with one pen per line. The pen of the last
// line stays selected after the paint: the test plot's outline depends on it.
class GdiCanvas final : public AnalyzerCanvas {
public:
    explicit GdiCanvas(HDC context) : dc(context) {}

    void SetPen(std::uint8_t red, std::uint8_t green, std::uint8_t blue) override
    {
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(red, green, blue));
        // Deleting a stock pen (the context's first) is harmless.
        DeleteObject(SelectObject(dc, pen));
    }
    void MoveTo(int x, int y) override { MoveToEx(dc, x, y, nullptr); }
    void LineTo(int x, int y) override { ::LineTo(dc, x, y); }
    void Rectangle(int left, int top, int right, int bottom) override { ::Rectangle(dc, left, top, right, bottom); }

private:
    HDC dc;
};

void Paint(HWND window)
{
    MachineUse use(window);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (use.machine != nullptr) {
        RECT client;
        GetClientRect(window, &client);
        GdiCanvas canvas(dc);
        PaintAnalyzer(use.machine->shaper.analyzer, use.machine->analyzerFlags, canvas, client.right, client.bottom);
    }
    EndPaint(window, &ps);
}

void ForgetWindow(HWND window)
{
    {
        MachineUse use(window);
        if (use.machine != nullptr) {
            void* expected = window;
            WindowHandle(*use.machine).compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
            SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        }
    }
    // The own context outlives no window; the last pen must go with it.
    HDC dc = GetDC(window);
    DeleteObject(SelectObject(dc, GetStockObject(BLACK_PEN)));
    ReleaseDC(window, dc);
}

LRESULT CALLBACK AnalyzerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        SetTimer(window, RedrawTimer, 0, nullptr);
        return 0;
    }
    case WM_TIMER:
        InvalidateRect(window, nullptr, FALSE);
        SetTimer(window, RedrawTimer, 0, nullptr);
        return 0;
    case WM_KEYDOWN: {
        MachineUse use(window);
        if (use.machine != nullptr) {
            use.machine->analyzerFlags = AnalyzerKeyDown(use.machine->analyzerFlags, static_cast<unsigned>(wParam));
        }
        return 0;
    }
    case WM_PAINT:
        Paint(window);
        return 0;
    case WM_DESTROY:
        ForgetWindow(window);
        return 0;
    case DestroyRequest:
        DestroyWindow(window);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace

// Command 1, on the calling thread: opens the window, or brings the open one forward.
void TransientMachine::OpenAnalyzerWindow()
{
    if (HWND open = static_cast<HWND>(WindowHandle(*this).load(std::memory_order_acquire)); open != nullptr) {
        SetWindowPos(open, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        SetForegroundWindow(open);
        return;
    }

    WNDCLASSA windowClass{};
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = AnalyzerWindowProc;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = ClassName;
    // Fails once the class exists; the existing one serves.
    RegisterClassA(&windowClass);

    RECT frame{0, 0, ClientWidth, ClientHeight};
    AdjustWindowRectEx(&frame, FrameStyle, FALSE, FrameExStyle);
    HWND window = CreateWindowExA(WindowExStyle, ClassName, Title, WindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, nullptr, this);
    WindowHandle(*this).store(window, std::memory_order_release);
}

// First step of destruction, on whatever thread the host destroys the machine.
void TransientMachine::CloseAnalyzerWindow()
{
    HWND window = static_cast<HWND>(WindowHandle(*this).load(std::memory_order_acquire));
    if (window == nullptr) return;
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        DestroyWindow(window);
        return;
    }
    // SMTO_NORMAL: while waiting, this thread still answers messages sent to its own
    // windows, so a window thread that sends one here cannot lock the two together.
    DWORD_PTR ignored = 0;
    if (SendMessageTimeoutA(window, DestroyRequest, 0, 0, SMTO_NORMAL, HandOffTimeout, &ignored) != 0) return;

    // The window's thread is not taking messages: cut the window loose. Its procedure
    // lives in this library, so the library stays loaded from now on, whatever the host
    // unloads, until the process ends.
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&handlersInMachine), &self);
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (handlersInMachine.load(std::memory_order_seq_cst) != 0) SwitchToThread();
    PostMessageA(window, DestroyRequest, 0, 0);
}

void UnregisterAnalyzerWindowClass()
{
    // Fails while a window of the class exists; such a window has pinned the library.
    UnregisterClassA(ClassName, nullptr);
}
