// Finding rooms: which interfaces count, which addresses the search tries, the
// TXT record, the model the dialog and --find share, the search over real TCP
// on 127.0.0.1, what happens without Avahi, what the browser tells as the
// finder applies it, and the dialog's address box. The tests against real Avahi
// daemons run in the DNS-SD lab (discovery_lab_test.sh, "Lab" suites).

#include "FindCommand.h"
#include "InterfacesDialog.h"
#include "LanTexts.h"
#include "FoundRooms.h"
#include "LanInterfaces.h"
#include "RoomAnnouncer.h"
#include "RoomBrowser.h"
#include "RoomFinder.h"
#include "RoomRecord.h"
#include "SocketError.h"
#include "SubnetProbe.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace discovery;
using testing_support::waitUntil;

namespace {

std::uint32_t ip(const char *dotted) { return QHostAddress(QString::fromLatin1(dotted)).toIPv4Address(); }

// The baseline the cases vary: a physical interface that is up and running, with one IPv4 address.
// A test changes just the facts it is about, so a different verdict comes from those. The index is
// 2 for each card, so tests that use several tell them apart by name.
InterfaceFacts card(std::string name, const char *address = "192.168.1.5", int prefix = 24)
{
    InterfaceFacts facts;
    facts.name = std::move(name);
    facts.index = 2;
    facts.up = facts.running = true;
    facts.physical = true;
    facts.addresses.push_back({ip(address), prefix});
    return facts;
}

} // namespace

// ---- Which interfaces a room is announced on ----

struct InterfaceCase {
    const char *what;
    InterfaceFacts facts;
    // The verdict expected when the user has chosen nothing: whether a room is announced on the
    // interface by default.
    bool lan;
    InterfaceKind kind;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// InterfaceCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const InterfaceCase &c, std::ostream *out) { *out << c.what; }

class InterfaceKinds : public ::testing::TestWithParam<InterfaceCase> {};

// The verdict and the kind are checked apart because neither stands in for the other here: the two
// kinds of bridge get opposite verdicts, and a kind wrongly told can still land on the right
// verdict.
TEST_P(InterfaceKinds, OnlyRealLanInterfacesCountByDefault)
{
    EXPECT_EQ(isLanInterface(GetParam().facts), GetParam().lan) << GetParam().what;
    EXPECT_EQ(kindOf(GetParam().facts), GetParam().kind) << GetParam().what;
}

// Some rows pin which fact outweighs another. docker0 and br0 are both bridges, and bridgeHasCard
// decides between them. wg0 has no pointToPoint flag, so its hardware type has to mark it as a
// tunnel. ppp0 and ib0 keep physical set from card() and still must not count, so being physical
// is not enough by itself.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InterfaceKinds,
    ::testing::Values(
        InterfaceCase{"an Ethernet card", card("eth0"), true, InterfaceKind::Card},
        InterfaceCase{"a Wi-Fi card", [] { auto f = card("wlan0"); f.wireless = true; return f; }(), true, InterfaceKind::Wireless},
        InterfaceCase{"loopback", [] { auto f = card("lo", "127.0.0.1", 8); f.loopback = true; f.physical = false; f.hardwareType = 772; return f; }(), false, InterfaceKind::Loopback},
        InterfaceCase{"a veth end", [] { auto f = card("veth1a2b"); f.physical = false; return f; }(), false, InterfaceKind::Virtual},
        InterfaceCase{"docker0: a bridge of veth ends", [] { auto f = card("docker0", "172.17.0.1", 16); f.physical = false; f.bridge = true; return f; }(), false, InterfaceKind::ContainerBridge},
        InterfaceCase{"br0: a bridge with a card among its ports", [] { auto f = card("br0"); f.physical = false; f.bridge = true; f.bridgeHasCard = true; return f; }(), true, InterfaceKind::Bridge},
        InterfaceCase{"a tun VPN", [] { auto f = card("tun0", "10.8.0.2", 24); f.physical = false; f.pointToPoint = true; f.hardwareType = 65534; return f; }(), false, InterfaceKind::Tunnel},
        InterfaceCase{"WireGuard", [] { auto f = card("wg0", "10.6.0.2", 24); f.physical = false; f.hardwareType = 65534; return f; }(), false, InterfaceKind::Tunnel},
        InterfaceCase{"a tap device", [] { auto f = card("tap0"); f.physical = false; f.tap = true; return f; }(), false, InterfaceKind::Virtual},
        InterfaceCase{"a bond of cards", [] { auto f = card("bond0"); f.physical = false; f.bond = true; return f; }(), true, InterfaceKind::Bond},
        InterfaceCase{"a VLAN", [] { auto f = card("eth0.10"); f.physical = false; f.vlan = true; return f; }(), true, InterfaceKind::Vlan},
        InterfaceCase{"PPP", [] { auto f = card("ppp0"); f.pointToPoint = true; f.hardwareType = 512; return f; }(), false, InterfaceKind::Tunnel},
        InterfaceCase{"an InfiniBand card", [] { auto f = card("ib0"); f.hardwareType = 32; return f; }(), false, InterfaceKind::Other}));

TEST(Interfaces, NamedOnesCountWhateverTheyAreButNeverLoopbackOrDownOrWithoutAddress)
{
    InterfaceFacts veth = card("veth0");
    veth.physical = false;
    // card() leaves physical set here, so the loopback flag alone has to keep this one out, even
    // when the user names it.
    InterfaceFacts lo = card("lo", "127.0.0.1", 8);
    lo.loopback = true;
    InterfaceFacts down = card("eth1", "192.168.9.5");
    // up stays true: an interface that is enabled but not running, such as one without its cable,
    // must be left out as well.
    down.running = false;
    InterfaceFacts bare = card("eth2");
    bare.addresses.clear();
    const std::vector<InterfaceFacts> all{card("eth0"), veth, lo, down, bare};

    // Compares by name and keeps the order of the list, so the checks below also pin that
    // usableInterfaces returns its picks in the order it was given them.
    const auto names = [](const std::vector<InterfaceFacts> &list) {
        std::vector<std::string> out;
        for (const auto &f : list)
            out.push_back(f.name);
        return out;
    };
    EXPECT_EQ(names(usableInterfaces(all, {})), std::vector<std::string>{"eth0"});
    // Naming adds to the default rule and does not replace it: eth0 is not named and still comes
    // out. Of the four named, veth0 alone gets in, because a name overrides the verdict on the
    // kind but not a missing link, a missing address or loopback.
    EXPECT_EQ(names(usableInterfaces(all, {{"veth0", "lo", "eth1", "eth2"}, {}})),
              (std::vector<std::string>{"eth0", "veth0"}));
}

// A card the user leaves out is neither announced on nor searched; naming an
// interface wins over leaving it out (it was ticked last).
TEST(Interfaces, ACardTheUserLeavesOutIsNeitherAnnouncedNorSearched)
{
    const std::vector<InterfaceFacts> all{card("eth0", "192.168.1.5"), card("eth1", "10.1.2.3")};
    // The first list of an InterfaceChoice holds the interfaces the user names, the second those
    // the user leaves out.
    const InterfaceChoice untrusted{{}, {"eth1"}};
    const std::vector<InterfaceFacts> usable = usableInterfaces(all, untrusted);
    ASSERT_EQ(usable.size(), 1u);
    EXPECT_EQ(usable[0].name, "eth0");
    const std::vector<std::uint32_t> targets = probeTargets(usable);
    EXPECT_EQ(targets.size(), 253u);
    EXPECT_TRUE(std::all_of(targets.begin(), targets.end(), [](std::uint32_t target) {
        return Ipv4Subnet{ip("192.168.1.0"), 24}.contains(target);
    }));
    EXPECT_EQ(usableInterfaces(all, {{"eth1"}, {"eth1"}}).size(), 2u);
}

TEST(Interfaces, TheSettingIsAListOfNames)
{
    EXPECT_EQ(interfaceNames(""), std::vector<std::string>{});
    EXPECT_EQ(interfaceNames("docker0"), std::vector<std::string>{"docker0"});
    // Spaces around a name are trimmed, the empty item between two commas is skipped, and the
    // second tun0 is dropped while the first keeps its place. Five items therefore give three
    // names.
    EXPECT_EQ(interfaceNames(" tun0, wg0 ,tun0,,br-1"),
              (std::vector<std::string>{"tun0", "wg0", "br-1"}));
}

TEST(Interfaces, TheSystemsOwnListHasLoopbackAsLoopback)
{
    // This reads the real interfaces of the machine the test runs on, so it needs a loopback
    // interface there, whatever its name. The other facts of that machine are not relied on.
    const std::vector<InterfaceFacts> all = systemInterfaces();
    const auto lo = std::find_if(all.begin(), all.end(), [](const auto &f) { return f.loopback; });
    // Must be an ASSERT: the lines below dereference lo, which is not allowed for the end
    // iterator.
    ASSERT_NE(lo, all.end());
    EXPECT_FALSE(isLanInterface(*lo));
    EXPECT_TRUE(usableInterfaces({*lo}, {{lo->name}, {}}).empty());
}

// ---- Which addresses the search tries ----

