// The transcript and the online list as real widgets on the offscreen platform:
// lines laid in once per turn in order, given as text or as the bytes received,
// the scroll position kept or followed (also along lines that wrap),
// the line limit and its notice, notices set apart, one line per message,
// saving, times on screen, font size; the online list's model with large
// lists, its limit, and rows as tall as the font needs.

#include "Big5.h"
#include "OnlineListView.h"
#include "TestSupport.h"
#include "Transcript.h"
#include "WindowSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::kWaitMs;
using testing_support::savedLines;
using testing_support::waitUntil;

// Laying in a flood of a few hundred thousand lines is work for the machine,
// not a wait for the network: it gets longer than the usual limit, which a
// sanitized build under load can come near.
constexpr int kFloodWaitMs = 60000;

QString numbered(int n) { return QStringLiteral("line %1").arg(n); }

// Every line of the document, the notice of dropped lines included.
QStringList shownLines(const ui::Transcript &transcript)
{
    QStringList lines;
    for (QTextBlock block = transcript.document()->begin(); block.isValid(); block = block.next())
        lines.append(block.text());
    return lines;
}

// A transcript in a window of its own, shown at the chat window's size.
class TranscriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(382, 346);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(&transcript);
        layout->addWidget(&input);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override { window.hide(); }

    // Appends lines "line from" .. "line to-1" and lets the loop lay them in.
    void appendAndShow(int from, int to)
    {
        for (int i = from; i < to; ++i)
            transcript.appendLine(numbered(i));
        ASSERT_TRUE(waitUntil(
            [&] { return transcript.lineText(transcript.lineCount() - 1) == numbered(to - 1); },
            to - from > 10000 ? kFloodWaitMs : kWaitMs));
    }

    QScrollBar *bar() const { return transcript.verticalScrollBar(); }
    // The line shown at the top, and at the bottom, of the view.
    QString topLine() const { return transcript.cursorForPosition(QPoint(4, 2)).block().text(); }
    QString bottomLine() const
    {
        return transcript.cursorForPosition(QPoint(4, transcript.viewport()->height() - 3))
            .block()
            .text();
    }

    // Declared first: destroyed last, after the widgets it holds are gone.
    QWidget window;
    ui::Transcript transcript;
    QLineEdit input;
};

// --- Batching ------------------------------------------------------------------

TEST_F(TranscriptTest, LinesOfOneTurnGoInTogetherOnTheNextTurnInOrder)
{
    QSignalSpy edits(transcript.document(), &QTextDocument::contentsChange);
    // Chat lines, as text and as the bytes received, and notices mixed, as a
    // busy turn brings them.
    QStringList expected;
    for (int i = 0; i < 1000; ++i) {
        if (i % 100 == 50) {
            transcript.appendNotice(QStringLiteral("notice %1").arg(i));
            expected.append(QStringLiteral("notice %1").arg(i));
        }
        if (i % 3 == 1)
            transcript.appendWireLine(numbered(i).toStdString());
        else
            transcript.appendLine(numbered(i));
        expected.append(numbered(i));
    }
    // Nothing is laid in while the turn that brought the lines runs.
    EXPECT_EQ(transcript.lineCount(), 0);
    EXPECT_EQ(transcript.document()->toPlainText(), QString());

    ASSERT_TRUE(waitUntil([&] { return transcript.lineCount() == expected.size(); }, kWaitMs));
    EXPECT_EQ(shownLines(transcript), expected);
    EXPECT_EQ(edits.count(), 1) << "one edit of the document for the whole turn";
}

