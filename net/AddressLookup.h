#pragma once

// What the user typed as the server's address, and the look-up of a name.
//
// A dotted IPv4 address is used as it is. A host name ("localhost",
// "machine.local", "chat.example.lan") is looked up through the system's
// resolver, which also answers ".local" names through Avahi where its nss-mdns
// module is installed. The look-up runs on a thread of its own, since a
// resolver can take seconds to give up on a name, and the window must not
// stop meanwhile; its result comes back to the owner's thread, or not at all
// once the look-up has been given up.
//
//   AddressLookup lookup;
//   connect(&lookup, &AddressLookup::finished, ...);
//   lookup.start("machine.local");   // finished(name, addresses) follows
//   lookup.cancel();                 // ... unless given up first

#include "HostLookup.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace net {

enum class AddressKind {
    Dotted,  // four decimal numbers from 0 to 255 joined by dots
    Name,    // a host name to look up
    Invalid, // neither: blanks, characters no host name has, or digits and
             // dots that make no IPv4 address ("192.168.1", "300.1.1.1")
};

// What `typed` is. A host name is labels of ASCII letters, digits and "-",
// joined by dots (a trailing dot allowed), of at most 63 bytes each and 253 in
// all; one made only of digits and dots is a mistyped address, never a name.
AddressKind addressKind(std::string_view typed);

// Thread: the owner's; the resolver runs on a thread of its own.
class AddressLookup : public QObject {
    Q_OBJECT

public:
    explicit AddressLookup(QObject *parent = nullptr);
    ~AddressLookup() override;

    // The system's resolver unless tests set another. It is called on the
    // look-up's own thread.
    void setResolver(TTcpServer::Resolver resolver) { m_resolve = std::move(resolver); }

    // Starts looking up `name`; a look-up still running is given up.
    void start(const std::string &name);
    // Gives up the look-up under way, if any: finished() does not follow.
    void cancel();
    bool running() const { return m_running; }

signals:
    // The IPv4 addresses of `name`, dotted, in the resolver's order; empty
    // when it has none.
    void finished(const std::string &name, const std::vector<std::string> &addresses);

private:
    TTcpServer::Resolver m_resolve;
    // Counts the look-ups started: a result that comes back for an earlier
    // one is dropped.
    std::uint64_t m_ticket = 0;
    bool m_running = false;
};

} // namespace net
