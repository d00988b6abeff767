// The texts of socket errors on Windows. Its C library knows no text for the
// socket codes (its strerror says "Unknown error" for ECONNREFUSED), and the
// system's own texts are in the user's language and code page, where these
// are ASCII inside the error texts: the words of Linux's C library for the
// same codes, so that a log or an error box reads the same on both systems.
#include "SocketError.h"

namespace net {

namespace {

const char *socketText(int code)
{
    switch (code) {
    case EINTR: return "Interrupted system call";
    case EBADF: return "Bad file descriptor";
    case EACCES: return "Permission denied";
    case EPERM: return "Operation not permitted";
    case EFAULT: return "Bad address";
    case EINVAL: return "Invalid argument";
    case EMFILE: return "Too many open files";
    case ENOMEM: return "Cannot allocate memory";
    case EPIPE: return "Broken pipe";
    case EWOULDBLOCK:
    case EAGAIN: return "Resource temporarily unavailable";
    case EINPROGRESS: return "Operation now in progress";
    case EALREADY: return "Operation already in progress";
    case EDESTADDRREQ: return "Destination address required";
    case EMSGSIZE: return "Message too long";
    case EPROTOTYPE: return "Protocol wrong type for socket";
    case ENOPROTOOPT: return "Protocol not available";
    case EPROTONOSUPPORT: return "Protocol not supported";
    case EOPNOTSUPP: return "Operation not supported";
    case EAFNOSUPPORT: return "Address family not supported by protocol";
    case EADDRINUSE: return "Address already in use";
    case EADDRNOTAVAIL: return "Cannot assign requested address";
    case ENETDOWN: return "Network is down";
    case ENETUNREACH: return "Network is unreachable";
    case ENETRESET: return "Network dropped connection on reset";
    case ECONNABORTED: return "Software caused connection abort";
    case ECONNRESET: return "Connection reset by peer";
    case ENOBUFS: return "No buffer space available";
    case EISCONN: return "Transport endpoint is already connected";
    case ENOTCONN: return "Transport endpoint is not connected";
    case ETIMEDOUT: return "Connection timed out";
    case ECONNREFUSED: return "Connection refused";
    case ELOOP: return "Too many levels of symbolic links";
    case ENAMETOOLONG: return "File name too long";
    case EHOSTDOWN: return "Host is down";
    case EHOSTUNREACH: return "No route to host";
    case EPROTO: return "Protocol error";
    case EKEYREJECTED: return "Key was rejected by service";
    default: return nullptr;
    }
}

} // namespace

std::string describe(int code)
{
    if (code == kEmptyAddress)
        return "Host not found";
    if (const char *text = socketText(code))
        return text;
    return "Unknown error " + std::to_string(code);
}

} // namespace net
