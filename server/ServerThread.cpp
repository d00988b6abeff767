/*
 * Runs a room on its own thread and carries calls and results between that thread and the owner's.
 * Opening starts the thread, then builds and opens the room there; closing queues the room's close
 * and waits until the room, its report and the thread have ended. Calls go through a context
 * object that lives on the server thread, and those that wait bring exceptions back. Reports
 * travel the other way, through a locked queue that the owner's event loop empties.
 */
#include "ServerThread.h"

#include "Protocol.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

#include <exception>

namespace server {

// The server thread's error report: queues each text for the owner's thread
// and returns at once.
class ServerThread::QueuedReport : public protocol::ErrorReport {
public:
    explicit QueuedReport(ServerThread &owner) : m_owner(owner) {}

    void report(const std::string &text) override { queue(true, text); }
    void inform(const std::string &text) override { queue(false, text); }

private:
    // Only a text that finds the queue empty posts a delivery: three texts reported before the
    // owner's event loop turns make one call, which hands over all three.
    void queue(bool error, const std::string &text)
    {
        {
            QMutexLocker lock(&m_owner.m_reportsLock);
            m_owner.m_reports.emplace_back(error, text);
            if (m_owner.m_reports.size() > 1)
                return; // a delivery is already on its way and takes this one too
        }
        ServerThread *owner = &m_owner;
        QMetaObject::invokeMethod(
            owner, [owner] { owner->deliverReports(); }, Qt::QueuedConnection);
    }

