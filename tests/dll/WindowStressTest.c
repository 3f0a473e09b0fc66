// The analyzer window's lifetime under stress, in a real window system (Wine under Xvfb),
// driven the way a host drives it: command 1 on the main thread, stereo audio on other
// threads. The window is opened and closed 100 times while audio runs, and machines are
// destroyed with their windows open, on the window's thread, on their processing threads
// and on threads of their own while the window's thread is busy. Nothing may crash or
// hang, and no window may be left behind.
//
//   quenvar_window_stress <path to Quenvar.dll>

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "Checks.h"
#include "MachineCalls.h"
#include "Startup.h"
#include "signals/Noise.h"

enum { MachinesAtOnce = 8, OpenCloseRounds = 100, DestroyRounds = 5, FramesPerCall = 256 };

static CreateMachineFn CreateMachine;

typedef void(THISCALL* CommandFn)(void*, int);

static void CallCommand(void* machine, int number)
{
    ((CommandFn)SlotOf(machine, MachineCommand))(machine, number);
}

// ---- Machines and their audio ----

typedef struct Machine {
    void* object;
    HostTimingInfo timing;
    HANDLE thread;
    volatile LONG stop; // set to end an endless run
    int calls;          // calls to make; 0 runs until stop
    bool destroyAfter;  // the processing thread destroys the machine when done
    volatile LONG callsMade;
    uint32_t noise;
} Machine;

static void StartMachine(Machine* m, uint32_t seed)
{
    memset(m, 0, sizeof *m);
    m->object = CreateMachine();
    MachineHeader* header = m->object;
    m->timing.samplesPerSecond = 44100;
    header->timingInfo = &m->timing;
    CallInitProcessing(m->object, 0);
    const uint8_t bytes[6] = {64, 0, 100, 40, 64, 64};
    memset(header->globalValues, NoNewValue, GlobalValueBytes);
    memcpy(header->globalValues, bytes, sizeof bytes);
    CallApplyParameters(m->object);
    m->noise = seed;
}

// Decaying noise hits on both channels, on the host's scale.
static DWORD WINAPI ProcessingThread(void* argument)
{
    Machine* m = argument;
    float frames[2 * FramesPerCall];
    for (long long t = 0, call = 0; m->calls == 0 ? !InterlockedCompareExchange(&m->stop, 0, 0) : call < m->calls;
         ++call) {
        for (int i = 0; i < FramesPerCall; ++i, ++t) {
            for (int c = 0; c < 2; ++c) {
                const double envelope = (double)(1000 - t % 1000) / 1000.0;
                frames[2 * i + c] = (float)(NoiseNext(&m->noise) * envelope * 16384.0);
            }
        }
        CallProcessStereo(m->object, frames, FramesPerCall, 3);
        InterlockedIncrement(&m->callsMade);
        if (call % 8 == 7) Sleep(0);
    }
    if (m->destroyAfter) CallDestroy(m->object, 1);
    return 0;
}

static void StartAudio(Machine* m, int calls, bool destroyAfter)
{
    m->calls = calls;
    m->destroyAfter = destroyAfter;
    m->thread = CreateThread(NULL, 0, ProcessingThread, m, 0, NULL);
}

// ---- Messages and windows ----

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

// Pumps until every thread has ended; false if they have not within the limit.
static bool PumpUntilAllDone(HANDLE* threads, int count, DWORD limit)
{
    const DWORD start = GetTickCount();
    for (;;) {
        DispatchWaiting();
        if (WaitForMultipleObjects(count, threads, TRUE, 0) == WAIT_OBJECT_0) return true;
        const DWORD spent = GetTickCount() - start;
        if (spent >= limit) return false;
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    }
}

static int CountAnalyzers(void)
{
    int n = 0;
    HWND w = NULL;
    while ((w = FindWindowExA(NULL, w, "transientanalyzer", NULL)) != NULL) ++n;
    return n;
}

// Pumps until no analyzer window is left; false if some are after the limit.
static bool PumpUntilNoAnalyzer(DWORD limit)
{
    for (DWORD spent = 0; CountAnalyzers() > 0; spent += 20) {
        if (spent >= limit) return false;
        Pump(20);
    }
    return true;
}

// The analyzer window that is not among `known`, or NULL.
static HWND NewAnalyzer(const HWND* known, int count)
{
    HWND w = NULL;
    while ((w = FindWindowExA(NULL, w, "transientanalyzer", NULL)) != NULL) {
        bool seen = false;
        for (int k = 0; k < count; ++k) seen = seen || known[k] == w;
        if (!seen) return w;
    }
    return NULL;
}

// ---- The stress ----

