#pragma once

// What the whole program shares: its title, its icon, and its two message boxes.

#include "Captions.h"
#include "ErrorReport.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTranslator>

#include <deque>
#include <string>

namespace ui {

// The executable's file name without its folder, cut at its first ".", with
// every character after the first in lower case: "lanchat" stays "lanchat",
// "LanChat" gives "Lanchat".
QString applicationTitleFor(const QString &executablePath);
// The title of this program, from its own executable.
QString applicationTitle();
// windowTitle(), the chat window's caption and every box's title, is in
// Captions.h with the window's other words.

// Loads Qt's own Traditional Chinese texts (the buttons of the boxes, the file
// dialog), which the Debian package qt6-translations-l10n installs; the whole
// interface is in Traditional Chinese whatever the session's language. The
// translator installed (the application owns it), or null when they are not
// installed: Qt's texts then stay in English.
QTranslator *loadQtTranslations(QCoreApplication &application);

// An error text as the error box shows it: with a full stop appended when its
// last byte is above "." (so "... integer value" gets one, "(1)" does not).
std::string withFullStop(const std::string &text);

// The program's 32 x 32 icon in sixteen colours, drawn here, with the same
// picture at 48 to 256 pixels for large icons and dense screens.
QIcon applicationIcon();

// The program's boxes. An error shows a stop icon and one OK button; while that
// box is up, further errors are added to it instead of opening boxes on top of
// it, so that a flood of bad messages from a peer cannot nest modal loops until
// the program runs out of stack. Each box runs a nested event loop: socket
// events keep being handled while it is up.
//
// report() returns at once: the error box opens once the handler that raised
// the error has returned to the event loop. A read full of bad messages reports
// each of them in turn from one handler; they all go into one box instead of
// opening one box after another, each to be answered before the next.
//
// Reporting costs the same whatever the box shows: an error is counted and kept
// among the latest few, and the open box's text (a costly re-layout) is
// refreshed at most every kRefreshMs.
//
// Thread: the main thread; what the server thread finds is queued to it.
class MessageBoxes : public QObject, public protocol::ErrorReport {
    Q_OBJECT

public:
    // How many of the errors that came while the box was up it lists by text;
    // beyond that it only counts them.
    static constexpr int kListedErrors = 10;
    // Five refreshes a second keep the count visibly moving, and cost the
    // program a few milliseconds a second however fast errors come.
    static constexpr int kRefreshMs = 200;

    explicit MessageBoxes(QObject *parent = nullptr);

    void report(const std::string &text) override;
    void inform(const std::string &text) override;
    // The same box for a text of the window's own, which may hold characters
    // that Big5 lacks.
    void inform(const QString &text);
    // The same box with a second button, `action`, beside OK, for what the
    // text tells the user to do: true when that button was pressed.
    bool inform(const QString &text, const QString &action);
    // An error of the window's own (a transcript that cannot be saved), in the
    // one error box like every other.
    void reportLocal(const QString &text);
    // Asks whether to save before the program ends: Save (儲存, S), Discard
    // (不儲存, N) or Cancel (取消, Esc); with 不再詢問 ticked, `dontAskAgain`
    // (when given) is set.
    QMessageBox::StandardButton askToSave(const QString &question, bool *dontAskAgain = nullptr);
    // Asks whether to close a room others are still in: true for 關閉聊天室
    // (Y), false for 取消 (N, Esc), which is the default.
    bool askToCloseRoom(const QString &question);

    // While `box` (the line box) has the keyboard in an active window, a box
    // that comes up by itself is shown without taking the keyboard and without
    // blocking the window: what the user goes on typing, Enter included, stays
    // in the line box. The box still waits for its OK.
    void keepKeyboardIn(QWidget *box) { m_keyboardHome = box; }

    // The error box while it is up, else null.
    QMessageBox *errorBox() const { return m_error; }
    QMessageBox *infoBox() const { return m_info; }
    QMessageBox *questionBox() const { return m_question; }
    QMessageBox *closeQuestionBox() const { return m_closeQuestion; }
    // Errors that came after the first one of the current (or last) box.
    long long moreErrors() const { return m_extra; }

private:
    void showError();
    void refreshErrorText();
    // Runs `box` until it is answered, taking the keyboard unless the user is
    // typing (keepKeyboardIn).
    int run(QMessageBox &box);
    void addError(QString text);

    QPointer<QMessageBox> m_error;
    QPointer<QMessageBox> m_info;
    QPointer<QMessageBox> m_question;
    QPointer<QMessageBox> m_closeQuestion;
    QPointer<QWidget> m_keyboardHome;
    // An error has been reported and its box is about to open.
    bool m_errorPending = false;
    QString m_first;
    // The latest errors after the first.
    std::deque<QString> m_more;
    long long m_extra = 0;
    QTimer m_refresh;
};

} // namespace ui
