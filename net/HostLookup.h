#pragma once

// The local host's name and IPv4 address, for the connection dialog and for the
// host's notice of where to join.
//
// LocalHostName(): the computer's network name, empty when it cannot be had.
// LocalHostAddress(), from that name: for a name that begins with a digit, the
// name itself when it is a dotted IPv4 address (no look-up); else the first IPv4
// address that a look-up of the name gives, when it is an address of one of the
// interfaces offered. Where that gives nothing usable by others (no name, a
// failed look-up, a numeric name that is not an address, a loopback address
// 127.x, which is what Debian maps its host name to, or the address of an
// interface the LAN rule leaves out, docker0's say), the first IPv4 address of
// an offered interface is taken instead, preferring one that carries a default
// route. The interfaces offered are those the LAN rule and the user's choice
// take (net/Interfaces.h), the same the room is announced on. Only a machine
// with none keeps the loopback address (127.0.0.1 when the look-up gave none
// at all), so that the host can always join its own room.
//
// The three sources (name, resolver, interfaces) can be replaced, so that tests
// pin the host to the addresses they choose.

#include "Interfaces.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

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
    using InterfaceSource = std::function<std::vector<InterfaceFacts>()>;

    TTcpServer();

    std::string LocalHostName() const;
    std::string LocalHostAddress() const;
    // Every address at which others can reach this machine: LocalHostAddress()
    // first, then the other IPv4 addresses of the interfaces offered, each once.
    std::vector<std::string> reachableAddresses() const;

    void setNameSource(NameSource source) { m_name = std::move(source); }
    void setResolver(Resolver resolver) { m_resolve = std::move(resolver); }
    void setInterfaceSource(InterfaceSource source) { m_interfaces = std::move(source); }
    // The user's choice of interfaces beyond the rule (net/Interfaces.h): the
    // addresses offered are those of the interfaces it takes, as for the
    // room's announcement.
    void setInterfaceChoice(InterfaceChoice choice) { m_choice = std::move(choice); }

    static std::string systemHostName();
    static std::vector<std::string> systemResolve(const std::string &name);

private:
    // What the name gives, before any interface is considered.
    std::string lookedUpAddress() const;
    // The interfaces the rule and the user's choice take.
    std::vector<InterfaceFacts> interfaces() const;

    NameSource m_name;
    Resolver m_resolve;
    InterfaceSource m_interfaces;
    InterfaceChoice m_choice;
};

} // namespace net
