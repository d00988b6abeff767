// Finding rooms: which interfaces count, which addresses the search tries, the
// TXT record, the model the dialog and --find share, the search over real TCP
// on 127.0.0.1, what happens without Avahi, and the dialog's address box. The tests against real Avahi
// daemons run in the DNS-SD lab (discovery_lab_test.sh, "Lab" suites).

#include "FindCommand.h"
#include "FoundRooms.h"
#include "LanInterfaces.h"
#include "RoomAnnouncer.h"
#include "RoomBrowser.h"
#include "RoomRecord.h"
#include "SocketError.h"
#include "SubnetProbe.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include <QApplication>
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

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace discovery;
using testing_support::waitUntil;

namespace {

std::uint32_t ip(const char *dotted) { return QHostAddress(QString::fromLatin1(dotted)).toIPv4Address(); }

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
    bool lan;
};

void PrintTo(const InterfaceCase &c, std::ostream *out) { *out << c.what; }

class InterfaceKinds : public ::testing::TestWithParam<InterfaceCase> {};

TEST_P(InterfaceKinds, OnlyRealLanInterfacesCountByDefault)
{
    EXPECT_EQ(isLanInterface(GetParam().facts), GetParam().lan) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InterfaceKinds,
    ::testing::Values(
        InterfaceCase{"an Ethernet or Wi-Fi card", card("eth0"), true},
        InterfaceCase{"loopback", [] { auto f = card("lo", "127.0.0.1", 8); f.loopback = true; f.physical = false; f.hardwareType = 772; return f; }(), false},
        InterfaceCase{"a veth end", [] { auto f = card("veth1a2b"); f.physical = false; return f; }(), false},
        InterfaceCase{"docker0: a bridge of veth ends", [] { auto f = card("docker0", "172.17.0.1", 16); f.physical = false; f.bridge = true; return f; }(), false},
        InterfaceCase{"br0: a bridge with a card among its ports", [] { auto f = card("br0"); f.physical = false; f.bridge = true; f.bridgeHasCard = true; return f; }(), true},
        InterfaceCase{"a tun VPN", [] { auto f = card("tun0", "10.8.0.2", 24); f.physical = false; f.pointToPoint = true; f.hardwareType = 65534; return f; }(), false},
        InterfaceCase{"WireGuard", [] { auto f = card("wg0", "10.6.0.2", 24); f.physical = false; f.hardwareType = 65534; return f; }(), false},
        InterfaceCase{"a tap device", [] { auto f = card("tap0"); f.physical = false; f.tap = true; return f; }(), false},
        InterfaceCase{"a bond of cards", [] { auto f = card("bond0"); f.physical = false; f.bond = true; return f; }(), true},
        InterfaceCase{"a VLAN", [] { auto f = card("eth0.10"); f.physical = false; f.vlan = true; return f; }(), true},
        InterfaceCase{"PPP", [] { auto f = card("ppp0"); f.pointToPoint = true; f.hardwareType = 512; return f; }(), false}));

TEST(Interfaces, NamedOnesCountWhateverTheyAreButNeverLoopbackOrDownOrWithoutAddress)
{
    InterfaceFacts veth = card("veth0");
    veth.physical = false;
    InterfaceFacts lo = card("lo", "127.0.0.1", 8);
    lo.loopback = true;
    InterfaceFacts down = card("eth1", "192.168.9.5");
    down.running = false;
    InterfaceFacts bare = card("eth2");
    bare.addresses.clear();
    const std::vector<InterfaceFacts> all{card("eth0"), veth, lo, down, bare};

    const auto names = [](const std::vector<InterfaceFacts> &list) {
        std::vector<std::string> out;
        for (const auto &f : list)
            out.push_back(f.name);
        return out;
    };
    EXPECT_EQ(names(usableInterfaces(all, {})), std::vector<std::string>{"eth0"});
    EXPECT_EQ(names(usableInterfaces(all, {"veth0", "lo", "eth1", "eth2"})),
              (std::vector<std::string>{"eth0", "veth0"}));
}