// A burst larger than one turn's share goes in over several turns, so input
// in between is handled before the burst is all in, and nothing is lost or
// reordered on the way. A turn's share is bounded in lines and in characters:
// long lines within the line limit still go in over several turns.
TEST_F(TranscriptTest, ABurstIsSpreadOverTurnsAndInputGetsThroughMeanwhile)
{
    constexpr int kPerTurn = ui::Transcript::kMaxLinesPerTurn;
    const struct {
        const char *what;
        int lines;
        qsizetype length; // at least; 0 for the bare number
    } bursts[] = {
        {"short lines", 5 * kPerTurn, 0},
        {"long lines", kPerTurn, 4 * ui::Transcript::kMaxCharsPerTurn / kPerTurn},
    };
    int first = 0;
    for (const auto &burst : bursts) {
        SCOPED_TRACE(burst.what);
        const auto line = [&](int n) {
            QString text = numbered(n);
            while (text.size() < burst.length)
                text += QStringLiteral(" 你好 words");
            return text;
        };
        for (int i = first; i < first + burst.lines; ++i)
            transcript.appendLine(line(i));
        // A key comes in once the first share of the burst is in.
        int linesWhenKeyHandled = -1;
        bool keyScheduled = false;
        const QMetaObject::Connection scheduling =
            QObject::connect(transcript.document(), &QTextDocument::blockCountChanged, &input, [&] {
                if (!std::exchange(keyScheduled, true))
                    QTimer::singleShot(0, &input, [&] { QTest::keyClick(&input, Qt::Key_A); });
            });
        const QMetaObject::Connection handling =
            QObject::connect(&input, &QLineEdit::textEdited, &input,
                             [&] { linesWhenKeyHandled = transcript.lineCount(); });
        input.setFocus();

        const int last = first + burst.lines;
        ASSERT_TRUE(waitUntil([&] { return transcript.lineCount() == last; }, kWaitMs));
        QObject::disconnect(scheduling);
        QObject::disconnect(handling);
        EXPECT_GT(linesWhenKeyHandled, first) << "the key was never handled";
        EXPECT_LT(linesWhenKeyHandled, last) << "the key waited for the whole burst";
        const QStringList lines = shownLines(transcript);
        for (int i = first; i < last; ++i)
            ASSERT_EQ(lines[i], line(i));
        first = last;
    }
}

// --- Scrolling -----------------------------------------------------------------

TEST_F(TranscriptTest, AtTheBottomTheViewFollowsNewLines)
{
    appendAndShow(0, 200);
    EXPECT_GT(bar()->maximum(), 0);
    EXPECT_EQ(bar()->value(), bar()->maximum());
    appendAndShow(200, 400);
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_EQ(bottomLine(), numbered(399));
}

TEST_F(TranscriptTest, ReadingBackIsNotDisturbedByNewLines)
{
    appendAndShow(0, 300);
    bar()->setValue(120);
    ASSERT_EQ(topLine(), numbered(120));
    appendAndShow(300, 3000);
    EXPECT_EQ(topLine(), numbered(120));
    EXPECT_EQ(bar()->value(), 120);
    // Nor by the caret or a selection at the very end, where lines go in.
    QTextCursor caret = transcript.textCursor();
    caret.movePosition(QTextCursor::End);
    caret.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    transcript.setTextCursor(caret);
    bar()->setValue(120);
    appendAndShow(3000, 3100);
    EXPECT_EQ(topLine(), numbered(120));
    EXPECT_EQ(transcript.textCursor().selectedText(), numbered(2999));
    // Back at the bottom, it follows again.
    bar()->setValue(bar()->maximum());
    appendAndShow(3100, 3200);
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_EQ(bottomLine(), numbered(3199));
}

