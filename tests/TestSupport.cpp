/*
 * Drives Qt's event loop on behalf of tests and collects what arrives on their sockets until a
 * condition holds or time runs out. The socket handlers run only while some wait spins the loop,
 * so a test sees new bytes after a wait and not between two plain statements. Participant and
 * PlainPeer both feed their bytes to an Arrivals, which keeps the raw stream and cuts it into
 * messages; the first is filled by signals, the second by explicit reads that need no event loop.
 */
#include "TestSupport.h"

#include "OnlineList.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads have to sit in the
// namespace of the Qt types, which these macros open when Qt is built with one.
QT_BEGIN_NAMESPACE
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '[';
    for (qsizetype i = 0; i < list.size(); ++i)
        *out << (i ? ", " : "") << '"' << list[i].toStdString() << '"';
    *out << ']';
}
QT_END_NAMESPACE

namespace testing_support {

// The condition is asked before the deadline is looked at, so one that already holds succeeds even
// with `ms` at 0, and one that comes true during the last round of events still counts.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(ms);
    // Wakes the wait below when nothing the event loop watches happens: a
    // plain peer's socket fills without an event of ours.
    QTimer poll;
    poll.start(5);
    while (!done()) {
        if (!deadline.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // processEvents() leaves deferred deletions alone when called outside a running event
        // loop, so they are delivered by hand here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A plain char may be signed: without the cast a Big5 byte such as 0xA4 would be negative
        // and index before the table. As unsigned it gives 0xA and 0x4, printed as "A4".
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i > 0)
            out += ' ';
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

ScriptedServer::ScriptedServer()
{
    // Port 0 lets the system choose a free port, which port() then reports.
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // m_peer is a QPointer and turns null when its socket is deleted, so this catches a
            // second connection only while the first socket object exists.
            if (m_peer) {
                ADD_FAILURE() << "a second connection";
                continue;
            }
            m_peer = socket;
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // The socket is also the context object, so the handler is dropped together with it.
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket] { m_received += str(socket->readAll()); });
        }
    });
}

bool ScriptedServer::waitForBytes(std::size_t count) const
{
    return QTest::qWaitFor([&] { return m_received.size() >= count; }, kWaitMs);
}

std::string ScriptedServer::take(std::size_t count)
{
    (void)waitForBytes(count);
    // substr() stops at the end of the string, so after a time-out this is whatever did arrive;
    // erasing out.size() then removes exactly those bytes.
    const std::string out = m_received.substr(0, count);
    m_received.erase(0, out.size());
    return out;
}

void ScriptedServer::write(std::string_view bytes)
{
    ASSERT_NE(m_peer, nullptr) << "no client connected";
    ASSERT_EQ(m_peer->write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
    // Hands the bytes to the system now; otherwise they would wait for the next turn of the event
    // loop.
    m_peer->flush();
}

void Arrivals::take(std::string_view bytes)
{
    m_bytes += bytes;
    std::vector<protocol::Fields> messages;
    // One call may complete no message or several: the buffer keeps an unfinished tail until later
    // bytes complete it.
    m_buffer.append(bytes, messages);
    for (protocol::Fields &message : messages) {
        if (message.size() >= 2 && message[0] == "6002")
            lines.push_back(message[1]);
        else if (message.size() >= 2 && message[0] == "6001")
            lists.push_back(protocol::readOnlineList(message[1]));
        // Comes last because the move empties the message that the branches above still read.
        m_messages.push_back(std::move(message));
    }
}

std::vector<protocol::Fields> Arrivals::messages(std::size_t from) const
{
    // Without this check a `from` past the end would form an iterator outside the vector; asking
    // for messages that have not come yet gives an empty list.
    if (from >= m_messages.size())
        return {};
    return std::vector<protocol::Fields>(m_messages.begin() + static_cast<std::ptrdiff_t>(from),
                                         m_messages.end());
}

Participant::Participant(quint16 port) : Participant(port, QString()) {}

Participant::Participant(quint16 port, const QString &source)
{
    if (!source.isEmpty())
        m_socket.bind(QHostAddress(source));
    // The handlers are in place before connectToHost(), so neither the connection nor the first
    // bytes can be missed.
    QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket,
                     [this] { m_arrived.take(str(m_socket.readAll())); });
    QObject::connect(&m_socket, &QTcpSocket::connected, &m_socket,
                     [this] { m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
}

bool Participant::waitConnected()
{
    // connectToHost() in the constructor has already left the unconnected state, so closed() here
    // means that the attempt failed, and the wait ends without using up its limit.
    waitUntil([this] { return connected() || closed(); });
    return connected();
}

void Participant::send(std::string_view bytes)
{
    m_socket.write(qbytes(bytes));
    m_socket.flush();
}

bool Participant::join(const std::string &nickname)
{
    if (!waitConnected())
        return false;
    send(protocol::joinMessage(nickname));
    return waitUntil([&] { return listed(nickname); });
}

bool Arrivals::listed(const std::string &nickname) const
{
    if (lists.empty())
        return false;
    // Only the newest list counts, so a nickname that has since left is not found in an older one.
    for (const std::string &item : lists.back())
        if (protocol::nicknameOf(item) == nickname)
            return true;
    return false;
}

bool Participant::listed(const std::string &nickname) const { return m_arrived.listed(nickname); }

bool Participant::waitClosed()
{
    return waitUntil([this] { return closed(); });
}

bool Participant::waitForCount(std::size_t n, int ms)
{
    return waitUntil([this, n] { return count() >= n; }, ms);
}

bool Participant::waitForText(std::string_view text)
{
    return waitUntil([&] { return received().find(text) != std::string::npos; });
}

// The limit covers the whole call: each read gets only the time still left. When a read fails or
// time is up, `done` is asked once more, so the result reflects bytes that came just before the
// end.
bool PlainPeer::readUntil(const std::function<bool()> &done, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || readOnce(static_cast<int>(left.count())) <= 0)
            return done();
    }
    return true;
}

bool PlainPeer::readToEnd(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const long n = readOnce(static_cast<int>(left.count()));
        // readOnce() returns 0 only for an orderly end; a reset and a time-out are both negative
        // and give false.
        if (n == 0)
            return true;
        if (n < 0)
            return false;
    }
}

} // namespace testing_support
