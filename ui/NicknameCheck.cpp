/*
 * Runs the nickname through a chain of checks and returns the notice of the first that fails, so
 * their order decides which reason the user sees.
 */
#include "NicknameCheck.h"

#include "CharacterNotice.h"
#include "Protocol.h"
#include "Texts.h"
#include "WireText.h"

namespace ui {

namespace {
QString notice(std::string_view bytes) { return text::fromWire(std::string(bytes)); }
} // namespace

QString nicknameRefusal(const QString &nickname, ConnectionChoice::Mode mode,
                        const text::Carriage &carried)
{
    // Blank to a person (ideographic spaces too) or to the server's trimming
    // (control characters too).
    const std::string trimmed = text::toWire(nickname.trimmed());
    if (protocol::isBlank(trimmed))
        return notice(protocol::kNicknameEmpty);
    // Counted in code points: a character that takes two UTF-16 units counts once, so 64 of them
    // still pass.
    if (const auto length = static_cast<std::size_t>(nickname.trimmed().toUcs4().size());
        length > kMaxNicknameCharacters)
        return notice(protocol::nicknameTooLongText(kMaxNicknameCharacters, length));
    // Hosting skips this check, since the marker is the host's own.
    if (mode == ConnectionChoice::Mode::Client && trimmed.starts_with(protocol::kHostMarker))
        return notice(protocol::kNicknameReserved);
    if (protocol::holdsFromMark(trimmed))
        return notice(protocol::kNicknameHoldsFrom);
    return characterNotice(protocol::kNicknameUnsendable, carried.unsendable);
}

} // namespace ui
