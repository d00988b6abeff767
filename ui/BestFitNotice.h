#pragma once

// What the user is told when typed text goes out with look-alikes for
// characters that Big5 lacks, so that nobody is surprised by what the others
// read.

#include <QString>
#include <QStringList>

namespace ui {

// For a line that was sent, given its text::carriage().bestFits:
// "以下字元以相近字元送出：é→e ¢→￠"; the empty text when there are none.
QString lineBestFitNotice(const QStringList &changes);

// For a nickname the dialog joins under: "稱呼裡的字元以相近字元送出：é→e"; the
// empty text when it goes out as typed.
QString nicknameBestFitNotice(const QString &nickname);

} // namespace ui
