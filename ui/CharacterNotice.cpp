/*
 * Joins a lead and its characters into one notice; only the lead needs converting from wire bytes.
 */
#include "CharacterNotice.h"

#include "WireText.h"

#include <string>

namespace ui {

QString characterNotice(std::string_view lead, const QStringList &characters)
{
    if (characters.isEmpty())
        return {};
    return text::fromWire(std::string(lead)) + characters.join(u' ');
}

} // namespace ui
