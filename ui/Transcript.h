#pragma once

// The chat window's transcript: chat lines and local notices, one line each,
// read-only for the user but selectable and copyable.
//
// - Lines handed in during one turn of the event loop are laid into the
//   document together, in one edit, when control returns to the loop: a burst
//   of thousands of lines costs one layout pass, not one per line. Chat lines
//   may come as the bytes received; they are decoded then too, so that the
//   turn that reads a burst only queues it.
// - Only the newest kMaxLines lines are kept; older ones leave the top, and a
//   notice at the top says how many were dropped.
// - Reading back is not disturbed by new lines; at the bottom, the view
//   follows them.
// - Each line keeps the local time it arrived; the times show in a column on
//   the left when turned on, and saving writes every line with its time as
//   UTF-8 text.
// - Local notices (never sent) are set apart in a muted colour and can be told
//   apart from chat lines.
// - In chat lines, the places that name the user (once the window says who
//   that is) stand out on a tinted background, and web addresses are links:
//   underlined in the link colour, with the pointing hand over them, opened in
//   the browser by a click (a drag that starts on one selects, as anywhere
//   else). Both are found as a line is laid in (LineMarks.h); the text, as
//   copied and saved, stays the line as it came.

#include "LineMarks.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>

class QAction;
class QMenu;
class QTextCharFormat;
class QTextCursor;
class QUrl;

namespace ui {

// Thread: the main thread, in the chat window.
class Transcript : public QPlainTextEdit {
    Q_OBJECT

public:
    // Newest lines kept: about 10 MB of text at a busy room's line length,
    // days of ordinary chat, and a bound on what a flooding server can make
    // the window hold.
    static constexpr int kMaxLines = 100000;
    // Most lines laid into the document in one turn of the event loop, and
    // most characters: about 10 ms of work on a busy machine either way (short
    // lines cost by the line, long ones by the character), so that a click or
    // a key waits little during a burst. What is left goes in on the next turn.
    static constexpr int kMaxLinesPerTurn = 2000;
    static constexpr qsizetype kMaxCharsPerTurn = 600000;
    // Font sizes the zoom keys stay between, in points.
    static constexpr qreal kMinPointSize = 6;
    static constexpr qreal kMaxPointSize = 48;

    explicit Transcript(QWidget *parent = nullptr);
    ~Transcript() override;

    // A chat line, as received; any control character shows as a space, so
    // that one message is always one line.
    void appendLine(const QString &line);
    // The same, as the bytes the server sent (Big5), decoded when laid in.
    void appendWireLine(std::string line);
    // A local notice: never sent, shown in a muted colour.
    void appendNotice(const QString &notice);

    // Lays every line handed in so far into the document now.
    void flush();

    // Lines held, chat lines and notices, not counting the notice of dropped
    // lines and not counting lines waiting for the next turn.
    int lineCount() const { return static_cast<int>(m_entries.size()); }
    bool isNotice(int line) const;
    QString lineText(int line) const;
    // When the line arrived, in milliseconds since the epoch.
    qint64 arrivalTime(int line) const;
    // Lines that have left the top since the start.
    qint64 droppedLines() const { return m_dropped; }

    bool showTimestamps() const { return m_showTimestamps; }
    void setShowTimestamps(bool show);
    qreal fontPointSize() const;
    void setFontPointSize(qreal points);
    void enlargeFont();
    void reduceFont();

    // Before a notice in a saved transcript: it is the program's, nobody said it.
    static constexpr char kSavedNoticeMark[] = "* ";

    // Writes every line as "time line" in UTF-8, oldest first, starting with
    // the notice of dropped lines if any were; notices as "time * notice". False, with the reason, when
    // the file cannot be written; an existing file is then left as it was.
    bool saveTo(const QString &path, QString *error = nullptr);
    // Asks for a file name, starting in the Documents folder (the home folder
    // where there is none), and saves there. True when saved; a failure is
    // told through saveFailed.
    bool saveAs();
    // Chat lines have come since the transcript was last saved.
    bool hasUnsavedLines() const { return m_unsaved; }
    // How saveAs() asks: given the suggested path, the chosen one, or empty
    // when the user cancelled. A file dialog unless another is set.
    using SavePathChooser = std::function<QString(const QString &suggested)>;
    void setSavePathChooser(SavePathChooser chooser) { m_chooseSavePath = std::move(chooser); }

