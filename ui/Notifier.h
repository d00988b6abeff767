#pragma once

// Desktop notifications of chat lines that come while the chat window is not
// the active window.
//
// - Only chat lines notify: never the program's own notices (they do not come
//   here), never the lines the server echoes back that this program said (they
//   begin with its own speaker and "說: ").
// - A burst is one notification, not one each: the first line notifies at
//   once, and for kIntervalMs after a notification the lines that come are
//   gathered; when the interval is over one notification says how many came
//   since the window was last active ("3 則新訊息") with the latest line, in
//   place of the previous one rather than beside it.
// - A line that names the user (LineMarks.h) notifies at once, outside the
//   gathering, as a notification of its own that the gathered lines do not
//   replace. Mentions that follow one another within kIntervalMs take each
//   other's place, so that a flood of them is one notification too.
// - The mode (every line, only mentions, none) is the user's, from the
//   window's 設定 menu.
// - A click on a notification brings the window forward.
//
// Where the notifications go is a NotificationSender: the desktop's
// notification service or a tray icon (systemNotifications()) unless a test
// gives another. The time for the interval comes from a NotifyClock, which a
// test may replace with one it moves by hand.

#include "LineMarks.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMenu;
class QWidget;

namespace ui {

enum class NotifyMode { EveryLine, Mentions, Off };

// Shows notifications to the user.
class NotificationSender {
public:
    // The gathered lines, and the mentions: each kind replaces only its own.
    enum class Slot { Lines, Mention };

    virtual ~NotificationSender() = default;
    // Shows `body` under `summary`. With `replace`, in place of the latest one
    // shown in `slot` while that is still up; otherwise beside the others.
    virtual void show(const QString &summary, const QString &body, Slot slot, bool replace) = 0;
    // The window is active again: what stands for unread lines may go.
    virtual void windowSeen() {}

    // What a click on a notification calls.
    void setClickHandler(std::function<void()> handler) { m_clicked = std::move(handler); }

protected:
    void clicked() const
    {
        if (m_clicked)
            m_clicked();
    }

private:
    std::function<void()> m_clicked;
};

// Where this system shows notifications: the desktop's notification service
// or a tray icon on Linux (DesktopNotifications.h), the tray icon's messages
// on Windows (TrayNotifications.h).
std::unique_ptr<NotificationSender> systemNotifications();

// The time the rate limit goes by.
class NotifyClock {
public:
    virtual ~NotifyClock() = default;
    // Milliseconds on a clock that never goes back.
    virtual qint64 now() const = 0;
    // Calls `due` once, `delay` ms from now, instead of any call still waiting.
    virtual void callAfter(qint64 delay, std::function<void()> due) = 0;
    // The call waiting, if any, is not made.
    virtual void cancel() = 0;
};

// Thread: the main thread, beside the chat window.
class Notifier : public QObject {
    Q_OBJECT

public:
    // At most one notification of gathered lines in this time: a few seconds,
    // long enough that a busy room is no stream of pop-ups, short enough that
    // the next line is not news long after it came.
    static constexpr qint64 kIntervalMs = 5000;
    // Characters of a line in a notification: a few lines of a notification's
    // box; the whole line is in the transcript.
    static constexpr qsizetype kMaxBodyChars = 200;

    // Notifies through the desktop (the session bus named by the environment,
    // or a tray icon), on a steady clock.
    explicit Notifier(QObject *parent = nullptr);
    ~Notifier() override;

    void setSender(std::unique_ptr<NotificationSender> sender);
    NotificationSender *sender() const { return m_sender.get(); }
    void setClock(std::unique_ptr<NotifyClock> clock);

    // The window whose lines these are: lines notify while it is not active,
    // its activation ends the gathering, and a click on a notification brings
    // it forward.
    void watchWindow(QWidget *window);

    NotifyMode mode() const { return m_mode; }
    void setMode(NotifyMode mode);
    // The 通知 submenu: one choice for each mode, the current one checked.
    QMenu *createModeMenu(QWidget *parent);

    // Who this program is in the chat under way (Big5 bytes, as the window has
    // them): the nickname joined under, and the speaker of its lines.
    void setParticipant(const std::string &nickname, const std::string &speaker);
    // The same as the transcript looks for it.
    const MentionRule &mentionRule() const { return m_marker.rule(); }

    // A chat line as received (Big5 bytes).
    void lineArrived(const std::string &line);

    // The summary of every notification, and what a gathered one says above
    // its latest line.
    static QString summary();
    static QString gatheredText(int lines);

signals:
    void modeChanged(NotifyMode mode);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool namesUser(const std::string &line) const;
    void showGathered();
    void endGathering();
    void bringWindowForward();

    std::unique_ptr<NotificationSender> m_sender;
    std::unique_ptr<NotifyClock> m_clock;
    QPointer<QWidget> m_window;
    NotifyMode m_mode = NotifyMode::EveryLine;

    LineMarker m_marker;
    std::string m_nickname;
    std::string m_ownPrefix;

    // Lines since the window was last active, the latest of them, and whether
    // their notification waits for the interval to end.
    int m_gathered = 0;
    std::string m_latest;
    bool m_waiting = false;
    std::optional<qint64> m_lastGathered;
    std::optional<qint64> m_lastMention;
};

} // namespace ui
