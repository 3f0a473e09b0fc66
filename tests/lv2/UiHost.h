#pragma once

// A host for the plug-ins' X11 UI: a private virtual display (Xvfb, started and stopped
// by the test program), a parent window, the UI loaded through suil, and the host's side
// of the UI's ports: its writes recorded and handed to a plug-in session, the plug-in's
// notify events handed to the UI. The window's pixels are read back from the server.

#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <signal.h>
#include <suil/suil.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Lv2Atoms.h"
#include "PluginSession.h"
#include "lv2/Controls.h"

// Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Xvfb on a display number it picks itself, told back through a pipe once it is ready.
// It goes when the test program goes, however that ends, and keeps none of its output.
// -noreset: by default the server resets each time its last client leaves, and a client
// connecting while it does so has its connection closed under it, so XOpenDisplay fails.
// The tests close all their connections between cases, so without it a new case's
// connections race the reset after the last one (lost more often the busier the machine).
class VirtualDisplay : public testing::Environment {
public:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const std::string fd = std::to_string(fds[1]);
        const pid_t parent = getpid();
        server = fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            close(fds[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2600x1800x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    void TearDown() override
    {
        if (server <= 0) return;
        kill(server, SIGTERM);
        int status = 0;
        waitpid(server, &status, 0);
    }

private:
    pid_t server = 0;
};

struct Rgb8 {
    std::uint8_t r, g, b;
    std::uint32_t Word() const { return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b; }
};

// The window's pixels as 0xRRGGBB.
struct Capture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    int Count(std::uint32_t colour, int x0, int y0, int x1, int y1) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += At(x, y) == colour;
        return n;
    }
    bool WritePng(const std::string& path) const
    {
        std::vector<std::uint32_t> copy(pixels);
        cairo_surface_t* s = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(copy.data()), CAIRO_FORMAT_RGB24, width, height, width * 4);
        const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
        return ok;
    }
};

struct UiWrite {
    uint32_t port;
    uint32_t format;
    std::vector<std::uint64_t> data; // the bytes, 8-aligned
    float Float() const
    {
        float v = 0;
        std::memcpy(&v, data.data(), sizeof v);
        return v;
    }
};

class UiHost {
public:
    // A failed connection is a fatal failure; Open() then refuses, so the test stops at
    // its ASSERT on Open() rather than going on with no display.
    explicit UiHost(UridMap& uridMap) : map(uridMap) { Connect(); }
    ~UiHost()
    {
        Close();
        if (host != nullptr) suil_host_free(host);
        if (display != nullptr) CloseDisplay();
    }
    UiHost(const UiHost&) = delete;
    UiHost& operator=(const UiHost&) = delete;

