// The UI's lifetime against the host's: opened and closed again and again while audio
// runs on a thread of its own (run under LeakSanitizer in the native-asan preset, each
// opening must give back everything), the host going away while the UI is open, and a
// UI open on a deactivated plug-in.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Lv2Atoms.h"
#include "Lv2Host.h"
#include "PluginSession.h"
#include "lv2/AnalyzerProtocol.h"
#include "lv2/Controls.h"
#include "lv2/ui/ControlPanel.h"

// Last: it brings Xlib, whose macros would break the headers above.
#include "UiRig.h"

using namespace quenvar_lv2;

namespace {

int Drawn(const Capture& c)
{
    return ViewWidth * ViewHeight - c.Count(Shown(White), 0, 0, ViewWidth, ViewHeight);
}

// The host's audio thread: runs the plug-in block by block as the UI thread allows it
// (a budget of blocks, so the two go at a like pace), takes the UI's messages for the
// control port and queues the notify events for the UI thread. Locks are the host's, the
// plug-in's run() takes none.
class AudioThread {
public:
    explicit AudioThread(PluginSession& s) : session(s), loop(SynthesizeDrumLoop()), thread([this] { Main(); }) {}
    ~AudioThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    void Allow(int blocks)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            budget += blocks;
        }
        wake.notify_all();
    }
    void Send(const std::vector<std::uint64_t>& atom)
    {
        std::lock_guard<std::mutex> lock(mutex);
        toPlugin.push_back(atom);
    }
    // What the plug-in sent, once every block allowed so far has run: the UI's side of
    // the test then does not depend on how fast the audio thread gets scheduled.
    PluginSession::Events Take()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ran.wait(lock, [this] { return budget == 0; });
        PluginSession::Events events(fromPlugin.begin(), fromPlugin.end());
        fromPlugin.clear();
        return events;
    }
    long Blocks()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return blocksRun;
    }

private:
    void Main()
    {
        const std::size_t frames = loop.frames.size() / 2;
        std::size_t at = 0;
        for (;;) {
            std::vector<std::vector<std::uint64_t>> messages;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stop || budget > 0; });
                if (stop) return;
                messages.swap(toPlugin);
            }
            for (const auto& m : messages) session.Queue(AsAtom(m));
            if (at + 512 > frames) at = 0;
            const PluginSession::Events events = session.Run(&loop.frames[2 * at], 512);
            at += 512;
            std::lock_guard<std::mutex> lock(mutex);
            fromPlugin.insert(fromPlugin.end(), events.begin(), events.end());
            ++blocksRun;
            --budget;
            ran.notify_all();
        }
    }

    PluginSession& session;
    DrumLoop loop;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ran;
    bool stop = false;
    int budget = 0;
    long blocksRun = 0;
    std::vector<std::vector<std::uint64_t>> toPlugin;
    std::deque<std::vector<std::uint64_t>> fromPlugin;
    std::thread thread;
};

// X errors on the test's own connection are counted, not fatal: the checks below look
// for windows that must be gone.
int xErrors = 0;
int CountErrors(Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

bool WindowExists(Display* display, Window window)
{
    XErrorHandler before = XSetErrorHandler(CountErrors);
    const int errors = xErrors;
    XWindowAttributes a;
    const Status found = XGetWindowAttributes(display, window, &a);
    XSync(display, False);
    XSetErrorHandler(before);
    return found != 0 && xErrors == errors;
}

} // namespace

TEST(Lv2UiLifetime, OpenedAndClosedFiftyTimesWhileAudioRuns)
{
    Lv2Host lv2;
    UridMap map;
    const AnalyzerUrids urids(&map.map);
    PluginSession session(lv2, map, true, 44100);
    ASSERT_NE(session.instance, nullptr);
    session.controls[int(ControlId::Attack)] = 40;
    UiHost ui(map);
    AudioThread audio(session);
    audio.Allow(100); // drums before the first opening
    for (int opening = 0; opening < 50; ++opening) {
        SCOPED_TRACE(opening);
        const std::size_t writesBefore = ui.writes.size();
        ASSERT_TRUE(ui.Open(lv2, true));
        ShowTab(ui, 1);
        for (int k = 0; k < 12; ++k) {
            // The UI's messages go to the next allowed blocks, whatever the threads' pace.
            for (std::size_t w = ui.forwarded; w < ui.writes.size(); ++w)
                if (ui.writes[w].format != 0) audio.Send(ui.writes[w].data);
            ui.forwarded = ui.writes.size();
            audio.Allow(4);
            ui.Notify(audio.Take());
            ui.Idle();
        }
        // The opening's request went out, and what came back is drawn.
        ASSERT_GT(ui.writes.size(), writesBefore);
        EXPECT_EQ(ReadAnalyzerMessage(urids, AsAtom(ui.writes[writesBefore].data)).kind, MessageKind::HistoryRequest);
        if (opening % 10 == 9) {
            const Capture c = ui.Grab();
            EXPECT_GT(Drawn(c), 5000) << "the history is drawn";
        }
        const Window closed = ui.window;
        ui.Close();
        EXPECT_FALSE(WindowExists(ui.display, closed)) << "the UI's window went with it";
        ui.Notify({});
        audio.Take(); // events while no UI is open are dropped, as a host drops them
    }
    EXPECT_GT(audio.Blocks(), 100);
}

