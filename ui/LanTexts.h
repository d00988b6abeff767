#pragma once

// Every text the window and the dialogs show about the LAN: what kind each
// network interface is, whether the room is announced and why not (with what
// to do about it), why rooms cannot be listed, how a row of the rooms found
// reads, and what the search leaves out.
// The notices are the program's own, in Traditional Chinese like the rest of
// the interface; they name interfaces and room names as they are (UTF-8), so
// they are text, not Big5 bytes. A home of texts of its own, beside
// Captions.h (the window's other words) and PrivateRoom.h (a room with TLS).

#include "FoundRooms.h"
#include "LanInterfaces.h"
#include "RoomAnnouncer.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace ui {

// "網路卡", "無線網路", "橋接", "容器橋接", "虛擬", "VPN 通道", ...
QString kindName(discovery::InterfaceKind kind);

// "65,536": counts of addresses, grouped as the user's guide writes them.
QString groupedNumber(unsigned long long number);

// "192.168.1.5/24".
QString subnetText(const discovery::Ipv4Subnet &subnet);

// One interface left out and why, for a list: "lan0（虛擬）",
// "eth1（網路卡，已取消勾選）", "eth0（未連接）", "wlan0（沒有 IPv4 位址）",
// "eth2 的 10.0.0.0/16（65,536 個位址，超過 1,024 個）".
QString skippedPhrase(const discovery::SkippedInterface &skipped);

// True when ticking an interface in 網路介面 would put one to use: a connected
// interface is left out by the rule or by the user.
bool choosingWouldHelp(const std::vector<discovery::SkippedInterface> &skipped);

// The room is on the LAN: "已在區域網路上公告為「小明的聊天室」（eth0、wlan0）".
QString announcedNotice(const QString &name, const QStringList &interfaces);
// Under another name than `taken`, which another room has:
// "區域網路上已有「小明的聊天室」，改為公告「小明的聊天室 #2」（eth0）".
QString renamedNotice(const QString &taken, const QString &name, const QStringList &interfaces);
// On the LAN again after it was not: "已在區域網路上重新公告為「…」（eth0）",
// said of the daemon when it was the daemon that came back.
QString announcedAgainNotice(const QString &name, const QStringList &interfaces, bool daemonBack);
// Not on the LAN, why, and what to do: "沒有公告：…" (or "不再公告：…" once it
// has been announced).
QString unannouncedNotice(const discovery::Unannounced &why, bool wasAnnounced);

// The quiet first line of the address box's list where rooms cannot be
// listed: "此電腦無法列出聊天室：Avahi 服務（avahi-daemon）沒有執行".
QString listingNote(const discovery::ListingNote &note);

// How a row of the address box's list reads: "［加密］小明  10.0.0.9:7000（4 人）（已鎖定）",
// "10.0.0.20:7878（未公告）", "10.0.0.5:7878（最近連線）", or the note's words.
QString roomRowText(const discovery::FoundRoom &room);

// The search's line among the rooms it found, naming what it left out:
// "搜尋略過：docker0（容器橋接）"; empty when it left nothing out.
QString searchSkippedNote(const std::vector<discovery::SkippedInterface> &skipped);
// The box when there is nothing to search, naming what was left out and what
// to do: "沒有可搜尋的區域網路。略過了：lan0（虛擬）。按「網路介面…」勾選要搜尋的介面。"
QString nothingToSearchText(const std::vector<discovery::SkippedInterface> &skipped);
// The button of that box that opens the interfaces dialog.
QString interfacesButtonText();

} // namespace ui
