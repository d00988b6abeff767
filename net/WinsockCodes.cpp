/*
 * Translates Winsock error numbers to errno numbers with one stateless switch, so that callers can
 * compare against errno names alone. Several Winsock codes may share one result, so the
 * translation cannot be reversed.
 */
#include "WinsockCodes.h"

#include "SocketError.h"

#include <winsock2.h>

#include <cerrno>

namespace net {

int errnoOfWinsock(int code)
{
    switch (code) {
    case 0:
        return 0;
    case WSAEINTR:
        return EINTR;
    case WSAEBADF:
    case WSAENOTSOCK:
        // Winsock reports a closed socket as WSAENOTSOCK, where POSIX gives EBADF.
        return EBADF;
    case WSAEACCES:
        return EACCES;
    case WSAEFAULT:
        return EFAULT;
    case WSAEINVAL:
        return EINVAL;
    case WSAEMFILE:
        return EMFILE;
    case WSAEWOULDBLOCK:
        // Windows gives EWOULDBLOCK and EAGAIN different numbers, so a check for EAGAIN alone
        // misses this result.
        return EWOULDBLOCK;
    case WSAEINPROGRESS:
        return EINPROGRESS;
    case WSAEALREADY:
        return EALREADY;
    case WSAEDESTADDRREQ:
        return EDESTADDRREQ;
    case WSAEMSGSIZE:
        return EMSGSIZE;
    case WSAEPROTOTYPE:
        return EPROTOTYPE;
    case WSAENOPROTOOPT:
        return ENOPROTOOPT;
    case WSAEPROTONOSUPPORT:
        return EPROTONOSUPPORT;
    case WSAEOPNOTSUPP:
        return EOPNOTSUPP;
    case WSAEAFNOSUPPORT:
        return EAFNOSUPPORT;
    case WSAEADDRINUSE:
        return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
        return EADDRNOTAVAIL;
    case WSAENETDOWN:
        return ENETDOWN;
    case WSAENETUNREACH:
        return ENETUNREACH;
    case WSAENETRESET:
        return ENETRESET;
    case WSAECONNABORTED:
        return ECONNABORTED;
    case WSAECONNRESET:
        return ECONNRESET;
    case WSAENOBUFS:
        return ENOBUFS;
    case WSAEISCONN:
        return EISCONN;
    case WSAENOTCONN:
        return ENOTCONN;
    // A send after our own shutdown: Linux says EPIPE.
    case WSAESHUTDOWN:
        return EPIPE;
    case WSAETIMEDOUT:
        return ETIMEDOUT;
    case WSAECONNREFUSED:
        return ECONNREFUSED;
    case WSAELOOP:
        return ELOOP;
    case WSAENAMETOOLONG:
        return ENAMETOOLONG;
    case WSAEHOSTDOWN:
        return EHOSTDOWN;
    case WSAEHOSTUNREACH:
        return EHOSTUNREACH;
    case WSA_NOT_ENOUGH_MEMORY:
        // This code is 8, not in Winsock's 10000 range; passed through, it would read as ENOEXEC.
        return ENOMEM;
    default:
        // A code not listed is returned as it came: WSAHOST_NOT_FOUND (11001) stays 11001, and a
        // number that is already an errno code, such as EINVAL, is not changed either.
        return code;
    }
}

} // namespace net
