/*
 * Serves rooms with encrypted connections: where the host's certificate and key are kept, a random
 * host key, the texts about fingerprints and plain participants, and the padlock icon. The
 * functions share no state in memory. The texts only word a situation that the caller has already
 * determined, and the longer ones are put together from the shorter, as securityState() is from
 * shortFingerprint() and plainCountNotice().
 */
#include "PrivateRoom.h"

#include "Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QSettings>

namespace ui {

namespace {
// Uses the same settings constants as PinStore::defaultPath(), so the certificate, the key and the
// pins are in one folder.
QString besideSettings(const char *name)
{
    const QSettings settings(Settings::kFormat, QSettings::UserScope,
                             QLatin1String(Settings::kOrganization),
                             QLatin1String(Settings::kApplication));
    return QFileInfo(settings.fileName()).absolutePath() + u'/' + QLatin1String(name);
}

QString where(const std::string &address, std::uint16_t port)
{
    return QString::fromStdString(address) + u':' + QString::number(port);
}
} // namespace

QString hostCertificatePath() { return besideSettings("room-cert.pem"); }
QString hostKeyPath() { return besideSettings("room-key.pem"); }

net::StoredIdentity hostIdentity(const std::string &roomNameUtf8)
{
    return net::loadOrMakeIdentity(QFile::encodeName(hostCertificatePath()).toStdString(),
                                   QFile::encodeName(hostKeyPath()).toStdString(), roomNameUtf8);
}

std::string newHostKey()
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string key;
    for (int i = 0; i < 32; ++i) {
        // Drawn from the operating system's random source rather than the program's seeded
        // generator. The bound is exclusive, so the values are 0 to 255.
        const auto byte = static_cast<unsigned>(QRandomGenerator::system()->bounded(256));
        // High half first, and always two digits: 167 gives "a7" and 5 gives "05", so 32 bytes
        // make a key of 64 characters.
        key += kDigits[byte >> 4];
        key += kDigits[byte & 0x0F];
    }
    return key;
}

QString shortFingerprint(const std::string &fingerprint)
{
    // Nine characters are two groups of four and the blank between them: "3F2A 9C01 …". A shorter
    // fingerprint is kept whole.
    return QString::fromStdString(fingerprint.substr(0, 9)) + QStringLiteral(" …");
}

QString fingerprintLine(const std::string &fingerprint)
{
    return QStringLiteral("指紋：") + QString::fromStdString(fingerprint);
}

QString firstUseQuestion(const std::string &address, std::uint16_t port,
                         const std::string &fingerprint, const std::string &announced)
{
    QString text = QStringLiteral("第一次連線到這個聊天室（%1）。它的指紋是\n%2\n要信任嗎？\n\n"
                                  "可以請站長看他視窗裡的指紋，兩者相同就是這個聊天室。"
                                  "信任之後，這個位址的聊天室一律以加密連線加入。")
                       .arg(where(address, port), QString::fromStdString(fingerprint));
    // Compared as text, so both must be grouped alike or the warning appears for equal
    // fingerprints. An empty `announced` means there is nothing to compare, and adds no warning.
    if (!announced.empty() && announced != fingerprint)
        text += QStringLiteral("\n\n注意：區域網路上公告的指紋是\n%1\n和這個聊天室出示的不同。"
                               "可能有人冒充這個聊天室；沒有向站長確認之前，請不要信任。")
                    .arg(QString::fromStdString(announced));
    return text;
}

QString changedCertificateText(const std::string &address, std::uint16_t port,
                               const std::string &pinned, const std::string &shown)
{
    // The order of the arguments matters: %2 is the trusted fingerprint and %3 the one shown this
    // time. Swapped, the user would check the wrong one with the host.
    return QStringLiteral("聊天室 %1 的憑證和上次不同，沒有連線。\n\n"
                          "信任的指紋：%2\n這次的指紋：%3\n\n"
                          "可能是站長建立了新的憑證（例如重新安裝了程式），"
                          "也可能是有人在中間攔截連線。請向站長確認他視窗裡的指紋；"
                          "確定是新的憑證，就到 設定 → 已信任的聊天室… 刪除這個聊天室，"
                          "再連線一次。")
        .arg(where(address, port), QString::fromStdString(pinned), QString::fromStdString(shown));
}

QString pinnedNeedsTlsNote()
{
    return QStringLiteral("這個聊天室已經信任，只以加密連線加入；它沒有以加密連線回應。");
}

QString securityState(bool secure, const std::string &fingerprint, std::size_t plain)
{
    // Without encryption the fingerprint and the count are ignored.
    if (!secure)
        return QStringLiteral("未加密");
    QString state = QStringLiteral("已加密 ") + shortFingerprint(fingerprint);
    // With plain participants the state has a second line; with none it stays at one, so the
    // sentence for zero in plainCountNotice() is not used here.
    if (plain > 0)
        state += u'\n' + plainCountNotice(plain);
    return state;
}

QString plainCountNotice(std::size_t plain)
{
    if (plain == 0)
        return QStringLiteral("此聊天室已沒有未加密的參加者");
    return QStringLiteral("此聊天室有 %1 位未加密的參加者").arg(plain);
}

QString plainParticipantTip()
{
    return QStringLiteral("未加密的連線：這位參加者說的和看到的都沒有加密");
}

QIcon lockIcon(bool closed)
{
    QIcon icon;
    for (const int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // All the shapes are given on a grid of 16 units. At 32 pixels the scale is 2, so the pen
        // of 1.6 draws 3.2 pixels wide.
        painter.scale(size / 16.0, size / 16.0);
        const QColor colour = closed ? QColor(0x2E, 0x7D, 0x32) : QColor(0xB2, 0x6A, 0x00);
        // The shackle: over the body when closed, lifted to one side when open.
        painter.setPen(QPen(colour, 1.6));
        painter.setBrush(Qt::NoBrush);
        const QRectF shackle = closed ? QRectF(4.5, 1.5, 7, 8) : QRectF(7.5, 0.5, 7, 8);
        // Qt counts angles in sixteenths of a degree, anticlockwise from the right, so this is the
        // upper half of the ellipse.
        painter.drawArc(shackle, 0, 180 * 16);
        painter.drawLine(QPointF(shackle.right(), shackle.center().y()),
                         QPointF(shackle.right(), 8));
        // Closed, both sides reach down to 8, just past the body's top at 7.5. Open, the left end
        // stays in the air at 4.5.
        if (closed)
            painter.drawLine(QPointF(shackle.left(), shackle.center().y()),
                             QPointF(shackle.left(), 8));
        // The body is filled last and without an outline, so that it covers the ends of the closed
        // shackle.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(3, 7.5, 10, 7.5), 1.5, 1.5);
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString roomPasswordPrompt()
{
    return QStringLiteral("聊天室密碼（留空：不設密碼）\n設有密碼時只接受加密連線，舊版程式無法加入。");
}

QString participantPasswordPrompt(const QString &room)
{
    return QStringLiteral("%1 需要密碼：").arg(room);
}

} // namespace ui
