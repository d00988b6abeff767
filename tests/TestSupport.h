#pragma once

// What every suite shares: the wait limit, the event-loop helpers, readable
// failure output, a recording error report and one scripted peer.

#include "ErrorReport.h"
#include "Protocol.h"
#include "ReceiveBuffer.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

QT_BEGIN_NAMESPACE
// Readable failure output for texts and lists of texts.
void PrintTo(const QString &text, std::ostream *out);
void PrintTo(const QStringList &list, std::ostream *out);
QT_END_NAMESPACE

namespace testing_support {

// How long a test waits for something that must happen. Loopback answers in
// microseconds: running out of this is a fault, not a slow machine.
inline constexpr int kWaitMs = 5000;

// Runs the event loop until `done` holds or `ms` have passed, deleting what
// deleteLater() left on the way. `done` is asked again at least every few
// milliseconds, so that it may read plain sockets the event loop does not
// watch.
bool waitUntil(const std::function<bool()> &done, int ms = kWaitMs);

// Handles what is pending now and deletes what deleteLater() left, so that
// nothing outlives its test.
void settle();

// Bytes as hex pairs, for readable failure output of binary wire text.
std::string hex(std::string_view bytes);

// The Windows build runs under Wine, whose sockets differ from Windows' own
// where a test says so (false on Linux).
bool underWine();

// A port of 127.0.0.1 that nothing listens on at the moment, kept from every
// other test process of this user until this one ends and from the kernel's
// picks for outgoing connections (0, and a failure, when none can be had).
quint16 freePort();

// Records what the chat code reports instead of showing boxes.
class RecordingReport : public protocol::ErrorReport {
public:
    void report(const std::string &text) override { errors.push_back(text); }
    void inform(const std::string &text) override { notices.push_back(text); }

