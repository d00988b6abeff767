// The host's name and the resolver on Linux (net/HostLookup.h).
#include "HostLookup.h"

#include "Ipv4.h"

#include <arpa/inet.h>
#include <climits>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

std::string TTcpServer::systemHostName()
{
    // One byte more than gethostname() is told of stays zero, so a cut-off name is still
    // terminated.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::vector<std::string> TTcpServer::systemResolve(const std::string &name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type, or getaddrinfo() would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::vector<std::string> addresses;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET)
            continue;
        const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
        // formatIPv4() takes the first octet from the high bits, hence host byte order.
        addresses.push_back(formatIPv4(ntohl(ipv4->sin_addr.s_addr)));
    }
    ::freeaddrinfo(found);
    return addresses;
}

} // namespace net
