/*
 * Repairs text in place instead of refusing it: validate() turns line-breaking characters into
 * spaces, then keepToLimit() cuts the excess, and the cursor is moved to match. singleLineText()
 * runs the same pass with no limit set.
 */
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

void SingleLineValidator::setLimit(qsizetype limit, std::function<void(qsizetype)> cut)
{
    m_limit = limit;
    m_cut = std::move(cut);
}

void SingleLineValidator::keepToLimit(QString &input, int &pos) const
{
    if (m_limit < 0 || input.size() <= m_limit)
        return;
    // What was inserted ends at the cursor: its end goes, as with a maximum
    // length, and the text around it stays.
    const qsizetype excess = input.size() - m_limit;
    // The lower bound keeps the cut from starting below zero. With limit 5, "abcXYZde" and the
    // cursor at 6 become "abcde" and 3.
    const qsizetype end = std::clamp<qsizetype>(pos, excess, input.size());
    input.remove(end - excess, excess);
    pos = static_cast<int>(end - excess);
    if (excess > 1 && m_cut)
        m_cut(excess);
}

QValidator::State SingleLineValidator::validate(QString &input, int &pos) const
{
    if (std::none_of(input.cbegin(), input.cend(), breaksTheLine)) {
        keepToLimit(input, pos);
        return Acceptable;
    }
    QString line;
    line.reserve(input.size());
    int cursor = pos;
    for (qsizetype i = 0; i < input.size(); ++i) {
        // CR LF is one line break: one space.
        if (input[i] == u'\r' && i + 1 < input.size() && input[i + 1] == u'\n') {
            // The CR is skipped and its LF becomes the space, so a cursor beyond the CR moves back
            // one.
            if (i < pos)
                --cursor;
            continue;
        }
        line += breaksTheLine(input[i]) ? QChar(u' ') : input[i];
    }
    input = line;
    pos = cursor;
    // Runs after the replacement, so a CR LF pair counts as one character against the limit.
    keepToLimit(input, pos);
    return Acceptable;
}

} // namespace ui