    void Connect()
    {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no display";
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 2400, 1600, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);
        host = suil_host_new(&UiHost::Write, nullptr, nullptr, nullptr);
    }

    // Opens the plug-in's UI in the parent window.
    bool Open(Lv2Host& lv2, bool stereo)
    {
        if (display == nullptr || host == nullptr) return false;
        const LilvPlugin* plugin = lv2.Find(stereo ? quenvar_lv2::StereoUri : quenvar_lv2::MonoUri);
        if (plugin == nullptr) return false;
        LilvUIs* uis = lilv_plugin_get_uis(plugin);
        const LilvUI* ui = uis != nullptr ? lilv_uis_get(uis, lilv_uis_begin(uis)) : nullptr;
        if (ui == nullptr) {
            lilv_uis_free(uis);
            return false;
        }
        char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
        char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
        uiUri = lilv_node_as_uri(lilv_ui_get_uri(ui));
        isStereo = stereo;

        resize.handle = this;
        resize.ui_resize = [](LV2UI_Feature_Handle h, int w, int hh) {
            static_cast<UiHost*>(h)->requested = {w, hh};
            return 0;
        };
        // The parent feature carries the window's id as a pointer.
        parentFeature = {LV2_UI__parent, reinterpret_cast<void*>(parent)}; // NOLINT(performance-no-int-to-ptr)
        resizeFeature = {LV2_UI__resize, &resize};
        idleFeature = {LV2_UI__idleInterface, nullptr};
        // The host's scale, when the test gives one, as an option.
        options[0] = {LV2_OPTIONS_INSTANCE,     0,           map.Map(LV2_UI__scaleFactor), sizeof scaleFactor,
                      map.Map(LV2_ATOM__Float), &scaleFactor};
        options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        optionsFeature = {LV2_OPTIONS__options, options};
        const LV2_Feature* features[] = {
            &map.mapFeature, &map.unmapFeature, &parentFeature,
            &resizeFeature,  &idleFeature,      scaleFactor > 0 ? &optionsFeature : nullptr,
            nullptr};
        instance = suil_instance_new(host, this, LV2_UI__X11UI, stereo ? quenvar_lv2::StereoUri : quenvar_lv2::MonoUri,
                                     uiUri.c_str(), LV2_UI__X11UI, bundle, binary, features);
        lilv_free(bundle);
        lilv_free(binary);
        lilv_uis_free(uis);
        if (instance == nullptr) return false;
        window = reinterpret_cast<Window>(suil_instance_get_widget(instance));
        idle = static_cast<const LV2UI_Idle_Interface*>(suil_instance_extension_data(instance, LV2_UI__idleInterface));
        uiResize = static_cast<const LV2UI_Resize*>(suil_instance_extension_data(instance, LV2_UI__resize));
        return window != 0 && idle != nullptr;
    }
    void Close()
    {
        if (instance != nullptr) suil_instance_free(instance);
        instance = nullptr;
        window = 0;
    }
    bool IsOpen() const { return instance != nullptr; }

    // The host's idle call; the server has done what the UI asked once it returns.
    void Idle(int times = 1)
    {
        for (int k = 0; k < times; ++k) {
            XSync(display, False);
            ASSERT_EQ(idle->idle(suil_instance_get_handle(instance)), 0);
        }
    }

    // Delivers the plug-in's notify events to the UI, as a host does for eventTransfer.
    void Notify(const PluginSession::Events& events)
    {
        for (const auto& e : events)
            suil_instance_port_event(instance, quenvar_lv2::NotifyAtomPort(isStereo),
                                     static_cast<uint32_t>(sizeof(LV2_Atom) + AsAtom(e)->size),
                                     map.Map(LV2_ATOM__eventTransfer), e.data());
    }
    void ControlChanged(uint32_t port, float value)
    {
        suil_instance_port_event(instance, port, sizeof value, 0, &value);
    }

    // Hands what the UI wrote to the plug-in: control values into its ports, atoms into
    // its control port's next run. Returns how many writes there were.
    std::size_t Forward(PluginSession& session)
    {
        std::size_t n = 0;
        for (; forwarded < writes.size(); ++forwarded, ++n) {
            const UiWrite& w = writes[forwarded];
            if (w.format == 0) {
                for (int k = 0; k < quenvar_lv2::AllControlCount; ++k)
                    if (quenvar_lv2::HasControl(session.stereo, static_cast<ControlId>(k)) &&
                        w.port == quenvar_lv2::ControlPort(session.stereo, static_cast<ControlId>(k)))
                        session.controls[k] = w.Float();
            } else if (w.port == quenvar_lv2::ControlAtomPort(session.stereo)) {
                session.Queue(AsAtom(w.data));
            }
        }
        return n;
    }

    Capture Grab()
    {
        Capture c;
        XSync(display, False);
        XWindowAttributes a;
        if (XGetWindowAttributes(display, window, &a) == 0) return c;
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (image == nullptr) return c;
        c.width = a.width;
        c.height = a.height;
        c.pixels.resize(static_cast<std::size_t>(c.width) * c.height);
        const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000;
        for (int y = 0; y < c.height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
            for (int x = 0; x < c.width; ++x)
                c.pixels[static_cast<std::size_t>(y) * c.width + x] =
                    (direct ? row[x] : static_cast<std::uint32_t>(XGetPixel(image, x, y))) & 0xFFFFFFu;
        }
        XDestroyImage(image);
        return c;
    }

    // Input as the server would deliver it to the UI's window; state holds the modifiers
    // (ShiftMask).
    void Button(int type, unsigned button, int x, int y, Time time, unsigned state = 0)
    {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = display;
        e.xbutton.window = window;
        e.xbutton.root = DefaultRootWindow(display);
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = button;
        e.xbutton.state = state;
        e.xbutton.time = time;
        e.xbutton.same_screen = True;
        XSendEvent(display, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        XSync(display, False);
    }
    // A drag: the pointer moved with the first button held.
    void Motion(int x, int y, Time time, unsigned state = 0) { SendMotion(x, y, time, Button1Mask | state); }
    // The pointer moved with no button held.
    void Hover(int x, int y) { SendMotion(x, y, 0, 0); }
    void SendMotion(int x, int y, Time time, unsigned state)
    {
        XEvent e{};
        e.xmotion.type = MotionNotify;
        e.xmotion.display = display;
        e.xmotion.window = window;
        e.xmotion.root = DefaultRootWindow(display);
        e.xmotion.x = x;
        e.xmotion.y = y;
        e.xmotion.time = time;
        e.xmotion.state = state;
        e.xmotion.same_screen = True;
        XSendEvent(display, window, False, PointerMotionMask, &e);
        XSync(display, False);
    }
    void Key(KeySym sym, unsigned state = 0)
    {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.state = state;
        e.xkey.display = display;
        e.xkey.window = window;
        e.xkey.root = DefaultRootWindow(display);
        e.xkey.keycode = XKeysymToKeycode(display, sym);
        e.xkey.same_screen = True;
        XSendEvent(display, window, False, KeyPressMask, &e);
        XSync(display, False);
    }
    // Types a text key by key, Shift held for capitals.
    void Type(const std::string& text)
    {
        for (const char ch : text) {
            const char name[2] = {ch, 0};
            KeySym sym = XStringToKeysym(name);
            if (ch == ' ') sym = XK_space;
            if (ch == '-') sym = XK_minus;
            if (ch == '.') sym = XK_period;
            if (ch == '/') sym = XK_slash;
            Key(sym, ch >= 'A' && ch <= 'Z' ? ShiftMask : 0);
        }
    }
    void ResizeWindow(int w, int h)
    {
        XResizeWindow(display, window, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(display, False);
    }
    // The host goes away under the UI: its window, or its whole connection.
    void DestroyParent()
    {
        XDestroyWindow(display, parent);
        XSync(display, False);
        parent = 0;
    }
    void CloseDisplay()
    {
        XCloseDisplay(display);
        display = nullptr;
    }

    UridMap& map;
    Display* display = nullptr;
    Window parent = 0;
    Window window = 0;
    SuilHost* host = nullptr;
    SuilInstance* instance = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    const LV2UI_Resize* uiResize = nullptr;
    std::string uiUri;
    bool isStereo = false;
    float scaleFactor = 0; // none told
    std::vector<UiWrite> writes;
    std::size_t forwarded = 0;
    std::pair<int, int> requested{0, 0};

private:
    static void Write(SuilController controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        UiWrite w{port, format, std::vector<std::uint64_t>((size + 7) / 8)};
        std::memcpy(w.data.data(), buffer, size);
        static_cast<UiHost*>(controller)->writes.push_back(std::move(w));
    }

    LV2UI_Resize resize{};
    LV2_Feature parentFeature{}, resizeFeature{}, idleFeature{}, optionsFeature{};
    LV2_Options_Option options[2]{};
};
