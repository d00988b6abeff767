#include "Transcript.h"

#include "Captions.h"
#include "Texts.h"
#include "WireText.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

namespace ui {

namespace {

// Chat lines with their times, and the notice of dropped lines, in the file.
constexpr char kSavedTimeFormat[] = "yyyy-MM-dd HH:mm:ss";
constexpr char kShownTimeFormat[] = "HH:mm:ss";
// Bytes gathered before they are handed to the file.
constexpr qsizetype kSaveChunk = 1 << 20;
// Points per step of the zoom keys, and per notch of Ctrl and the wheel.
constexpr qreal kZoomStep = 1;
constexpr int kWheelNotch = 120;

// What would break a line when laid into the document or on screen (C0 and C1
// controls, DEL, the line and paragraph separators, the document's own frame
// marks) becomes a space, in `text` from `from` on.
void makeOneLine(QString &text, qsizetype from)
{
    QChar *c = text.data() + from;
    for (QChar *const end = text.data() + text.size(); c != end; ++c) {
        const char16_t u = c->unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029 || u == 0xFDD0 ||
            u == 0xFDD1)
            *c = u' ';
    }
}

QString timeText(qint64 time, const char *format)
{
    return QDateTime::fromMSecsSinceEpoch(time).toString(QLatin1String(format));
}

// Between the text colour and the background: readable, plainly not a chat line.
QColor mutedColor(const QPalette &palette)
{
    const QColor text = palette.color(QPalette::Text);
    const QColor base = palette.color(QPalette::Base);
    const auto mix = [](int a, int b) { return (a * 55 + b * 45) / 100; };
    return QColor(mix(text.red(), base.red()), mix(text.green(), base.green()),
                  mix(text.blue(), base.blue()));
}

// Behind the text of a mention: the selection colour thinned with the
// background, so that the text keeps its own colour and reads in light and
// dark palettes alike.
QColor mentionBackground(const QPalette &palette)
{
    const QColor tint = palette.color(QPalette::Highlight);
    const QColor base = palette.color(QPalette::Base);
    const auto mix = [](int a, int b) { return (a * 35 + b * 65) / 100; };
    return QColor(mix(tint.red(), base.red()), mix(tint.green(), base.green()),
                  mix(tint.blue(), base.blue()));
}

} // namespace

// The column left of the text that shows each line's time of arrival.
class Transcript::TimeColumn : public QWidget {
public:
    explicit TimeColumn(Transcript *transcript) : QWidget(transcript), m_transcript(transcript) {}

protected:
    void paintEvent(QPaintEvent *event) override { m_transcript->paintTimeColumn(event); }

private:
    Transcript *m_transcript;
};