TEST(Interfaces, TheSettingIsAListOfNames)
{
    EXPECT_EQ(interfaceNames(""), std::vector<std::string>{});
    EXPECT_EQ(interfaceNames("docker0"), std::vector<std::string>{"docker0"});
    EXPECT_EQ(interfaceNames(" tun0, wg0 ,tun0,,br-1"),
              (std::vector<std::string>{"tun0", "wg0", "br-1"}));
}

TEST(Interfaces, TheSystemsOwnListHasLoopbackAsLoopback)
{
    const std::vector<InterfaceFacts> all = systemInterfaces();
    const auto lo = std::find_if(all.begin(), all.end(), [](const auto &f) { return f.loopback; });
    ASSERT_NE(lo, all.end());
    EXPECT_FALSE(isLanInterface(*lo));
    EXPECT_TRUE(usableInterfaces({*lo}, {lo->name}).empty());
}

// ---- Which addresses the search tries ----

TEST(ProbeTargets, EveryHostOfEachSmallAttachedSubnetButOurOwn)
{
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
    const auto targets = probeTargets({card("eth0", "192.168.1.5", 24), wifi});
    EXPECT_EQ(targets.size(), 252u);
    EXPECT_TRUE(std::is_sorted(targets.begin(), targets.end()));
    EXPECT_EQ(std::adjacent_find(targets.begin(), targets.end()), targets.end());
}

// ---- What a room says of itself ----

TEST(RoomRecord, TxtRoundTrip)
{
    RoomTxt txt;
    txt.hostNickname = "小明";
    txt.online = 12;
    txt.programVersion = "1.0";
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
    EXPECT_EQ(txtStrings(txt), (std::vector<std::string>{"online=2", "wire=1", "locked=1"}));
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"locked=1"}, true}, {{"locked=0"}, false}, {{"locked=yes"}, false}, {{}, false}};
    for (const auto &[strings, locked] : cases)
        EXPECT_EQ(parseTxt(strings).locked, locked) << (strings.empty() ? "" : strings.front());
}

TEST(RoomRecord, WhatAPeerSendsIsCheckedNotTrusted)
{
    const RoomTxt txt = parseTxt({"online=-3", "nick=a\nb\x1b\xff", "wire=x", "junk", "online2=9"});
    EXPECT_EQ(txt.online, std::nullopt);
    EXPECT_EQ(txt.wireVersion, std::nullopt);
    EXPECT_EQ(txt.hostNickname, "a b ");
    EXPECT_EQ(parseTxt({"online=007x"}).online, std::nullopt);
    EXPECT_EQ(parseTxt({"online=99999999999"}).online, std::nullopt);
    EXPECT_EQ(parseTxt({}).online, std::nullopt);
}

TEST(RoomRecord, NamesFitOneDnsLabelWithoutSplittingACharacter)
{
    EXPECT_EQ(hostRoomName("小明"), "小明的聊天室");
    const std::string longNick(40, 'x');
    std::string chinese;
    for (int i = 0; i < 30; ++i)
        chinese += "字";
    for (const std::string &nick : {longNick, chinese}) {
        const std::string name = hostRoomName(nick);
        EXPECT_LE(name.size(), kMaxInstanceBytes);
        EXPECT_TRUE(name.ends_with("的聊天室"));
        EXPECT_EQ(cleanUtf8(name, 1000), name) << "a character was cut in two";
    }
}

// ---- The model the dialog and --find show ----

namespace {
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
    rooms.setRecent({{"10.0.0.5", 7878}, {"10.0.0.6", 8000}});
    rooms.addProbed("192.168.1.20", 7878);
    rooms.addProbed("192.168.1.3", 7878);
    rooms.setAnnounced(announced("b", "Bob", "192.168.1.9", 7878, 2));
    rooms.setAnnounced(announced("a", "Ann", "192.168.1.8", 7000, 1));
    rooms.setNote("cannot list");
    EXPECT_EQ(addresses(rooms), (std::vector<std::string>{"note", "192.168.1.8:7000", "192.168.1.9:7878",
                                                          "192.168.1.3:7878", "192.168.1.20:7878",
                                                          "10.0.0.5:7878", "10.0.0.6:8000"}));
    EXPECT_EQ(rooms.flags(rooms.index(0)), Qt::NoItemFlags);
    EXPECT_TRUE(rooms.flags(rooms.index(1)) & Qt::ItemIsSelectable);
    EXPECT_EQ(rooms.rooms().size(), 4u);
}