TEST(ProbeTargets, EveryHostOfEachSmallAttachedSubnetButOurOwn)
{
    // A /24 has 256 addresses. Taking off the network address .0, the broadcast address .255 and
    // our own .5 leaves 253, and the three counts below check each of these apart.
    const std::vector<std::uint32_t> targets = probeTargets({card("eth0", "192.168.1.5", 24)});
    ASSERT_EQ(targets.size(), 253u); // .1 to .254 but .5
    EXPECT_EQ(targets.front(), ip("192.168.1.1"));
    EXPECT_EQ(targets.back(), ip("192.168.1.254"));
    EXPECT_EQ(std::count(targets.begin(), targets.end(), ip("192.168.1.5")), 0);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), ip("192.168.1.0")), 0);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), ip("192.168.1.255")), 0);
}

struct SubnetCase {
    const char *address;
    int prefix;
    // How many addresses the search should try. 0 means that the subnet is not searched at all.
    std::size_t targets;
};

class ProbeSubnetSizes : public ::testing::TestWithParam<SubnetCase> {};

TEST_P(ProbeSubnetSizes, UpToATwentyTwoAndNothingLarger)
{
    const SubnetCase c = GetParam();
    const auto targets = probeTargets({card("eth0", c.address, c.prefix)});
    EXPECT_EQ(targets.size(), c.targets) << c.address << '/' << c.prefix;
    const Ipv4Subnet subnet{ip(c.address), c.prefix};
    for (std::uint32_t target : targets)
        EXPECT_TRUE(subnet.contains(target)) << net::formatIPv4(target);
}

// A /22 has 1,024 addresses, less network, broadcast and our own: 1,021. A /21 has 2,048 and is
// skipped whole, not searched in part. In the /30 the hosts are .9 and .10, and .9 is ours. A /31
// has no network or broadcast address, so .9 remains beside our .8. A /32 holds just ourselves.
INSTANTIATE_TEST_SUITE_P(Sizes, ProbeSubnetSizes,
                         ::testing::Values(SubnetCase{"10.0.0.9", 22, 1021},
                                           SubnetCase{"10.0.0.9", 21, 0},
                                           SubnetCase{"172.16.4.4", 16, 0},
                                           SubnetCase{"10.0.0.9", 30, 1},
                                           SubnetCase{"10.0.0.8", 31, 1},
                                           SubnetCase{"10.0.0.9", 32, 0}));

TEST(ProbeTargets, TwoInterfacesOnOneSubnetAreSearchedOnce)
{
    InterfaceFacts wifi = card("wlan0", "192.168.1.6", 24);
    // Both own addresses must go from the shared subnet, not just each from its own card's pass:
    // 254 hosts less .5 and .6 are 252. Otherwise the machine would find its own room through the
    // other card.
    const auto targets = probeTargets({card("eth0", "192.168.1.5", 24), wifi});
    EXPECT_EQ(targets.size(), 252u);
    EXPECT_TRUE(std::is_sorted(targets.begin(), targets.end()));
    // adjacent_find sees duplicates that stand side by side, which is enough because the line
    // before has checked that the list is sorted.
    EXPECT_EQ(std::adjacent_find(targets.begin(), targets.end()), targets.end());
}

// ---- What the announcement and the search leave out ----

struct SkippedCase {
    const char *what;
    InterfaceFacts facts;
    // What the user has named and left out. Most cases leave it empty, which is the default rule.
    InterfaceChoice choice;
    // What the search leaves out of it, or nothing.
    std::optional<SkippedInterface> skipped;
    // lanchat --find --probe's line on standard error, and the dialog's words.
    std::string line;
    // The dialog's wording for the same skip. It has no remedy in it, unlike the line for standard
    // error, since the dialog's own texts add that around the phrase.
    QString phrase;
};

void PrintTo(const SkippedCase &c, std::ostream *out) { *out << c.what; }

class SkippedInterfaces : public ::testing::TestWithParam<SkippedCase> {};

// Checks two functions against each other on one interface: searchSkipped says why it is not
// searched, probeTargets what would be searched. They must agree, so an interface is either
// searched or named as skipped, and loopback is the one exception to both.
TEST_P(SkippedInterfaces, EachIsNamedWithWhy)
{
    const SkippedCase &c = GetParam();
    const std::vector<SkippedInterface> skipped = searchSkipped({c.facts}, c.choice);
    const bool searched = !probeTargets(usableInterfaces({c.facts}, c.choice)).empty();
    if (!c.skipped) {
        EXPECT_TRUE(skipped.empty()) << skippedLines(skipped);
        // Loopback is neither searched nor worth a word.
        EXPECT_EQ(searched, !c.facts.loopback);
        // The checks below read *c.skipped, which is not allowed while the optional is empty.
        return;
    }
    ASSERT_EQ(skipped.size(), 1u) << skippedLines(skipped);
    EXPECT_EQ(skipped[0], *c.skipped) << describe(skipped[0]);
    EXPECT_FALSE(searched);
    EXPECT_EQ(skippedLines(skipped), c.line);
    EXPECT_EQ(ui::skippedPhrase(skipped[0]), c.phrase) << ui::skippedPhrase(skipped[0]).toStdString();
    // The announcement leaves out the same, but for the size of a subnet.
    const std::vector<SkippedInterface> notAnnounced = skippedInterfaces({c.facts}, c.choice);
    // The size limit belongs to the search, which would have to try each address. An announcement
    // costs the same on a subnet of any size, so a card on a /16 is still announced on and is
    // missing from this list.
    EXPECT_EQ(notAnnounced.size(), c.skipped->why == SkippedInterface::Why::TooLarge ? 0u : 1u);
}

namespace {
// The subnet matters for TooLarge, where the text names it. For the other reasons it stays at its
// default, and the comparison with the real result then also checks that none was filled in.
SkippedInterface skip(const char *name, InterfaceKind kind, SkippedInterface::Why why, bool connected,
                      Ipv4Subnet subnet = {})
{
    return {name, kind, why, connected, subnet};
}
// An interface without hardware behind it and with no other mark, which the default rule takes for
// a virtual link. It is up and has an address, so its kind is all that speaks against it.
InterfaceFacts veth(const char *name, const char *address = "192.168.5.2")
{
    InterfaceFacts facts = card(name, address);
    facts.physical = false;
    return facts;
}
} // namespace

using Why = SkippedInterface::Why;

// The reasons have an order. docker0 is not running, yet it reads LeftOut and not Down, because
// its kind already rules it out. tun0 is named, which gets it past its kind, and so its missing
// address is the reason. The hint about --interface appears where naming would make the search
// work: for lan0 and eth1, which are connected, but not for docker0, which is not.
INSTANTIATE_TEST_SUITE_P(
    Reasons, SkippedInterfaces,
    ::testing::Values(
        SkippedCase{"a card on a /24 is searched", card("eth0"), {}, std::nullopt, "", {}},
        SkippedCase{"a named veth is searched", veth("lan0"), {{"lan0"}, {}}, std::nullopt, "", {}},
        SkippedCase{"loopback is never named as skipped", [] { auto f = card("lo", "127.0.0.1", 8); f.loopback = true; return f; }(),
                    {}, std::nullopt, "", {}},
        SkippedCase{"a veth the rule leaves out", veth("lan0"), {},
                    skip("lan0", InterfaceKind::Virtual, Why::LeftOut, true),
                    "lanchat: not searched: lan0 (a virtual link); --interface lan0 searches it\n",
                    QStringLiteral("lan0（虛擬）")},
        SkippedCase{"a container bridge with nothing on it", [] { auto f = veth("docker0", "172.17.0.1"); f.bridge = true; f.running = false; return f; }(), {},
                    skip("docker0", InterfaceKind::ContainerBridge, Why::LeftOut, false),
                    "lanchat: not searched: docker0 (a container bridge)\n",
                    QStringLiteral("docker0（容器橋接）")},
        SkippedCase{"a card the user left out", card("eth1"), {{}, {"eth1"}},
                    skip("eth1", InterfaceKind::Card, Why::Excluded, true),
                    "lanchat: not searched: eth1 (a network card, left out in the settings); --interface eth1 searches it\n",
                    QStringLiteral("eth1（網路卡，已取消勾選）")},
        SkippedCase{"a card without its cable", [] { auto f = card("eth0"); f.running = false; return f; }(), {},
                    skip("eth0", InterfaceKind::Card, Why::Down, false),
                    "lanchat: not searched: eth0 (down)\n", QStringLiteral("eth0（未連接）")},
        SkippedCase{"Wi-Fi without an address", [] { auto f = card("wlan0"); f.wireless = true; f.addresses.clear(); return f; }(), {},
                    skip("wlan0", InterfaceKind::Wireless, Why::NoAddress, false),
                    "lanchat: not searched: wlan0 (no IPv4 address)\n",
                    QStringLiteral("wlan0（沒有 IPv4 位址）")},
        SkippedCase{"a named tunnel without an address", [] { auto f = veth("tun0"); f.pointToPoint = true; f.addresses.clear(); return f; }(), {{"tun0"}, {}},
                    skip("tun0", InterfaceKind::Tunnel, Why::NoAddress, false),
                    "lanchat: not searched: tun0 (no IPv4 address)\n",
                    QStringLiteral("tun0（沒有 IPv4 位址）")},
        SkippedCase{"a card on a /16", card("eth2", "10.0.7.9", 16), {},
                    skip("eth2", InterfaceKind::Card, Why::TooLarge, true, {ip("10.0.0.0"), 16}),
                    "lanchat: not searched: eth2's 10.0.0.0/16 (65,536 addresses, more than 1,024)\n",
                    QStringLiteral("eth2 的 10.0.0.0/16（65,536 個位址，超過 1,024 個）")}));

