// The socket layer's system calls on Linux (net/SocketCalls.h).
#include "SocketCalls.h"

#include "ServerSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace net {

namespace {
// Serves both look-ups below. On false, host and port keep the values the caller gave them.
bool addressOf(const sockaddr_in &address, quint32 &host, quint16 &port)
{
    if (address.sin_family != AF_INET) {
        // Set by hand, since no system call failed here: socketError() would otherwise give a
        // stale code.
        errno = EAFNOSUPPORT;
        return false;
    }
    host = ntohl(address.sin_addr.s_addr);
    port = ntohs(address.sin_port);
    return true;
}
} // namespace

// Lifts the soft limit to the hard one, which needs no privilege. A refusal is ignored and leaves
// the old limit in force.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void startSockets() {}

// errno belongs to the thread, and a later call may overwrite it: read it straight after the
// failure.
int socketError() { return errno; }

int openTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

void closeSocket(int fd) { ::close(fd); }

void shutdownSending(int fd) { ::shutdown(fd, SHUT_WR); }

int startConnect(int fd, quint32 address, quint16 port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(address);
    peer.sin_port = htons(port);
    // A non-blocking connect usually returns -1 with EINPROGRESS, which counts as under way, not
    // as a failure.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0 &&
        errno != EINPROGRESS)
        return errno;
    return 0;
}

int connectOutcome(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a second call would return 0 for the same failed
    // connect: keep the first answer.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

qint64 receiveSome(int fd, char *buffer, std::size_t size)
{
    return ::recv(fd, buffer, size, MSG_DONTWAIT);
}

qint64 sendSome(int fd, const char *bytes, std::size_t size)
{
    // Never blocks, and a peer that is gone is an error code, not SIGPIPE.
    return ::send(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
}

qint64 sendParts(int fd, const SendPart *parts, int count)
{
    iovec list[SendQueue::kMaxParts];
    // Parts beyond kMaxParts are left out without an error. The result counts only bytes taken, so
    // the caller must resume from there.
    const int used = count < SendQueue::kMaxParts ? count : SendQueue::kMaxParts;
    for (int i = 0; i < used; ++i) {
        // iovec's base is not const; sendmsg only reads through it.
        list[i].iov_base = const_cast<char *>(parts[i].data);
        list[i].iov_len = parts[i].size;
    }
    msghdr message{};
    message.msg_iov = list;
    message.msg_iovlen = static_cast<std::size_t>(used);
    return ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

int pendingInput(int fd)
{
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : 0;
}

bool connectEnded(int fd)
{
    pollfd watch{fd, POLLOUT, 0};
    // poll reports POLLERR and POLLHUP without being asked, so a refused connect counts as ended
    // too.
    return ::poll(&watch, 1, 0) > 0;
}

bool connectMayGoUntold() { return false; }

bool waitWritable(int fd, int msecs)
{
    pollfd watch{fd, POLLOUT, 0};
    // True does not promise room: a time-out (0) and a signal (EINTR) give it as well, so the next
    // send may still fail with EAGAIN.
    return ::poll(&watch, 1, msecs) >= 0 || errno == EINTR;
}

bool peerAddressOf(int fd, quint32 &address, quint16 &port)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
           addressOf(peer, address, port);
}

bool localAddressOf(int fd, quint32 &address, quint16 &port)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    return ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0 &&
           addressOf(local, address, port);
}

void resetOnClose(int fd)
{
    // On with zero seconds: close() drops unsent bytes and sends a reset.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

int openListener(quint16 port, int backlog, const char *&api)
{
    // Named before each call, so that an early exit leaves the name of the call that failed.
    api = "socket";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    api = "bind";
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        api = "listen";
        if (::listen(fd, backlog) == 0)
            return fd;
    }
    // close() may change errno, so the reason is kept across it for socketError().
    const int code = errno;
    ::close(fd);
    errno = code;
    return -1;
}

int acceptConnection(int listener)
{
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are asked for again here.
    return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

} // namespace net