TEST(FoundRooms, ASearchedRoomThatAnnouncesItselfIsListedOnce)
{
    FoundRooms rooms;
    rooms.addProbed("192.168.1.9", 7878);
    rooms.addProbed("192.168.1.9", 7878);
    ASSERT_EQ(rooms.rowCount(), 1);
    EXPECT_FALSE(rooms.rows()[0].announced());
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
    rooms.clearProbed();
    EXPECT_EQ(addresses(rooms), (std::vector<std::string>{"192.168.1.9:7878", "192.168.1.3:7878",
                                                          "10.0.0.5:7878"}));
}

TEST(FoundRooms, ChangesTouchOnlyTheirRowsSoTheBoxKeepsItsText)
{
    FoundRooms rooms;
    rooms.setAnnounced(announced("a", "Ann", "192.168.1.8", 7878, 1));
    QSignalSpy resets(&rooms, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&rooms, &QAbstractItemModel::rowsInserted);
    QSignalSpy removes(&rooms, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(&rooms, &QAbstractItemModel::dataChanged);
    rooms.setAnnounced(announced("a", "Ann", "192.168.1.8", 7878, 5));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(rooms.data(rooms.index(0), FoundRooms::OnlineRole).toInt(), 5);
    rooms.setAnnounced(announced("b", "Bob", "192.168.1.9", 7878, 1));
    rooms.removeAnnounced("a");
    EXPECT_EQ(inserts.count(), 1);
    EXPECT_EQ(removes.count(), 1);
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
        bool fails;
        std::vector<std::string> interfaces = {};
    };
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
        std::vector<char *> argv;
        for (const char *a : c.argv)
            argv.push_back(const_cast<char *>(a));
        EXPECT_TRUE(wantsFind(int(argv.size()), argv.data()));
        const FindOptions options = parseFindOptions(int(argv.size()), argv.data(), error);
        EXPECT_EQ(!error.empty(), c.fails) << error;
        if (!c.fails) {
            EXPECT_EQ(options.probe, c.probe);
            EXPECT_EQ(options.port, c.port);
            EXPECT_EQ(options.namedInterfaces, c.interfaces);
        }
    }
    char program[] = "lanchat";
    char *plain[] = {program};
    EXPECT_FALSE(wantsFind(1, plain));
}

// ---- The search, over real TCP on 127.0.0.1 ----

TEST(SubnetProbe, FindsAListenerAndSendsItNothing)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    bool closed = false;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        QTcpSocket *peer = listener.nextPendingConnection();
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
    EXPECT_FALSE(finished[0][0].toBool());
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_TRUE(received.isEmpty());
}

TEST(SubnetProbe, AClosedPortIsNotARoom)
{
    SubnetProbe probe;
    QSignalSpy found(&probe, &SubnetProbe::found);
    QSignalSpy finished(&probe, &SubnetProbe::finished);
    probe.start({ip("127.0.0.1")}, testing_support::freePort());
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(found.count(), 0);
    EXPECT_EQ(probe.done(), 1);
}

