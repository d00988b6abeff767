// The words of the DNS-SD on Windows: the system's own, which Windows 10 1809
// and later have. There is no daemon to start: where it is missing, the room
// is found by its address (or by the search) only.

#include "DnsSdTexts.h"

namespace ui {

using discovery::Unannounced;

QString daemonBackText() { return QStringLiteral("DNS-SD 恢復運作，"); }

QString daemonUnannouncedText(const Unannounced &why)
{
    switch (why.cause) {
    case Unannounced::Cause::NoSystemBus:
    case Unannounced::Cause::NoDaemon:
    case Unannounced::Cause::DaemonStopped:
        return QStringLiteral("這台電腦的 Windows 沒有 DNS-SD（Windows 10 1809 以後才有）。"
                              "其他人仍可輸入這台電腦的位址加入，或用「搜尋」找到聊天室");
    case Unannounced::Cause::Failed:
        return QStringLiteral("Windows 的 DNS-SD 回報錯誤：") + QString::fromStdString(why.detail);
    case Unannounced::Cause::NotChosen:
    case Unannounced::Cause::NotConnected:
        break;
    }
    return {};
}

QString daemonListingText(const discovery::ListingNote &note)
{
    using Cause = discovery::ListingNote::Cause;
    switch (note.cause) {
    case Cause::NoDaemon:
    case Cause::NoSystemBus:
        return QStringLiteral("這台電腦的 Windows 沒有 DNS-SD（Windows 10 1809 以後才有）");
    case Cause::ClientFailed:
        return QStringLiteral("DNS-SD：") + QString::fromStdString(note.reason);
    case Cause::BrowseFailed:
        return QStringLiteral("DNS-SD 停止了瀏覽（") + QString::fromStdString(note.reason) + u'）';
    }
    return {};
}

} // namespace ui
