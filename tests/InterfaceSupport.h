#pragma once

// Interfaces as the system would describe them, for the tests that pin a
// machine to the interfaces they choose (the address offered to others, the
// announcement, the search).

#include "Interfaces.h"
#include "Ipv4.h"

#include <string>
#include <vector>

namespace testing_support {

// A network card (so the LAN rule takes it) with these dotted addresses, each
// a /24; `up` is up and running. Loopback when `loopback`.
inline net::InterfaceFacts testInterface(std::string name, bool up, bool loopback,
                                         const std::vector<std::string> &addresses,
                                         bool defaultRoute = false)
{
    net::InterfaceFacts facts;
    facts.name = std::move(name);
    facts.up = up;
    facts.running = up;
    facts.loopback = loopback;
    facts.physical = !loopback;
    facts.defaultRoute = defaultRoute;
    for (const std::string &dotted : addresses)
        facts.addresses.push_back({net::parseIPv4(dotted).value_or(0), loopback ? 8 : 24});
    return facts;
}

// A bridge without a card among its ports (docker0, virbr0): the LAN rule
// leaves it out.
inline net::InterfaceFacts containerBridge(std::string name, const std::string &address)
{
    net::InterfaceFacts facts = testInterface(std::move(name), true, false, {address});
    facts.physical = false;
    facts.bridge = true;
    return facts;
}

inline net::InterfaceFacts loopbackInterface()
{
    return testInterface("lo", true, true, {"127.0.0.1"});
}

} // namespace testing_support