// The dialog's box when nothing can be searched names what was left out and
// what to do about it; the note after a search names what it left out.
TEST(SkippedInterfaces, TheDialogsTextsNameTheLinkAndTheRemedy)
{
    const std::vector<SkippedInterface> veth{skip("lan0", InterfaceKind::Virtual, Why::LeftOut, true)};
    EXPECT_EQ(ui::nothingToSearchText(veth),
              QStringLiteral("沒有可搜尋的區域網路。略過了：lan0（虛擬）。按「網路介面…」勾選要搜尋的介面。"));
    // lan0 is connected and was left out by the rule, so ticking it would make it searchable. This
    // is the condition for pointing the user to the interfaces dialog.
    EXPECT_TRUE(ui::choosingWouldHelp(veth));
    // Two skips that a tick cannot mend: a /16 stays too large when it is chosen, and docker0 has
    // no link. The text therefore ends with the size limit and does not send the user to the
    // button.
    const std::vector<SkippedInterface> large{
        skip("eth2", InterfaceKind::Card, Why::TooLarge, true, {ip("10.0.0.0"), 16}),
        skip("docker0", InterfaceKind::ContainerBridge, Why::LeftOut, false)};
    EXPECT_FALSE(ui::choosingWouldHelp(large)) << "docker0 is not connected";
    EXPECT_EQ(ui::nothingToSearchText(large),
              QStringLiteral("沒有可搜尋的區域網路。略過了：eth2 的 10.0.0.0/16（65,536 個位址，超過 1,024 "
                             "個）、docker0（容器橋接）。搜尋只找 1,024 個位址以內的子網路。"));
    // An empty list means that there was not even an interface worth naming, so the text says that
    // the machine is not on a network.
    EXPECT_EQ(ui::nothingToSearchText({}), QStringLiteral("沒有可搜尋的區域網路。本機沒有連上網路。"));
    EXPECT_EQ(ui::searchSkippedNote(large).toStdString(),
              "搜尋略過：eth2 的 10.0.0.0/16（65,536 個位址，超過 1,024 個）、docker0（容器橋接）");
    // With nothing skipped there is no text at all, not the opening words with an empty list after
    // them.
    EXPECT_TRUE(ui::searchSkippedNote({}).isEmpty());
}

// ---- What a room says of itself ----

TEST(RoomRecord, TxtRoundTrip)
{
    RoomTxt txt;
    txt.hostNickname = "小明";
    txt.online = 12;
    txt.programVersion = "1.0";
    // The order of the strings is part of what is checked. wire=1 is written although the test
    // never sets it, and no locked entry appears for a room that is not locked.
    const std::vector<std::string> strings = txtStrings(txt);
    EXPECT_EQ(strings, (std::vector<std::string>{"nick=小明", "online=12", "wire=1", "version=1.0"}));
    const RoomTxt back = parseTxt(strings);
    EXPECT_EQ(back.hostNickname, "小明");
    EXPECT_EQ(back.online, 12);
    EXPECT_EQ(back.wireVersion, kWireVersion);
    EXPECT_EQ(back.programVersion, "1.0");
}

// A locked room says so with locked=1; anything else is not a lock.
TEST(RoomRecord, TheLockGoesInTheTxtAndOnlyLocked1ReadsAsOne)
{
    RoomTxt txt;
    txt.online = 2;
    txt.locked = true;
    // The nickname and the program version are unset here and leave no string behind, rather than
    // an empty "nick=" that a reader would have to tell from a real one.
    EXPECT_EQ(txtStrings(txt), (std::vector<std::string>{"online=2", "wire=1", "locked=1"}));
    // The last case has no strings at all: a room that says nothing of a lock reads as open. It is
    // also why the message below asks for empty() before front().
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"locked=1"}, true}, {{"locked=0"}, false}, {{"locked=yes"}, false}, {{}, false}};
    for (const auto &[strings, locked] : cases)
        EXPECT_EQ(parseTxt(strings).locked, locked) << (strings.empty() ? "" : strings.front());
}

TEST(RoomRecord, WhatAPeerSendsIsCheckedNotTrusted)
{
    // The whole value has to hold up or the field counts as missing: -3 is no count and x no
    // version. In the nickname the line break becomes a space, and the escape character and the
    // invalid byte 0xff together leave one more. "junk" has no value and "online2" is a different
    // key, so neither is taken for a count.
    const RoomTxt txt = parseTxt({"online=-3", "nick=a\nb\x1b\xff", "wire=x", "junk", "online2=9"});
    EXPECT_EQ(txt.online, std::nullopt);
    EXPECT_EQ(txt.wireVersion, std::nullopt);
    EXPECT_EQ(txt.hostNickname, "a b ");
    // Digits followed by something else are refused whole, not read as 7 up to the x.
    EXPECT_EQ(parseTxt({"online=007x"}).online, std::nullopt);
    // A number too large for an int counts as missing. It is neither clamped nor wrapped round to
    // some other count.
    EXPECT_EQ(parseTxt({"online=99999999999"}).online, std::nullopt);
    EXPECT_EQ(parseTxt({}).online, std::nullopt);
}

TEST(RoomRecord, NamesFitOneDnsLabelWithoutSplittingACharacter)
{
    EXPECT_EQ(hostRoomName("小明"), "小明的聊天室");
    // 40 bytes, to which the suffix adds 12, for its four characters take three bytes each in
    // UTF-8.
    const std::string longNick(40, 'x');
    std::string chinese;
    // Thirty characters of three bytes are 90 bytes, 102 with the suffix, and a DNS label holds at
    // most 63. The nickname has to be cut, at a character's edge, while the suffix stays whole.
    for (int i = 0; i < 30; ++i)
        chinese += "字";
    for (const std::string &nick : {longNick, chinese}) {
        const std::string name = hostRoomName(nick);
        EXPECT_LE(name.size(), kMaxInstanceBytes);
        EXPECT_TRUE(name.ends_with("的聊天室"));
        // cleanUtf8 changes text that is not valid UTF-8, so a name that comes back unchanged has
        // no half character in it. The limit of 1000 is far above these lengths and so plays no
        // part.
        EXPECT_EQ(cleanUtf8(name, 1000), name) << "a character was cut in two";
    }
}

// ---- The model the dialog and --find show ----

namespace {
// A room as the browser would report it. The name is what identifies it in the model: setAnnounced
// with the same name updates the row, and removeAnnounced takes the name.
FoundRoom announced(std::string name, std::string nick, std::string address, std::uint16_t port,
                    std::optional<int> online)
{
    FoundRoom room;
    room.name = std::move(name);
    room.hostNickname = std::move(nick);
    room.address = std::move(address);
    room.port = port;
    room.online = online;
    return room;
}

// One string per row, in the order shown. The note has no address and stands as a fixed word, so
// its place among the rows can be checked too.
std::vector<std::string> addresses(const FoundRooms &rooms)
{
    std::vector<std::string> out;
    for (const FoundRoom &row : rooms.rows())
        out.push_back(row.kind == FoundRoom::Kind::Note ? "note" : row.address + ':' + std::to_string(row.port));
    return out;
}
} // namespace

TEST(FoundRooms, NoteThenAnnouncedThenSearchedThenRecent)
{
    FoundRooms rooms;
    // The rows are put in roughly the reverse of the order they are shown in, so that the expected
    // order can come from the model alone and not from the order of the calls.
    rooms.setRecent({{"10.0.0.5", 7878}, {"10.0.0.6", 8000}});
    rooms.addProbed("192.168.1.20", 7878);
    rooms.addProbed("192.168.1.3", 7878);
    rooms.setAnnounced(announced("b", "Bob", "192.168.1.9", 7878, 2));
    rooms.setAnnounced(announced("a", "Ann", "192.168.1.8", 7000, 1));
    rooms.setNote(ListingNote{ListingNote::Cause::NoDaemon, "not running"});
    // Announced rooms go by nickname, Ann before Bob although Bob came first. Searched ones go by
    // the address as a number: .3 before .20, which sorting as text would turn round. Recent ones
    // keep the order they were given.
    EXPECT_EQ(addresses(rooms), (std::vector<std::string>{"note", "192.168.1.8:7000", "192.168.1.9:7878",
                                                          "192.168.1.3:7878", "192.168.1.20:7878",
                                                          "10.0.0.5:7878", "10.0.0.6:8000"}));
    // A row without flags is neither enabled nor selectable, so the note can be read in the list
    // but not picked as if it were a room.
    EXPECT_EQ(rooms.flags(rooms.index(0)), Qt::NoItemFlags);
    EXPECT_TRUE(rooms.flags(rooms.index(1)) & Qt::ItemIsSelectable);
    // rooms() leaves out the note and the recent addresses: of the seven rows, two announced and
    // two searched remain.
    EXPECT_EQ(rooms.rooms().size(), 4u);
}

