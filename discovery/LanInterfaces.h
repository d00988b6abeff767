#pragma once

// What the search for rooms that do not announce themselves does with the
// machine's interfaces: which subnets it tries, and which interfaces the
// announcement and the search leave out, and why. The interfaces themselves,
// and the rule of which ones are the LAN's, are net's (net/Interfaces.h): the
// window's notice of where to join, the host's own join, the announcement and
// the search all take the same ones.

#include "Interfaces.h"

#include <cstdint>
#include <string>
#include <vector>

namespace discovery {

using net::InterfaceChoice;
using net::InterfaceFacts;
using net::InterfaceKind;
using net::Ipv4Subnet;
using net::interfaceNames;
using net::isLanInterface;
using net::kindOf;
using net::systemInterfaces;
using net::usableInterfaces;

// An interface (or one subnet of it) that the announcement or the search does
// not use, and why.
struct SkippedInterface {
    enum class Why {
        // Its kind is not a LAN's, and the user did not name it.
        LeftOut,
        // The rule takes it, and the user left it out.
        Excluded,
        // Taken, but not up and running (no cable, no Wi-Fi joined).
        Down,
        // Taken and up, without an IPv4 address.
        NoAddress,
        // The search only: `subnet` holds more than kMaxProbeSubnet addresses.
        TooLarge,
    };
    std::string name;
    InterfaceKind kind = InterfaceKind::Card;
    Why why = Why::LeftOut;
    // It is connected (LeftOut, Excluded): choosing it would put it to use.
    bool connected = false;
    // TooLarge: the subnet not searched.
    Ipv4Subnet subnet;
    bool operator==(const SkippedInterface &) const = default;
};

// The interfaces usableInterfaces() leaves out, loopback aside, in their order.
std::vector<SkippedInterface> skippedInterfaces(const std::vector<InterfaceFacts> &all,
                                                const InterfaceChoice &choice);
// The same for the search, with the subnets of the usable interfaces that are
// too large to search, each after its interface's entry.
std::vector<SkippedInterface> searchSkipped(const std::vector<InterfaceFacts> &all,
                                            const InterfaceChoice &choice);
// In plain English, for a terminal or a log: "docker0 (a container bridge)".
std::string describe(const SkippedInterface &skipped);
// "a container bridge".
std::string kindWords(InterfaceKind kind);

// The search tries subnets of up to this many addresses (a /22), so that it is
// over in seconds and never sweeps a large network.
inline constexpr std::uint64_t kMaxProbeSubnet = 1024;

// Every address of the subnets of `interfaces` that hold at most
// kMaxProbeSubnet addresses, without the network and broadcast addresses (on
// subnets larger than two) and without the machine's own addresses on them,
// each once, in ascending order.
std::vector<std::uint32_t> probeTargets(const std::vector<InterfaceFacts> &interfaces);

// The subnets that probeTargets() covers.
std::vector<Ipv4Subnet> probeSubnets(const std::vector<InterfaceFacts> &interfaces);

} // namespace discovery
