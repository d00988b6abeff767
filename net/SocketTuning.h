#pragma once

// The options every chat connection is given on its descriptor once it is
// connected: no Nagle delay, keepalive timers and a user timeout a LAN needs, a
// bounded kernel send buffer (set by the connection, from its limits).

#include <cstdint>

namespace net {

// TCP keepalive timers of every connection: a peer whose machine vanished is
// noticed after idle + count * interval = 90 s, even in a room where nobody
// speaks; the system's default would wait more than two hours.
inline constexpr int kKeepAliveIdleSeconds = 60;
inline constexpr int kKeepAliveIntervalSeconds = 10;
inline constexpr int kKeepAliveProbes = 3;
// Keepalive never runs while sent bytes wait for an acknowledgement: a peer
// whose link went dark while lists or lines were on their way to it would be
// retried by the system for a quarter of an hour. The user timeout bounds how
// long sent bytes may go unacknowledged (and how long a peer may keep its
// window shut) before the system gives up on the connection; with keepalive on
// it also ends an idle connection whose probes go unanswered that long. 90 s,
// keepalive's own figure, so that a dark peer goes within 90 s whether or not
// bytes wait for it.
inline constexpr int kUserTimeoutMs = 90000;
// The kernel's send buffer of every connection. Left to itself Linux grows it
// to 4 MiB, even towards a peer that reads nothing: a stalled reader would then
// swallow megabytes unseen before our own queue shows it is behind, and a
// thousand connections could pin gigabytes of kernel memory. The kernel doubles
// the figure for its own bookkeeping: 256 KiB is still twice what a gigabit LAN
// holds in flight, and takes an online list of a large room in one call.
inline constexpr int kSendBufferBytes = 128 * 1024;
// The small one (64 KiB as the kernel counts it), while a paste is relayed
// and for a reader that lags behind the room's lines: what waits for a reader
// then waits in our own queue, where a paste is paced, rather than in the
// kernel, where it would hold back whatever anyone else says by a quarter of
// a second at 1 MB/s. Still more than a gigabit LAN (25 KB at a 0.2 ms round
// trip) or a busy Wi-Fi link holds in flight.
inline constexpr int kSmallSendBufferBytes = 32 * 1024;

// Sets them on the connected socket `fd`, all but the user timeout and the
// send buffer, which come from the connection's own limits. Each option is a
// hint: a call the system refuses leaves its default in place.
void tuneConnectedSocket(int fd);
// The user timeout, in milliseconds (0: the system's, no bound).
void setUserTimeout(int fd, int milliseconds);
// The kernel's send buffer, in bytes as setsockopt takes them.
void setSendBuffer(int fd, int bytes);
// Bytes of ours that the peer's system has acknowledged since the connection
// was made, or -1 when the system does not tell.
std::int64_t acknowledgedBytes(int fd);

} // namespace net
