#include "SingleLine.h"

#include <algorithm>

namespace ui {

namespace {
bool breaksTheLine(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}
} // namespace

QString singleLineText(const QString &text)
{
    QString line = text;
    int pos = 0;
    SingleLineValidator().validate(line, pos);
    return line;
}

QValidator::State SingleLineValidator::validate(QString &input, int &pos) const
{
    if (std::none_of(input.cbegin(), input.cend(), breaksTheLine))
        return Acceptable;
    QString line;
    line.reserve(input.size());
    int cursor = pos;
    for (qsizetype i = 0; i < input.size(); ++i) {
        // CR LF is one line break: one space.
        if (input[i] == u'\r' && i + 1 < input.size() && input[i + 1] == u'\n') {
            if (i < pos)
                --cursor;
            continue;
        }
        line += breaksTheLine(input[i]) ? QChar(u' ') : input[i];
    }
    input = line;
    pos = cursor;
    return Acceptable;
}

} // namespace ui
