#include "WireText.h"

#include <QByteArray>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

namespace text {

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

QStringList unsendable(const QString &text)
{
    QStringEncoder encoder(kCodePage, QStringEncoder::Flag::Stateless);
    const QByteArray whole = encoder.encode(text);
    if (!encoder.hasError() && QString(QStringDecoder(kCodePage).decode(whole)) == text)
        return {};

    QStringList missing;
    QSet<QString> seen;
    QStringDecoder decoder(kCodePage, QStringDecoder::Flag::Stateless);
    for (qsizetype i = 0; i < text.size();) {
        // One character: a surrogate pair stands for one.
        const qsizetype length =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        const QString character = text.mid(i, length);
        i += length;
        // Stateless both ways, so nothing is carried from one character to the
        // next; a character that becomes "?" (or a look-alike) does not come back.
        const QByteArray bytes = encoder.encode(character);
        const bool carried = QString(decoder.decode(bytes)) == character;
        if (!carried && !seen.contains(character)) {
            seen.insert(character);
            missing.append(character);
        }
    }
    return missing;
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

} // namespace text
