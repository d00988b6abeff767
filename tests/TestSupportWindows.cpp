// The test support that works on the system's own sockets, on Windows
// (Winsock): the free ports, the plain peer and the full listener
// (TestSupport.h). Windows has no network namespaces: the private networks
// are never available here, and the tests that need them skip.
#include "TestSupport.h"

#include "SocketCalls.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLockFile>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

namespace {

// Below Windows' range for the local ends of outgoing connections
// (49152-65535), so that no connection made by a test running beside this
// one can be given the port between the pick and the listen.
constexpr int kLowestPort = 20000;
constexpr int kHighestPort = 45000;

SOCKET handleOf(int fd) { return static_cast<SOCKET>(static_cast<qintptr>(fd)); }

bool wouldBlock() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }

} // namespace

bool underWine()
{
    // Wine's ntdll says which Wine it is; Windows' has no such call.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

quint16 freePort()
{
    // One lock file a port, shared by every test process of this user, as on
    // Linux: the one that holds a port's lock owns the port until it ends.
    static const QString lockDirectory = [] {
        const QString dir = QDir::tempPath() + QStringLiteral("/lanchat-test-ports");
        QDir().mkpath(dir);
        return dir;
    }();
    static std::vector<std::unique_ptr<QLockFile>> held;
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(kLowestPort, kHighestPort);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = static_cast<quint16>(pick(random));
        auto lock = std::make_unique<QLockFile>(lockDirectory + '/' + QString::number(port));
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0))
            continue;
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port)) {
            held.push_back(std::move(lock)); // held until the process ends
            return port;
        }
    }
    ADD_FAILURE() << "no free port on 127.0.0.1 in " << kLowestPort << "-" << kHighestPort;
    return 0;
}

bool waitReadable(int fd, int ms)
{
    WSAPOLLFD watch{};
    watch.fd = handleOf(fd);
    watch.events = POLLRDNORM;
    return ::WSAPoll(&watch, 1, ms) > 0;
}

void setReceiveBuffer(int fd, int bytes)
{
    ::setsockopt(handleOf(fd), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes),
                 sizeof bytes);
}

// The socket connects blocking, then turns non-blocking: reads never wait
// (MSG_DONTWAIT on Linux), and send() waits for room itself.
PlainPeer::PlainPeer(quint16 port, int segment, quint32 peerAddress, int receiveBuffer,
                     quint32 source)
{
    // Windows takes no TCP_MAXSEG from a program: the segments stay the
    // system's (a suite that needs small ones says so and skips).
    (void)segment;
    net::startSockets();
    const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        return;
    m_fd = static_cast<int>(static_cast<qintptr>(socket));
    setReceiveBuffer(m_fd, receiveBuffer);
    if (source != 0) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source);
        ::bind(socket, reinterpret_cast<sockaddr *>(&from), sizeof from);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(peerAddress);
    m_connected = ::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
}

bool PlainPeer::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const int n = ::send(handleOf(m_fd), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n == SOCKET_ERROR && wouldBlock()) {
            WSAPOLLFD watch{};
            watch.fd = handleOf(m_fd);
            watch.events = POLLWRNORM;
            if (::WSAPoll(&watch, 1, kWaitMs) <= 0)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

quint16 PlainPeer::localPort() const
{
    sockaddr_in address{};
    int length = sizeof address;
    ::getsockname(handleOf(m_fd), reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

void PlainPeer::shutdownSending() { ::shutdown(handleOf(m_fd), SD_SEND); }

void PlainPeer::reset()
{
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    ::setsockopt(handleOf(m_fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard),
                 sizeof hard);
    close();
}

void PlainPeer::close()
{
    if (m_fd >= 0)
        ::closesocket(handleOf(m_fd));
    m_fd = -1;
}

bool PlainPeer::readAvailable()
{
    char buffer[65536];
    for (;;) {
        const int n = ::recv(handleOf(m_fd), buffer, sizeof buffer, 0);
        if (n > 0) {
            m_arrived.take(std::string_view(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAECONNRESET)
            m_wasReset = true;
        return n == SOCKET_ERROR && wouldBlock();
    }
}

bool PlainPeer::readSome(std::size_t most)
{
    std::string buffer(most, '\0');
    std::size_t got = 0;
    while (got < most) {
        const int n =
            ::recv(handleOf(m_fd), buffer.data() + got, static_cast<int>(most - got), 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        const bool blocked = n == SOCKET_ERROR && wouldBlock();
        if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAECONNRESET)
            m_wasReset = true;
        if (!blocked) {
            m_arrived.take(std::string_view(buffer.data(), got));
            return false;
        }
        break;
    }
    m_arrived.take(std::string_view(buffer.data(), got));
    return true;
}

long PlainPeer::readOnce(int ms)
{
    if (!waitReadable(m_fd, ms))
        return -1;
    char buffer[65536];
    const int n = ::recv(handleOf(m_fd), buffer, sizeof buffer, 0);
    if (n > 0)
        m_arrived.take(std::string_view(buffer, static_cast<std::size_t>(n)));
    else if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAECONNRESET)
        m_wasReset = true;
    return static_cast<long>(n);
}

int socketOption(int fd, int level, int name)
{
    DWORD value = 0;
    int length = sizeof value;
    if (::getsockopt(handleOf(fd), level, name, reinterpret_cast<char *>(&value), &length) != 0)
        return -1;
    // Windows gives a BOOL option in as little as one byte.
    return length == 1 ? static_cast<unsigned char>(value) : static_cast<int>(value);
}

// With a backlog of one, the system answers the first connections and then
// leaves the rest unanswered (Wine, on Linux's sockets); Windows itself
// refuses them instead, and the listener is then not full.
FullListener::FullListener()
{
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(socket, INVALID_SOCKET);
    m_fd = static_cast<int>(static_cast<qintptr>(socket));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr *>(&address), length), 0);
    EXPECT_EQ(::listen(socket, 1), 0);
    EXPECT_EQ(::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length), 0);
    m_port = ntohs(address.sin_port);
    // Connections that are never accepted fill the queue, until one is left
    // unanswered for a while.
    while (!full() && m_fillers.size() < 8) {
        auto *filler = new QTcpSocket;
        m_fillers.emplace_back(filler);
        filler->connectToHost(QHostAddress::LocalHost, m_port);
        QElapsedTimer waited;
        waited.start();
        waitUntil([&] { return filler->state() != QAbstractSocket::ConnectingState; }, 300);
        if (filler->state() == QAbstractSocket::ConnectingState && waited.elapsed() >= 250)
            m_unanswered = true;
        else if (filler->state() != QAbstractSocket::ConnectedState)
            break;
    }
    EXPECT_TRUE(full()) << "the accept queue of 127.0.0.1:" << m_port << " did not fill";
}

FullListener::~FullListener()
{
    m_fillers.clear();
    if (m_fd >= 0)
        ::closesocket(handleOf(m_fd));
}

bool FullListener::full() const { return m_unanswered; }

PrivateNetwork::PrivateNetwork() : m_why("Windows has no network namespaces") {}

PrivateNetwork::~PrivateNetwork() = default;

VethLink::VethLink() : m_why("Windows has no network namespaces") {}

VethLink::~VethLink() = default;

void VethLink::onFarSide(const std::function<void()> &) {}

bool VethLink::farEndDown() { return false; }

} // namespace testing_support