    std::vector<std::string> errors;
    std::vector<std::string> notices;
};

inline std::string str(const QByteArray &bytes)
{
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

inline QByteArray qbytes(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// A message as a peer writes it: each field followed by CR, then ESC.
inline std::string wire(std::initializer_list<std::string_view> fields)
{
    std::string out;
    for (std::string_view field : fields) {
        out += field;
        out += '\r';
    }
    return out + '\x1b';
}

// A peer for one client connection: listens on a free port of 127.0.0.1, records
// every byte that arrives and writes exactly the bytes a test gives. A second
// connection fails the test.
class ScriptedServer {
public:
    ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    quint16 port() const { return m_server.serverPort(); }
    // The accepted connection, or null.
    QTcpSocket *peer() const { return m_peer; }

    // Everything received and not yet taken.
    const std::string &received() const { return m_received; }
    std::size_t pending() const { return m_received.size(); }
    // Waits until `count` bytes are pending; the caller compares them.
    bool waitForBytes(std::size_t count) const;
    // Waits until `count` bytes are pending and takes them (fewer on time-out).
    std::string take(std::size_t count);

    void write(std::string_view bytes);
    void write(const QByteArray &bytes)
    {
        write(std::string_view(bytes.constData(), bytes.size()));
    }
    void write(const char *bytes) { write(std::string_view(bytes)); }

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_peer; // child of m_server
    std::string m_received;
};

// What a participant's end makes of the server's bytes, taken apart through
// the real receive buffer as a participant's program does: every byte, every
// whole message in order, and the chat lines and online lists among them.
class Arrivals {
public:
    void take(std::string_view bytes);

    // Every byte received.
    const std::string &bytes() const { return m_bytes; }
    // Whole messages so far.
    std::size_t count() const { return m_messages.size(); }
    // The whole messages from message `from` on.
    std::vector<protocol::Fields> messages(std::size_t from = 0) const;

    // The latest online list has `nickname` (from any address).
    bool listed(const std::string &nickname) const;

    // The chat lines (6002) and the online lists (6001, as items), in order.
    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> lists;

private:
    std::string m_bytes;
    std::vector<protocol::Fields> m_messages;
    protocol::ReceiveBuffer m_buffer{16 * 1024 * 1024};
};

// One participant's connection to a server on 127.0.0.1, read by the test
// thread's event loop: it writes what it is told and keeps what arrives, as
// Arrivals. Small writes go out at once.
class Participant {
public:
    explicit Participant(quint16 port);
    // From `source`, another address of the loopback network (127.0.0.2): a
    // participant on a second machine.
    Participant(quint16 port, const QString &source);
    Participant(const Participant &) = delete;
    Participant &operator=(const Participant &) = delete;

    // Waits until connected; false as soon as the attempt fails.
    bool waitConnected();
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void send(std::string_view bytes);
    // Connects, joins as `nickname` and waits until the latest list has it.
    bool join(const std::string &nickname);
    // The latest online list has `nickname` (from any address).
    bool listed(const std::string &nickname) const;
    // The server ended the connection.
    bool closed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    bool waitClosed();
    // An orderly close of this end.
    void close() { m_socket.disconnectFromHost(); }
    quint16 localPort() const { return m_socket.localPort(); }

    const Arrivals &arrived() const { return m_arrived; }
    const std::string &received() const { return m_arrived.bytes(); }
    std::size_t count() const { return m_arrived.count(); }
    std::vector<protocol::Fields> messages(std::size_t from = 0) const
    {
        return m_arrived.messages(from);
    }
    bool waitForCount(std::size_t n, int ms = kWaitMs);
    bool waitForText(std::string_view text);

private:
    QTcpSocket m_socket;
    Arrivals m_arrived;
};

// Waits at most `ms` for `fd` to have bytes or its end to read.
bool waitReadable(int fd, int ms);
// The system's receive buffer of `fd`, in bytes as the system counts them.
void setReceiveBuffer(int fd, int bytes);
// The integer socket option `name` at `level` of `fd`, or -1 when it cannot be read.
int socketOption(int fd, int level, int name);

// A listener on 127.0.0.1 whose accept queue is full: nothing is accepted, so
// the kernel drops every further SYN and an attempt gets no answer at all, as
// from a machine that is switched off or behind a firewall that drops.
class FullListener {
public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;

    quint16 port() const { return m_port; }

private:
    std::size_t queued() const;
    bool full() const;

    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers; // connected, never accepted
    // Windows: a filler was left unanswered (Linux reads the queue instead).
    bool m_unanswered = false;
};

// A peer on a plain blocking socket to 127.0.0.1, which no event loop drains:
// it reads only when a test says so, and its receive buffer is small, so that
// what the server sends it soon waits in the server's own queue. With
// `segment` its segments are that small too, which keeps what the system
// buffers for it at the server small.
class PlainPeer {
public:
    // To `port` of 127.0.0.1, or of `address` (host order) when given. Its
    // receive buffer is small (`receiveBuffer` bytes, as the system counts
    // them), so that what it does not read waits on the server's side.
    // `source` (host order) is the address it connects from, when given: another
    // address on the loopback network, for a second machine.
    explicit PlainPeer(quint16 port, int segment = 0, quint32 address = 0x7F000001,
                       int receiveBuffer = 4096, quint32 source = 0);
    ~PlainPeer() { close(); }
    PlainPeer(const PlainPeer &) = delete;
    PlainPeer &operator=(const PlainPeer &) = delete;

    bool connected() const { return m_connected; }
    // The whole of `bytes`, or false.
    bool send(std::string_view bytes);
    quint16 localPort() const;
    // Ends what it sends with an orderly close, and goes on reading.
    void shutdownSending();
    // Closes with a reset instead of an orderly close.
    void reset();
    void close();
    // Reads what has arrived, without waiting; false once the server closed.
    bool readAvailable();
    // Reads at most `most` bytes of what has arrived, without waiting; false
    // once the server closed.
    bool readSome(std::size_t most);
    // Reads, waiting, until `done` holds; false on the end of the stream, an
    // error or after `ms`. Needs no event loop: another thread may drive it.
    bool readUntil(const std::function<bool()> &done, int ms = kWaitMs);
    // Reads until the server ends the stream; true for an orderly end (not a
    // reset, not a time-out).
    bool readToEnd(int ms = kWaitMs);
    // The server's end came as a reset rather than an orderly close.
    bool wasReset() const { return m_wasReset; }
    // Everything read so far, taken apart as a participant does.
    const Arrivals &arrived() const { return m_arrived; }
    const std::string &received() const { return m_arrived.bytes(); }

private:
    // Waits up to `ms` for bytes or the end and reads once: > 0 bytes read, 0
    // the orderly end, < 0 an error or the time-out.
    long readOnce(int ms);

    int m_fd = -1;
    bool m_connected = false;
    bool m_wasReset = false;
    Arrivals m_arrived;
};

// While it lives, the calling thread works in a network namespace of its own
// that holds nothing but lo: an attempt to any address outside 127.0.0.0/8
// fails at once as unreachable, and nothing can leave the machine. Sockets made
// meanwhile stay in it. Needs the rights of root; available() says whether it
// could be had (a test without it skips).
class PrivateNetwork {
public:
    PrivateNetwork();
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork &) = delete;
    PrivateNetwork &operator=(const PrivateNetwork &) = delete;

    bool available() const { return m_entered; }
    // Why it is not available.
    const std::string &why() const { return m_why; }

private:
    int m_original = -1;
    bool m_entered = false;
    std::string m_why;
};

// Two network namespaces joined by a veth link, as two machines on a LAN
// cable: while it lives the calling thread works in the near one (which has lo
// too, as PrivateNetwork's), at kNearAddress; the far one is at kFarAddress.
// A socket made inside onFarSide() belongs to the far one. farEndDown() takes
// the far end of the link down: from then on nothing gets across either way
// and nobody is told, as when a laptop's lid closes or its cable is pulled.
// Needs the rights of root and the ip and nsenter commands; available() says
// whether it could be had (a test without it skips).
class VethLink {
public:
    static constexpr quint32 kNearAddress = 0x0A4D0001; // 10.77.0.1
    static constexpr quint32 kFarAddress = 0x0A4D0002;  // 10.77.0.2

    VethLink();
    ~VethLink();
    VethLink(const VethLink &) = delete;
    VethLink &operator=(const VethLink &) = delete;

    bool available() const { return m_ready; }
    const std::string &why() const { return m_why; }

    void onFarSide(const std::function<void()> &make);
    bool farEndDown();

private:
    // Runs a shell command in the near namespace (or the far one); true when
    // it succeeded.
    bool run(const std::string &command, bool far = false);

    PrivateNetwork m_near;
    int m_nearFd = -1;
    int m_farFd = -1;
    bool m_ready = false;
    std::string m_why;
};

} // namespace testing_support