TEST(FoundRooms, ASearchedRoomThatAnnouncesItselfIsListedOnce)
{
    FoundRooms rooms;
    rooms.addProbed("192.168.1.9", 7878);
    rooms.addProbed("192.168.1.9", 7878);
    ASSERT_EQ(rooms.rowCount(), 1);
    EXPECT_FALSE(rooms.rows()[0].announced());
    // The same address and port as the searched room, so this takes over its row instead of adding
    // one. The model still remembers that the search found it, which is what brings the row back
    // after removeAnnounced.
    rooms.setAnnounced(announced("b", "Bob", "192.168.1.9", 7878, 2));
    ASSERT_EQ(rooms.rowCount(), 1);
    EXPECT_TRUE(rooms.rows()[0].announced());
    // Gone from the LAN, still answering: found by the search again.
    rooms.removeAnnounced("b");
    ASSERT_EQ(rooms.rowCount(), 1);
    EXPECT_FALSE(rooms.rows()[0].announced());
}

// A recent address that is found too, announced or by the search, shows once,
// as the room found; once it is no longer found, as recent again.
TEST(FoundRooms, ARecentRoomThatIsFoundIsListedOnce)
{
    FoundRooms rooms;
    rooms.setRecent({{"192.168.1.9", 7878}, {"192.168.1.3", 7878}, {"10.0.0.5", 7878}});
    rooms.setAnnounced(announced("b", "Bob", "192.168.1.9", 7878, 2));
    rooms.addProbed("192.168.1.3", 7878);
    rooms.addProbed("192.168.1.3", 7000);
    EXPECT_EQ(addresses(rooms),
              (std::vector<std::string>{"192.168.1.9:7878", "192.168.1.3:7000", "192.168.1.3:7878",
                                        "10.0.0.5:7878"}));
    EXPECT_EQ(rooms.rows().back().kind, FoundRoom::Kind::Recent);
    rooms.removeAnnounced("b");
    // Port 7000 was known from the search alone and disappears. The other two are recent addresses
    // that were hidden behind the rooms found, and they return in their old places.
    rooms.clearProbed();
    EXPECT_EQ(addresses(rooms), (std::vector<std::string>{"192.168.1.9:7878", "192.168.1.3:7878",
                                                          "10.0.0.5:7878"}));
}

TEST(FoundRooms, ChangesTouchOnlyTheirRowsSoTheBoxKeepsItsText)
{
    FoundRooms rooms;
    rooms.setAnnounced(announced("a", "Ann", "192.168.1.8", 7878, 1));
    // The spies are made after the first room is in, so they count just the changes that follow.
    QSignalSpy resets(&rooms, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&rooms, &QAbstractItemModel::rowsInserted);
    QSignalSpy removes(&rooms, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(&rooms, &QAbstractItemModel::dataChanged);
    // The same name with a new count changes the row in place: one dataChanged, no removal
    // followed by an insertion. A combo box keeps its selection through that.
    rooms.setAnnounced(announced("a", "Ann", "192.168.1.8", 7878, 5));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(rooms.data(rooms.index(0), FoundRooms::OnlineRole).toInt(), 5);
    rooms.setAnnounced(announced("b", "Bob", "192.168.1.9", 7878, 1));
    rooms.removeAnnounced("a");
    EXPECT_EQ(inserts.count(), 1);
    EXPECT_EQ(removes.count(), 1);
    // A reset would make an attached combo box start afresh and lose its current row, which is why
    // the model must report each change by its rows.
    EXPECT_EQ(resets.count(), 0);
    // Picking a row puts its address, not its label, into an editable box.
    EXPECT_EQ(rooms.data(rooms.index(0), Qt::EditRole).toString(), QStringLiteral("192.168.1.9"));
    EXPECT_EQ(rooms.data(rooms.index(0), FoundRooms::PortRole).toInt(), 7878);
}

TEST(FoundRooms, FindPrintsOneTabSeparatedLinePerRoom)
{
    FoundRooms rooms;
    rooms.setAnnounced(announced("小明的聊天室", "小明", "192.168.1.8", 7878, 3));
    rooms.setAnnounced(announced("box", "", "192.168.1.7", 7000, std::nullopt));
    rooms.addProbed("192.168.1.30", 7878);
    rooms.setRecent({{"10.0.0.1", 7878}});
    // The columns are address, port, who, count and how the room was found. The nickname is
    // printed where there is one, and the room's name otherwise, as for "box". A missing value is
    // "-", so each line keeps its five columns. The recent address is not printed, since nothing
    // has found it in this run.
    EXPECT_EQ(findLines(rooms), "192.168.1.7\t7000\tbox\t-\tannounced\n"
                                "192.168.1.8\t7878\t小明\t3\tannounced\n"
                                "192.168.1.30\t7878\t-\t-\tnot announced\n");
}

TEST(FindCommand, Arguments)
{
    struct Case {
        std::vector<const char *> argv;
        bool probe;
        std::uint16_t port;
        // The arguments must be refused with an error text. The other expectations of such a row
        // are not compared.
        bool fails;
        std::vector<std::string> interfaces = {};
    };
    // The ports sit at the edges: 65535 is the last one accepted, 65536 and 0 are refused, and so
    // is 070 for its leading zero. --interface may be given more than once and with commas, and
    // the names add up in order. An option that lacks its value, or that is not known, is an error
    // and not ignored.
    const std::vector<Case> cases{
        {{"lanchat", "--find"}, false, 7878, false},
        {{"lanchat", "--find", "--probe"}, true, 7878, false},
        {{"lanchat", "--probe", "--find", "--port", "8000"}, true, 8000, false},
        {{"lanchat", "--find", "--port=9"}, false, 9, false},
        {{"lanchat", "--find", "--probe", "--port", "65535"}, true, 65535, false},
        {{"lanchat", "--find", "--port", "65536"}, false, 7878, true},
        {{"lanchat", "--find", "--probe", "--interface", "br0,wg0", "--interface=tun0"},
         true,
         7878,
         false,
         {"br0", "wg0", "tun0"}},
        {{"lanchat", "--find", "--interface"}, false, 7878, true},
        {{"lanchat", "--find", "--interface="}, false, 7878, true},
        {{"lanchat", "--find", "--port", "0"}, false, 7878, true},
        {{"lanchat", "--find", "--port", "070"}, false, 7878, true},
        {{"lanchat", "--find", "--port"}, false, 7878, true},
        {{"lanchat", "--find", "--bogus"}, false, 7878, true},
    };
    for (const Case &c : cases) {
        std::string error;
        // parseFindOptions takes what main() gets, an array of char *, so the literals are cast.
        // That holds as long as the parser does not write to them.
        std::vector<char *> argv;
        for (const char *a : c.argv)
            argv.push_back(const_cast<char *>(a));
        // Checked for the failing rows too: --find anywhere on the line is enough to choose this
        // mode, so that bad arguments are reported by the parser rather than opening the window.
        EXPECT_TRUE(wantsFind(int(argv.size()), argv.data()));
        const FindOptions options = parseFindOptions(int(argv.size()), argv.data(), error);
        EXPECT_EQ(!error.empty(), c.fails) << error;
        if (!c.fails) {
            EXPECT_EQ(options.probe, c.probe);
            EXPECT_EQ(options.port, c.port);
            EXPECT_EQ(options.namedInterfaces, c.interfaces);
        }
    }
    // An array and not a pointer to the literal, because a char * must not point at a string
    // literal in C++.
    char program[] = "lanchat";
    char *plain[] = {program};
    EXPECT_FALSE(wantsFind(1, plain));
}

// ---- The search, over real TCP on 127.0.0.1 ----

TEST(SubnetProbe, FindsAListenerAndSendsItNothing)
{
    QTcpServer listener;
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    // serverPort() tells which one it was.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    bool closed = false;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        QTcpSocket *peer = listener.nextPendingConnection();
        // peer is captured by value because it is a local of the outer lambda and would be gone
        // when the data arrives. received and closed live as long as the test and are taken by
        // reference.
        QObject::connect(peer, &QTcpSocket::readyRead, [&, peer] { received += peer->readAll(); });
        QObject::connect(peer, &QTcpSocket::disconnected, [&] { closed = true; });
    });
    SubnetProbe probe;
    QSignalSpy found(&probe, &SubnetProbe::found);
    QSignalSpy finished(&probe, &SubnetProbe::finished);
    probe.start({ip("127.0.0.1")}, listener.serverPort());
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    ASSERT_EQ(found.count(), 1);
    EXPECT_EQ(found[0][0].toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(found[0][1].value<std::uint16_t>(), listener.serverPort());
    // The argument of finished says whether the search was stopped. False means that it ran
    // through its list.
    EXPECT_FALSE(finished[0][0].toBool());
    // The probe is finished before the listener has seen the connection close. Waiting for the
    // close makes the next check complete: had the probe sent a byte, it would have been read by
    // then.
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_TRUE(received.isEmpty());
}

