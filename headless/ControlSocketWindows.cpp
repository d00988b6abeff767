// lanchat-server's control socket on Windows (ControlSocket.h): a named pipe
// through QLocalServer, for the user the server runs as alone, local clients
// only. The request and the reply are those of the Unix socket.
#include "ControlSocket.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QString>

#include <windows.h>

#include <cstdlib>

namespace headless {

namespace {

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
// How long `ctl` waits for the server to take its request and answer: the
// server answers at once, so only a stuck one gets this far.
constexpr int kReplyTimeoutMs = 5000;

// The user's own pipe: one server per user, as a user's runtime folder is
// on Linux.
std::string userPipe()
{
    wchar_t name[256] = {};
    DWORD length = sizeof name / sizeof name[0];
    if (!::GetUserNameW(name, &length) || length <= 1)
        return {};
    return std::string(kPipePrefix) + "lanchat-server-" +
           QString::fromWCharArray(name, static_cast<int>(length - 1)).toStdString();
}

} // namespace

UserId effectiveUser() { return 0; }

std::string serverControlPath() { return userPipe(); }

std::string clientControlPath() { return userPipe(); }

struct ControlSocket::Request {
    QLocalSocket *socket = nullptr;
    std::string bytes;
};

ControlSocket::ControlSocket(Handler handler, UserId ownUid, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_ownUid(ownUid)
{
}

ControlSocket::~ControlSocket()
{
    for (const std::unique_ptr<Request> &request : m_requests)
        request->socket->abort();
    close();
}

void ControlSocket::close()
{
    if (!m_server)
        return;
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

std::string ControlSocket::listen(const std::string &path)
{
    if (path.empty())
        return "the path is empty";
    const QString name = QString::fromStdString(path);
    {
        // Another server's pipe answers: it is not ours to take.
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(200))
            return "another lanchat-server listens there";
    }
    auto *server = new QLocalServer(this);
    // The pipe's access list lets this user alone in.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        const std::string reason = server->errorString().toStdString();
        delete server;
        return reason;
    }
    m_server = server;
    m_path = path;
    connect(server, &QLocalServer::newConnection, this, &ControlSocket::acceptPending);
    return {};
}

void ControlSocket::acceptPending()
{
    while (QLocalSocket *socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        auto request = std::make_unique<Request>();
        request->socket = socket;
        Request *raw = request.get();
        m_requests.push_back(std::move(request));
        connect(socket, &QLocalSocket::readyRead, this, [this, raw] { readRequest(raw); });
        // The client ends its request by closing its sending side, which a
        // pipe tells as its end.
        connect(socket, &QLocalSocket::disconnected, this, [this, raw] { readRequest(raw); });
    }
}

void ControlSocket::readRequest(Request *request)
{
    const QByteArray arrived = request->socket->readAll();
    request->bytes.append(arrived.constData(), static_cast<std::size_t>(arrived.size()));
    if (request->bytes.size() > kMaxRequestBytes) {
        finish(request, {false, "the request is too long"});
        return;
    }
    // A pipe has no half close: the request ends with its last argument's
    // NUL followed by a lone NUL (see exchangeControlRequest), or with the
    // client's end.
    const bool ended = request->bytes.ends_with(std::string(2, '\0')) ||
                       request->socket->state() != QLocalSocket::ConnectedState;
    if (!ended)
        return;
    std::string bytes = request->bytes;
    if (bytes.ends_with(std::string(2, '\0')))
        bytes.pop_back();
    finish(request, answerRequest(bytes, m_handler));
}

void ControlSocket::finish(Request *request, const ControlReply &reply)
{
    QLocalSocket *socket = request->socket;
    socket->disconnect(this);
    const std::string text = std::string(reply.done ? "0" : "1") + '\n' + reply.text + '\n';
    socket->write(text.data(), static_cast<qint64>(text.size()));
    // Written whole, with a bound for a client that does not read.
    socket->waitForBytesWritten(kReplyTimeoutMs);
    socket->disconnectFromServer();
    socket->deleteLater();
    std::erase_if(m_requests,
                  [request](const std::unique_ptr<Request> &r) { return r.get() == request; });
}

ControlExchange exchangeControlRequest(const std::string &path, const std::string &request)
{
    if (path.empty())
        return {ControlExchange::BadPath, {}, {}};
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(kReplyTimeoutMs))
        return {ControlExchange::Unreachable, socket.errorString().toStdString(), {}};
    // The end of the request: a pipe cannot shut down one side only.
    const std::string ended = request + '\0';
    socket.write(ended.data(), static_cast<qint64>(ended.size()));
    socket.waitForBytesWritten(kReplyTimeoutMs);
    std::string reply;
    while (socket.state() == QLocalSocket::ConnectedState &&
           socket.waitForReadyRead(kReplyTimeoutMs)) {
        const QByteArray part = socket.readAll();
        reply.append(part.constData(), static_cast<std::size_t>(part.size()));
    }
    const QByteArray rest = socket.readAll();
    reply.append(rest.constData(), static_cast<std::size_t>(rest.size()));
    return {ControlExchange::Answered, {}, reply};
}

} // namespace headless
