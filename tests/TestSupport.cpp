#include "TestSupport.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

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

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(ms); // also wakes the wait below when nothing else happens
    while (!done()) {
        if (!deadline.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            if (m_peer) {
                ADD_FAILURE() << "a second connection";
                continue;
            }
            m_peer = socket;
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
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
    const std::string out = m_received.substr(0, count);
    m_received.erase(0, out.size());
    return out;
}

void ScriptedServer::write(std::string_view bytes)
{
    ASSERT_NE(m_peer, nullptr) << "no client connected";
    ASSERT_EQ(m_peer->write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
    m_peer->flush();
}

} // namespace testing_support