TEST(SubnetProbe, AClosedPortIsNotARoom)
{
    SubnetProbe probe;
    QSignalSpy found(&probe, &SubnetProbe::found);
    QSignalSpy finished(&probe, &SubnetProbe::finished);
    // freePort gives a port where nothing listens, so the connection is refused, which ends the
    // attempt quickly without a timeout.
    probe.start({ip("127.0.0.1")}, testing_support::freePort());
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(found.count(), 0);
    // A refused attempt counts as done just like a successful one. Otherwise the progress would
    // never reach the total.
    EXPECT_EQ(probe.done(), 1);
}

TEST(SubnetProbe, AtMostSixtyFourAttemptsAtOnceAndProgressToTheEnd)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        // Takes each waiting connection and lets it go, so that 200 connections do not pile up in
        // the listener.
        while (QTcpSocket *peer = listener.nextPendingConnection())
            peer->deleteLater();
    });
    SubnetProbe probe;
    // Starts at -1 so that the first report has to be 0 done. The check then asks for each number
    // in turn, 0, 1, 2 and so on to 200, with none left out or told twice.
    int lastDone = -1;
    bool ordered = true;
    QObject::connect(&probe, &SubnetProbe::progress, [&](int done, int total) {
        ordered = ordered && done == lastDone + 1 && total == 200;
        lastDone = done;
    });
    QSignalSpy finished(&probe, &SubnetProbe::finished);
    // The same address two hundred times: only 127.0.0.1 may be tried here.
    probe.start(std::vector<std::uint32_t>(200, ip("127.0.0.1")), listener.serverPort());
    // The attempts are opened inside start(), before the event loop has run, so the limit is
    // reached at once: 64 open and 136 of the 200 still waiting.
    EXPECT_EQ(probe.openAttempts(), SubnetProbe::kMaxParallel);
    int peak = 0;
    ASSERT_TRUE(waitUntil([&] {
        // The condition is evaluated again and again while the search runs, so it serves to sample
        // the number of open attempts too. Each attempt that ends makes room for the next, which
        // is where the limit could be overstepped.
        peak = std::max(peak, probe.openAttempts());
        return !finished.isEmpty();
    }));
    EXPECT_LE(peak, SubnetProbe::kMaxParallel);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(lastDone, 200);
}

TEST(SubnetProbe, StopEndsEveryAttemptAtOnce)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    SubnetProbe probe;
    QSignalSpy found(&probe, &SubnetProbe::found);
    QSignalSpy finished(&probe, &SubnetProbe::finished);
    probe.start(std::vector<std::uint32_t>(100, ip("127.0.0.1")), listener.serverPort());
    // Called before the event loop has run, while the attempts are open and none has reported.
    // stop() has to tell of its end itself, before it returns, and exactly once.
    probe.stop();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_FALSE(probe.running());
    EXPECT_EQ(probe.openAttempts(), 0);
    // Gives late connection events the chance to arrive. The listener does accept, so a socket
    // that is still connected to the probe would now report a room after the stop.
    testing_support::settle();
    EXPECT_EQ(found.count(), 0);
}

TEST(SubnetProbe, NothingToSearchEndsAtOnce)
{
    SubnetProbe probe;
    // The spy must be there before start(): with an empty list, finished is emitted from inside
    // that call and would otherwise be missed.
    QSignalSpy finished(&probe, &SubnetProbe::finished);
    probe.start({}, 7878);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(probe.running());
}

// ---- Without Avahi ----

TEST(WithoutAvahi, NoBusMeansNoListAndAReasonButNoFailure)
{
    // The suite's main points the system bus at a path where there is none.
    RoomFinder finder;
    // This signal means that the daemon has told of what it knows for now. It must stay silent
    // here, or whoever waits for it would take a missing daemon for an empty LAN.
    QSignalSpy allForNow(&finder, &RoomFinder::allForNow);
    finder.start();
    EXPECT_FALSE(finder.available());
    EXPECT_NE(finder.reason().find("D-Bus"), std::string::npos) << finder.reason();
    // The note row only, with its cause.
    ASSERT_EQ(finder.rooms().rowCount(), 1);
    EXPECT_EQ(finder.rooms().rows()[0].listing.cause, ListingNote::Cause::NoSystemBus);
    EXPECT_TRUE(finder.rooms().rooms().empty());
    testing_support::settle();
    EXPECT_EQ(allForNow.count(), 0) << "no daemon, nothing told: --find waits out its time";
    finder.stop();
    EXPECT_EQ(finder.rooms().rowCount(), 0) << "the note goes with the browser";

    RoomAnnouncer announcer;
    // A machine with a network card: the daemon is all it lacks.
    announcer.setInterfaceSource([] { return std::vector{card("eth0")}; });
    std::vector<Unannounced> told;
    QObject::connect(&announcer, &RoomAnnouncer::unavailable,
                     [&](const Unannounced &why) { told.push_back(why); });
    announcer.announce({"room", 7878, {}});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].cause, Unannounced::Cause::NoSystemBus);
    EXPECT_NE(describe(told[0]).find("D-Bus"), std::string::npos) << describe(told[0]);
    // The interfaces are chosen even though nothing can be announced, so the choice does not
    // depend on the daemon.
    EXPECT_EQ(announcer.chosenInterfaces(), std::vector<std::string>{"eth0"});
    // Three occasions on which the announcer might try again and report the same cause again. The
    // count of messages below must stay at one.
    announcer.setOnline(3);
    announcer.setOnline(4);
    announcer.checkInterfaces();
    testing_support::settle();
    // Said once, not again for every change.
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(announcer.publishedName().empty());
    announcer.withdraw();
}

// ---- What the browser tells, applied by the finder ----
// (Without a daemon here, the test tells through the finder's own browser
// what a daemon would have it tell; the lab runs the real one.)

namespace {
// Goes through rooms(), so the note that the missing bus puts in the first row does not show up in
// the expected lists.
std::vector<std::string> listed(const FoundRooms &rooms)
{
    std::vector<std::string> out;
    for (const FoundRoom &room : rooms.rooms())
        out.push_back(room.name + ' ' + room.address + ':' + std::to_string(room.port) + ' ' +
                      (room.online ? std::to_string(*room.online) : "-"));
    return out;
}

// The steps build on each other: the list expected after one is the state the next begins with, so
// their order matters.
struct BrowseStep {
    const char *what;
    std::function<void(RoomBrowser &)> tell;
    std::vector<std::string> listed;
};
} // namespace

TEST(RoomFinder, WhatTheBrowserTellsIsWhatTheModelLists)
{
    const FoundRoom ming = announced("小明的聊天室", "小明", "10.0.0.9", 7000, 3);
    // The same name with another count is the same room, so it must replace the first and not
    // stand beside it.
    FoundRoom busier = ming;
    busier.online = 4;
    const FoundRoom bob = announced("b", "Bob", "10.0.0.8", 7878, 1);
    const std::vector<BrowseStep> steps{
        {"a room seen", [&](RoomBrowser &b) { emit b.roomSeen(ming); }, {"小明的聊天室 10.0.0.9:7000 3"}},
        {"its count changes", [&](RoomBrowser &b) { emit b.roomSeen(busier); }, {"小明的聊天室 10.0.0.9:7000 4"}},
        {"a second room, listed by nickname", [&](RoomBrowser &b) { emit b.roomSeen(bob); },
         {"b 10.0.0.8:7878 1", "小明的聊天室 10.0.0.9:7000 4"}},
        {"the first goes, by its name", [&](RoomBrowser &b) { emit b.roomGone(ming.name); }, {"b 10.0.0.8:7878 1"}},
        {"a room never seen goes", [&](RoomBrowser &b) { emit b.roomGone("nobody"); }, {"b 10.0.0.8:7878 1"}},
    };
    RoomFinder finder;
    EXPECT_EQ(finder.browser(), nullptr) << "nothing browses before start()";
    finder.start();
    // An ASSERT because the steps dereference the browser. It exists from start() on even when
    // there is no daemon to talk to.
    ASSERT_NE(finder.browser(), nullptr);
    for (const BrowseStep &step : steps) {
        step.tell(*finder.browser());
        EXPECT_EQ(listed(finder.rooms()), step.listed) << step.what;
    }
    finder.stop();
    EXPECT_EQ(finder.browser(), nullptr);
    EXPECT_TRUE(finder.rooms().rows().empty()) << "the rooms and the note go with the browser";
}

// A browse the daemon gives up is the note row, with Avahi's words, until the
// daemon's link changes and says for itself how it stands.
TEST(RoomFinder, AFailedBrowseReachesTheNoteRowWithItsReason)
{
    RoomFinder finder;
    finder.start();
    // Made after start(), so that the one signal counted is the one the failed browse causes.
    QSignalSpy changed(&finder, &RoomFinder::availabilityChanged);
    emit finder.browser()->failed("Bad state");
    EXPECT_EQ(changed.count(), 1);
    ASSERT_FALSE(finder.rooms().rows().empty());
    const FoundRoom &note = finder.rooms().rows()[0];
    EXPECT_EQ(note.kind, FoundRoom::Kind::Note);
    // The reason goes through unchanged, while the cause is kept beside it as a value of its own.
    // That lets the dialog and --find each put their own words round it.
    EXPECT_EQ(note.listing, (ListingNote{ListingNote::Cause::BrowseFailed, "Bad state"}));
    EXPECT_EQ(finder.rooms().flags(finder.rooms().index(0)), Qt::NoItemFlags);
    EXPECT_FALSE(finder.available());
    EXPECT_EQ(finder.reason(), "Bad state");
    EXPECT_EQ(finder.browseFailure(), std::optional<std::string>("Bad state"));

    // The link's own state now replaces the failed browse: the failure is forgotten, and the note
    // falls back to what is true here, that there is no system bus.
    emit finder.browser()->availabilityChanged();
    EXPECT_EQ(finder.browseFailure(), std::nullopt);
    EXPECT_EQ(finder.rooms().rows()[0].listing.cause, ListingNote::Cause::NoSystemBus);
}

