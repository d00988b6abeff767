#include "LineMarks.h"

#include <QStringMatcher>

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
char16_t latinUpper(char16_t u) { return u >= u'a' && u <= u'z' ? char16_t(u - (u'a' - u'A')) : u; }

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
    static const QStringMatcher http(u"http");
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = http.indexIn(line, from);
        if (at < 0)
            return;
        from = at + 4;
        const QStringView rest = line.sliced(at);
        const qsizetype scheme = rest.startsWith(u"https://")  ? 8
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

LineMarker::LineMarker(MentionRule rule)
    : m_rule(std::move(rule)), m_folding(hasLatinLetter(m_rule.nickname)),
      m_firstLower(m_rule.nickname.isEmpty() ? u'\0'
                                             : latinLower(m_rule.nickname.front().unicode())),
      m_firstUpper(m_rule.nickname.isEmpty() ? u'\0'
                                             : latinUpper(m_rule.nickname.front().unicode())),
      m_wordStart(!m_rule.nickname.isEmpty() && isLatinLetterOrDigit(m_rule.nickname.front())),
      m_wordEnd(!m_rule.nickname.isEmpty() && isLatinLetterOrDigit(m_rule.nickname.back()))
{
}

// Where the nickname may stand from `from` on: each place whose character is
// the nickname's first, in either case for a Latin letter, found by Qt's
// vectorised search for one character (quicker than a search for the whole
// nickname, and far quicker than one that folds the case of every character);
// the caller compares the rest. `lower` and `upper` keep where each of the two
// was found last, -2 before the first search, -1 when there is none further.
qsizetype LineMarker::candidate(QStringView line, qsizetype from, qsizetype &lower,
                                qsizetype &upper) const
{
    const auto next = [&](qsizetype &found, QChar c) {
        if (found != -1 && found < from)
            found = line.indexOf(c, from);
    };
    next(lower, m_firstLower);
    if (m_firstUpper == m_firstLower)
        return lower;
    next(upper, m_firstUpper);
    if (lower < 0 || upper < 0)
        return std::max(lower, upper);
    return std::min(lower, upper);
}

void LineMarker::append(QStringView line, qsizetype offset, std::vector<LineMark> &marks) const
{
    const std::size_t first = marks.size();
    appendLinks(line, offset, marks);
    const std::size_t links = marks.size();
    const qsizetype length = m_rule.nickname.size();
    if (length == 0)
        return;

    const QStringView nickname = m_rule.nickname;
    qsizetype from = !m_rule.ownPrefix.isEmpty() && line.startsWith(m_rule.ownPrefix)
                         ? m_rule.ownPrefix.size()
                         : 0;
    bool found = false;
    qsizetype lower = -2;
    qsizetype upper = -2;
    for (;;) {
        const qsizetype at = candidate(line, from, lower, upper);
        if (at < 0 || at + length > line.size())
            break;
        const qsizetype end = at + length;
        const QStringView there = line.sliced(at, length);
        const bool same = m_folding ? equalButLatinCase(there, nickname) : there == nickname;
        const bool word = (!m_wordStart || at == 0 || !isLatinLetterOrDigit(line[at - 1])) &&
                          (!m_wordEnd || end == line.size() || !isLatinLetterOrDigit(line[end]));
        const bool inLink = std::any_of(
            marks.begin() + static_cast<std::ptrdiff_t>(first),
            marks.begin() + static_cast<std::ptrdiff_t>(links), [&](const LineMark &link) {
                return offset + at < link.start + link.length && link.start < offset + end;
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

std::vector<LineMark> LineMarker::marks(QStringView line) const
{
    std::vector<LineMark> found;
    append(line, 0, found);
    return found;
}

bool LineMarker::mentions(QStringView line) const
{
    const std::vector<LineMark> found = marks(line);
    return std::any_of(found.begin(), found.end(),
                       [](const LineMark &mark) { return mark.kind == LineMark::Kind::Mention; });
}

} // namespace ui
