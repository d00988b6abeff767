/*
 * Puts a fixed lead text before a list of character changes; a line's changes are handed in, while
 * a nickname's are worked out here from the nickname.
 */
#include "BestFitNotice.h"

#include "Texts.h"
#include "WireText.h"

#include <string>
#include <string_view>

namespace ui {

namespace {
QString notice(std::string_view lead, const QStringList &changes)
{
    // Otherwise the lead would stand alone.
    if (changes.isEmpty())
        return {};
    return text::fromWire(std::string(lead)) + changes.join(u' ');
}
} // namespace

QString lineBestFitNotice(const QStringList &changes)
{
    return notice(protocol::kSentAsBestFit, changes);
}

QString nicknameBestFitNotice(const QString &nickname)
{
    return notice(protocol::kNicknameBestFit, text::bestFits(nickname));
}

} // namespace ui