// Lines long enough to wrap into many rows: at the bottom the view follows
// them to the last row of the last line; read back, even from a row inside a
// line, the view stays on that row.
TEST_F(TranscriptTest, LinesThatWrapAreFollowedAndReadBackAlike)
{
    const auto wrapping = [](int n) {
        return numbered(n) + QStringLiteral(" 你好 words").repeated(60);
    };
    const auto appendAndShowWrapping = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            transcript.appendLine(wrapping(i));
        ASSERT_TRUE(waitUntil(
            [&] { return transcript.lineText(transcript.lineCount() - 1) == wrapping(to - 1); },
            kWaitMs));
    };
    // The position of the text at a point of the view.
    const auto positionAt = [&](int y) {
        return transcript.cursorForPosition(QPoint(4, y)).position();
    };
    const auto expectLastRowShown = [&] {
        EXPECT_EQ(bar()->value(), bar()->maximum());
        const QTextBlock last = transcript.document()->lastBlock();
        const QTextLayout *layout = last.layout();
        ASSERT_GT(layout->lineCount(), 3) << "the line does not wrap";
        EXPECT_GE(positionAt(transcript.viewport()->height() - 3),
                  last.position() + layout->lineAt(layout->lineCount() - 1).textStart());
    };

    appendAndShowWrapping(0, 300);
    expectLastRowShown();
    appendAndShowWrapping(300, 2500);
    expectLastRowShown();

    // Read back to the third row of a line in the middle.
    bar()->setValue(bar()->maximum() / 2);
    QApplication::processEvents();
    const QTextBlock top = transcript.cursorForPosition(QPoint(4, 2)).block();
    bar()->setValue(top.firstLineNumber() + 2);
    const int value = bar()->value();
    const int topPosition = positionAt(2);
    ASSERT_GT(topPosition, top.position()) << "the view is not inside a line";
    appendAndShowWrapping(2500, 4000);
    EXPECT_EQ(bar()->value(), value);
    EXPECT_EQ(positionAt(2), topPosition);

    bar()->setValue(bar()->maximum());
    appendAndShowWrapping(4000, 4100);
    expectLastRowShown();
}

// --- The limit -----------------------------------------------------------------

TEST_F(TranscriptTest, KeepsTheNewestLinesWithANoticeAtTheTop)
{
    constexpr int kMax = ui::Transcript::kMaxLines;
    appendAndShow(0, kMax);
    EXPECT_EQ(transcript.droppedLines(), 0);
    EXPECT_EQ(transcript.document()->firstBlock().text(), numbered(0));

    appendAndShow(kMax, kMax + 25);
    EXPECT_EQ(transcript.lineCount(), kMax);
    EXPECT_EQ(transcript.droppedLines(), 25);
    EXPECT_EQ(transcript.document()->blockCount(), kMax + 1);
    EXPECT_EQ(transcript.document()->firstBlock().text(), ui::Transcript::droppedNotice(25));
    EXPECT_EQ(ui::Transcript::droppedNotice(25),
              QStringLiteral("（較早的 25 行已捨棄，只保留最新的 100000 行）"));
    EXPECT_EQ(transcript.lineText(0), numbered(25));
    EXPECT_EQ(transcript.lineText(kMax - 1), numbered(kMax + 24));

    // More drops update the one notice.
    appendAndShow(kMax + 25, kMax + 100);
    EXPECT_EQ(transcript.document()->blockCount(), kMax + 1);
    EXPECT_EQ(transcript.document()->firstBlock().text(), ui::Transcript::droppedNotice(100));
    EXPECT_EQ(transcript.lineText(0), numbered(100));
}

// A flood far larger than the limit, in one turn: the newest lines are kept,
// in order, and the window holds no more than the limit meanwhile.
TEST_F(TranscriptTest, AFloodInOneTurnKeepsOnlyItsNewestLines)
{
    constexpr int kMax = ui::Transcript::kMaxLines;
    appendAndShow(0, 3 * kMax);
    EXPECT_EQ(transcript.lineCount(), kMax);
    EXPECT_EQ(transcript.droppedLines(), 2 * kMax);
    EXPECT_EQ(transcript.document()->firstBlock().text(), ui::Transcript::droppedNotice(2 * kMax));
    EXPECT_EQ(transcript.lineText(0), numbered(2 * kMax));
    EXPECT_EQ(transcript.lineText(kMax / 2), numbered(2 * kMax + kMax / 2));
}

