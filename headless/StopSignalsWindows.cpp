// The stop on Windows (StopSignals.h): the console's control events.
#include "StopSignals.h"

#include <windows.h>

#include <QMetaObject>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <system_error>

namespace headless {

namespace {
UINT g_consoleCodePage = 0;
} // namespace

void prepareStandardStreams()
{
    // The console's own code page is given back at the end: it outlives us.
    g_consoleCodePage = ::GetConsoleOutputCP();
    if (g_consoleCodePage != 0 && g_consoleCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
        std::atexit([] { ::SetConsoleOutputCP(g_consoleCodePage); });
}

namespace {

// The one StopSignals, for the handler; null while there is none.
std::atomic<StopSignals *> g_instance{nullptr};
std::atomic<bool> g_caught{false};
// Set when the stop is done (the StopSignals is gone): a handler that must not
// return before then waits for it.
HANDLE g_done = nullptr;
// How long the handler of a closing console holds the system back: the
// system ends the process itself 5 s after a close (20 s at shutdown) anyway,
// and the room's close takes two at most.
constexpr DWORD kHoldMs = 4500;

BOOL WINAPI onControl(DWORD type)
{
    StopSignals *instance = g_instance.load();
    // A second event, or one without a room to stop: the system's own
    // handler ends the program at once.
    if (!instance || g_caught.exchange(true))
        return FALSE;
    const int signal = type == CTRL_C_EVENT ? SIGINT : SIGTERM;
    QMetaObject::invokeMethod(
        instance, [instance, signal] { emit instance->stopRequested(signal); },
        Qt::QueuedConnection);
    // After a close, a logoff or a shutdown, the system ends the process as
    // soon as this returns: it waits for the stop to be done.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(g_done, kHoldMs);
    return TRUE;
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    g_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_caught = false;
    g_instance = this;
    if (!::SetConsoleCtrlHandler(onControl, TRUE)) {
        g_instance = nullptr;
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "SetConsoleCtrlHandler");
    }
}

StopSignals::~StopSignals()
{
    ::SetConsoleCtrlHandler(onControl, FALSE);
    g_instance = nullptr;
    if (g_done) {
        ::SetEvent(g_done);
        // Not closed: a handler may still be waiting on it; the process
        // ends next.
    }
}

const char *StopSignals::name(int signal)
{
    switch (signal) {
    case SIGINT:
        return "Ctrl+C";
    case SIGTERM:
        return "the console's close or the system's shutdown";
    default:
        return "a console event";
    }
}

} // namespace headless
