#pragma once

// Looks for chat servers that do not announce themselves (older peers of the
// protocol, or a host whose Avahi is off): it tries a TCP connection to every
// address given, on one port, and closes each one that is accepted at once,
// sending nothing. Only what the user asked for: the dialog's button, or
// `lanchat --find --probe`; never by itself.
//
// At most kMaxParallel attempts are open at once, and each is given up after
// kAttemptMs, so a /24 (254 addresses) is done in about 1.2 s, and a LAN is
// never flooded. The addresses come from probeTargets() (LanInterfaces.h):
// the machine's directly attached subnets of up to 1,024 addresses, and no
// other.

#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class QTcpSocket;
class QTimer;

namespace discovery {

// Thread: the main thread (the dialog's, or `lanchat --find`'s).
class SubnetProbe : public QObject {
    Q_OBJECT

public:
    // Enough to sweep a /24 in a few rounds, few enough for any router and
    // for the descriptor limit of a desktop program.
    static constexpr int kMaxParallel = 64;
    // On a LAN a listener answers a connection within a few milliseconds; an
    // address with nobody behind it never answers.
    static constexpr int kAttemptMs = 300;

    explicit SubnetProbe(QObject *parent = nullptr);
    ~SubnetProbe() override;

    // Starts trying `targets` (host byte order) on `port`; a search still
    // running is stopped first.
    void start(std::vector<std::uint32_t> targets, std::uint16_t port);
    // Closes every attempt now; `finished(true)` follows at once.
    void stop();
    bool running() const { return m_running; }

    int total() const { return int(m_targets.size()); }
    // Attempts open at the moment.
    int openAttempts() const { return int(m_open.size()); }
    int done() const { return m_done; }

signals:
    // A listener accepted a connection at `address` (dotted).
    void found(const QString &address, std::uint16_t port);
    // `done` of `total` addresses have been tried.
    void progress(int done, int total);
    // Every address has been tried, or the search was stopped.
    void finished(bool stopped);

private:
    struct Attempt;
    void launch();
    void settle(Attempt *attempt, bool accepted);
    // Ends an attempt taken out of m_open, its socket and timer deleted later.
    void release(Attempt *attempt, bool accepted);

    std::vector<std::uint32_t> m_targets;
    std::uint16_t m_port = 0;
    std::size_t m_next = 0;
    int m_done = 0;
    bool m_running = false;
    // Inside launch(): an attempt that fails at once must not start the next
    // from within it.
    bool m_launching = false;
    std::vector<Attempt *> m_open;
};

} // namespace discovery
