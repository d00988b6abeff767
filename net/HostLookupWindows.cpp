// The host's name and the resolver on Windows (net/HostLookup.h).
#include "HostLookup.h"

#include "Ipv4.h"
#include "SocketCalls.h"
#include "WideText.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace net {

namespace {

} // namespace

std::string TTcpServer::systemHostName()
{
    // The DNS host name, as gethostname() gives it on Linux (not the NetBIOS
    // name, which is cut to 15 letters and upper-cased).
    wchar_t name[256] = {};
    DWORD length = sizeof name / sizeof name[0];
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &length))
        return {};
    return utf8FromWide(name, static_cast<int>(length));
}

std::vector<std::string> TTcpServer::systemResolve(const std::string &name)
{
    startSockets();
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW *found = nullptr;
    std::vector<std::string> addresses;
    if (::GetAddrInfoW(wideFromUtf8(name).c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const ADDRINFOW *entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET)
            continue;
        const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
        addresses.push_back(formatIPv4(ntohl(ipv4->sin_addr.s_addr)));
    }
    ::FreeAddrInfoW(found);
    return addresses;
}

} // namespace net