    // Told of each line as it is laid into the document: its arrival time,
    // its text as shown, whether it is a notice.
    using LineSink = std::function<void(qint64 time, QStringView text, bool notice)>;
    void setLineSink(LineSink sink) { m_sink = std::move(sink); }
    // A line as a saved transcript has it, without the line break:
    // "yyyy-MM-dd HH:mm:ss text", a notice with "* " before its text.
    static QByteArray savedLine(qint64 time, QStringView text, bool notice);
    // Who the chat lines laid in from now on may name, and how this
    // program's own lines begin (where the nickname is not a mention).
    void setMentionRule(MentionRule rule) { m_marker = LineMarker(std::move(rule)); }
    // What a click on a link calls: the browser unless another is set.
    using LinkOpener = std::function<void(const QUrl &url)>;
    void setLinkOpener(LinkOpener opener) { m_openLink = std::move(opener); }

    // The context menu: copy, select all, the actions below, and those added.
    QMenu *createContextMenu(QWidget *parent);
    // An action of the window's own, at the end of the context menu.
    void addMenuAction(QAction *action) { m_menuActions.append(action); }

    // The actions of the context menu, also bound to keys in the whole window.
    QAction *saveAction() const { return m_saveAction; }
    QAction *timestampsAction() const { return m_timestampsAction; }
    QAction *enlargeAction() const { return m_enlargeAction; }
    QAction *reduceAction() const { return m_reduceAction; }

    // The text of the notice at the top once lines have been dropped.
    static QString droppedNotice(qint64 dropped);

signals:
    void showTimestampsChanged(bool show);
    void fontPointSizeChanged(qreal points);
    // Saving failed; `reason` says where and why, for the window's error box.
    void saveFailed(const QString &reason);

protected:
    void changeEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    class TimeColumn;
    friend class TimeColumn;

    struct Pending {
        // A chat line as received, decoded when laid in; empty when `text`
        // holds the line.
        std::string wire;
        QString text;
        qint64 time;
        bool notice;
    };
    struct Entry {
        qint64 time;
        bool notice;
    };

    void append(std::string wire, QString text, bool notice);
    // Lays in waiting lines up to either limit, and at least one.
    void flushSome(std::size_t lines, qsizetype chars);
    void insertPending(std::size_t lines, qsizetype chars);
    // Inserts `run` in `format`, its marks (m_marks) in theirs.
    void insertMarked(QTextCursor &cursor, const QString &run, const QTextCharFormat &format);
    // The pointing hand over a link, the text cursor elsewhere.
    void showLinkCursor(bool overLink);
    void dropOldest();
    // The block of the document that shows a transcript line: the notice of
    // dropped lines, while there is one, takes the first.
    int blockOfLine(int line) const { return line + (m_droppedShown > 0 ? 1 : 0); }
    // The transcript line a block of the document shows; -1 for the notice of
    // dropped lines.
    int lineOfBlock(int block) const { return block - blockOfLine(0); }
    qint64 timeOfBlock(int block) const;
    void updateTimeColumn();
    int timeColumnWidth() const;
    void paintTimeColumn(QPaintEvent *event);

    std::deque<Pending> m_pending;
    std::deque<Entry> m_entries;
    // Lines dropped, and how many the notice at the top counts (it is there
    // when that is not zero).
    qint64 m_dropped = 0;
    qint64 m_droppedShown = 0;
    qint64 m_droppedTime = 0;
    QTimer m_flushTimer;

    bool m_showTimestamps = false;
    qreal m_reportedPointSize = 0;
    int m_wheelAngle = 0;
    TimeColumn *m_timeColumn = nullptr;
    SavePathChooser m_chooseSavePath;
    LineSink m_sink;
    QAction *m_saveAction = nullptr;
    QAction *m_timestampsAction = nullptr;
    QAction *m_enlargeAction = nullptr;
    QAction *m_reduceAction = nullptr;
    QList<QAction *> m_menuActions;
    bool m_unsaved = false;

    LineMarker m_marker;
    // The marks of the run being laid in, reused from run to run.
    std::vector<LineMark> m_marks;
    LinkOpener m_openLink;
    // The link a left press went down on, until it moves away or comes up.
    QString m_pressedLink;
    QPoint m_pressPosition;
    bool m_overLink = false;
    Qt::CursorShape m_textCursorShape = Qt::IBeamCursor;
};

} // namespace ui
