// The Big5 (windows-950) edge of the window, on any bytes from the wire and any
// text a user could paste.
//
// Input: the received bytes; the same bytes read as UTF-16 are the typed text.

#include "FuzzCheck.h"
#include "WireText.h"

#include <QString>
#include <QStringList>

#include <string>

namespace {

using fuzz::require;

// A byte below 0x40 is never part of a double-byte character, so it cuts the
// bytes into two parts that decode on their own.
constexpr unsigned char kNeverInACharacter = 0x40;

QString expectedAfterRoundTrip(const QString &shown)
{
    QString text;
    for (const QChar c : shown) {
        if (c == QChar::ReplacementCharacter)
            text += QLatin1Char('?');
        else if (c != QLatin1Char('\r') && c != QLatin1Char('\x1B') && c != QChar(0))
            text += c;
    }
    return text;
}

void checkFramingBytesLeftOut(const std::string &wire, std::string_view input)
{
    for (const char c : wire)
        require(c != '\r' && c != '\x1B' && c != '\0', "toWire leaves out CR, ESC and NUL", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    const std::string bytes(fuzz::bytesOf(data, size));
    const QString shown = text::fromWire(bytes);
    require(shown.isValidUtf16(), "fromWire gives well-formed text", bytes);
    require(shown.size() <= static_cast<qsizetype>(bytes.size()),
            "fromWire: at most one character a byte", bytes);

    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        const auto byte = static_cast<unsigned char>(bytes[cut]);
        if (byte >= kNeverInACharacter)
            continue;
        require(shown == text::fromWire(bytes.substr(0, cut)) + QChar(byte) +
                             text::fromWire(bytes.substr(cut + 1)),
                "fromWire: a byte below 0x40 stands for itself and cuts nothing around it", bytes);
        break;
    }

    // What was shown can be sent back as it is shown, less the framing bytes and
    // with "?" for what could not be decoded.
    const std::string sent = text::toWire(shown);
    checkFramingBytesLeftOut(sent, bytes);
    require(text::fromWire(sent) == expectedAfterRoundTrip(shown), "a shown text is sent as shown",
            bytes);

    // Any typed text: once encoded, its bytes decode and encode to themselves.
    const QString typed = QString::fromUtf16(reinterpret_cast<const char16_t *>(data),
                                             static_cast<qsizetype>(size / 2));
    const std::string typedWire = text::toWire(typed);
    checkFramingBytesLeftOut(typedWire, bytes);
    require(text::toWire(text::fromWire(typedWire)) == typedWire,
            "encoded text decodes and encodes to itself", bytes);

    // What the notices name is in the text; without look-alikes, the exact
    // encoding is the same.
    for (const QString &character : text::unsendable(typed))
        require(typed.contains(character), "unsendable names characters of the text", bytes);
    const QStringList changes = text::bestFits(typed);
    for (const QString &change : changes)
        require(typed.contains(change.section(u'→', 0, 0)) || change.startsWith(u"U+"),
                "bestFits names characters of the text", bytes);
    const std::string exact = text::toWireExact(typed);
    checkFramingBytesLeftOut(exact, bytes);
    if (changes.isEmpty())
        require(exact == typedWire, "without look-alikes both encodings agree", bytes);
    return 0;
}
