#include "NicknameCheck.h"

#include "Protocol.h"
#include "Texts.h"
#include "WireText.h"

#include <QStringList>

namespace ui {

namespace {
QString notice(std::string_view bytes) { return text::fromWire(std::string(bytes)); }
} // namespace

QString nicknameRefusal(const QString &nickname, ConnectionChoice::Mode mode)
{
    // Blank to a person (ideographic spaces too) or to the server's trimming
    // (control characters too).
    const std::string trimmed = text::toWire(nickname.trimmed());
    if (protocol::isBlank(trimmed))
        return notice(protocol::kNicknameEmpty);
    if (mode == ConnectionChoice::Mode::Client && trimmed.starts_with(protocol::kHostMarker))
        return notice(protocol::kNicknameReserved);
    if (protocol::holdsFromMark(trimmed))
        return notice(protocol::kNicknameHoldsFrom);
    if (const QStringList missing = text::unsendable(nickname); !missing.isEmpty())
        return notice(protocol::kNicknameUnsendable) + missing.join(u' ');
    return {};
}

} // namespace ui