TEST(Lv2UiLifetime, HostGoesAwayWhileTheUiIsOpen)
{
    enum Order { PluginFirst, ParentWindowFirst, HostConnectionFirst, AllAtOnce };
    const struct {
        Order order;
        const char* what;
    } rows[] = {
        {PluginFirst, "the plug-in freed, the UI idles on, then closes"},
        {ParentWindowFirst, "the host's window destroyed, the UI idles on, then closes"},
        {HostConnectionFirst, "the host's X connection closed, then the UI closed"},
        {AllAtOnce, "the plug-in freed and the UI closed with no idle between"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Rig rig;
        ASSERT_TRUE(rig.Open());
        rig.Play(1.0);
        const Capture before = rig.ui.Grab();
        ASSERT_GT(Drawn(before), 5000);
        const Window uiWindow = rig.ui.window;
        Display* observer = XOpenDisplay(nullptr);
        ASSERT_NE(observer, nullptr);
        switch (r.order) {
        case PluginFirst: {
            rig.session.Free();
            rig.ui.Idle(3);
            const Capture after = rig.ui.Grab();
            EXPECT_EQ(after.pixels, before.pixels) << "the last history stays drawn";
            rig.ui.Close();
            break;
        }
        case ParentWindowFirst:
            rig.ui.DestroyParent();
            EXPECT_FALSE(WindowExists(observer, uiWindow)) << "gone with its parent";
            // Something to draw: a UI drawing on its window now would end the process.
            rig.ui.ControlChanged(ControlPort(true, ControlId::Attack), 10);
            rig.Play(0.1);
            rig.ui.Idle(3);
            rig.ui.Close();
            break;
        case HostConnectionFirst:
            rig.ui.CloseDisplay();
            rig.ui.Close();
            break;
        case AllAtOnce:
            rig.session.Free();
            rig.ui.Close();
            break;
        }
        EXPECT_FALSE(rig.ui.IsOpen());
        EXPECT_FALSE(WindowExists(observer, uiWindow));
        XCloseDisplay(observer);
    }
}

TEST(Lv2UiLifetime, UiOnADeactivatedPluginDrawsTheLastHistory)
{
    Rig rig;
    ASSERT_TRUE(rig.Open());
    rig.Play(1.5);
    const Capture playing = rig.ui.Grab();
    ASSERT_GT(Drawn(playing), 5000);
    rig.session.Deactivate();

    // Open when it stopped: it keeps the picture, also when the window is redrawn whole.
    rig.ui.Idle(3);
    EXPECT_EQ(rig.ui.Grab().pixels, playing.pixels);
    rig.ui.ResizeWindow(600, 400);
    rig.ui.Idle(2);
    rig.ui.ResizeWindow(DefaultWidth(true), DefaultHeight(true));
    rig.ui.Idle(2);
    const Capture redrawn = rig.ui.Grab();
    EXPECT_EQ(redrawn.Count(Shown(White), 0, 0, ViewWidth, ViewHeight),
              playing.Count(Shown(White), 0, 0, ViewWidth, ViewHeight));
    for (int y = 0; y < ViewHeight; ++y)
        for (int x = 0; x < ViewWidth; ++x) ASSERT_EQ(redrawn.At(x, y), playing.At(x, y)) << x << "," << y;

    // Opened on the deactivated plug-in: nothing answers its request yet, and it waits.
    rig.ui.Close();
    rig.ui.writes.clear();
    rig.ui.forwarded = 0;
    ASSERT_TRUE(rig.ui.Open(rig.lv2, true));
    ShowTab(rig.ui, 1);
    rig.ui.Idle(3);
    const Capture waiting = rig.ui.Grab();
    EXPECT_EQ(Drawn(waiting), 0) << "no history has reached it";
    // Once the plug-in runs again, the request is answered with the history it kept.
    rig.session.Activate();
    rig.Play(0.05);
    rig.ui.Idle(2);
    const Capture caughtUp = rig.ui.Grab();
    int differing = 0;
    for (int y = 0; y < PaintedRows; ++y)
        for (int x = 0; x < ViewWidth; ++x) differing += caughtUp.At(x, y) != Shown(rig.reference.Canvas().Pixel(x, y));
    EXPECT_EQ(differing, 0) << "the same picture as a UI open all along";
}