// `lanchat --find` where no daemon answers: the reason on standard error,
// no room on standard output, and the end at its wait.
TEST(FindCommand, WithoutADaemonItSaysWhyAndEndsAtItsWait)
{
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    ASSERT_TRUE(out && err);
    FindOptions options;
    // Without a daemon nothing ends the wait early, so runFind takes its full time. 10 ms keeps
    // the test short.
    options.waitMs = 10;
    // Not being able to list announced rooms is no failure of the command: it returns 0 and leaves
    // the explanation to standard error, so scripts see an empty list.
    EXPECT_EQ(runFind(options, out, err), 0);
    // Reads the file from its start and then closes it, so it can be called once for each file.
    const auto contents = [](std::FILE *file) {
        std::rewind(file);
        std::string text;
        // c is an int because EOF lies outside the values of a character. Stored in a char it
        // could not be told from a real byte.
        for (int c; (c = std::fgetc(file)) != EOF;)
            text += char(c);
        std::fclose(file);
        return text;
    };
    EXPECT_EQ(contents(out), "");
    const std::string said = contents(err);
    EXPECT_TRUE(said.starts_with("lanchat: rooms that announce themselves cannot be listed here: ")) << said;
    EXPECT_NE(said.find("D-Bus"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// ---- Against real daemons, in the lab ----

namespace {
// The lab's script sets LAB_DIR. Elsewhere the lab tests skip themselves, as they need a second
// machine and a real daemon.
bool inLab() { return !qEnvironmentVariableIsEmpty("LAB_DIR"); }
// The two sides signal each other through files in this directory: one creates a file, the other
// waits until it exists.
QString labFile(const char *name) { return qEnvironmentVariable("LAB_DIR") + u'/' + QLatin1String(name); }
} // namespace

// B's side: the room A opens shows in the model the dialog shows, with its
// count, and goes once A closes it.
TEST(LabBrowse, TheRoomOfTheOtherMachineComesAndGoes)
{
    if (!inLab())
        GTEST_SKIP() << "runs in the DNS-SD lab";
    RoomFinder finder;
    QSignalSpy allForNow(&finder, &RoomFinder::allForNow);
    finder.start();
    const FoundRooms &rooms = finder.rooms();
    ASSERT_TRUE(finder.available()) << finder.reason();
    // Looks the room up anew each time and returns a copy, because the rows change while the test
    // waits. An empty result means that the room is not listed at the moment.
    const auto room = [&]() -> std::optional<FoundRoom> {
        for (const FoundRoom &r : rooms.rooms())
            if (r.name == "Lab room")
                return r;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return room().has_value(); }, 10000));
    // The daemon tells all it knows of, and the room is among it.
    EXPECT_TRUE(waitUntil([&] { return !allForNow.isEmpty(); }, 10000));
    EXPECT_TRUE(room()->announced());
    EXPECT_EQ(room()->address, qEnvironmentVariable("LAB_PEER").toStdString());
    EXPECT_EQ(room()->port, 7878);
    EXPECT_EQ(room()->online, 0);
    EXPECT_EQ(rooms.rowCount(), 1);

    // Two join A's room: the count follows.
    QTcpSocket ann, bob;
    // Each socket joins as a member of its own by sending the joining line, so the count should go
    // from 0 to 2. The pairs hold pointers, so the sockets themselves are not copied.
    for (auto [socket, join] : {std::pair{&ann, "1001\rAnn\r\x1b"}, std::pair{&bob, "1001\rBob\r\x1b"}}) {
        socket->connectToHost(qEnvironmentVariable("LAB_PEER"), 7878);
        ASSERT_TRUE(socket->waitForConnected(5000));
        socket->write(join);
    }
    // The count travels through the room's record and the daemon before it gets here, hence the
    // wait. room() is asked first because the room may be missing for a moment, and reading an
    // empty optional is not allowed.
    EXPECT_TRUE(waitUntil([&] { return room() && room()->online == 2; }, 10000))
        << (room() && room()->online ? *room()->online : -1);
    bob.abort();
    EXPECT_TRUE(waitUntil([&] { return room() && room()->online == 1; }, 10000));
    ann.abort();

    QFile closeNow(labFile("close"));
    // Creating the file is the whole signal, its content does not matter. The side that holds the
    // room waits for it and then closes.
    ASSERT_TRUE(closeNow.open(QIODevice::WriteOnly));
    closeNow.close();
    EXPECT_TRUE(waitUntil([&] { return !room().has_value(); }, 10000));
    // The daemon is running, so there is no note either, and with the room gone the list is empty.
    EXPECT_EQ(rooms.rowCount(), 0);
}

// ---- The dialog's address box ----

namespace {

bool aBoxIsUp()
{
    int count = 0;
    return testing_support::visibleBoxOnly(&count) != nullptr;
}

// Gives for each row the text the box keeps and the text it shows, for the message when the number
// of rows is wrong.
QStringList rowTexts(const ui::AddressBox &box)
{
    QStringList rows;
    for (int i = 0; i < box.count(); ++i)
        rows << box.itemText(i) + u'|' + box.itemData(i, Qt::DisplayRole).toString();
    return rows;
}

} // namespace

// Where the plain box was, the same size; the last servers and the one quiet
// line of why rooms cannot be listed here, no box; a pick fills both boxes.
TEST(Dialog, AddressBoxListsRecentServersAndSaysOnceWhyNoRooms)
{
    // A box would run its own loop inside settle(): the watchdog ends it, and fails the test.
    testing_support::Watchdog watchdog;
    // Four entries are stored and two should survive: "not an address" is no address, and 99999 is
    // above the highest port, 65535. With the note in front that makes the three rows expected
    // below. It has to be stored before the rig builds the program, which takes its list from the
    // settings.
    testing_support::rememberOnly(
        {{QStringLiteral("connection/recent"),
          QStringList{"10.0.0.5:7878", "10.0.0.6:8000", "not an address:1", "10.0.0.7:99999"}}});
    testing_support::ProgramRig rig;
    TForm2 &dlg = *rig.dialog;
    EXPECT_EQ(dlg.IPADDR->objectName(), QStringLiteral("IPADDR"));
    EXPECT_EQ(dlg.IPADDR->geometry(), QRect(39, 27, 112, 20));
    EXPECT_EQ(dlg.IPADDR->parentWidget(), dlg.Panel2);
    dlg.show();
    testing_support::settle();
    EXPECT_FALSE(aBoxIsUp()) << "no box for a machine without Avahi";

    ASSERT_EQ(dlg.IPADDR->count(), 3) << rowTexts(*dlg.IPADDR).join(u'\n').toStdString();
    const QString note = dlg.IPADDR->itemData(0, Qt::DisplayRole).toString();
    EXPECT_TRUE(note.startsWith(QStringLiteral("此電腦無法列出聊天室："))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("D-Bus"))) << note.toStdString();
    EXPECT_EQ(dlg.rooms().flags(dlg.rooms().index(0)), Qt::NoItemFlags) << "the note cannot be picked";
    EXPECT_EQ(dlg.IPADDR->itemData(1, Qt::DisplayRole).toString(),
              QStringLiteral("10.0.0.5:7878（最近連線）"));

    emit dlg.IPADDR->activated(2);
    EXPECT_EQ(dlg.IPADDR->text(), QStringLiteral("10.0.0.6"));
    EXPECT_EQ(dlg.PORT->text(), QStringLiteral("8000"));
    EXPECT_EQ(dlg.choice().address, "10.0.0.6");
    EXPECT_EQ(dlg.choice().port, 8000);
    dlg.cancel();
}

