// The words of the DNS-SD on Linux: Avahi's daemon, and the commands that
// install and start it.

#include "DnsSdTexts.h"

namespace ui {

using discovery::Unannounced;

QString daemonBackText() { return QStringLiteral("Avahi 服務恢復執行，"); }

QString daemonUnannouncedText(const Unannounced &why)
{
    switch (why.cause) {
    case Unannounced::Cause::NoSystemBus:
        // The program does not watch for a bus that comes later: the room is
        // opened again once there is one.
        return QStringLiteral("這台電腦沒有 D-Bus 系統匯流排，Avahi 服務無法執行。"
                              "用 sudo apt install avahi-daemon 安裝並啟動它後，重新開啟聊天室");
    case Unannounced::Cause::NoDaemon:
        if (!why.daemonInstalled)
            return QStringLiteral("這台電腦沒有安裝 Avahi 服務。"
                                  "用 sudo apt install avahi-daemon 安裝它，聊天室就會公告");
        return QStringLiteral("Avahi 服務（avahi-daemon）沒有執行。"
                              "用 sudo systemctl start avahi-daemon 啟動它，聊天室就會公告");
    case Unannounced::Cause::DaemonStopped:
        return QStringLiteral("Avahi 服務（avahi-daemon）停止了。它再執行時就會重新公告"
                              "（sudo systemctl start avahi-daemon）");
    case Unannounced::Cause::Failed:
        return QStringLiteral("Avahi 回報錯誤：") + QString::fromStdString(why.detail);
    case Unannounced::Cause::NotChosen:
    case Unannounced::Cause::NotConnected:
        break;
    }
    return {};
}

QString daemonListingText(const discovery::ListingNote &note)
{
    using Cause = discovery::ListingNote::Cause;
    QString why;
    switch (note.cause) {
    case Cause::NoDaemon:
        why = QStringLiteral("Avahi 服務（avahi-daemon）沒有執行");
        break;
    case Cause::NoSystemBus:
        why = QStringLiteral("沒有 D-Bus 系統匯流排");
        break;
    case Cause::ClientFailed:
        why = QStringLiteral("Avahi：") + QString::fromStdString(note.reason);
        break;
    case Cause::BrowseFailed:
        why = QStringLiteral("Avahi 停止了瀏覽（") + QString::fromStdString(note.reason) + u'）';
        break;
    }
    return why;
}

} // namespace ui
