// The socket layer's system calls on Windows (net/SocketCalls.h): Winsock 2,
// with its error codes mapped to the errno codes the rest of the layer checks
// and words (WinsockCodes.h).
#include "SocketCalls.h"

#include "ServerSocket.h"
#include "WinsockCodes.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <mutex>

namespace net {

namespace {

// The last failure of a call below, on this thread, already mapped.
thread_local int t_error = 0;

// Fails the call: keeps why, from Winsock's own last error.
int failed()
{
    t_error = errnoOfWinsock(::WSAGetLastError());
    return -1;
}

SOCKET handleOf(int fd) { return static_cast<SOCKET>(static_cast<qintptr>(fd)); }

// INVALID_SOCKET (all ones) becomes -1; a real handle keeps its value, which
// Windows keeps within 32 bits.
int descriptorOf(SOCKET socket)
{
    return socket == INVALID_SOCKET ? -1 : static_cast<int>(static_cast<qintptr>(socket));
}

// Non-blocking, and not inherited by a program we start (sockets made by
// accept() are inheritable whatever their listener was).
bool prepare(SOCKET socket)
{
    u_long on = 1;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

// A socket just made or accepted, prepared as every one of ours is: its
// descriptor, or -1 with the failure kept (the socket then closed).
int adopt(SOCKET socket)
{
    if (socket == INVALID_SOCKET)
        return failed();
    if (!prepare(socket)) {
        failed();
        ::closesocket(socket);
        return -1;
    }
    return descriptorOf(socket);
}

bool addressOf(const sockaddr_in &address, quint32 &host, quint16 &port)
{
    if (address.sin_family != AF_INET) {
        t_error = EAFNOSUPPORT;
        return false;
    }
    host = ntohl(address.sin_addr.s_addr);
    port = ntohs(address.sin_port);
    return true;
}

// A read or write on a connection that failed. Windows ends a connection
// whose peer went dark (TCP_MAXRT ran out, keepalive went unanswered) with
// WSAECONNABORTED or WSAENETRESET, where Linux says ETIMEDOUT for the same
// end: it is told as ETIMEDOUT, so that both systems word it alike.
qint64 transferFailed()
{
    const int code = ::WSAGetLastError();
    t_error = code == WSAECONNABORTED || code == WSAENETRESET ? ETIMEDOUT : errnoOfWinsock(code);
    return -1;
}

} // namespace

// Windows has no per-process limit on sockets to raise: a room is bounded by
// memory alone.
void raiseDescriptorLimit() {}

void startSockets()
{
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data{};
        // Winsock 2.2, on every Windows since 98. Left running until the
        // process ends: sockets may be closed by destructors of statics.
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

int socketError() { return t_error; }

int openTcpSocket()
{
    startSockets();
    const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return adopt(socket);
}

void closeSocket(int fd) { ::closesocket(handleOf(fd)); }

void shutdownSending(int fd) { ::shutdown(handleOf(fd), SD_SEND); }

int startConnect(int fd, quint32 address, quint16 port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(address);
    peer.sin_port = htons(port);
    if (::connect(handleOf(fd), reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0)
        return 0;
    // A non-blocking connect under way says WSAEWOULDBLOCK on Windows.
    const int code = ::WSAGetLastError();
    return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS ? 0 : errnoOfWinsock(code);
}

int connectOutcome(int fd)
{
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(handleOf(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error),
                     &length) != 0)
        return errnoOfWinsock(::WSAGetLastError());
    return error == 0 ? 0 : errnoOfWinsock(error);
}

qint64 receiveSome(int fd, char *buffer, std::size_t size)
{
    const int want = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const int n = ::recv(handleOf(fd), buffer, want, 0);
    return n == SOCKET_ERROR ? transferFailed() : n;
}

qint64 sendSome(int fd, const char *bytes, std::size_t size)
{
    const int want = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    // No SIGPIPE on Windows: a peer that is gone is an error code.
    const int n = ::send(handleOf(fd), bytes, want, 0);
    return n == SOCKET_ERROR ? transferFailed() : n;
}

qint64 sendParts(int fd, const SendPart *parts, int count)
{
    // The gather write: WSABUF is Winsock's iovec. Its base is not const;
    // WSASend only reads through it.
    WSABUF list[SendQueue::kMaxParts];
    const int used = count < SendQueue::kMaxParts ? count : SendQueue::kMaxParts;
    for (int i = 0; i < used; ++i) {
        list[i].buf = const_cast<char *>(parts[i].data);
        list[i].len = static_cast<ULONG>(parts[i].size);
    }
    DWORD sent = 0;
    if (::WSASend(handleOf(fd), list, static_cast<DWORD>(used), &sent, 0, nullptr, nullptr) != 0)
        return transferFailed();
    return static_cast<qint64>(sent);
}

int pendingInput(int fd)
{
    u_long waiting = 0;
    return ::ioctlsocket(handleOf(fd), FIONREAD, &waiting) == 0 ? static_cast<int>(waiting) : 0;
}

bool connectEnded(int fd)
{
    WSAPOLLFD watch{};
    watch.fd = handleOf(fd);
    watch.events = POLLWRNORM;
    return ::WSAPoll(&watch, 1, 0) > 0 &&
           (watch.revents & (POLLWRNORM | POLLERR | POLLHUP)) != 0;
}

bool connectMayGoUntold() { return true; }

bool waitWritable(int fd, int msecs)
{
    WSAPOLLFD watch{};
    watch.fd = handleOf(fd);
    watch.events = POLLWRNORM;
    return ::WSAPoll(&watch, 1, msecs) != SOCKET_ERROR;
}

bool peerAddressOf(int fd, quint32 &address, quint16 &port)
{
    sockaddr_in peer{};
    int length = sizeof peer;
    if (::getpeername(handleOf(fd), reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return failed(), false;
    return addressOf(peer, address, port);
}

bool localAddressOf(int fd, quint32 &address, quint16 &port)
{
    sockaddr_in local{};
    int length = sizeof local;
    if (::getsockname(handleOf(fd), reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return failed(), false;
    return addressOf(local, address, port);
}

void resetOnClose(int fd)
{
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    ::setsockopt(handleOf(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard),
                 sizeof hard);
}

int openListener(quint16 port, int backlog, const char *&api)
{
    api = "socket";
    const int fd = openTcpSocket();
    if (fd < 0)
        return -1;
    const SOCKET socket = handleOf(fd);
    // The port is ours alone: with SO_REUSEADDR, Windows would let another
    // program bind it beside us and take our connections.
    const BOOL on = TRUE;
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on),
                 sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    api = "bind";
    if (::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        api = "listen";
        if (::listen(socket, backlog) == 0)
            return fd;
    }
    failed();
    ::closesocket(socket);
    return -1;
}

int acceptConnection(int listener)
{
    const SOCKET socket = ::accept(handleOf(listener), nullptr, nullptr);
    return adopt(socket);
}

} // namespace net
