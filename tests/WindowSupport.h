#pragma once

// What the chat window's suites share: the program's parts made as main makes
// them, a watcher that answers modal windows, one that answers the window's
// message boxes and a watchdog that ends them, the transcript and the online
// list read as the user sees them, a saved transcript read back, and what the
// program remembers written as an earlier run would have left it.

#include "ChatSession.h"
#include "HostLookup.h"
#include "InterfaceSupport.h"
#include "ProgramParts.h"
#include "Settings.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFile>
#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

namespace testing_support {

// The program as main makes it: one chat session, which owns the program's
// parts and makes the window and the dialog from them. The machine's own
// interfaces stay out of every test: only loopback, unless `prepare` gives
// others (for the window's address) or the test gives the session its own
// (for announcing, the search and the interfaces dialog). `prepare` runs on
// the parts before the window and the dialog are made from them: a test pins
// the machine's name and addresses there (TcpServer1 is parts.localHost).
class ProgramRig {
public:
    explicit ProgramRig(const std::function<void(ui::ProgramParts &)> &prepare = {})
        : session(madeSession(prepare))
    {
        session->setInterfaceSource([] { return std::vector{loopbackOnly()}; });
    }

    // What the system says of loopback.
    static discovery::InterfaceFacts loopbackOnly()
    {
        discovery::InterfaceFacts lo;
        lo.name = "lo";
        lo.index = 1;
        lo.up = lo.running = lo.loopback = true;
        lo.hardwareType = 772;
        lo.addresses.push_back({0x7F000001, 8});
        return lo;
    }
    ProgramRig(const ProgramRig &) = delete;
    ProgramRig &operator=(const ProgramRig &) = delete;

    std::unique_ptr<ui::ChatSession> session;
    TForm1 &form = session->window();
    TForm2 *const dialog = &session->dialog();

private:
    static std::unique_ptr<ui::ChatSession>
    madeSession(const std::function<void(ui::ProgramParts &)> &prepare)
    {
        auto parts = std::make_unique<ui::ProgramParts>();
        parts->localHost.setInterfaceSource(
            [] { return std::vector<net::InterfaceFacts>{loopbackInterface()}; });
        if (prepare)
            prepare(*parts);
        return std::make_unique<ui::ChatSession>(std::move(parts));
    }
};

// Longer than any wait: a dialog still up by then is a fault, not a slow machine.
inline constexpr int kWatchdogMs = 20000;

// Hands the modal window on top (a dialog or a box running its own loop) to
// `handle` every few milliseconds, as long as it lives: the handler plays the
// user who answers it.
class ModalWatcher {
public:
    explicit ModalWatcher(std::function<void(QWidget *)> handle) : m_handle(std::move(handle))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (QWidget *modal = QApplication::activeModalWidget())
                m_handle(modal);
        });
        m_timer.start();
    }

private:
    std::function<void(QWidget *)> m_handle;
    QTimer m_timer;
};

// Ends every dialog still up after kWatchdogMs, so that a box nobody answers
// fails the test instead of hanging it.
class Watchdog {
public:
    Watchdog()
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (!m_deadline.hasExpired())
                return;
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible()) {
                    ADD_FAILURE() << "still up after the deadline: "
                                  << dialog->metaObject()->className();
                    dialog->done(QDialog::Rejected);
                }
        });
        m_timer.start();
    }

private:
    QDeadlineTimer m_deadline{kWatchdogMs};
    QTimer m_timer;
};

// Plays the user who reads the window's message boxes, each of which runs its
// own event loop: every few milliseconds an error or a notice not yet handled
// is recorded and closed with its OK, and the question whether to save before
// ending is recorded and answered with `answerToSave` (不儲存 unless a test says
// otherwise). A box the test did not expect thus fails the test instead of
// blocking it. Declared after the window, so that it stops before the window goes.
class BoxAnswerer {
public:
    explicit BoxAnswerer(ui::MessageBoxes &boxes) : m_boxes(boxes)
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { answerBoxes(); });
        m_timer.start(10);
    }
    BoxAnswerer(const BoxAnswerer &) = delete;
    BoxAnswerer &operator=(const BoxAnswerer &) = delete;

    QStringList errors;
    QStringList notices;
    QStringList questions;
    QMessageBox::StandardButton answerToSave = QMessageBox::Discard;
    // Ticks the question's 不再詢問 before answering.
    bool dontAskAgain = false;
    // The host's question whether to close a room others are in: 關閉聊天室
    // unless a test says otherwise.
    QStringList closeQuestions;
    QMessageBox::StandardButton answerToClose = QMessageBox::Yes;

private:
    void answerBoxes()
    {
        answer(m_boxes.errorBox(), m_handledError, errors, QMessageBox::Ok);
        answer(m_boxes.infoBox(), m_handledInfo, notices, QMessageBox::Ok);
        if (QMessageBox *question = m_boxes.questionBox();
            question && question != m_handledQuestion && question->checkBox())
            question->checkBox()->setChecked(dontAskAgain);
        answer(m_boxes.questionBox(), m_handledQuestion, questions, answerToSave);
        answer(m_boxes.closeQuestionBox(), m_handledCloseQuestion, closeQuestions, answerToClose);
    }
    // Records the text of a box not yet handled and presses `button`.
    static void answer(QMessageBox *box, QPointer<QMessageBox> &handled, QStringList &texts,
                       QMessageBox::StandardButton button)
    {
        if (!box || box == handled)
            return;
        handled = box;
        texts.append(box->text());
        box->button(button)->click();
    }

    ui::MessageBoxes &m_boxes;
    QPointer<QMessageBox> m_handledError;
    QPointer<QMessageBox> m_handledInfo;
    QPointer<QMessageBox> m_handledQuestion;
    QPointer<QMessageBox> m_handledCloseQuestion;
    QTimer m_timer;
};

inline QMessageBox *visibleBoxOnly(int *count)
{
    QMessageBox *found = nullptr;
    *count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
            found = box;
            ++*count;
        }
    return found;
}

inline void pressOk(QMessageBox *box)
{
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
}

// The transcript, one entry per line.
inline QStringList transcriptOf(const TForm1 &form)
{
    // Lines show once control is back in the event loop; what has come so far
    // is laid in first.
    form.Memo1->flush();
    const QString text = form.Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// The online list's rows, in order.
inline QStringList onlineListOf(const TForm1 &form)
{
    QStringList rows;
    for (int i = 0; i < form.ListBox1->count(); ++i)
        rows.append(form.ListBox1->itemText(i));
    return rows;
}

// The lines of a saved transcript, each ended by a newline; what is wrong with
// the file instead when it cannot be read or its last line is not ended.
inline QStringList savedLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot open>")};
    const QString text = QString::fromUtf8(file.readAll());
    if (!text.endsWith(u'\n'))
        return {QStringLiteral("<no final newline>"), text};
    return text.left(text.size() - 1).split(u'\n');
}

// Replaces everything the program remembers with exactly `values`, each a key
// and its value.
inline void rememberOnly(std::initializer_list<std::pair<QString, QVariant>> values)
{
    QSettings store(QLatin1String(ui::Settings::kOrganization),
                    QLatin1String(ui::Settings::kApplication));
    store.clear();
    for (const auto &[key, value] : values)
        store.setValue(key, value);
}

} // namespace testing_support
