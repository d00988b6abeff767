// Kept apart from SocketTuning.cpp: the kernel's own <linux/tcp.h> (for the
// full tcp_info) cannot be included beside the C library's <netinet/tcp.h>.
#include "SocketTuning.h"

#include <cstddef>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace net {

std::int64_t acknowledgedBytes(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return -1;
    return static_cast<std::int64_t>(info.tcpi_bytes_acked);
}

} // namespace net
