#include "WireText.h"

#include "CodePage.h"

#include <QSet>

#include <optional>
#include <string_view>

namespace text {

namespace {
using codepage::encoded;
using codepage::Mapping;
using codepage::Unmapped;

bool isLead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool isTrail(unsigned char byte)
{
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
}

// What goes on the wire of the code page's bytes.
std::string forTheWire(const std::string &bytes)
{
    std::string wire;
    wire.reserve(bytes.size());
    // Byte by byte is safe: none of these bytes is ever a trail byte.
    for (const char c : bytes) {
        if (c == '\r' || c == '\x1B' || c == '\0')
            continue;
        const auto byte = static_cast<unsigned char>(c);
        wire += byte == 0x80 || byte == 0xFF ? '?' : c;
    }
    return wire;
}

// What becomes of one character on the wire.
struct Fate {
    enum Kind { Carried, BestFit, Refused } kind;
    QString sentAs; // for BestFit, the look-alike
};

Fate fateOf(QStringView character)
{
    const std::optional<std::string> bytes = encoded(character, Mapping::BestFit, Unmapped::Stop);
    if (!bytes)
        return {Fate::Refused, {}};
    // ICU leaves out the invisible characters it cannot map (zero-width
    // spaces, variation selectors): nothing to see is lost. (Windows' own
    // converter writes "?" for them instead, and so refuses them.)
    if (bytes->empty())
        return {Fate::Carried, {}};
    if (*bytes == "\x80" || *bytes == "\xFF")
        return {Fate::Refused, {}};
    const QString back = fromWire(*bytes);
    if (back == character)
        return {Fate::Carried, {}};
    return {Fate::BestFit, back};
}

// Each character of `text` once, in the order they first appear, with its fate.
template <typename Visit>
void eachCharacter(const QString &text, Visit visit)
{
    QSet<QString> seen;
    for (qsizetype i = 0; i < text.size();) {
        // One character: a surrogate pair stands for one.
        const qsizetype length =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        const QString character = text.mid(i, length);
        i += length;
        if (character[0].unicode() < 0x80 || seen.contains(character))
            continue;
        seen.insert(character);
        visit(character, fateOf(character));
    }
}

// Whether `text`, encoded as `bytes`, is carried exactly as it is; most lines
// are.
bool carriedWhole(const QString &text, const std::string &bytes)
{
    return bytes.find_first_of(std::string_view("\x80\xFF", 2)) == std::string::npos &&
           fromWire(bytes) == text;
}

// Characters as a notice shows them: blanks and invisible ones by code.
QString readable(const QString &characters)
{
    QString shown;
    for (const char32_t code : characters.toUcs4()) {
        if (QChar::isPrint(code) && !QChar::isSpace(code))
            shown += QString::fromUcs4(&code, 1);
        else
            shown += QStringLiteral("U+%1")
                         .arg(static_cast<unsigned>(code), 4, 16, QChar(u'0'))
                         .toUpper();
    }
    return shown;
}
} // namespace

std::string toWire(const QString &text)
{
    return forTheWire(*encoded(text, Mapping::BestFit, Unmapped::Substitute));
}

std::string toWireExact(const QString &text)
{
    return forTheWire(*encoded(text, Mapping::Exact, Unmapped::Substitute));
}

Carriage carriage(const QString &text)
{
    Carriage carried;
    // Where nothing stops the encoding, the same bytes are what toWire sends:
    // the substitute is only ever written for what stops it.
    const std::optional<std::string> bytes = encoded(text, Mapping::BestFit, Unmapped::Stop);
    if (bytes)
        carried.wire = forTheWire(*bytes);
    if (bytes && carriedWhole(text, *bytes))
        return carried;
    eachCharacter(text, [&](const QString &character, const Fate &fate) {
        if (fate.kind == Fate::Refused)
            carried.unsendable.append(character);
        else if (fate.kind == Fate::BestFit)
            carried.bestFits.append(readable(character) + u'→' + readable(fate.sentAs));
    });
    // U+0080 and U+F8F8 encode, as bytes no reader takes for a character.
    if (!carried.unsendable.isEmpty())
        carried.wire.reset();
    return carried;
}

QStringList unsendable(const QString &text) { return carriage(text).unsendable; }

QStringList bestFits(const QString &text) { return carriage(text).bestFits; }

QString fromWire(const std::string &bytes)
{
    // Plain ASCII, most of what a room sends, needs no code page.
    std::size_t i = 0;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    if (i == bytes.size())
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));

    // Every byte gives at most one UTF-16 unit: a well-formed pair decodes to
    // one character of the BMP, or to U+FFFD when the code page leaves it out.
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(text.data());
    char16_t *out = begin;
    std::size_t runStart = 0;
    const auto decodeRun = [&](std::size_t end) {
        codepage::decode(std::string_view(bytes).substr(runStart, end - runStart), out);
    };
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            ++i;
        } else if (isLead(byte) && i + 1 < bytes.size() &&
                   isTrail(static_cast<unsigned char>(bytes[i + 1]))) {
            i += 2;
        } else {
            decodeRun(i);
            *out++ = QChar::ReplacementCharacter;
            ++i;
            runStart = i;
        }
    }
    decodeRun(bytes.size());
    text.truncate(out - begin);
    return text;
}

} // namespace text
