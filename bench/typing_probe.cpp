// How long a window on an X server takes to answer a key: types a key into
// whatever has the keyboard focus (through the XTEST extension, as a real
// keyboard would), then asks the window for a _NET_WM_PING answer at once. The
// X server hands the window the key before the ping, and a Qt window handles
// both on its GUI thread in that order. Qt answers the ping as it reads it and
// hands the key to the widget a moment later in the same pass of its event
// loop, so a second ping goes out once the first is answered: its answer comes
// after the key has been taken. The time from the key to the second answer is
// how long a user's typing waited for the window, a little more rather than
// less.
//
//   typing_probe WINDOW SECONDS [INTERVAL_MS] [KEY]
//
// WINDOW is the window's id (as xdotool prints it). A key every INTERVAL_MS
// (default 50) for SECONDS or until SIGTERM; KEY is a keysym name (default
// "x"). Prints one line:
//   keys=K answered=A p50_ms=… p99_ms=… max_ms=…
// (K keys typed, A of them timed).
// Exit status 1 when a key went unanswered for 5 s, 2 for a wrong command line.
//
// Built by bench/room_bench.sh with g++ (Xlib; XTEST is opened at run time from
// libXtst, which xdotool brings along).

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using FakeKey = int (*)(Display *, unsigned int, Bool, unsigned long);

constexpr auto kAnswerTimeout = std::chrono::seconds(5);

// SIGTERM or SIGINT: stop typing and print what was measured.
volatile sig_atomic_t g_stop = 0;
void stop(int) { g_stop = 1; }

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Waits for the window's answer to ping `serial`; false after the timeout.
bool awaitAnswer(Display *display, Atom protocols, Atom ping, long serial, Clock::time_point deadline)
{
    const int fd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == ping &&
                event.xclient.data.l[1] == serial)
                return true;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero() || g_stop)
            return false;
        pollfd wait{fd, POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(ms(left)) + 1);
    }
}

void sendPing(Display *display, Window window, Atom protocols, Atom ping, long id)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = id; // stands in for the timestamp; echoed back
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: typing_probe WINDOW SECONDS [INTERVAL_MS] [KEY]\n");
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const double seconds = std::atof(argv[2]);
    const int intervalMs = argc > 3 ? std::atoi(argv[3]) : 50;
    const char *keyName = argc > 4 ? argv[4] : "x";
    if (window == 0 || seconds <= 0 || intervalMs <= 0) {
        std::fprintf(stderr, "typing_probe: a window id, a duration and an interval, please\n");
        return 2;
    }

    void *xtst = dlopen("libXtst.so.6", RTLD_NOW);
    const auto fakeKey = xtst ? reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
    if (!fakeKey) {
        std::fprintf(stderr, "typing_probe: no XTEST (libXtst.so.6)\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "typing_probe: cannot open the display\n");
        return 2;
    }
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(keyName));
    if (key == 0) {
        std::fprintf(stderr, "typing_probe: no key for %s\n", keyName);
        return 2;
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    const Window root = DefaultRootWindow(display);
    // The window answers a ping by sending it on to the root window.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);

    struct sigaction action{};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    std::vector<double> samples;
    int keys = 0;
    bool unanswered = false;
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point next = Clock::now();
    for (long serial = 1; Clock::now() < end && !g_stop; ++serial) {
        std::this_thread::sleep_until(next);
        if (g_stop)
            break;
        next += std::chrono::milliseconds(intervalMs);
        const Clock::time_point start = Clock::now();
        fakeKey(display, key, True, CurrentTime);
        fakeKey(display, key, False, CurrentTime);
        ++keys;
        bool answered = true;
        for (int round = 0; round < 2 && answered; ++round) {
            const long id = serial * 2 + round;
            sendPing(display, window, protocols, ping, id);
            answered = awaitAnswer(display, protocols, ping, id, start + kAnswerTimeout);
        }
        if (!answered) {
            // Stopped while waiting: that key was typed, its time is not known.
            unanswered = !g_stop;
            break;
        }
        samples.push_back(ms(Clock::now() - start));
        if (Clock::now() > next)
            next = Clock::now();
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        if (samples.empty())
            return 0.0;
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
    };
    std::printf("keys=%d answered=%zu p50_ms=%.1f p99_ms=%.1f max_ms=%.1f\n", keys, samples.size(),
                at(0.5), at(0.99), samples.empty() ? 0.0 : samples.back());
    XCloseDisplay(display);
    return unanswered ? 1 : 0;
}