// Reading back while lines leave the top: the line in view stays in view; when
// it has left itself, the view shows the top of what is kept.
TEST_F(TranscriptTest, ReadingBackStaysOnItsLineWhileTheTopIsDropped)
{
    constexpr int kMax = ui::Transcript::kMaxLines;
    appendAndShow(0, kMax);
    bar()->setValue(5000);
    ASSERT_EQ(topLine(), numbered(5000));

    appendAndShow(kMax, kMax + 1000);
    EXPECT_EQ(topLine(), numbered(5000));

    appendAndShow(kMax + 1000, kMax + 10000);
    EXPECT_EQ(bar()->value(), 0);
    EXPECT_EQ(topLine(), ui::Transcript::droppedNotice(10000));
}

// --- What a line looks like ------------------------------------------------------

TEST_F(TranscriptTest, NoticesAreSetApartFromChatLines)
{
    transcript.appendLine(QStringLiteral("chat one"));
    transcript.appendNotice(QStringLiteral("a notice"));
    transcript.appendLine(QStringLiteral("chat two"));
    transcript.flush();
    ASSERT_EQ(transcript.lineCount(), 3);
    EXPECT_EQ(
        (std::vector<bool>{transcript.isNotice(0), transcript.isNotice(1), transcript.isNotice(2)}),
        (std::vector<bool>{false, true, false}));

    const auto colour = [&](int line) {
        const QTextBlock block = transcript.document()->findBlockByNumber(line);
        const QList<QTextLayout::FormatRange> formats = block.textFormats();
        return formats.isEmpty() ? QColor() : formats.first().format.foreground().color();
    };
    const QColor text = transcript.palette().color(QPalette::Text);
    const auto isText = [&](const QColor &c) { return !c.isValid() || c == text; };
    EXPECT_TRUE(isText(colour(0)));
    EXPECT_FALSE(isText(colour(1))) << colour(1).name().toStdString();
    EXPECT_NE(colour(1), transcript.palette().color(QPalette::Base));
    EXPECT_TRUE(isText(colour(2))) << "a chat line after a notice is not muted";
}

// Each message is exactly one line, whatever it holds: control characters
// and the characters that break lines show as spaces.
TEST_F(TranscriptTest, EachMessageIsOneLineWithControlsAsSpaces)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("a\nb"), QStringLiteral("a b")},
        {QStringLiteral("a\rb"), QStringLiteral("a b")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a  b")},
        {QStringLiteral("a\tb"), QStringLiteral("a b")},
        {QStringLiteral("a\x1b"
                        "b"),
         QStringLiteral("a b")},
        {QString(QChar(0)) + QStringLiteral("x"), QStringLiteral(" x")},
        {QStringLiteral("a\x7f"
                        "b"),
         QStringLiteral("a b")},
        {QStringLiteral("a\u0085b"), QStringLiteral("a b")},
        {QStringLiteral("a\u2028b"), QStringLiteral("a b")},
        {QStringLiteral("a\u2029b"), QStringLiteral("a b")},
        {QStringLiteral("a\uFDD0b\uFDD1"), QStringLiteral("a b ")},
        {QStringLiteral("[站長]:說: 好的\n[站長]:說: 偽造"),
         QStringLiteral("[站長]:說: 好的 [站長]:說: 偽造")},
        {QStringLiteral("plain 你好"), QStringLiteral("plain 你好")},
    };
    // Lines as the bytes received (Big5) are decoded, and then the same holds.
    const std::pair<std::string, QString> received[] = {
        {"\xA7\x41\xA6\x6E", QStringLiteral("你好")},
        {"a\tb\x1b-c", QStringLiteral("a b -c")},
        {"a\nb\rc", QStringLiteral("a b c")},
        {big5::kHostSpeaker + big5::kSaid + "\xA7\x41\n" + big5::kHostSpeaker + big5::kSaid + "x",
         QStringLiteral("[站長]:說: 你 [站長]:說: x")},
        // What is not Big5 shows as the replacement character, and only that.
        {"a\xA4", QStringLiteral("a\uFFFD")},
        {"\x80\xA7\x41", QStringLiteral("\uFFFD你")},
        {"", QString()},
    };
    for (const auto &[line, shown] : cases)
        transcript.appendLine(line);
    for (const auto &[bytes, shown] : received)
        transcript.appendWireLine(bytes);
    transcript.appendNotice(QStringLiteral("notice\nsplit"));
    transcript.flush();
    const int lines = static_cast<int>(std::size(cases) + std::size(received)) + 1;
    ASSERT_EQ(transcript.lineCount(), lines);
    int i = 0;
    for (const auto &[line, shown] : cases) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_EQ(transcript.lineText(i++), shown);
    }
    for (const auto &[bytes, shown] : received) {
        SCOPED_TRACE(shown.toStdString());
        EXPECT_FALSE(transcript.isNotice(i));
        EXPECT_EQ(transcript.lineText(i++), shown);
    }
    EXPECT_EQ(transcript.lineText(i), QStringLiteral("notice split"));
    EXPECT_EQ(transcript.document()->blockCount(), lines);
}

