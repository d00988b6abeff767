#pragma once

// SIGINT and SIGTERM as an event of the event loop. The signal handler only
// writes the signal's number to a pipe (the one thing it may safely do); a
// socket notifier on the pipe's other end emits stopRequested on the loop, so
// that the stop runs like any other event. A second signal does not wait for
// the loop: the handler restores the default action and raises the signal
// again, which ends the program at once.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace headless {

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
    void readPipe();

    int m_read = -1;
    int m_write = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace headless
