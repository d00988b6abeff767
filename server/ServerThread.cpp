#include "ServerThread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

#include <exception>

namespace server {

namespace {
// How often closing looks at the queues while they drain.
constexpr int kFlushCheckMs = 10;
} // namespace

// The server thread's error report: queues each text for the owner's thread
// and returns at once.
class ServerThread::QueuedReport : public protocol::ErrorReport {
public:
    explicit QueuedReport(ServerThread &owner) : m_owner(owner) {}

    void report(const std::string &text) override { queue(true, text); }
    void inform(const std::string &text) override { queue(false, text); }

private:
    void queue(bool error, const std::string &text)
    {
        {
            QMutexLocker lock(&m_owner.m_reportsLock);
            m_owner.m_reports.emplace_back(error, text);
            if (m_owner.m_reports.size() > 1)
                return; // a delivery is already on its way and takes this one too
        }
        ServerThread *owner = &m_owner;
        QMetaObject::invokeMethod(owner, [owner] { owner->deliverReports(); },
                                  Qt::QueuedConnection);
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
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    onServerThread([this] {
        m_queuedReport = std::make_unique<QueuedReport>(*this);
        m_socket = std::make_unique<net::TServerSocket>();
        m_chat = std::make_unique<ChatServer>(*m_socket, *m_queuedReport);
        // Every event of the server socket, bound here where it is owned.
        m_socket->setErrorReport(m_queuedReport.get());
        m_socket->OnClientRead = [this](net::TServerSocket *, net::Connection *connection) {
            m_chat->ServerSocket1ClientRead(connection);
        };
        m_socket->OnClientError = [this](net::TServerSocket *, net::Connection *connection,
                                         net::ErrorEvent event, int &code) {
            m_chat->ServerSocket1ClientError(connection, event, code);
        };
        QObject::connect(m_socket.get(), &net::TServerSocket::connectionEnded, m_socket.get(),
                         [this](std::uint64_t id) { m_chat->connectionGone(id); });
    });
}

ServerThread::~ServerThread()
{
    Close();
    onServerThread([this] {
        m_chat.reset();
        m_socket.reset();
        m_queuedReport.reset();
    });
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

void ServerThread::onServerThread(const std::function<void()> &work)
{
    if (QThread::currentThread() == &m_thread) {
        work();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        m_context,
        [&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

void ServerThread::Open()
{
    net::raiseDescriptorLimit();
    const int port = Port;
    onServerThread([this, port] {
        m_socket->Port = port;
        m_socket->Open();
        m_port = m_socket->listeningPort();
        m_active = m_socket->Active();
    });
}

void ServerThread::Close()
{
    if (!m_active)
        return;
    onServerThread([this] { closeRoom(); });
    m_active = false;
    m_port = 0;
}

void ServerThread::closeRoom()
{
    m_socket->stopListening();
    // What the peers sent before the room was closed is still handled: the
    // host's last line and its leave are usually among it.
    QCoreApplication::processEvents();
    m_chat->flushLines();
    // Nothing more is handled. Without a read handler the server socket reads
    // what arrives and drops it, so that the close below ends each connection in
    // order instead of resetting it over unread bytes.
    const auto handler = std::exchange(m_socket->OnClientRead, nullptr);
    if (m_socket->anyUnsent()) {
        QElapsedTimer elapsed;
        elapsed.start();
        QEventLoop loop;
        QTimer check;
        check.setInterval(kFlushCheckMs);
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (!m_socket->anyUnsent() || elapsed.hasExpired(kCloseFlushMs))
                loop.quit();
        });
        check.start();
        loop.exec();
    }
    m_socket->Close();
    m_socket->OnClientRead = handler;
}

void ServerThread::setHostPeer(const std::string &address, quint16 port)
{
    onServerThread([&] { m_chat->setHostPeer(address, port); });
}

void ServerThread::clientSocketError(net::ErrorEvent event, int &code)
{
    onServerThread([&] { m_chat->ServerSocket1ClientError(nullptr, event, code); });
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