TEST_F(TranscriptTest, ReadOnlyButSelectableAndCopyable)
{
    transcript.appendLine(QStringLiteral("copy me 你好"));
    transcript.flush();
    transcript.setFocus();
    QTest::keyClicks(&transcript, "typed");
    QTest::keyClick(&transcript, Qt::Key_Backspace);
    QTest::keyClick(&transcript, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(shownLines(transcript), QStringList{QStringLiteral("copy me 你好")});

    QApplication::clipboard()->clear();
    QTest::keyClick(&transcript, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&transcript, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copy me 你好"));
}

// --- Times -----------------------------------------------------------------------

TEST_F(TranscriptTest, EachLineKeepsTheTimeItArrived)
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    transcript.appendLine(QStringLiteral("one"));
    transcript.appendNotice(QStringLiteral("two"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // Laid in later; the time is the one of arrival.
    QTest::qWait(20);
    transcript.flush();
    for (int line : {0, 1}) {
        EXPECT_GE(transcript.arrivalTime(line), before);
        EXPECT_LE(transcript.arrivalTime(line), after);
    }
}

// Dark pixels of the strip between the frame and the text, where the times show.
int darkPixelsLeftOfText(ui::Transcript &transcript)
{
    QImage image(transcript.size(), QImage::Format_RGB32);
    transcript.render(&image);
    int dark = 0;
    const int frame = transcript.frameWidth();
    for (int y = frame; y < image.height() - frame; ++y)
        for (int x = frame; x < transcript.viewport()->geometry().left(); ++x)
            if (qGray(image.pixel(x, y)) < 160)
                ++dark;
    return dark;
}

TEST_F(TranscriptTest, TimesShowOnlyWhenTurnedOn)
{
    appendAndShow(0, 5);
    const int textLeft = transcript.viewport()->geometry().left();
    EXPECT_FALSE(transcript.showTimestamps());
    EXPECT_EQ(textLeft, transcript.frameWidth()) << "no room for times when they are off";
    QSignalSpy changed(&transcript, &ui::Transcript::showTimestampsChanged);

    transcript.timestampsAction()->trigger();
    EXPECT_TRUE(transcript.showTimestamps());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_GT(transcript.viewport()->geometry().left(),
              textLeft + transcript.fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")));
    EXPECT_GT(darkPixelsLeftOfText(transcript), 20) << "no time drawn";
    // The lines themselves are unchanged: times are not part of the text.
    EXPECT_EQ(transcript.lineText(0), numbered(0));

    transcript.setShowTimestamps(false);
    EXPECT_FALSE(transcript.timestampsAction()->isChecked());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(transcript.viewport()->geometry().left(), textLeft);
}

// --- Saving ----------------------------------------------------------------------

// "yyyy-MM-dd HH:mm:ss text", the time local and within [from, to].
void expectSavedLine(const QString &saved, const QString &text, qint64 from, qint64 to)
{
    SCOPED_TRACE(saved.toStdString());
    static const QRegularExpression shape(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) (.*)$"));
    const QRegularExpressionMatch match = shape.match(saved);
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(match.captured(2), text);
    const QDateTime time =
        QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(time.isValid());
    EXPECT_GE(time.toMSecsSinceEpoch(), from / 1000 * 1000);
    EXPECT_LE(time.toMSecsSinceEpoch(), to);
}

TEST_F(TranscriptTest, SavesEveryLineWithItsTimeAsUtf8)
{
    QTemporaryDir dir;
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    transcript.appendLine(QStringLiteral("小明說: 你好"));
    transcript.appendNotice(QStringLiteral("與SERVER端的連線已中斷"));
    transcript.appendLine(QStringLiteral("tab\there"));
    // Not yet laid in: saving takes it too.
    const QString path = dir.filePath(QStringLiteral("chat.txt"));
    ASSERT_TRUE(transcript.saveTo(path));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    EXPECT_TRUE(bytes.contains("\xE5\xB0\x8F\xE6\x98\x8E\xE8\xAA\xAA: \xE4\xBD\xA0\xE5\xA5\xBD"))
        << "UTF-8 of 小明說: 你好";
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << "no byte-order mark";

    const QStringList lines = savedLines(path);
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    expectSavedLine(lines[0], QStringLiteral("小明說: 你好"), before, after);
    // The program's own notice is marked: nobody said it.
    expectSavedLine(lines[1], QStringLiteral("* 與SERVER端的連線已中斷"), before, after);
    expectSavedLine(lines[2], QStringLiteral("tab here"), before, after);
}

TEST_F(TranscriptTest, ASaveAfterDroppedLinesSaysSoFirst)
{
    QTemporaryDir dir;
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    appendAndShow(0, ui::Transcript::kMaxLines + 7);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const QString path = dir.filePath(QStringLiteral("long.txt"));
    ASSERT_TRUE(transcript.saveTo(path));
    const QStringList lines = savedLines(path);
    ASSERT_EQ(lines.size(), ui::Transcript::kMaxLines + 1);
    expectSavedLine(lines.first(), "* " + ui::Transcript::droppedNotice(7), before, after);
    expectSavedLine(lines[1], numbered(7), before, after);
    expectSavedLine(lines.last(), numbered(ui::Transcript::kMaxLines + 6), before, after);
}

TEST_F(TranscriptTest, AFailedSaveSaysWhyAndLeavesTheFileAlone)
{
    QTemporaryDir dir;
    transcript.appendLine(QStringLiteral("new"));
    QString error;
    EXPECT_FALSE(transcript.saveTo(dir.filePath(QStringLiteral("no/such/folder/x.txt")), &error));
    EXPECT_FALSE(error.isEmpty());

    // A folder where the file should go cannot be replaced.
    const QString taken = dir.filePath(QStringLiteral("taken"));
    ASSERT_TRUE(QDir().mkdir(taken));
    error.clear();
    EXPECT_FALSE(transcript.saveTo(taken, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(taken).isDir());
}

// Ctrl+S anywhere in the window asks for a file and saves there; the context
// menu has the same entry and the times switch.
TEST_F(TranscriptTest, CtrlSAndTheContextMenuSave)
{
    QTemporaryDir dir;
    transcript.appendLine(QStringLiteral("saved by key"));
    // The file the user picks in the dialog.
    QString target = dir.filePath(QStringLiteral("by-key.txt"));
    int dialogs = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            ++dialogs;
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            dialog->selectFile(target);
            static_cast<QDialog *>(dialog)->accept();
        }
    });
    answer.start(5);
    input.setFocus();
    QTest::keyClick(&input, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(target); }, kWaitMs));
    EXPECT_EQ(dialogs, 1);
    ASSERT_EQ(savedLines(target).size(), 1);
    EXPECT_TRUE(savedLines(target).first().endsWith(QStringLiteral(" saved by key")));
    // A grey line says where it went.
    transcript.flush();
    ASSERT_EQ(transcript.lineCount(), 2);
    EXPECT_TRUE(transcript.isNotice(1));
    EXPECT_EQ(transcript.lineText(1),
              QStringLiteral("對話記錄已儲存到 %1").arg(QDir::toNativeSeparators(target)));

    std::unique_ptr<QMenu> menu(transcript.createContextMenu(&transcript));
    QStringList entries;
    for (QAction *action : menu->actions())
        entries.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_TRUE(entries.contains(transcript.saveAction()->text()));
    EXPECT_TRUE(entries.contains(transcript.timestampsAction()->text()));
    EXPECT_TRUE(transcript.timestampsAction()->isCheckable());

    target = dir.filePath(QStringLiteral("by-menu.txt"));
    transcript.saveAction()->trigger();
    EXPECT_EQ(dialogs, 2);
    EXPECT_TRUE(QFile::exists(target));
}