    ServerThread &m_owner;
};

void ServerThread::preferPlainDispatcher()
{
    // Qt reads this when each thread starts: threads other than the main one
    // then get QEventDispatcherUNIX.
    if (!qEnvironmentVariableIsSet("QT_NO_THREADED_GLIB"))
        qputenv("QT_NO_THREADED_GLIB", "1");
}

ServerThread::ServerThread(protocol::ErrorReport &report, QObject *parent)
    : QObject(parent), m_report(report)
{
    m_thread.setObjectName(QStringLiteral("chat server"));
}

// The thread has to end before the members go, since the work on it uses them.
ServerThread::~ServerThread() { closeRoomAndWait(); }

void ServerThread::runAndWait(const std::function<void()> &work)
{
    std::exception_ptr failure;
    // The caller is blocked until the work is done, so its locals can be captured by reference.
    // Made from the server thread itself, this call would deadlock.
    QMetaObject::invokeMethod(
        m_context,
        [&] {
            try {
                work();
            } catch (...) {
                // Carried over to the caller's thread and thrown again there.
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

quint16 ServerThread::openRoomAndWait(int port)
{
    if (m_thread.isRunning())
        return m_port.load();
    m_context = new QObject;
    // The context moves before the thread starts; calls queued to it wait until the thread's event
    // loop runs.
    m_context->moveToThread(&m_thread);
    m_thread.start();
    try {
        runAndWait([this, port] {
            // The report comes first because the room is given a reference to it. The settings go
            // in before open(), so the first connection already meets them.
            m_queuedReport = std::make_unique<QueuedReport>(*this);
            m_room = std::make_unique<Room>(*m_queuedReport);
            m_room->chat().history().setCapacity(m_historyLines.load());
            m_room->setTls(m_tls);
            m_room->setAccess(m_access);
            connect(m_room.get(), &Room::onlineCountChanged, this,
                    &ServerThread::onlineCountChanged);
            connect(m_room.get(), &Room::lockedChanged, this, &ServerThread::lockedChanged);
            m_room->open(port);
            // Stored only after open() has succeeded: a bind error leaves it 0, so isOpen() stays
            // false.
            m_port = m_room->port();
        });
    } catch (...) {
        // The room never opened: the thread ends with it, and the bind error
        // goes on to the caller.
        QMetaObject::invokeMethod(
            m_context, [this] { endOnServerThread(); }, Qt::QueuedConnection);
        // Waiting before the rethrow lets a later attempt find the thread stopped and start it
        // afresh.
        joinThread();
        throw;
    }
    return m_port.load();
}

void ServerThread::closeRoomAndWait()
{
    if (!m_thread.isRunning())
        return;
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            // Once the room has closed, and after its signal is done with it.
            connect(m_room.get(), &Room::closed, m_context, [this] {
                QMetaObject::invokeMethod(
                    m_context, [this] { endOnServerThread(); }, Qt::QueuedConnection);
            });
            m_room->close(Room::kCloseDeadline);
            // close() does nothing to a room that is not open, so no closed signal would follow;
            // without this the thread would never end and joinThread() would wait forever.
            if (!m_room->isClosing())
                endOnServerThread();
        },
        Qt::QueuedConnection);
    joinThread();
}

// The room goes before the report it refers to. quit() makes the event loop return, which is what
// joinThread() waits for.
void ServerThread::endOnServerThread()
{
    m_port = 0;
    m_room.reset();
    m_queuedReport.reset();
    m_thread.quit();
}

void ServerThread::joinThread()
{
    m_thread.wait();
    // The context belongs to the server thread, so it is deleted from here only after that thread
    // has ended.
    delete m_context;
    m_context = nullptr;
}

void ServerThread::setHostPeerAndWait(const std::string &address, quint16 port)
{
    if (!m_thread.isRunning())
        return;
    runAndWait([&] { m_room->setHostPeer(address, port); });
}

void ServerThread::setHistoryLinesAndWait(int lines)
{
    m_historyLines = lines;
    if (!m_thread.isRunning())
        return;
    runAndWait([&] { m_room->chat().history().setCapacity(lines); });
}

void ServerThread::setSecurityAndWait(std::shared_ptr<const net::TlsContext> tls, RoomAccess access)
{
    m_tls = std::move(tls);
    m_access = std::move(access);
    if (!m_thread.isRunning())
        return;
    runAndWait([this] {
        m_room->setTls(m_tls);
        m_room->setAccess(m_access);
    });
}

std::vector<std::string> ServerThread::plainParticipantsAndWait()
{
    std::vector<std::string> items;
    if (!m_thread.isRunning())
        return items;
    runAndWait([&] {
        net::TServerSocket &socket = m_room->socket();
        for (int i = 0; i < socket.ActiveConnections(); ++i) {
            const net::Connection *connection = socket.Connections(i);
            if (!connection->connected() || connection->secure())
                continue;
            // A connection with no join record is left out.
            if (const TClientTable *record = m_room->chat().table().latestJoin(connection->id()))
                items.push_back(protocol::onlineItem(record->UserName, record->FromAddr));
        }
    });
    return items;
}

void ServerThread::postClientSocketFailed()
{
    if (!m_thread.isRunning())
        return;
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            if (m_room)
                m_room->clientSocketFailed();
        },
        Qt::QueuedConnection);
}

void ServerThread::moderateAndWait(const std::function<void(ChatServer &)> &order)
{
    if (!m_thread.isRunning())
        return;
    runAndWait([&] {
        if (m_room)
            order(m_room->chat());
    });
}

QString ServerThread::dispatcherName() const
{
    const QAbstractEventDispatcher *dispatcher = m_thread.eventDispatcher();
    return dispatcher ? QString::fromLatin1(dispatcher->metaObject()->className()) : QString();
}

void ServerThread::deliverReports()
{
    // One at a time: a box that runs a nested event loop lets the next
    // delivery go on inside it, in order.
    for (;;) {
        std::pair<bool, std::string> next;
        {
            QMutexLocker lock(&m_reportsLock);
            if (m_reports.empty())
                return;
            // Taken out under the lock but reported after its release, so the server thread can go
            // on queueing while a box is open. A delivery that finds the queue already emptied
            // just returns.
            next = std::move(m_reports.front());
            m_reports.pop_front();
        }
        if (next.first)
            m_report.report(next.second);
        else
            m_report.inform(next.second);
    }
}

} // namespace server
