#pragma once

// Winsock's error codes as the errno codes of the same conditions (Windows
// only): the socket layer reports errno codes on both systems
// (net/SocketError.h), so that its checks, the reasons a user reads and the
// log are one.

namespace net {

// The errno code of Winsock's `code` (WSAECONNREFUSED: ECONNREFUSED, ...); a
// code with no such counterpart stays as it is (10000 and above, clear of
// every errno code).
int errnoOfWinsock(int code);

} // namespace net