TEST(SubnetProbe, AtMostSixtyFourAttemptsAtOnceAndProgressToTheEnd)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *peer = listener.nextPendingConnection())
            peer->deleteLater();
    });
    SubnetProbe probe;
    int lastDone = -1;
    bool ordered = true;
    QObject::connect(&probe, &SubnetProbe::progress, [&](int done, int total) {
        ordered = ordered && done == lastDone + 1 && total == 200;
        lastDone = done;
    });
    QSignalSpy finished(&probe, &SubnetProbe::finished);
    // The same address two hundred times: only 127.0.0.1 may be tried here.
    probe.start(std::vector<std::uint32_t>(200, ip("127.0.0.1")), listener.serverPort());
    EXPECT_EQ(probe.openAttempts(), SubnetProbe::kMaxParallel);
    int peak = 0;
    ASSERT_TRUE(waitUntil([&] {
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
    probe.stop();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_FALSE(probe.running());
    EXPECT_EQ(probe.openAttempts(), 0);
    testing_support::settle();
    EXPECT_EQ(found.count(), 0);
}

TEST(SubnetProbe, NothingToSearchEndsAtOnce)
{
    SubnetProbe probe;
    QSignalSpy finished(&probe, &SubnetProbe::finished);
    probe.start({}, 7878);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(probe.running());
}

// ---- Without Avahi ----

TEST(WithoutAvahi, NoBusMeansNoListAndAReasonButNoFailure)
{
    // The suite's main points the system bus at a path where there is none.
    FoundRooms rooms;
    RoomBrowser browser(rooms);
    EXPECT_FALSE(browser.available());
    EXPECT_NE(browser.reason().find("D-Bus"), std::string::npos) << browser.reason();
    EXPECT_EQ(rooms.rowCount(), 0);

    RoomAnnouncer announcer;
    QSignalSpy unavailable(&announcer, &RoomAnnouncer::unavailable);
    announcer.announce({"room", 7878, {}});
    EXPECT_EQ(unavailable.count(), 1);
    EXPECT_NE(unavailable[0][0].toString().indexOf(QStringLiteral("D-Bus")), -1);
    announcer.setOnline(3);
    announcer.setOnline(4);
    testing_support::settle();
    // Said once, not again for every change.
    EXPECT_EQ(unavailable.count(), 1);
    EXPECT_TRUE(announcer.publishedName().empty());
    announcer.withdraw();
}

// ---- Against real daemons, in the lab ----

namespace {
bool inLab() { return !qEnvironmentVariableIsEmpty("LAB_DIR"); }
QString labFile(const char *name) { return qEnvironmentVariable("LAB_DIR") + u'/' + QLatin1String(name); }
} // namespace

// B's side: the room A opens shows in the model the dialog shows, with its
// count, and goes once A closes it.
TEST(LabBrowse, TheRoomOfTheOtherMachineComesAndGoes)
{
    if (!inLab())
        GTEST_SKIP() << "runs in the DNS-SD lab";
    FoundRooms rooms;
    RoomBrowser browser(rooms);
    ASSERT_TRUE(browser.available()) << browser.reason();
    const auto room = [&]() -> std::optional<FoundRoom> {
        for (const FoundRoom &r : rooms.rooms())
            if (r.name == "Lab room")
                return r;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return room().has_value(); }, 10000));
    EXPECT_TRUE(room()->announced());
    EXPECT_EQ(room()->address, qEnvironmentVariable("LAB_PEER").toStdString());
    EXPECT_EQ(room()->port, 7878);
    EXPECT_EQ(room()->online, 0);
    EXPECT_EQ(rooms.rowCount(), 1);

    // Two join A's room: the count follows.
    QTcpSocket ann, bob;
    for (auto [socket, join] : {std::pair{&ann, "1001\rAnn\r\x1b"}, std::pair{&bob, "1001\rBob\r\x1b"}}) {
        socket->connectToHost(qEnvironmentVariable("LAB_PEER"), 7878);
        ASSERT_TRUE(socket->waitForConnected(5000));
        socket->write(join);
    }
    EXPECT_TRUE(waitUntil([&] { return room() && room()->online == 2; }, 10000))
        << (room() && room()->online ? *room()->online : -1);
    bob.abort();
    EXPECT_TRUE(waitUntil([&] { return room() && room()->online == 1; }, 10000));
    ann.abort();

    QFile closeNow(labFile("close"));
    ASSERT_TRUE(closeNow.open(QIODevice::WriteOnly));
    closeNow.close();
    EXPECT_TRUE(waitUntil([&] { return !room().has_value(); }, 10000));
    EXPECT_EQ(rooms.rowCount(), 0);
}

// ---- The dialog's address box ----

namespace {

bool aBoxIsUp()
{
    int count = 0;
    return testing_support::visibleBoxOnly(&count) != nullptr;
}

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
    EXPECT_EQ(dlg.IPADDR->currentIndex(), -1);

