#pragma once

// Notices that name characters of typed text: what Big5 cannot carry, and
// what goes out as a look-alike, so that nobody is surprised by what the
// others read.

#include <QString>
#include <QStringList>

#include <string_view>

namespace ui {

// The lead text (wire bytes, as in protocol/Texts.h) followed by the
// characters, blank-separated: "以下字元以相近字元送出：é→e ¢→￠"; the empty
// text when there are none.
QString characterNotice(std::string_view lead, const QStringList &characters);

} // namespace ui
