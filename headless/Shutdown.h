#pragma once

// The end of the room on a stop signal. It stops accepting at once; the caller
// stops handling reads. Every open connection's queued bytes then get until the
// grace period is over to leave, and then every connection is closed, a
// connection still holding unsent bytes included (its peer is not reading).
// `finished` comes once, on the event loop, with the number of connections that
// were cut with bytes unsent.

#include "ServerSocket.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace headless {

class Shutdown : public QObject {
    Q_OBJECT

public:
    // The whole stop takes at most this long, so that a service manager's stop
    // (or a user's Ctrl-C) is answered promptly even when peers stall.
    static constexpr int kGraceMs = 2000;
    // How often the queues are looked at while they drain: a short stop without
    // a busy wait.
    static constexpr int kCheckMs = 10;

    // Told of each connection that is cut with bytes unsent, before it is cut.
    using CutNotice = std::function<void(net::Connection &connection, qint64 unsent)>;

    Shutdown(net::TServerSocket &socket, CutNotice cutNotice, QObject *parent = nullptr);

    void start();
    bool started() const { return m_started; }

signals:
    void finished(int cut);

private:
    void check();

    net::TServerSocket &m_socket;
    CutNotice m_cutNotice;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    bool m_started = false;
};

} // namespace headless