// Rooms come and go while the user types: what is typed stays.
TEST(Dialog, TypingSurvivesRoomsComingAndGoing)
{
    testing_support::ProgramRig rig;
    TForm2 &dlg = *rig.dialog;
    dlg.show();
    dlg.IPADDR->clear();
    dlg.IPADDR->setFocus();
    QTest::keyClicks(dlg.IPADDR, "10.0.");
    discovery::FoundRoom room;
    room.name = "小明的聊天室";
    room.hostNickname = "小明";
    room.address = "10.0.0.9";
    room.port = 7000;
    room.online = 3;
    // From here on, rows are inserted, changed and removed between the keystrokes. Each kind of
    // change is one at which a combo box might select a row and write its text over what was
    // typed.
    dlg.rooms().setAnnounced(room);
    QTest::keyClicks(dlg.IPADDR, "0.");
    room.online = 4;
    dlg.rooms().setAnnounced(room);
    dlg.rooms().addProbed("10.0.0.20", 7878);
    QTest::keyClicks(dlg.IPADDR, "1");
    dlg.rooms().removeAnnounced(room.name);
    dlg.rooms().setAnnounced(room);
    EXPECT_EQ(dlg.IPADDR->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(dlg.IPADDR->lineEdit()->cursorPosition(), 8);
    // No row is current: the typed text belongs to the user and was not matched to a room in the
    // list.
    EXPECT_EQ(dlg.IPADDR->currentIndex(), -1);

    const int row = dlg.IPADDR->findData(QStringLiteral("10.0.0.9"), discovery::FoundRooms::AddressRole);
    ASSERT_GE(row, 0);
    EXPECT_EQ(dlg.IPADDR->itemData(row, Qt::DisplayRole).toString(),
              QStringLiteral("小明  10.0.0.9:7000（4 人）"));
    // The lock changes the text of the same row, so the index found above remains right. It is
    // taken off again before the row is picked.
    room.locked = true;
    dlg.rooms().setAnnounced(room);
    EXPECT_EQ(dlg.IPADDR->itemData(row, Qt::DisplayRole).toString(),
              QStringLiteral("小明  10.0.0.9:7000（4 人）（已鎖定）"));
    room.locked = false;
    dlg.rooms().setAnnounced(room);
    emit dlg.IPADDR->activated(row);
    EXPECT_EQ(dlg.IPADDR->text(), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(dlg.PORT->text(), QStringLiteral("7000"));
    // The picked room goes: the box keeps its address.
    dlg.rooms().removeAnnounced(room.name);
    EXPECT_EQ(dlg.IPADDR->text(), QStringLiteral("10.0.0.9"));
    // Looked up afresh, because removing the announced room above it has moved this row.
    const int probed = dlg.IPADDR->findData(QStringLiteral("10.0.0.20"), discovery::FoundRooms::AddressRole);
    ASSERT_GE(probed, 0);
    EXPECT_EQ(dlg.IPADDR->itemData(probed, Qt::DisplayRole).toString(),
              QStringLiteral("10.0.0.20:7878（未公告）"));
    dlg.cancel();
}

// What the dialog's browser tells shows in the dialog's words: a room seen, and
// a browse the daemon gave up, in the first row; hidden, the dialog lists
// neither.
TEST(Dialog, TheBrowsersRoomsAndAFailedBrowseReadInTheDialogsWords)
{
    testing_support::ProgramRig rig;
    TForm2 &dlg = *rig.dialog;
    dlg.show();
    discovery::RoomBrowser *browser = dlg.finder().browser();
    ASSERT_NE(browser, nullptr) << "the dialog browses while it is up";
    FoundRoom room = announced("小明的聊天室", "小明", "10.0.0.9", 7000, 3);
    room.tls = true;
    // The room is told before the browse fails, and it must stay listed below the note: a failed
    // browse takes the place of the note, not of the rooms already known.
    emit browser->roomSeen(room);
    emit browser->failed("Bad state");
    EXPECT_EQ(dlg.IPADDR->itemData(0, Qt::DisplayRole).toString(),
              QStringLiteral("此電腦無法列出聊天室：Avahi 停止了瀏覽（Bad state）"));
    // The text is wider than the box can show, so the tooltip repeats it whole.
    EXPECT_EQ(dlg.IPADDR->itemData(0, Qt::ToolTipRole), dlg.IPADDR->itemData(0, Qt::DisplayRole));
    const int row = dlg.IPADDR->findData(QStringLiteral("10.0.0.9"), discovery::FoundRooms::AddressRole);
    ASSERT_GE(row, 0);
    EXPECT_EQ(dlg.IPADDR->itemData(row, Qt::DisplayRole).toString(),
              QStringLiteral("［加密］小明  10.0.0.9:7000（3 人）"));
    // Hiding the dialog ends its browsing and drops the browser, so the pointer taken above must
    // not be used after this.
    dlg.cancel();
    EXPECT_EQ(dlg.finder().browser(), nullptr);
    EXPECT_TRUE(dlg.rooms().rooms().empty());
}

// The search is the user's to start: nothing is tried before the button, and
// the port it searches is PORT's, checked as for connecting. (It runs on a
// network only in the lab; here the port is refused before anything is tried.)
TEST(Dialog, SearchNeedsAValidPortAndIsNeverStartedByItself)
{
    testing_support::ProgramRig rig;
    TForm2 &dlg = *rig.dialog;
    dlg.show();
    testing_support::settle();
    EXPECT_FALSE(dlg.search().running());
    EXPECT_EQ(dlg.Button3->text(), QStringLiteral("搜尋"));
    EXPECT_FALSE(dlg.ProgressBar1->isVisible());
    // Above 65535, so the check of the port fails and the search ends before any address is tried.
    dlg.PORT->setText(QStringLiteral("70000"));
    testing_support::Watchdog watchdog;
    QString said;
    int boxesUp = -1;
    // The box runs an event loop of its own inside the click, so the test cannot go on until
    // something closes it. The watcher does so from within that loop, and it passes by modal
    // windows that are not message boxes.
    testing_support::ModalWatcher user([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return;
        EXPECT_EQ(testing_support::visibleBoxOnly(&boxesUp), box);
        said = box->text();
        testing_support::pressOk(box);
    });
    QTest::mouseClick(dlg.Button3, Qt::LeftButton);
    EXPECT_FALSE(said.isEmpty());
    EXPECT_FALSE(dlg.search().running());
    // A total of 0 shows that no list of targets was even handed to the search, which says more
    // than that it is not running.
    EXPECT_EQ(dlg.search().total(), 0);
    dlg.cancel();
}

// A search with nothing to search names the link the rule left out and offers
// the interfaces dialog; ticked there, the link is searched at once on the
// next press, and the line under what the search found names what it still
// left out. (The link's subnet is on loopback: nothing leaves the machine.)
TEST(Dialog, NothingToSearchNamesTheLinkAndTheInterfacesDialogChoosesIt)
{
    testing_support::Watchdog watchdog;
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    testing_support::ProgramRig rig;
    InterfaceFacts lan0 = veth("lan0", "127.0.0.2");
    lan0.addresses[0].prefix = 30;
    InterfaceFacts docker0 = veth("docker0", "172.17.0.1");
    docker0.bridge = true;
    // Without a link docker0 cannot be searched whatever the user ticks, so it remains for the
    // line under the results to name.
    docker0.running = false;
    rig.session->setInterfaceSource(
        [&] { return std::vector{testing_support::ProgramRig::loopbackOnly(), lan0, docker0}; });
    TForm2 &dlg = *rig.dialog;
    dlg.show();
    dlg.PORT->setText(QString::number(listener.serverPort()));

    QString said;
    bool chosen = false;
    // Plays the user in two steps: the message box comes first and its button opens the interfaces
    // dialog. said and chosen make each step happen once, since the watcher may meet the same
    // window again.
    testing_support::ModalWatcher user([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal); box && said.isEmpty()) {
            said = box->text();
            for (QAbstractButton *button : box->buttons())
                if (button->text() == QStringLiteral("網路介面…"))
                    button->click();
        } else if (auto *choose = qobject_cast<ui::InterfacesDialog *>(modal); choose && !chosen) {
            chosen = true;
            choose->row(QStringLiteral("lan0"))->setCheckState(ui::InterfacesDialog::NameColumn, Qt::Checked);
            choose->buttons()->button(QDialogButtonBox::Ok)->click();
        }
    });
    QTest::mouseClick(dlg.Button3, Qt::LeftButton);
    // Both windows must be closed and the dialog active again before the next click. Pressed
    // earlier, the button would still be blocked by the modal window above it.
    ASSERT_TRUE(waitUntil([&] { return chosen && QApplication::activeModalWidget() == &dlg; }));
    EXPECT_EQ(said, QStringLiteral("沒有可搜尋的區域網路。略過了：lan0（虛擬）、docker0（容器橋接）。"
                                   "按「網路介面…」勾選要搜尋的介面。"));
    EXPECT_EQ(ui::Settings().interfaceChoice(), (InterfaceChoice{{"lan0"}, {}}));
    // Ticking the link stores the choice but starts nothing. The search waits for the next press.
    EXPECT_FALSE(dlg.search().running());

    QSignalSpy finished(&dlg.search(), &SubnetProbe::finished);
    QTest::mouseClick(dlg.Button3, Qt::LeftButton);
    EXPECT_EQ(dlg.search().total(), 1) << "127.0.0.1, the one other address of 127.0.0.0/30";
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    // After the note of why rooms cannot be listed here (no bus).
    std::vector<std::pair<FoundRoom::Kind, QString>> rows;
    // Begins at 1 to pass over the note about the missing bus in row 0.
    for (int row = 1; row < dlg.rooms().rowCount(); ++row)
        rows.emplace_back(dlg.rooms().rows()[std::size_t(row)].kind,
                          dlg.IPADDR->itemData(row, Qt::DisplayRole).toString());
    const std::vector<std::pair<FoundRoom::Kind, QString>> expected{
        {FoundRoom::Kind::Probed, QStringLiteral("127.0.0.1:%1（未公告）").arg(listener.serverPort())},
        {FoundRoom::Kind::SearchNote, QStringLiteral("搜尋略過：docker0（容器橋接）")}};
    EXPECT_EQ(rows, expected);
    // The line under the results is a note like the one at the top, so it cannot be picked either.
    EXPECT_EQ(dlg.rooms().flags(dlg.rooms().index(dlg.rooms().rowCount() - 1)), Qt::NoItemFlags);
    dlg.cancel();
}