Transcript::Transcript(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);

    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this,
            [this] { flushSome(kMaxLinesPerTurn, kMaxCharsPerTurn); });

    m_timeColumn = new TimeColumn(this);
    m_timeColumn->hide();
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect &rect, int dy) {
        if (!m_showTimestamps)
            return;
        if (dy)
            m_timeColumn->scroll(0, dy);
        else
            m_timeColumn->update(0, rect.y(), m_timeColumn->width(), rect.height());
    });

    // Bound in the whole window, so that they work from the input box too.
    const auto action = [this](const QString &text, QList<QKeySequence> keys, auto slot) {
        auto *made = new QAction(text, this);
        made->setShortcuts(keys);
        made->setShortcutContext(Qt::WindowShortcut);
        connect(made, &QAction::triggered, this, slot);
        addAction(made);
        return made;
    };
    m_saveAction = action(captions::saveTranscript(), {QKeySequence::Save}, [this] { saveAs(); });
    m_timestampsAction =
        action(captions::showTimes(), {}, [this](bool checked) { setShowTimestamps(checked); });
    m_timestampsAction->setCheckable(true);
    m_enlargeAction = action(captions::enlargeFont(),
                             {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)},
                             [this] { enlargeFont(); });
    m_reduceAction =
        action(captions::reduceFont(), {QKeySequence::ZoomOut}, [this] { reduceFont(); });

    m_reportedPointSize = fontPointSize();

    // Moves without a button say whether the pointer is over a link.
    viewport()->setMouseTracking(true);
    m_openLink = [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

Transcript::~Transcript() = default;

void Transcript::appendLine(const QString &line)
{
    m_unsaved = true;
    append({}, line, false);
}

void Transcript::appendWireLine(std::string line)
{
    m_unsaved = true;
    append(std::move(line), {}, false);
}

void Transcript::appendNotice(const QString &notice) { append({}, notice, true); }

void Transcript::append(std::string wire, QString text, bool notice)
{
    m_pending.push_back(
        {std::move(wire), std::move(text), QDateTime::currentMSecsSinceEpoch(), notice});
    // Lines beyond the newest kMaxLines would leave the top as soon as they
    // were laid in: they go now, so that a flood holds no more than that.
    if (m_pending.size() > static_cast<std::size_t>(kMaxLines)) {
        m_pending.pop_front();
        ++m_dropped;
    }
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void Transcript::flush()
{
    m_flushTimer.stop();
    flushSome(std::numeric_limits<std::size_t>::max(), std::numeric_limits<qsizetype>::max());
}

void Transcript::flushSome(std::size_t lines, qsizetype chars)
{
    if (m_pending.empty() && m_dropped == m_droppedShown)
        return;
    QScrollBar *bar = verticalScrollBar();
    // At the bottom the view follows new lines; anywhere else it stays on the
    // line at its top, wherever that line moves in the document.
    const bool following = bar->value() >= bar->maximum();
    const QTextBlock top = firstVisibleBlock();
    const int topLine = top.isValid() ? lineOfBlock(top.blockNumber()) : 0;
    const int withinTop = top.isValid() ? bar->value() - top.firstLineNumber() : 0;
    const qint64 droppedBefore = m_dropped;

    insertPending(lines, chars);
    dropOldest();

    if (following) {
        // With updates off, the view jumps to the bottom without laying out
        // the lines it passes over (which it would, to scroll what it shows);
        // only the lines that show are laid out, when it is painted afresh.
        viewport()->setUpdatesEnabled(false);
        bar->setValue(bar->maximum());
        viewport()->setUpdatesEnabled(true);
    } else {
        // The line at the top, moved by what left above it; the top of the
        // transcript when that line itself has gone.
        const qint64 newTopLine = topLine - (m_dropped - droppedBefore);
        const QTextBlock block = document()->findBlockByNumber(
            newTopLine >= 0 ? blockOfLine(static_cast<int>(newTopLine)) : 0);
        bar->setValue(block.firstLineNumber() + (newTopLine >= 0 ? withinTop : 0));
    }
    if (m_showTimestamps)
        m_timeColumn->update();
    if (!m_pending.empty())
        m_flushTimer.start();
}

void Transcript::insertPending(std::size_t lines, qsizetype chars)
{
    const std::size_t count = std::min(lines, m_pending.size());
    if (count == 0)
        return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat lineFormat;
    QTextCharFormat noticeFormat;
    noticeFormat.setForeground(mutedColor(palette()));

    // The caret (and a selection) would move along with text inserted where
    // it stands: at the end, it is put back where the user left it.
    const int end = cursor.position();
    const int caretAnchor = textCursor().anchor();
    const int caretPosition = textCursor().position();

    // One insertion per run of lines of one kind; the document starts with
    // one empty block, which takes the first line.
    bool breakBefore = !(m_entries.empty() && m_droppedShown == 0);
    cursor.beginEditBlock();
    QString run;
    qsizetype laid = 0;
    std::size_t i = 0;
    while (i < count && laid < chars) {
        const bool notice = m_pending[i].notice;
        run.clear();
        for (; i < count && laid < chars && m_pending[i].notice == notice; ++i) {
            if (breakBefore)
                run += u'\n';
            breakBefore = true;
            const Pending &line = m_pending[i];
            const qsizetype start = run.size();
            run += line.wire.empty() ? line.text : text::fromWire(line.wire);
            makeOneLine(run, start);
            if (m_sink)
                m_sink(line.time, QStringView(run).mid(start), notice);
            laid += run.size() - start;
            m_entries.push_back({line.time, notice});
            if (!notice)
                m_marker.append(QStringView(run).sliced(start), start, m_marks);
        }
        if (m_marks.empty())
            cursor.insertText(run, notice ? noticeFormat : lineFormat);
        else
            insertMarked(cursor, run, lineFormat);
    }
    cursor.endEditBlock();
    if (caretAnchor == end || caretPosition == end) {
        QTextCursor caret(document());
        caret.setPosition(caretAnchor);
        caret.setPosition(caretPosition, QTextCursor::KeepAnchor);
        setTextCursor(caret);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(i));
}

void Transcript::insertMarked(QTextCursor &cursor, const QString &run,
                              const QTextCharFormat &format)
{
    QTextCharFormat mention = format;
    mention.setBackground(mentionBackground(palette()));
    mention.setFontWeight(QFont::Bold);
    QTextCharFormat link = format;
    link.setAnchor(true);
    link.setForeground(palette().color(QPalette::Link));
    link.setFontUnderline(true);
    qsizetype done = 0;
    for (const LineMark &mark : m_marks) {
        if (mark.start > done)
            cursor.insertText(run.sliced(done, mark.start - done), format);
        const QString text = run.sliced(mark.start, mark.length);
        if (mark.kind == LineMark::Kind::Link) {
            link.setAnchorHref(text);
            cursor.insertText(text, link);
        } else {
            cursor.insertText(text, mention);
        }
        done = mark.start + mark.length;
    }
    if (done < run.size())
        cursor.insertText(run.sliced(done), format);
    m_marks.clear();
}

void Transcript::dropOldest()
{
    QTextDocument *doc = document();
    const std::size_t excess = m_entries.size() > static_cast<std::size_t>(kMaxLines)
                                   ? m_entries.size() - static_cast<std::size_t>(kMaxLines)
                                   : 0;
    if (excess > 0) {
        // An edit of its own, apart from the one at the end, so that only the
        // blocks at the top are laid out afresh.
        const int first = blockOfLine(0);
        QTextCursor cursor(doc);
        cursor.setPosition(doc->findBlockByNumber(first).position());
        cursor.setPosition(doc->findBlockByNumber(first + static_cast<int>(excess)).position(),
                           QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(excess));
        m_dropped += static_cast<qint64>(excess);
    }
    if (m_dropped == m_droppedShown)
        return;

    QTextCharFormat noticeFormat;
    noticeFormat.setForeground(mutedColor(palette()));
    QTextCursor head(doc);
    if (m_droppedShown > 0) {
        head.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        head.insertText(droppedNotice(m_dropped), noticeFormat);
    } else if (m_entries.empty()) {
        head.insertText(droppedNotice(m_dropped), noticeFormat);
    } else {
        head.insertText(droppedNotice(m_dropped) + u'\n', noticeFormat);
    }
    m_droppedShown = m_dropped;
    m_droppedTime = QDateTime::currentMSecsSinceEpoch();
}

QString Transcript::droppedNotice(qint64 dropped)
{
    return text::fromWire(protocol::droppedLinesNotice(dropped, kMaxLines));
}

bool Transcript::isNotice(int line) const
{
    return line >= 0 && line < lineCount() && m_entries[static_cast<std::size_t>(line)].notice;
}

QString Transcript::lineText(int line) const
{
    if (line < 0 || line >= lineCount())
        return {};
    return document()->findBlockByNumber(blockOfLine(line)).text();
}

qint64 Transcript::arrivalTime(int line) const
{
    return line >= 0 && line < lineCount() ? m_entries[static_cast<std::size_t>(line)].time : 0;
}

qint64 Transcript::timeOfBlock(int block) const
{
    if (m_droppedShown > 0 && block == 0)
        return m_droppedTime;
    return arrivalTime(lineOfBlock(block));
}

// --- Times on screen ----------------------------------------------------------

void Transcript::setShowTimestamps(bool show)
{
    if (show == m_showTimestamps)
        return;
    m_showTimestamps = show;
    m_timestampsAction->setChecked(show);
    updateTimeColumn();
    emit showTimestampsChanged(show);
}

int Transcript::timeColumnWidth() const
{
    return fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) +
           2 * fontMetrics().averageCharWidth();
}

void Transcript::updateTimeColumn()
{
    const int width = m_showTimestamps ? timeColumnWidth() : 0;
    setViewportMargins(width, 0, 0, 0);
    const QRect area = contentsRect();
    m_timeColumn->setGeometry(area.left(), area.top(), width, area.height());
    m_timeColumn->setVisible(m_showTimestamps);
    m_timeColumn->update();
}

void Transcript::paintTimeColumn(QPaintEvent *event)
{
    QPainter painter(m_timeColumn);
    painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
    painter.setPen(mutedColor(palette()));
    painter.setFont(font());
    const int right = m_timeColumn->width() - fontMetrics().averageCharWidth();
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal height = blockBoundingRect(block).height();
        if (top + height >= event->rect().top()) {
            if (const qint64 time = timeOfBlock(block.blockNumber())) {
                // On the baseline of the block's first line, which a fallback
                // font for Chinese can set lower than the time's own font would.
                const QTextLayout *layout = block.layout();
                const qreal baseline = layout && layout->lineCount() > 0
                                           ? layout->lineAt(0).y() + layout->lineAt(0).ascent()
                                           : fontMetrics().ascent();
                const QString text = timeText(time, kShownTimeFormat);
                painter.drawText(
                    QPointF(right - fontMetrics().horizontalAdvance(text), top + baseline), text);
            }
        }
        top += height;
        block = block.next();
    }
}

