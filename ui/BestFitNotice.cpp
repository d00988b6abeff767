#include "BestFitNotice.h"

#include "Texts.h"
#include "WireText.h"

#include <QStringList>

#include <string>
#include <string_view>

namespace ui {

namespace {
QString notice(std::string_view lead, const QString &typed)
{
    const QStringList changes = text::bestFits(typed);
    if (changes.isEmpty())
        return {};
    return text::fromWire(std::string(lead)) + changes.join(u' ');
}
} // namespace

QString lineBestFitNotice(const QString &line) { return notice(protocol::kSentAsBestFit, line); }

QString nicknameBestFitNotice(const QString &nickname)
{
    return notice(protocol::kNicknameBestFit, nickname);
}

} // namespace ui
