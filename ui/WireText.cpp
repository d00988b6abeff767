#include "WireText.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>

namespace ui {

namespace {
constexpr char kCodePage[] = "windows-950";

bool isLead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool isTrail(unsigned char byte)
{
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
}
} // namespace

std::string toWire(const QString &text)
{
    QStringEncoder encoder(kCodePage);
    const QByteArray encoded = encoder.encode(text);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(encoded.size()));
    for (char c : encoded) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\x1B' || c == '\0')
            continue;
        // The code page writes U+0080 and U+F8F8 as the single bytes 0x80 and
        // 0xFF, which no Big5 reader takes for a character: they go as "?" like
        // any other character the code page lacks.
        bytes += byte == 0x80 || byte == 0xFF ? '?' : c;
    }
    return bytes;
}

QString fromWire(const std::string &bytes)
{
    // Plain ASCII, most of what a room sends, needs no code page. Opening
    // the code page's converter costs far more than decoding a line, so each
    // thread keeps one; it only ever sees whole characters, so no state is
    // carried from one call to the next.
    std::size_t i = 0;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    if (i == bytes.size())
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    thread_local QStringDecoder decoder(kCodePage, QStringDecoder::Flag::Stateless);

    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t runStart = 0;
    const auto flushRun = [&](std::size_t end) {
        if (end > runStart)
            text += decoder.decode(
                QByteArrayView(bytes.data() + runStart, static_cast<qsizetype>(end - runStart)));
    };
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            ++i;
        } else if (isLead(byte) && i + 1 < bytes.size() &&
                   isTrail(static_cast<unsigned char>(bytes[i + 1]))) {
            i += 2;
        } else {
            flushRun(i);
            text += QChar(QChar::ReplacementCharacter);
            ++i;
            runStart = i;
        }
    }
    flushRun(bytes.size());
    return text;
}

} // namespace ui
