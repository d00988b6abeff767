/*
 * Turns what discovery reports into the sentences and list rows the user reads, keeping no state
 * between calls. Notices of an announced room end in interfaceList(); texts about interfaces left
 * out are built from skippedPhrase(), joined by phrases(). Wording about the daemon comes from
 * DnsSdTexts.h. The switches have no default branch; a value that none of their cases handles gets
 * the plain text returned after the switch.
 */
#include "LanTexts.h"

#include "DnsSdTexts.h"

#include <QLocale>

#include <algorithm>

namespace ui {

using discovery::InterfaceKind;
using discovery::SkippedInterface;
using discovery::Unannounced;

namespace {

// The way to the interfaces dialog, as the chat window's menu spells it.
const QString kInterfacesPath = QStringLiteral("設定 → 網路介面");

// With nothing to list this is empty, brackets included, so callers can append it unconditionally;
// eth0 and wlan0 give "（eth0、wlan0）".
QString interfaceList(const QStringList &interfaces)
{
    return interfaces.isEmpty()
               ? QString()
               : QStringLiteral("（%1）").arg(interfaces.join(QStringLiteral("、")));
}

QString phrases(const std::vector<SkippedInterface> &skipped)
{
    QStringList parts;
    for (const SkippedInterface &entry : skipped)
        parts << skippedPhrase(entry);
    return parts.join(QStringLiteral("、"));
}

} // namespace

QString kindName(InterfaceKind kind)
{
    switch (kind) {
    case InterfaceKind::Card:
        return QStringLiteral("網路卡");
    case InterfaceKind::Wireless:
        return QStringLiteral("無線網路");
    case InterfaceKind::Bridge:
        return QStringLiteral("橋接");
    case InterfaceKind::ContainerBridge:
        return QStringLiteral("容器橋接");
    case InterfaceKind::Virtual:
        return QStringLiteral("虛擬");
    case InterfaceKind::Tunnel:
        return QStringLiteral("VPN 通道");
    case InterfaceKind::Bond:
        return QStringLiteral("聯結");
    case InterfaceKind::Vlan:
        return QStringLiteral("VLAN");
    case InterfaceKind::Loopback:
        return QStringLiteral("迴路");
    case InterfaceKind::Other:
        break;
    }
    return QStringLiteral("其他");
}

// The locale is fixed, so 65536 reads "65,536" whatever the system's language.
QString groupedNumber(unsigned long long number)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(number);
}

QString subnetText(const discovery::Ipv4Subnet &subnet)
{
    const std::uint32_t a = subnet.address;
    return QStringLiteral("%1.%2.%3.%4/%5")
        .arg(a >> 24)
        .arg((a >> 16) & 0xFF)
        .arg((a >> 8) & 0xFF)
        .arg(a & 0xFF)
        .arg(subnet.prefix);
}

QString skippedPhrase(const SkippedInterface &skipped)
{
    const QString name = QString::fromStdString(skipped.name);
    switch (skipped.why) {
    case SkippedInterface::Why::LeftOut:
        return QStringLiteral("%1（%2）").arg(name, kindName(skipped.kind));
    case SkippedInterface::Why::Excluded:
        return QStringLiteral("%1（%2，已取消勾選）").arg(name, kindName(skipped.kind));
    case SkippedInterface::Why::Down:
        return QStringLiteral("%1（未連接）").arg(name);
    case SkippedInterface::Why::NoAddress:
        return QStringLiteral("%1（沒有 IPv4 位址）").arg(name);
    case SkippedInterface::Why::TooLarge:
        // All four values go into one arg() call, which fills the markers in a single pass;
        // chained calls would take a "%2" inside an interface name for a marker.
        return QStringLiteral("%1 的 %2（%3 個位址，超過 %4 個）")
            .arg(name, subnetText(skipped.subnet), groupedNumber(skipped.subnet.size()),
                 groupedNumber(discovery::kMaxProbeSubnet));
    }
    return name;
}

bool choosingWouldHelp(const std::vector<SkippedInterface> &skipped)
{
    // Ticking cannot cure an interface that is down, has no address or sits on too large a subnet,
    // so those reasons do not count; nor does one left out by the rule or the user that is not
    // connected. An empty list gives false.
    return std::any_of(skipped.begin(), skipped.end(), [](const SkippedInterface &entry) {
        return entry.connected && (entry.why == SkippedInterface::Why::LeftOut ||
                                   entry.why == SkippedInterface::Why::Excluded);
    });
}

QString announcedNotice(const QString &name, const QStringList &interfaces)
{
    return QStringLiteral("已在區域網路上公告為「%1」").arg(name) + interfaceList(interfaces);
}

