#include "SocketTuning.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace net {

namespace {
void set(int fd, int level, int option, int value)
{
    ::setsockopt(fd, level, option, &value, sizeof value);
}
} // namespace

void tuneConnectedSocket(int fd)
{
    // Every message is small and goes out as soon as it is made. With Nagle's
    // algorithm a second message to a peer (the line after a list, the next
    // speaker's line) would wait for the peer's delayed acknowledgement of the
    // first: 40 ms on Linux.
    set(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    set(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    set(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    set(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    set(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
}

void setSendBuffer(int fd, int bytes) { set(fd, SOL_SOCKET, SO_SNDBUF, bytes); }

void setUserTimeout(int fd, int milliseconds)
{
    set(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, milliseconds);
}

} // namespace net