void Transcript::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    if (m_showTimestamps)
        updateTimeColumn();
}

// --- Font size ----------------------------------------------------------------

qreal Transcript::fontPointSize() const { return font().pointSizeF(); }

void Transcript::setFontPointSize(qreal points)
{
    points = std::clamp(points, kMinPointSize, kMaxPointSize);
    if (points == fontPointSize())
        return;
    QFont bigger = font();
    bigger.setPointSizeF(points);
    setFont(bigger);
}

void Transcript::enlargeFont() { setFontPointSize(fontPointSize() + kZoomStep); }

void Transcript::reduceFont() { setFontPointSize(fontPointSize() - kZoomStep); }

void Transcript::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() != QEvent::FontChange)
        return;
    if (m_showTimestamps)
        updateTimeColumn();
    if (fontPointSize() != m_reportedPointSize) {
        m_reportedPointSize = fontPointSize();
        emit fontPointSizeChanged(m_reportedPointSize);
    }
}

void Transcript::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QPlainTextEdit::wheelEvent(event);
        return;
    }
    // Ctrl and the wheel zoom, in whole steps, through the same path as the keys.
    m_wheelAngle += event->angleDelta().y();
    while (m_wheelAngle >= kWheelNotch) {
        m_wheelAngle -= kWheelNotch;
        enlargeFont();
    }
    while (m_wheelAngle <= -kWheelNotch) {
        m_wheelAngle += kWheelNotch;
        reduceFont();
    }
    event->accept();
}

