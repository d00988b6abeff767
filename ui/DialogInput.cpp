/*
 * Both boxes go through one normalisation first; the address then becomes wire bytes unjudged,
 * while the port is parsed and range-checked here.
 */
#include "DialogInput.h"

#include "WireText.h"

namespace ui {

namespace {
// Five digits hold every port; more would only be leading zeros.
constexpr qsizetype kMaxPortDigits = 5;
} // namespace

QString asciiDigitsAndDots(const QString &text)
{
    QString result = text.trimmed();
    for (QChar &c : result) {
        const char16_t u = c.unicode();
        // Full-width digits are consecutive: "７" lies 7 above "０", so it becomes "7".
        if (u >= u'０' && u <= u'９')
            c = QChar(u'0' + (u - u'０'));
        else if (u == u'．' || u == u'。' || u == u'｡')
            c = QChar(u'.');
    }
    return result;
}

std::string addressFromBox(const QString &text) { return text::toWireExact(asciiDigitsAndDots(text)); }

std::optional<std::uint16_t> portFromBox(const QString &text)
{
    const QString digits = asciiDigitsAndDots(text);
    // Checked before the loop, so number never exceeds 99999 and cannot overflow.
    if (digits.isEmpty() || digits.size() > kMaxPortDigits)
        return std::nullopt;
    int number = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        number = number * 10 + (c.unicode() - u'0');
    }
    // "00080" gives 80; "0" and "70000" get this far and are refused.
    if (number < 1 || number > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

} // namespace ui