// --- Font size -------------------------------------------------------------------

TEST_F(TranscriptTest, CtrlPlusAndMinusChangeTheFontSizeWithinLimits)
{
    transcript.setFontPointSize(10);
    QSignalSpy changed(&transcript, &ui::Transcript::fontPointSizeChanged);
    input.setFocus();
    const int lineHeight = transcript.fontMetrics().height();

    const struct {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        qreal size;
    } steps[] = {
        {"Ctrl+plus", Qt::Key_Plus, Qt::ControlModifier, 11},
        {"Ctrl+=", Qt::Key_Equal, Qt::ControlModifier, 12},
        {"Ctrl+minus", Qt::Key_Minus, Qt::ControlModifier, 11},
        {"Ctrl+minus", Qt::Key_Minus, Qt::ControlModifier, 10},
        {"keypad plus", Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 11},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        QTest::keyClick(&input, step.key, step.modifiers);
        EXPECT_EQ(transcript.fontPointSize(), step.size);
    }
    EXPECT_EQ(changed.count(), static_cast<int>(std::size(steps)));
    EXPECT_EQ(changed.last().first().toReal(), 11);
    EXPECT_GT(transcript.fontMetrics().height(), lineHeight);
    EXPECT_TRUE(input.text().isEmpty()) << "the keys typed nothing";

    // Ctrl and the wheel, a notch at a time; the wheel alone scrolls.
    const auto wheel = [&](int angle, Qt::KeyboardModifiers modifiers) {
        const QPointF at(transcript.viewport()->rect().center());
        QWheelEvent event(at, transcript.viewport()->mapToGlobal(at), QPoint(), QPoint(0, angle),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(transcript.viewport(), &event);
    };
    wheel(120, Qt::ControlModifier);
    EXPECT_EQ(transcript.fontPointSize(), 12);
    wheel(-240, Qt::ControlModifier);
    EXPECT_EQ(transcript.fontPointSize(), 10);
    wheel(120, Qt::NoModifier);
    EXPECT_EQ(transcript.fontPointSize(), 10);

    transcript.setFontPointSize(1000);
    EXPECT_EQ(transcript.fontPointSize(), ui::Transcript::kMaxPointSize);
    QTest::keyClick(&input, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(transcript.fontPointSize(), ui::Transcript::kMaxPointSize);
    transcript.setFontPointSize(0);
    EXPECT_EQ(transcript.fontPointSize(), ui::Transcript::kMinPointSize);
    QTest::keyClick(&input, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(transcript.fontPointSize(), ui::Transcript::kMinPointSize);
}

// --- The online list -------------------------------------------------------------

std::vector<std::string> items(std::size_t count)
{
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back("user" + std::to_string(i) + big5::kFrom + "10.0.0.1");
    return out;
}

QString shownItem(std::size_t i) { return QStringLiteral("user%1  來自:10.0.0.1").arg(i); }

TEST(OnlineList, KeepsOrderForListsOfAnySize)
{
    ui::OnlineListView view;
    view.resize(181, 329);
    view.show();
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{100000}}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(view.setItems(items(size)));
        ASSERT_EQ(view.count(), static_cast<int>(size));
        for (std::size_t i : {std::size_t{0}, size / 2, size - 1}) {
            if (i < size) {
                EXPECT_EQ(view.itemText(static_cast<int>(i)), shownItem(i));
            }
        }
    }
    // Not sorted: the server's order, whatever it is.
    view.setItems({"zed", "amy", big5::kMing, "bob"});
    EXPECT_EQ((QStringList{view.itemText(0), view.itemText(1), view.itemText(2), view.itemText(3)}),
              (QStringList{"zed", "amy", QStringLiteral("小明"), "bob"}));
    view.clear();
    EXPECT_EQ(view.count(), 0);
}

TEST(OnlineList, AListBeyondTheLimitKeepsItsFirstItems)
{
    ui::OnlineListView view;
    constexpr std::size_t kMax = ui::OnlineListView::kMaxItems;
    EXPECT_FALSE(view.setItems(items(kMax)));
    EXPECT_EQ(view.count(), static_cast<int>(kMax));
    EXPECT_TRUE(view.setItems(items(kMax + 1)));
    EXPECT_EQ(view.count(), static_cast<int>(kMax));
    EXPECT_EQ(view.itemText(static_cast<int>(kMax - 1)), shownItem(kMax - 1));
    EXPECT_TRUE(view.setItems(std::vector<std::string>(1000000, "x")));
    EXPECT_EQ(view.count(), static_cast<int>(kMax));
    EXPECT_EQ(ui::OnlineListView::truncatedNotice(1000000),
              QStringLiteral("站上列表有 1000000 項，只顯示前 100000 項"));
}

// The height the text of an item needs in the list's font, with the fonts
// that stand in for it for Chinese characters.
int neededHeight(const QFont &font, const QString &text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return static_cast<int>(std::ceil(line.height()));
}

TEST(OnlineList, RowsAreAsTallAsTheFontNeeds)
{
    const QString texts[] = {QStringLiteral("Very_Long_Nickname  來自:192.168.0.7"),
                             QStringLiteral("小明  來自:10.0.0.1"), QStringLiteral("gjpqy_")};
    for (qreal points : {8.0, 12.0, 20.0}) {
        SCOPED_TRACE(points);
        ui::OnlineListView view;
        QFont font = view.font();
        font.setPointSizeF(points);
        view.setFont(font);
        view.resize(181, 329);
        view.setItems({"gjpqy_", "Very_Long_Nickname" + big5::kFrom + "192.168.0.7",
                       big5::kMing + big5::kFrom + "10.0.0.1"});
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const int rowHeight = view.visualRect(view.model()->index(0, 0)).height();
        EXPECT_GE(rowHeight, QFontMetrics(font).height());
        for (const QString &text : texts)
            EXPECT_GE(rowHeight, neededHeight(font, text)) << text.toStdString();
        // Rows follow one another without overlap.
        EXPECT_EQ(view.visualRect(view.model()->index(1, 0)).top(),
                  view.visualRect(view.model()->index(0, 0)).bottom() + 1);
    }
}

// An underscore, the lowest mark a nickname has, is drawn inside its row.
TEST(OnlineList, AnUnderscoreIsNotCutOff)
{
    ui::OnlineListView view;
    view.resize(181, 100);
    view.setItems({"____________", "x"});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QImage image(view.viewport()->size(), QImage::Format_RGB32);
    view.viewport()->render(&image);
    const QRect row = view.visualRect(view.model()->index(0, 0));
    int dark = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x < row.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ++dark;
    EXPECT_GT(dark, 20) << "the underscores were not drawn in their row";
}

} // namespace
