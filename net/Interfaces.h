#pragma once

// The machine's network interfaces, read in one place, and the one rule of
// which of them are the LAN's. Everything that offers this machine to the
// others takes the same ones: the window's notice of where to join, the
// host's own join of its room, the room's announcement, and the search for
// rooms that do not announce themselves.
//
// A room is for the people on the LAN. A machine often has other interfaces
// too: loopback, container bridges (docker0, virbr0) and the veth pairs behind
// them, VPN tunnels (tun, WireGuard, PPP). Announcing on those is at best noise
// (a docker0 address offered to the others cannot be reached) and at worst
// tells the other side of a VPN that a room is open here. So by default only
// the real LAN interfaces count:
//   - up and running, with an IPv4 address, never loopback;
//   - a network card (it has a device behind it in sysfs: Ethernet or Wi-Fi),
//     a bond, a VLAN, or a bridge with a network card among its ports (the
//     usual bridge of a machine that also runs virtual machines);
//   - Ethernet-like: tunnels without link-layer addresses (tun, WireGuard,
//     PPP, IP-in-IP) and tap devices are left out.
// An interface the user names in the setting counts whatever it is (still not
// loopback, which no other machine can reach); one the user leaves out does
// not count, although the rule would take it (a second card on a network the
// user does not trust).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// An IPv4 address with its prefix length, host byte order.
struct Ipv4Subnet {
    std::uint32_t address = 0;
    int prefix = 32;

    std::uint32_t mask() const { return prefix <= 0 ? 0 : ~std::uint32_t(0) << (32 - prefix); }
    std::uint64_t size() const { return std::uint64_t(1) << (32 - prefix); }
    bool contains(std::uint32_t other) const { return (other & mask()) == (address & mask()); }
    bool operator==(const Ipv4Subnet &) const = default;
};

// What the system says of one interface.
struct InterfaceFacts {
    std::string name;
    unsigned index = 0;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool pointToPoint = false;
    // ARPHRD_* of /sys/class/net/NAME/type: 1 for Ethernet and Wi-Fi.
    int hardwareType = 1;
    // A device behind it (/sys/class/net/NAME/device): a network card.
    bool physical = false;
    // A tun/tap device (tun_flags).
    bool tap = false;
    bool bridge = false;
    // One of the bridge's ports is a network card.
    bool bridgeHasCard = false;
    bool bond = false;
    bool vlan = false;
    // A Wi-Fi card (sysfs wireless/ or phy80211).
    bool wireless = false;
    // The system routes to the rest of the world through it.
    bool defaultRoute = false;
    std::vector<Ipv4Subnet> addresses;

    // Up and running with an IPv4 address: the others could reach it.
    bool connected() const { return up && running && !addresses.empty(); }
};

// What kind of link an interface is, as the user knows it.
enum class InterfaceKind {
    Card,
    Wireless,
    // A bridge with a network card among its ports.
    Bridge,
    // A bridge without a card (docker0, virbr0): containers' or virtual machines'.
    ContainerBridge,
    // A veth end, a tap device, a dummy: a link inside this machine.
    Virtual,
    // tun, WireGuard, PPP, IP-in-IP: no Ethernet below it.
    Tunnel,
    Bond,
    Vlan,
    Loopback,
    // A card that is not Ethernet-like (InfiniBand, CAN).
    Other,
};

InterfaceKind kindOf(const InterfaceFacts &facts);

// The kind of interface a room is announced on unless the user says otherwise:
// a card, Wi-Fi, a bridge with a card, a bond or a VLAN.
bool isLanInterface(const InterfaceFacts &facts);

// What the user chose beyond the rule, by name: interfaces to use whatever
// they are, and interfaces the rule takes that are not to be used.
struct InterfaceChoice {
    std::vector<std::string> named;
    std::vector<std::string> excluded;

    bool isNamed(const std::string &name) const;
    bool isExcluded(const std::string &name) const;
    // Named, or taken by the rule and not excluded.
    bool takes(const InterfaceFacts &facts) const;
    bool operator==(const InterfaceChoice &) const = default;
};

// The interfaces a room is announced on and searched through: connected, not
// loopback, and taken by `choice`.
std::vector<InterfaceFacts> usableInterfaces(const std::vector<InterfaceFacts> &all,
                                             const InterfaceChoice &choice);

// The machine's interfaces: getifaddrs() for flags and addresses, sysfs for
// what kind of interface each is, /proc/net/route for the default route.
std::vector<InterfaceFacts> systemInterfaces();

// Parses a setting's list of interface names: separated by commas or blanks.
std::vector<std::string> interfaceNames(const std::string &text);

// The names of the interfaces that carry a default route, from the text of
// /proc/net/route.
std::vector<std::string> defaultRouteInterfaces(std::string_view routeTable);

} // namespace net
