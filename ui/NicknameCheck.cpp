#include "NicknameCheck.h"

#include "Protocol.h"
#include "Texts.h"
#include "WireText.h"

#include <QStringList>

namespace ui {

namespace {
QString text(std::string_view bytes) { return fromWire(std::string(bytes)); }
} // namespace

QString nicknameRefusal(const QString &nickname, ConnectionChoice::Mode mode)
{
    // Blank to a person (ideographic spaces too) or to the server's trimming
    // (control characters too).
    const QString trimmed = nickname.trimmed();
    if (trimmed.isEmpty() || protocol::isBlank(toWire(trimmed)))
        return text(protocol::kNicknameEmpty);
    if (mode == ConnectionChoice::Mode::Client && toWire(trimmed).starts_with(protocol::kHostMarker))
        return text(protocol::kNicknameReserved);
    if (const QStringList missing = unsendable(nickname); !missing.isEmpty())
        return text(protocol::kNicknameUnsendable) + missing.join(u' ');
    return {};
}

} // namespace ui