TEST(Settings, TheLastFiveServersNewestFirstEachOnce)
{
    ui::Settings settings;
    ui::ConnectionChoice choice;
    for (const char *address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.1", "10.0.0.4",
                                "10.0.0.5", "10.0.0.6"}) {
        choice.address = address;
        choice.port = 7878;
        settings.rememberConnection(choice);
    }
    // Opening a room is no connection to a server, so its address must not enter the list,
    // although it would be the newest.
    choice.mode = ui::ConnectionChoice::Mode::Host;
    choice.address = "10.9.9.9";
    settings.rememberConnection(choice);
    std::vector<std::pair<QString, std::uint16_t>> expected;
    for (const char *address : {"10.0.0.6", "10.0.0.5", "10.0.0.4", "10.0.0.1", "10.0.0.3"})
        expected.emplace_back(QString::fromLatin1(address), 7878);
    EXPECT_EQ(settings.recentServers(), expected);
}

// ---- The dialog and host mode in the lab ----

namespace {
// The lab's link is a veth, no network card: the program's setting names it,
// before the program reads its settings.
void nameTheLabLink(ui::ProgramParts &)
{
    testing_support::rememberOnly(
        {{QStringLiteral("discovery/interfaces"), qEnvironmentVariable("LAB_IF")}});
}
} // namespace

// B's side: A's room and A's plain listener in the dialog's list, the room
// picked, the listener found by the search on its port, and a search stopped.
TEST(LabDialog, ListsTheOtherMachinesRoomAndFindsItsPlainListener)
{
    if (!inLab())
        GTEST_SKIP() << "runs in the DNS-SD lab";
    testing_support::ProgramRig rig(nameTheLabLink);
    // The lab machine's own interfaces, its link among them.
    rig.session->setInterfaceSource(&discovery::systemInterfaces);
    TForm2 &dlg = *rig.dialog;
    dlg.show();
    const QString peer = qEnvironmentVariable("LAB_PEER");
    // (Within 3 s of the dialog opening, as `lanchat --find` shows on the same
    // browser; here the wait is generous, for a loaded machine.)
    ASSERT_TRUE(waitUntil([&] { return dlg.IPADDR->findData(peer, discovery::FoundRooms::AddressRole) >= 0; },
                          10000))
        << "A's room is listed in the dialog";
    const int row = dlg.IPADDR->findData(peer, discovery::FoundRooms::AddressRole);
    // lanchat-server takes TLS, and its record says so with its fingerprint.
    EXPECT_EQ(dlg.IPADDR->itemData(row, Qt::DisplayRole).toString(),
              QStringLiteral("［加密］Lab room  %1:7878（0 人）").arg(peer));
    const std::vector<discovery::FoundRoom> found = dlg.rooms().rooms();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].tls);
    EXPECT_EQ(found[0].fingerprint.size(), 79u) << found[0].fingerprint;
    EXPECT_EQ(dlg.IPADDR->count(), 1) << "no note: rooms can be listed";
    // Set to something else first, so that 7878 afterwards can come from nothing but the pick.
    dlg.PORT->setText(QStringLiteral("1"));
    emit dlg.IPADDR->activated(row);
    EXPECT_EQ(dlg.IPADDR->text(), peer);
    EXPECT_EQ(dlg.PORT->text(), QStringLiteral("7878"));
    EXPECT_TRUE(dlg.SecureAction->isChecked()) << "a room that takes TLS is joined with it";

    // A stop right after the start.
    QTest::mouseClick(dlg.Button3, Qt::LeftButton);
    // The click returns with the search running, for it works through the event loop. The second
    // click below therefore meets it in the middle, whatever the speed of the machine.
    EXPECT_TRUE(dlg.search().running());
    EXPECT_EQ(dlg.Button3->text(), QStringLiteral("停止"));
    EXPECT_TRUE(dlg.ProgressBar1->isVisible());
    QTest::mouseClick(dlg.Button3, Qt::LeftButton);
    EXPECT_FALSE(dlg.search().running());
    EXPECT_EQ(dlg.Button3->text(), QStringLiteral("搜尋"));
    EXPECT_FALSE(dlg.ProgressBar1->isVisible());

    // A's plain listener on 7879 announces nothing: the search finds it.
    dlg.PORT->setText(QStringLiteral("7879"));
    QSignalSpy finished(&dlg.search(), &discovery::SubnetProbe::finished);
    QTest::mouseClick(dlg.Button3, Qt::LeftButton);
    // The lab's link is on a /24: 254 hosts less our own. The bar has to end on the same number.
    EXPECT_EQ(dlg.search().total(), 253);
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 10000));
    EXPECT_EQ(dlg.ProgressBar1->value(), 253);
    EXPECT_EQ(dlg.IPADDR->itemData(dlg.IPADDR->findData(7879, discovery::FoundRooms::PortRole),
                                   Qt::DisplayRole).toString(),
              QStringLiteral("%1:7879（未公告）").arg(peer));
    // The results of the search arrive as new rows, and they must not replace the address picked
    // before.
    EXPECT_EQ(dlg.IPADDR->text(), peer) << "what the box held stays";
    dlg.cancel();
}

// A's side: host mode announces "<nickname>的聊天室" with the host's nickname
// and count, and the window says so; a daemon that stops and starts again
// meanwhile is told, and the room is announced again; closing the window
// takes it off the LAN.
TEST(LabHost, HostModeAnnouncesTheRoomUntilTheWindowCloses)
{
    if (!inLab())
        GTEST_SKIP() << "runs in the DNS-SD lab";
    testing_support::ProgramRig rig(nameTheLabLink);
    // The lab machine's own interfaces, its link among them.
    rig.session->setInterfaceSource(&discovery::systemInterfaces);
    TForm2 &dlg = *rig.dialog;
    dlg.show();
    dlg.NAME->setText(QStringLiteral("小明"));
    dlg.RadioButton2->setChecked(true);
    dlg.PORT->setText(QStringLiteral("7878"));
    QTest::mouseClick(dlg.Button1, Qt::LeftButton);
    ASSERT_TRUE(rig.form.ServerSocket1.isOpen());
    // The dialog closes once the room is open, so both conditions together mean that the program
    // has gone over to hosting.
    ASSERT_TRUE(waitUntil([&] { return rig.session->hosting() && !dlg.isVisible(); }));
    // Creates an empty file as a signal to the lab's script or to the other side. It returns
    // whether that worked, so that a signal that was not given ends the test here and not in a
    // timeout.
    const auto touch = [](const char *name) {
        QFile file(labFile(name));
        return file.open(QIODevice::WriteOnly);
    };
    // The window says where the room is announced, right under its first
    // line; then that the daemon went, and that it came back.
    const QString link = qEnvironmentVariable("LAB_IF");
    // Waits until the notice is the last line of the window. It would fail if something else were
    // written after it, so it also checks that nothing more is said.
    const auto saidLast = [&](const QString &notice) {
        return waitUntil([&] { return testing_support::transcriptOf(rig.form).last() == notice; }, 10000);
    };
    const QString announced = QStringLiteral("已在區域網路上公告為「小明的聊天室」（%1）").arg(link);
    ASSERT_TRUE(saidLast(announced)) << testing_support::transcriptOf(rig.form).join(u'|').toStdString();
    // Under the room's first line and its fingerprint.
    EXPECT_EQ(testing_support::transcriptOf(rig.form).indexOf(announced), 2);
    ASSERT_TRUE(touch("avahi-stop"));
    EXPECT_TRUE(saidLast(QStringLiteral("不再公告：Avahi 服務（avahi-daemon）停止了。它再執行時就會重新公告"
                                        "（sudo systemctl start avahi-daemon）")))
        << testing_support::transcriptOf(rig.form).join(u'|').toStdString();
    // The script must confirm the stop before it is asked to start the daemon again. Otherwise the
    // two requests could overlap.
    ASSERT_TRUE(waitUntil([] { return QFile::exists(labFile("avahi-stopped")); }, 10000));
    ASSERT_TRUE(touch("avahi-start"));
    EXPECT_TRUE(saidLast(QStringLiteral("Avahi 服務恢復執行，已在區域網路上重新公告為「小明的聊天室」（%1）").arg(link)))
        << testing_support::transcriptOf(rig.form).join(u'|').toStdString();
    // Tells the other side that the room is up again and can be looked for. That side then has up
    // to a minute to do its part before it asks for the close.
    ASSERT_TRUE(touch("ready"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(labFile("close")); }, 60000));
    rig.form.close();
    // Lets the withdrawal run through before the next file says that the room is closed, because
    // the other side may check for its absence as soon as that file is there.
    testing_support::settle();
    ASSERT_TRUE(touch("closed"));
}
