#pragma once

// What the user is told when typed text goes out with look-alikes for
// characters that Big5 lacks, so that nobody is surprised by what the others
// read.

#include <QString>

namespace ui {

// For a line that was sent: "以下字元以相近字元送出：é→e ¢→￠", each character
// once; the empty text when the line went out as typed.
QString lineBestFitNotice(const QString &line);

// For a nickname the dialog joins under: "稱呼裡的字元以相近字元送出：é→e"; the
// empty text when it goes out as typed.
QString nicknameBestFitNotice(const QString &nickname);

} // namespace ui
