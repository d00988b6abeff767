#include "LineMarks.h"

#include <algorithm>

namespace ui {

namespace {

bool isLatinLetterOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool hasLatinLetter(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return isLatinLetterOrDigit(c) && !(c.unicode() >= u'0' && c.unicode() <= u'9');
    });
}

char16_t latinLower(char16_t u) { return u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u; }

// Equal but for the case of Latin letters; both of one length.
bool equalButLatinCase(QStringView a, QStringView b)
{
    return std::equal(a.begin(), a.end(), b.begin(), [](QChar x, QChar y) {
        return latinLower(x.unicode()) == latinLower(y.unicode());
    });
}

// What a web address is written with: printable ASCII but the characters an
// address never holds unescaped, which commonly set it off in text.
bool inAddress(QChar c)
{
    const char16_t u = c.unicode();
    return u > 0x20 && u < 0x7F && !QStringView(u"<>\"{}|\\^`").contains(c);
}

// Where an address that runs to `end` (with its scheme before `host`) ends
// once the punctuation of the sentence around it is left out.
qsizetype addressEnd(QStringView line, qsizetype start, qsizetype host, qsizetype end)
{
    while (end > host) {
        const QChar last = line[end - 1];
        if (QStringView(u".,:;!?'\"*").contains(last)) {
            --end;
            continue;
        }
        if (last == u')' || last == u']') {
            const QStringView address = line.sliced(start, end - start);
            if (address.count(last) > address.count(last == u')' ? u'(' : u'[')) {
                --end;
                continue;
            }
        }
        break;
    }
    return end;
}

void appendLinks(QStringView line, qsizetype offset, std::vector<LineMark> &marks)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = line.indexOf(u"http", from);
        if (at < 0)
            return;
        from = at + 4;
        const QStringView rest = line.sliced(at);
        const qsizetype scheme = rest.startsWith(u"https://") ? 8
                                 : rest.startsWith(u"http://") ? 7
                                                                : 0;
        if (scheme == 0 || (at > 0 && isLatinLetterOrDigit(line[at - 1])))
            continue;
        qsizetype end = at + scheme;
        while (end < line.size() && inAddress(line[end]))
            ++end;
        end = addressEnd(line, at, at + scheme, end);
        if (end == at + scheme)
            continue;
        marks.push_back({offset + at, end - at, LineMark::Kind::Link});
        from = end;
    }
}

} // namespace

void appendLineMarks(QStringView line, const MentionRule &rule, qsizetype offset,
                     std::vector<LineMark> &marks)
{
    const std::size_t first = marks.size();
    appendLinks(line, offset, marks);
    const std::size_t links = marks.size();
    const QStringView nickname = rule.nickname;
    if (nickname.isEmpty())
        return;

    // Qt's search that ignores case finds every place that differs only in
    // Latin case, and some more (Greek, Cyrillic), which the check after it
    // leaves out.
    const bool folding = hasLatinLetter(nickname);
    const bool wordStart = isLatinLetterOrDigit(nickname.front());
    const bool wordEnd = isLatinLetterOrDigit(nickname.back());
    const qsizetype length = nickname.size();
    qsizetype from =
        !rule.ownPrefix.isEmpty() && line.startsWith(rule.ownPrefix) ? rule.ownPrefix.size() : 0;
    bool found = false;
    for (;;) {
        const qsizetype at =
            line.indexOf(nickname, from, folding ? Qt::CaseInsensitive : Qt::CaseSensitive);
        if (at < 0)
            break;
        const qsizetype end = at + length;
        const bool same = !folding || equalButLatinCase(line.sliced(at, length), nickname);
        const bool word = (!wordStart || at == 0 || !isLatinLetterOrDigit(line[at - 1])) &&
                          (!wordEnd || end == line.size() || !isLatinLetterOrDigit(line[end]));
        const bool inLink =
            std::any_of(marks.begin() + static_cast<std::ptrdiff_t>(first),
                        marks.begin() + static_cast<std::ptrdiff_t>(links), [&](const LineMark &link) {
                            return offset + at < link.start + link.length &&
                                   link.start < offset + end;
                        });
        if (!same || !word || inLink) {
            from = at + 1;
            continue;
        }
        marks.push_back({offset + at, length, LineMark::Kind::Mention});
        found = true;
        from = end;
    }
    if (found && links > first)
        std::sort(marks.begin() + static_cast<std::ptrdiff_t>(first), marks.end(),
                  [](const LineMark &a, const LineMark &b) { return a.start < b.start; });
}

std::vector<LineMark> lineMarks(QStringView line, const MentionRule &rule)
{
    std::vector<LineMark> marks;
    appendLineMarks(line, rule, 0, marks);
    return marks;
}

bool mentions(QStringView line, const MentionRule &rule)
{
    const std::vector<LineMark> marks = lineMarks(line, rule);
    return std::any_of(marks.begin(), marks.end(),
                       [](const LineMark &mark) { return mark.kind == LineMark::Kind::Mention; });
}

} // namespace ui
