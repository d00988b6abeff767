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
    const std::string trimmed = toWire(nickname.trimmed());
    if (protocol::isBlank(trimmed))
        return text(protocol::kNicknameEmpty);
    if (mode == ConnectionChoice::Mode::Client && trimmed.starts_with(protocol::kHostMarker))
        return text(protocol::kNicknameReserved);
    if (const QStringList missing = unsendable(nickname); !missing.isEmpty())
        return text(protocol::kNicknameUnsendable) + missing.join(u' ');
    return {};
}

} // namespace ui
