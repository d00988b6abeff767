// The options of a connected socket on Windows (net/SocketTuning.h), and the
// bytes the peer's system has acknowledged (TcpProgress.cpp on Linux).
//
// Where Windows differs from Linux:
// - Keepalive: TCP_KEEPALIVE (the idle time), TCP_KEEPINTVL and TCP_KEEPCNT
//   on Windows 10 1709 and later; where one of them is refused, the older
//   SIO_KEEPALIVE_VALS, which sets the idle time and the interval but not the
//   count: Windows then sends 10 probes, so a vanished peer is noticed after
//   60 + 10 * 10 = 160 s instead of 90 s.
// - The bound on unacknowledged bytes (TCP_USER_TIMEOUT on Linux) is
//   TCP_MAXRT: how long, in whole seconds, Windows goes on retransmitting a
//   segment that is not acknowledged before it drops the connection. Our
//   milliseconds are rounded up to seconds. Unlike the user timeout, it does
//   not bound how long a peer may keep its window shut while its system
//   answers the window probes (a reader that stopped reading): the relay's
//   own stall timeout (FlowLimits::stallTimeout) ends such a peer on both
//   systems. It also bounds the attempts of a connect (the SYN's
//   retransmissions), where the client's own connect time-out comes first.
//   A dropped connection is told as WSAECONNABORTED, which the socket calls
//   report as ETIMEDOUT, as Linux does.

#include "SocketTuning.h"

#include <QtGlobal>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cstddef>

// Options of Windows 10 that MinGW-w64's headers do not name; the values are
// the system's (ws2ipdef.h of the Windows SDK).
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif
#ifndef TCP_KEEPALIVE
#define TCP_KEEPALIVE 3
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif
#ifndef SIO_TCP_INFO
#define SIO_TCP_INFO _WSAIORW(IOC_VENDOR, 39)
#endif

namespace net {

namespace {

SOCKET handleOf(int fd) { return static_cast<SOCKET>(static_cast<qintptr>(fd)); }

bool set(int fd, int level, int option, DWORD value)
{
    return ::setsockopt(handleOf(fd), level, option, reinterpret_cast<const char *>(&value),
                        sizeof value) == 0;
}

// What SIO_TCP_INFO gives in its version 0 (Windows 10 1703 and later), as
// mstcpip.h declares it for that version: MinGW-w64 declares it (and the
// ioctl) only when the build asks for Windows 10 1703 at least, and ours asks
// for Windows 10.
struct TcpInfoV0 {
    int State;
    ULONG Mss;
    ULONG64 ConnectionTimeMs;
    BOOLEAN TimestampsEnabled;
    ULONG RttUs;
    ULONG MinRttUs;
    ULONG BytesInFlight;
    ULONG Cwnd;
    ULONG SndWnd;
    ULONG RcvWnd;
    ULONG RcvBuf;
    ULONG64 BytesOut;
    ULONG64 BytesIn;
    ULONG BytesReordered;
    ULONG BytesRetrans;
    ULONG FastRetrans;
    ULONG DupAcksIn;
    ULONG TimeoutEpisodes;
    UCHAR SynRetrans;
};

} // namespace

void tuneConnectedSocket(int fd)
{
    // Every message is small and goes out as soon as it is made: without
    // this, a second message to a peer would wait for its delayed
    // acknowledgement of the first (200 ms on Windows).
    set(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    set(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    const bool each = set(fd, IPPROTO_TCP, TCP_KEEPALIVE, kKeepAliveIdleSeconds) &&
                      set(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds) &&
                      set(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
    if (each)
        return;
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = kKeepAliveIdleSeconds * 1000;
    values.keepaliveinterval = kKeepAliveIntervalSeconds * 1000;
    DWORD returned = 0;
    ::WSAIoctl(handleOf(fd), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
               nullptr, nullptr);
}

void setSendBuffer(int fd, int bytes) { set(fd, SOL_SOCKET, SO_SNDBUF, static_cast<DWORD>(bytes)); }

void setUserTimeout(int fd, int milliseconds)
{
    // 0 keeps the system's own bound, as the user timeout's 0 does.
    const int seconds = milliseconds <= 0 ? 0 : (milliseconds + 999) / 1000;
    set(fd, IPPROTO_TCP, TCP_MAXRT, static_cast<DWORD>(seconds));
}

std::int64_t acknowledgedBytes(int fd)
{
    DWORD version = 0;
    TcpInfoV0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(handleOf(fd), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info,
                   &returned, nullptr, nullptr) != 0 ||
        returned < offsetof(TcpInfoV0, BytesRetrans) + sizeof info.BytesRetrans)
        return -1;
    // BytesOut counts every byte sent, a retransmitted one again; those not
    // acknowledged yet are in flight.
    const auto sent = static_cast<std::int64_t>(info.BytesOut) - info.BytesRetrans;
    const std::int64_t acknowledged = sent - static_cast<std::int64_t>(info.BytesInFlight);
    // A figure that makes no sense is none: the caller falls back on what
    // the kernel took.
    return acknowledged < 0 ? -1 : acknowledged;
}

} // namespace net