QString renamedNotice(const QString &taken, const QString &name, const QStringList &interfaces)
{
    return QStringLiteral("區域網路上已有「%1」，改為公告「%2」").arg(taken, name) +
           interfaceList(interfaces);
}

QString announcedAgainNotice(const QString &name, const QStringList &interfaces, bool daemonBack)
{
    // The daemon's sentence goes in front; without it the notice starts at the announcement
    // itself.
    return (daemonBack ? daemonBackText() : QString()) +
           QStringLiteral("已在區域網路上重新公告為「%1」").arg(name) + interfaceList(interfaces);
}

QString unannouncedNotice(const Unannounced &why, bool wasAnnounced)
{
    const QString head = wasAnnounced ? QStringLiteral("不再公告：") : QStringLiteral("沒有公告：");
    switch (why.cause) {
    case Unannounced::Cause::NoSystemBus:
    case Unannounced::Cause::NoDaemon:
    case Unannounced::Cause::DaemonStopped:
    case Unannounced::Cause::Failed:
        return head + daemonUnannouncedText(why);
    case Unannounced::Cause::NotChosen:
        return head + QStringLiteral("連上網路的介面 %1不在公告之列。到 %2 勾選要公告的介面")
                          .arg(phrases(why.interfaces), kInterfacesPath);
    case Unannounced::Cause::NotConnected:
        // With no interfaces to name, the colon and the list are dropped, which would otherwise
        // leave "：。" in the sentence.
        if (why.interfaces.empty())
            return head + QStringLiteral("這台電腦沒有連上網路。接上網路線或 Wi-Fi 後就會公告");
        return head + QStringLiteral("這台電腦沒有連上網路：%1。接上網路線或 Wi-Fi 後就會公告")
                          .arg(phrases(why.interfaces));
    }
    return head;
}

QString listingNote(const discovery::ListingNote &note)
{
    return QStringLiteral("此電腦無法列出聊天室：") + daemonListingText(note);
}

QString roomRowText(const discovery::FoundRoom &room)
{
    using Kind = discovery::FoundRoom::Kind;
    // Rows for a room of any kind need this; the two note kinds return without it.
    const QString where = QString::fromStdString(room.address) + u':' + QString::number(room.port);
    switch (room.kind) {
    case Kind::Note:
        return listingNote(room.listing);
    case Kind::SearchNote:
        return QString::fromStdString(room.note);
    // Parts are added in display order except the TLS tag, which is put in front of the finished
    // row.
    case Kind::Announced: {
        QString text = QString::fromStdString(room.shownName()) + QStringLiteral("  ") + where;
        // Tests whether a count is known, not its value: a known 0 still shows "（0 人）".
        if (room.online)
            text += QStringLiteral("（%1 人）").arg(*room.online);
        if (room.locked)
            text += QStringLiteral("（已鎖定）");
        // The room takes TLS: joined from here with it.
        if (room.tls)
            text = QStringLiteral("［加密］") + text;
        return text;
    }
    case Kind::Probed:
        return where + QStringLiteral("（未公告）");
    case Kind::Recent:
        return where + QStringLiteral("（最近連線）");
    }
    return where;
}

QString searchSkippedNote(const std::vector<SkippedInterface> &skipped)
{
    // Keeps a heading with nothing behind it from showing.
    if (skipped.empty())
        return {};
    return QStringLiteral("搜尋略過：") + phrases(skipped);
}

QString nothingToSearchText(const std::vector<SkippedInterface> &skipped)
{
    QString text = QStringLiteral("沒有可搜尋的區域網路。");
    if (skipped.empty())
        return text + QStringLiteral("本機沒有連上網路。");
    text += QStringLiteral("略過了：%1。").arg(phrases(skipped));
    // This advice and the size limit below are independent: a list with a connected virtual link
    // left out and an oversized subnet gets both sentences, one with only an unplugged card gets
    // neither.
    if (choosingWouldHelp(skipped))
        text += QStringLiteral("按「%1」勾選要搜尋的介面。").arg(interfacesButtonText());
    const bool tooLarge =
        std::any_of(skipped.begin(), skipped.end(), [](const SkippedInterface &s) {
            return s.why == SkippedInterface::Why::TooLarge;
        });
    if (tooLarge)
        text += QStringLiteral("搜尋只找 %1 個位址以內的子網路。")
                    .arg(groupedNumber(discovery::kMaxProbeSubnet));
    return text;
}

// nothingToSearchText() quotes this too, so the advice and the button keep the same words.
QString interfacesButtonText() { return QStringLiteral("網路介面…"); }

} // namespace ui
