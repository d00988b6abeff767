#pragma once

// SIGINT and SIGTERM as an event of the event loop (StopSignals.cpp). On
// Windows (StopSignalsWindows.cpp) the console's Ctrl+C and Ctrl+Break, its
// closing, the user's logoff and the system's shutdown are the same stop: the
// console's handler, on a thread of the system's, queues stopRequested to the
// loop (SIGINT for Ctrl+C, SIGTERM for the others), and a second one ends the
// program at once, as a second signal does. The signal handler only
// writes the signal's number to a pipe (the one thing it may safely do); a
// socket notifier on the pipe's other end emits stopRequested on the loop, so
// that the stop runs like any other event. A second signal does not wait for
// the loop: the handler restores the default action and raises the signal
// again, which ends the program at once.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace headless {

// Readies the standard streams for the log, once, before anything is written:
// a write to a closed pipe or socket (a log reader gone) is an error to drop,
// never the end of the program, so SIGPIPE is ignored (Windows has no such
// signal: there it is an error already); on Windows the console shows the
// log's UTF-8 as text (its code page is the system's until the program ends).
void prepareStandardStreams();

// Thread: lanchat-server's only one, with its Room.
class StopSignals : public QObject {
    Q_OBJECT

public:
    // Catches both signals from here on; only one may exist at a time. Throws
    // std::system_error when no pipe can be had.
    explicit StopSignals(QObject *parent = nullptr);
    // Gives both signals back their default action.
    ~StopSignals() override;

    static const char *name(int signal);

signals:
    void stopRequested(int signal);

private:
    // POSIX: the pipe the signal handler writes to.
    void readPipe();

    int m_read = -1;
    int m_write = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace headless
