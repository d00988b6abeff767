#pragma once

// The system calls the socket layer makes on a descriptor, behind one face for
// both systems: POSIX sockets (SocketCallsPosix.cpp) and Winsock
// (SocketCallsWindows.cpp), chosen in CMake. The layer above them (Connection,
// TServerSocket) is one file for both.
//
// - A descriptor is an int, -1 for none. A Winsock SOCKET is a kernel handle,
//   whose value Windows keeps within 32 bits (so that 32- and 64-bit programs
//   can share handles); INVALID_SOCKET is -1.
// - A call that fails returns -1 (or false), and socketError() then gives
//   why, as the errno code of that condition on Linux: Winsock's codes are
//   mapped to them (WSAECONNREFUSED to ECONNREFUSED, WSAEWOULDBLOCK to
//   EWOULDBLOCK, ...), so that every check of a code above this face, every
//   reason told to the user and every line of the log is one for both systems.
// - Every socket is non-blocking and not inherited by programs we start, and
//   writing to a peer that is gone is an error code, never a signal.

#include "SendQueue.h"

#include <QtGlobal>

#include <cstddef>

namespace net {

// Starts the system's socket layer, once per process (Winsock's WSAStartup;
// nothing on POSIX). Every call below that makes a socket, and the look-ups of
// names, call it first; calling it again costs nothing.
void startSockets();

// Why the last call on this thread failed (an errno code, see above).
int socketError();

// A new TCP socket for IPv4, or -1.
int openTcpSocket();
void closeSocket(int fd);
// Ends our sending side: the peer reads the end of the stream after what was
// sent.
void shutdownSending(int fd);

// Starts connecting to `address`:`port` (host order). 0 when it is under way
// or done (the outcome is told by connectOutcome once the socket is
// writable), else the code of the failure.
int startConnect(int fd, quint32 address, quint16 port);
// The outcome of a connect started by startConnect: 0, or its failure.
int connectOutcome(int fd);
// Whether the connect under way on `fd` has ended, well or not (the socket is
// writable or has failed), asked without waiting.
bool connectEnded(int fd);
// Whether a connect that ends before the event loop watches its socket can
// go untold: Wine's Winsock posts no message for a refusal that came first.
// Where it can, the connection also asks connectEnded() while it connects.
bool connectMayGoUntold();

// Reads at most `size` bytes: how many (0 at the peer's orderly end), or -1.
qint64 receiveSome(int fd, char *buffer, std::size_t size);
// Writes at most `size` bytes: how many the kernel took, or -1.
qint64 sendSome(int fd, const char *bytes, std::size_t size);
// Writes `parts` in one gather write: how many bytes the kernel took, or -1.
qint64 sendParts(int fd, const SendPart *parts, int count);

// Bytes that have arrived and not been read (0 when it cannot tell).
int pendingInput(int fd);
// Waits at most `msecs` for room to write; false when the wait failed.
bool waitWritable(int fd, int msecs);

// The peer's or our own address and port (host order); false when the
// system cannot tell (the peer is gone).
bool peerAddressOf(int fd, quint32 &address, quint16 &port);
bool localAddressOf(int fd, quint32 &address, quint16 &port);

// The next close is a reset, not an orderly end (SO_LINGER with no time).
void resetOnClose(int fd);

// A socket listening on every local IPv4 interface at `port`, with `backlog`
// connections waiting at most. -1 on a failure, with `api` set to the call
// that failed ("socket", "bind", "listen") and socketError() to why. The port
// is the listener's alone while it lives: no other program may bind it
// (SO_REUSEADDR on POSIX, where that only lets a new listener start beside
// the connections an old one left; SO_EXCLUSIVEADDRUSE on Windows, where
// SO_REUSEADDR would let another program take the port).
int openListener(quint16 port, int backlog, const char *&api);
// An accepted connection, or -1.
int acceptConnection(int listener);

} // namespace net