// --- Menu and saving ------------------------------------------------------------

QMenu *Transcript::createContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *copy = menu->addAction(captions::copy(), this, &QPlainTextEdit::copy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(textCursor().hasSelection());
    QAction *all = menu->addAction(captions::selectAll(), this, &QPlainTextEdit::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    menu->addSeparator();
    menu->addAction(m_saveAction);
    menu->addAction(m_timestampsAction);
    menu->addSeparator();
    menu->addAction(m_enlargeAction);
    menu->addAction(m_reduceAction);
    if (!m_menuActions.isEmpty()) {
        menu->addSeparator();
        menu->addActions(m_menuActions);
    }
    return menu;
}

// --- Links ----------------------------------------------------------------------

void Transcript::mousePressEvent(QMouseEvent *event)
{
    m_pressPosition = event->position().toPoint();
    m_pressedLink = event->button() == Qt::LeftButton ? anchorAt(m_pressPosition) : QString();
    QPlainTextEdit::mousePressEvent(event);
}

void Transcript::mouseMoveEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseMoveEvent(event);
    const QPoint position = event->position().toPoint();
    // A press that moves on is a drag that selects, not a click.
    if (!m_pressedLink.isEmpty() &&
        (position - m_pressPosition).manhattanLength() >= QApplication::startDragDistance())
        m_pressedLink.clear();
    showLinkCursor(event->buttons() == Qt::NoButton && !anchorAt(position).isEmpty());
}

