/*
 * Carries a stop signal from the handler to the event loop through a pipe: onSignal writes one
 * byte, and readPipe emits it as stopRequested. Only the constructor clears g_caught, so a further
 * SIGINT or SIGTERM, however late, counts as the second.
 */
#include "StopSignals.h"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

namespace headless {

void prepareStandardStreams() { std::signal(SIGPIPE, SIG_IGN); }

namespace {
constexpr int kSignals[] = {SIGINT, SIGTERM};

volatile std::sig_atomic_t g_caught = 0;
int g_pipe = -1;

void onSignal(int signal)
{
    // Both signals are blocked while this runs, so the count cannot race.
    if (g_caught) {
        // The signal is still blocked here, so the raised one stays pending and takes the default
        // action once this handler returns.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_caught = 1;
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe, &byte, 1);
    errno = saved;
}
} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    int fds[2];
    // Non-blocking, so that readPipe's loop ends on an empty pipe instead of stalling the event
    // loop.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    m_read = fds[0];
    m_write = fds[1];
    g_pipe = m_write;
    g_caught = 0;
    m_notifier = std::make_unique<QSocketNotifier>(m_read, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StopSignals::readPipe);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals()
{
    // The handler goes before the pipe, or a late signal would write to a closed descriptor.
    for (int signal : kSignals)
        std::signal(signal, SIG_DFL);
    m_notifier.reset();
    ::close(m_read);
    ::close(m_write);
    g_pipe = -1;
}

const char *StopSignals::name(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "a signal";
    }
}

void StopSignals::readPipe()
{
    unsigned char byte = 0;
    while (::read(m_read, &byte, 1) == 1)
        emit stopRequested(byte);
}

} // namespace headless
