#pragma once

// The local host's name and IPv4 address, for the connection dialog and for the
// host's notice of where to join.
//
// LocalHostName(): the computer's network name, empty when it cannot be had.
// LocalHostAddress(), from that name: for a name that begins with a digit, the
// name itself when it is a dotted IPv4 address (no look-up); else the first IPv4
// address that a look-up of the name gives. Where that gives nothing usable by
// others (no name, a failed look-up, a numeric name that is not an address, or a
// loopback address 127.x, which is what Debian maps its host name to), the first
// IPv4 address of a network interface that is up and not loopback is taken
// instead, preferring an interface that carries a default route. Only a machine
// with no such interface keeps the loopback address (127.0.0.1 when the look-up
// gave none at all), so that the host can always join its own room.
//
// The three sources (name, resolver, interfaces) can be replaced, so that tests
// pin the host to the addresses they choose.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// One network interface as the address choice sees it.
struct NetworkInterface {
    std::string name;
    // Administratively up and with a link: an unplugged cable or an idle
    // container bridge keeps its address but cannot be reached through it.
    bool up = false;
    bool loopback = false;
    // Its IPv4 addresses, dotted, in the order the system lists them.
    std::vector<std::string> addresses;
    // The system routes to the rest of the world through it.
    bool defaultRoute = false;
};

// True for 127.0.0.0/8.
bool isLoopbackAddress(std::string_view dotted);

// The local host's name and address; it never listens, whatever its name says.
// Thread: the caller's; the window's in host mode, lanchat-server's only one.
class TTcpServer {
public:
    using NameSource = std::function<std::string()>;
    // Returns the IPv4 addresses of a name, dotted, in the order the system gives.
    using Resolver = std::function<std::vector<std::string>(const std::string &name)>;
    // Returns the machine's network interfaces in the order the system lists them.
    using InterfaceSource = std::function<std::vector<NetworkInterface>()>;

    TTcpServer();

    std::string LocalHostName() const;
    std::string LocalHostAddress() const;
    // Every address at which others can reach this machine: LocalHostAddress()
    // first, then the other IPv4 addresses of the interfaces that are up and not
    // loopback, each once.
    std::vector<std::string> reachableAddresses() const;

    void setNameSource(NameSource source) { m_name = std::move(source); }
    void setResolver(Resolver resolver) { m_resolve = std::move(resolver); }
    void setInterfaceSource(InterfaceSource source) { m_interfaces = std::move(source); }

    static std::string systemHostName();
    static std::vector<std::string> systemResolve(const std::string &name);
    // From getifaddrs(), with the default routes of /proc/net/route.
    static std::vector<NetworkInterface> systemInterfaces();
    // The names of the interfaces that carry a default route, from the text of
    // /proc/net/route.
    static std::vector<std::string> defaultRouteInterfaces(std::string_view routeTable);

private:
    // What the name gives, before any interface is considered.
    std::string lookedUpAddress() const;
    std::vector<NetworkInterface> interfaces() const;

    NameSource m_name;
    Resolver m_resolve;
    InterfaceSource m_interfaces;
};

} // namespace net
