// The texts of socket errors on Linux: the C library's own.
#include "SocketError.h"

#include <cstring>

namespace net {

std::string describe(int code)
{
    if (code == kEmptyAddress)
        return "Host not found";
    return std::strerror(code);
}

} // namespace net