static void OpenAndCloseWhileAudioRuns(void)
{
    BeginGroup("The window opened and closed 100 times while audio runs on another thread");
    Machine m;
    StartMachine(&m, 11);
    StartAudio(&m, 0, false);
    int notOpened = 0, notClosed = 0, duplicates = 0;
    for (int round = 0; round < OpenCloseRounds; ++round) {
        CallCommand(m.object, 1);
        HWND window = FindWindowA("transientanalyzer", "Quenvar");
        if (window == NULL) {
            ++notOpened;
            continue;
        }
        // now and then the user asks again: the open window comes forward, no second one
        if (round % 5 == 4) CallCommand(m.object, 1);
        if (CountAnalyzers() != 1) ++duplicates;
        Pump((DWORD)(round % 4) * 10);
        // the close button, a close sent at once, or one posted to the queue
        switch (round % 3) {
        case 0:
            SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        case 1:
            SendMessageA(window, WM_CLOSE, 0, 0);
            break;
        default:
            PostMessageA(window, WM_CLOSE, 0, 0);
            break;
        }
        if (!PumpUntilNoAnalyzer(2000)) ++notClosed;
    }
    CHECK_INT(notOpened, 0, "rounds in which command 1 opened no window");
    CHECK_INT(duplicates, 0, "rounds with more than one analyzer window");
    CHECK_INT(notClosed, 0, "rounds whose window did not go when closed");
    InterlockedExchange(&m.stop, 1);
    CHECK(PumpUntilAllDone(&m.thread, 1, 10000), "the processing thread stops");
    CloseHandle(m.thread);
    CHECK(m.callsMade > OpenCloseRounds, "audio ran all along (%ld calls)", (long)m.callsMade);
    // one more window, left open for the destruction
    CallCommand(m.object, 1);
    CHECK_INT(CountAnalyzers(), 1, "a window after the last command 1");
    CallDestroy(m.object, 1);
    CHECK(PumpUntilNoAnalyzer(2000), "destroying the machine takes its window");
    EndGroup();
}

// Machines whose windows are open, audio running on each: half are destroyed by their
// processing threads when their audio ends, half on the window's thread afterwards.
static void DestroyedWithWindowsOpen(void)
{
    BeginGroup("Machines destroyed with their windows open, on the window's thread and on others");
    int missingWindows = 0, leftBehind = 0, hung = 0;
    for (int round = 0; round < DestroyRounds; ++round) {
        Machine machines[MachinesAtOnce];
        HWND windows[MachinesAtOnce];
        HANDLE threads[MachinesAtOnce];
        for (int k = 0; k < MachinesAtOnce; ++k) {
            StartMachine(&machines[k], 100u * (unsigned)round + (unsigned)k);
            CallCommand(machines[k].object, 1);
            windows[k] = NewAnalyzer(windows, k);
            if (windows[k] == NULL) ++missingWindows;
        }
        for (int k = 0; k < MachinesAtOnce; ++k) {
            StartAudio(&machines[k], 150 + 40 * k, k % 2 == 0);
            threads[k] = machines[k].thread;
        }
        if (!PumpUntilAllDone(threads, MachinesAtOnce, 30000)) {
            ++hung;
            break;
        }
        for (int k = 0; k < MachinesAtOnce; ++k) {
            CloseHandle(threads[k]);
            if (k % 2 == 1) CallDestroy(machines[k].object, 1);
        }
        if (!PumpUntilNoAnalyzer(3000)) ++leftBehind;
    }
    CHECK_INT(missingWindows, 0, "machines whose command 1 opened no window of its own");
    CHECK_INT(hung, 0, "rounds whose processing threads did not finish");
    CHECK_INT(leftBehind, 0, "rounds that left a window behind");
    EndGroup();
}

static DWORD WINAPI DestroyThread(void* machine)
{
    CallDestroy(machine, 1);
    return 0;
}

// Each machine destroyed on a thread of its own while the window's thread does not take
// messages: destruction must not wait for it, and the windows go once it pumps again.
static void DestroyedWhileTheWindowThreadIsBusy(void)
{
    BeginGroup("Machines destroyed on other threads while the window's thread is busy");
    int notFinished = 0, leftBehind = 0;
    for (int round = 0; round < DestroyRounds; ++round) {
        Machine machines[MachinesAtOnce];
        HWND windows[MachinesAtOnce];
        HANDLE threads[MachinesAtOnce];
        for (int k = 0; k < MachinesAtOnce; ++k) {
            StartMachine(&machines[k], 7u * (unsigned)round + (unsigned)k);
            CallCommand(machines[k].object, 1);
            windows[k] = NewAnalyzer(windows, k);
            // some history to draw, so that a paint would reach into the machine
            StartAudio(&machines[k], 40, false);
            WaitForSingleObject(machines[k].thread, 10000);
            CloseHandle(machines[k].thread);
        }
        Pump(50);
        for (int k = 0; k < MachinesAtOnce; ++k)
            threads[k] = CreateThread(NULL, 0, DestroyThread, machines[k].object, 0, NULL);
        // not pumping meanwhile
        if (WaitForMultipleObjects(MachinesAtOnce, threads, TRUE, 20000) != WAIT_OBJECT_0) ++notFinished;
        for (int k = 0; k < MachinesAtOnce; ++k) CloseHandle(threads[k]);
        if (!PumpUntilNoAnalyzer(5000)) ++leftBehind;
    }
    CHECK_INT(notFinished, 0, "rounds whose destructions waited for the busy window thread");
    CHECK_INT(leftBehind, 0, "rounds that left a window behind once the thread pumped again");
    EndGroup();
}

int main(int argc, char** argv)
{
    EndRunOnCrash();
    if (argc != 2) {
        fprintf(stderr, "usage: %s <Quenvar.dll>\n", argv[0]);
        return 2;
    }
    HMODULE library = LoadQuenvar(argv[1], &CreateMachine);
    if (library == NULL) return 1;

    OpenAndCloseWhileAudioRuns();
    DestroyedWithWindowsOpen();
    DestroyedWhileTheWindowThreadIsBusy();

    BeginGroup("Nothing left behind");
    CHECK_INT(CountAnalyzers(), 0, "analyzer windows");
    FreeLibrary(library);
    WNDCLASSA stale;
    CHECK(!GetClassInfoA(NULL, "transientanalyzer", &stale), "no window class outlives the library");
    EndGroup();
    return FinishChecks();
}
