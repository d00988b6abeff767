#pragma once

// The local host's name and IPv4 address, for the connection dialog.
//
// LocalHostName(): the computer's network name, empty when it cannot be had.
// LocalHostAddress(), from that name: "0.0.0.0" for an empty name; for a name
// that begins with a digit, the name itself when it is a dotted IPv4 address and
// the empty text otherwise (no look-up); else the first IPv4 address that a
// look-up of the name gives, or the empty text when the look-up fails.
//
// Both sources can be replaced, so that tests pin the host to a loopback address.

#include <functional>
#include <string>
#include <vector>

namespace net {

// The local host's name and address; it never listens, whatever its name says.
class TTcpServer {
public:
    using NameSource = std::function<std::string()>;
    // Returns the IPv4 addresses of a name, dotted, in the order the system gives.
    using Resolver = std::function<std::vector<std::string>(const std::string &name)>;

    TTcpServer();

    std::string LocalHostName() const;
    std::string LocalHostAddress() const;

    void setNameSource(NameSource source) { m_name = std::move(source); }
    void setResolver(Resolver resolver) { m_resolve = std::move(resolver); }

    static std::string systemHostName();
    static std::vector<std::string> systemResolve(const std::string &name);

private:
    NameSource m_name;
    Resolver m_resolve;
};

} // namespace net
