/*
 * Turns an error code into what a user is told: a sentence built around describe()'s words, or a
 * ConnectFailure that gathers codes with the same meaning for the user.
 */
#include "SocketError.h"

#include "Texts.h"

#include <cerrno>

namespace net {

std::string socketErrorText(int code, std::string_view api)
{
    return protocol::socketErrorText(describe(code), code, api);
}

ConnectFailure connectFailureOf(int code)
{
    switch (code) {
    case kEmptyAddress:
        return ConnectFailure::EmptyAddress;
    case EINVAL:
        return ConnectFailure::BadAddress;
    case ECONNREFUSED:
        return ConnectFailure::Refused;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case EADDRNOTAVAIL:
        return ConnectFailure::Unreachable;
    case ETIMEDOUT:
        return ConnectFailure::TimedOut;
    case EACCES:
    case EPERM:
        return ConnectFailure::NotPermitted;
    case EKEYREJECTED:
        return ConnectFailure::CertificateRefused;
    case EPROTO:
        return ConnectFailure::TlsFailed;
    // Codes not listed above end here: ECONNRESET, for one, gives Other.
    default:
        return ConnectFailure::Other;
    }
}

} // namespace net
