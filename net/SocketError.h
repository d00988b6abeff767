#pragma once

// Socket errors as the chat code sees them: a kind of operation and a numeric
// code. Codes are the errno values that the failed call set on Linux
// (ECONNREFUSED, ETIMEDOUT, EMSGSIZE, ...), except kEmptyAddress, which is the
// program's own.

#include "Protocol.h"

#include "Ipv4.h"

#include <QtGlobal>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Two codes Linux has and Windows' C library lacks: the Windows build gives
// them values of its own, clear of its errno codes (below 200) and of
// Winsock's (10000 on), so that they are told apart there too.
#ifndef EKEYREJECTED
#define EKEYREJECTED 1129
#endif
#ifndef EHOSTDOWN
#define EHOSTDOWN 1112
#endif

namespace net {

enum class ErrorEvent { General, Send, Receive, Connect, Disconnect, Accept, Lookup };

// The code with which the client socket reports an open with an empty address:
// no call is made, so no errno applies; errno values on Linux stay below 200.
inline constexpr int kEmptyAddress = 1110;

// "Windows socket error: <text> (<code>), on API '<api>'", with the text for
// the errno (Linux: strerror's; Windows: the same words, since its C library
// has none for the socket codes) and the call that failed. The prefix keeps
// its historical wording because users and peers know it; nothing here is
// Windows.
std::string socketErrorText(int code, std::string_view api);
// The same with the system's own text for `code`.
std::string describe(int code);

// A failed socket call, raised with socketErrorText() as its text; the code and
// the call stay at hand for a caller that words the failure its own way.
class SocketFailure : public protocol::ChatError {
public:
    SocketFailure(int code, std::string_view api)
        : ChatError(socketErrorText(code, api)), m_code(code), m_api(api)
    {
    }

    int code() const { return m_code; }
    const std::string &api() const { return m_api; }

private:
    int m_code;
    std::string m_api;
};

// Why an attempt to connect failed, in the terms a user can act on.
enum class ConnectFailure {
    EmptyAddress, // nothing was typed (kEmptyAddress)
    BadAddress,   // the text is not a dotted IPv4 address (EINVAL)
    Refused,      // the machine answered, but nothing listens on that port
    Unreachable,  // no route to that address, or no machine answers there
    TimedOut,     // no answer in time: the machine is off, or a firewall drops
    NotPermitted, // a local firewall rule or policy refused the attempt
    CertificateRefused, // TLS: the server's certificate was not accepted (EKEYREJECTED)
    TlsFailed,    // TLS: the handshake failed; the peer is not this program (EPROTO)
    Other,
};
// The failure that a connect error code stands for.
ConnectFailure connectFailureOf(int code);

} // namespace net
