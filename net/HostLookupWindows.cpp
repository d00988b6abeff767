// The host's name and the resolver on Windows (net/HostLookup.h).
#include "HostLookup.h"

#include "Ipv4.h"
#include "SocketCalls.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace net {

namespace {

std::wstring wide(const std::string &utf8)
{
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                           nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::string utf8(const wchar_t *text, int length)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

} // namespace

std::string TTcpServer::systemHostName()
{
    // The DNS host name, as gethostname() gives it on Linux (not the NetBIOS
    // name, which is cut to 15 letters and upper-cased).
    wchar_t name[256] = {};
    DWORD length = sizeof name / sizeof name[0];
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &length))
        return {};
    return utf8(name, static_cast<int>(length));
}

std::vector<std::string> TTcpServer::systemResolve(const std::string &name)
{
    startSockets();
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW *found = nullptr;
    std::vector<std::string> addresses;
    if (::GetAddrInfoW(wide(name).c_str(), nullptr, &hints, &found) != 0)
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