void Transcript::mouseReleaseEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseReleaseEvent(event);
    const QString link = std::exchange(m_pressedLink, {});
    if (event->button() == Qt::LeftButton && !link.isEmpty() && !textCursor().hasSelection() &&
        anchorAt(event->position().toPoint()) == link && m_openLink)
        m_openLink(QUrl(link, QUrl::TolerantMode));
}

void Transcript::showLinkCursor(bool overLink)
{
    if (overLink == m_overLink)
        return;
    m_overLink = overLink;
    if (overLink) {
        m_textCursorShape = viewport()->cursor().shape();
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->setCursor(m_textCursorShape);
    }
}

void Transcript::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QByteArray Transcript::savedLine(qint64 time, QStringView text, bool notice)
{
    QByteArray line = timeText(time, kSavedTimeFormat).toUtf8();
    line += ' ';
    // The program's own notices are marked, as chat logs mark events: nobody
    // said them.
    if (notice)
        line += kSavedNoticeMark;
    line += text.toUtf8();
    return line;
}

bool Transcript::saveTo(const QString &path, QString *error)
{
    flush();
    QSaveFile file(path);
    const auto fail = [&] {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    QByteArray chunk;
    chunk.reserve(kSaveChunk + 4096);
    int number = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next(), ++number) {
        const qint64 time = timeOfBlock(number);
        if (!time)
            continue;
        chunk += savedLine(time, block.text(),
                           (m_droppedShown > 0 && number == 0) || isNotice(lineOfBlock(number)));
        chunk += '\n';
        if (chunk.size() >= kSaveChunk) {
            if (file.write(chunk) != chunk.size())
                return fail();
            chunk.clear();
        }
    }
    if (file.write(chunk) != chunk.size() || !file.commit())
        return fail();
    m_unsaved = false;
    return true;
}

bool Transcript::saveAs()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // A file dialog given a folder that does not exist starts in the current
    // one, which is seldom where anybody keeps a file.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const QString suggested = QDir(folder).filePath(captions::transcriptFileName(
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path =
        m_chooseSavePath ? m_chooseSavePath(suggested)
                         : QFileDialog::getSaveFileName(this, captions::saveTranscriptTitle(),
                                                        suggested, captions::transcriptFilter());
    if (path.isEmpty())
        return false;
    QString error;
    if (!saveTo(path, &error)) {
        emit saveFailed(captions::cannotSaveTranscript(path, error));
        return false;
    }
    appendNotice(captions::transcriptSavedTo(QDir::toNativeSeparators(path)));
    return true;
}

} // namespace ui