    const int row = dlg.IPADDR->findData(QStringLiteral("10.0.0.9"), discovery::FoundRooms::AddressRole);
    ASSERT_GE(row, 0);
    EXPECT_EQ(dlg.IPADDR->itemData(row, Qt::DisplayRole).toString(),
              QStringLiteral("小明  10.0.0.9:7000（4 人）"));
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
    const int probed = dlg.IPADDR->findData(QStringLiteral("10.0.0.20"), discovery::FoundRooms::AddressRole);
    ASSERT_GE(probed, 0);
    EXPECT_EQ(dlg.IPADDR->itemData(probed, Qt::DisplayRole).toString(),
              QStringLiteral("10.0.0.20:7878（未公告）"));
    dlg.cancel();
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
    dlg.PORT->setText(QStringLiteral("70000"));
    testing_support::Watchdog watchdog;
    QString said;
    int boxesUp = -1;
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
    EXPECT_EQ(dlg.search().total(), 0);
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
void nameTheLabLink(TForm1 &)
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
    TForm2 &dlg = *rig.dialog;
    dlg.show();
    const QString peer = qEnvironmentVariable("LAB_PEER");
    // (Within 3 s of the dialog opening, as `lanchat --find` shows on the same
    // browser; here the wait is generous, for a loaded machine.)
    ASSERT_TRUE(waitUntil([&] { return dlg.IPADDR->findData(peer, discovery::FoundRooms::AddressRole) >= 0; },
                          10000))
        << "A's room is listed in the dialog";
    const int row = dlg.IPADDR->findData(peer, discovery::FoundRooms::AddressRole);
    EXPECT_EQ(dlg.IPADDR->itemData(row, Qt::DisplayRole).toString(),
              QStringLiteral("Lab room  %1:7878（0 人）").arg(peer));
    EXPECT_EQ(dlg.IPADDR->count(), 1) << "no note: rooms can be listed";
    dlg.PORT->setText(QStringLiteral("1"));
    emit dlg.IPADDR->activated(row);
    EXPECT_EQ(dlg.IPADDR->text(), peer);
    EXPECT_EQ(dlg.PORT->text(), QStringLiteral("7878"));

    // A stop right after the start.
    QTest::mouseClick(dlg.Button3, Qt::LeftButton);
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
    EXPECT_EQ(dlg.search().total(), 253);
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 10000));
    EXPECT_EQ(dlg.ProgressBar1->value(), 253);
    EXPECT_EQ(dlg.IPADDR->itemData(dlg.IPADDR->findData(7879, discovery::FoundRooms::PortRole),
                                   Qt::DisplayRole).toString(),
              QStringLiteral("%1:7879（未公告）").arg(peer));
    EXPECT_EQ(dlg.IPADDR->text(), peer) << "what the box held stays";
    dlg.cancel();
}

// A's side: host mode announces "<nickname>的聊天室" with the host's nickname
// and count; closing the window takes it off the LAN.
TEST(LabHost, HostModeAnnouncesTheRoomUntilTheWindowCloses)
{
    if (!inLab())
        GTEST_SKIP() << "runs in the DNS-SD lab";
    testing_support::ProgramRig rig(nameTheLabLink);
    TForm2 &dlg = *rig.dialog;
    dlg.show();
    dlg.NAME->setText(QStringLiteral("小明"));
    dlg.RadioButton2->setChecked(true);
    dlg.PORT->setText(QStringLiteral("7878"));
    QTest::mouseClick(dlg.Button1, Qt::LeftButton);
    ASSERT_TRUE(rig.form.ServerSocket1.isOpen());
    ASSERT_TRUE(waitUntil([&] { return rig.session->hosting() && !dlg.isVisible(); }));
    QFile ready(labFile("ready"));
    ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
    ready.close();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(labFile("close")); }, 60000));
    rig.form.close();
    testing_support::settle();
    QFile closed(labFile("closed"));
    ASSERT_TRUE(closed.open(QIODevice::WriteOnly));
    closed.close();
}
