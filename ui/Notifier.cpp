/*
 * Turns chat lines that come while the watched window is inactive into notifications.
 * lineArrived() drops a line, shows it at once as a mention, or counts it into a gathering that
 * showGathered() shows now or when the clock's one pending call comes due. Activating the window,
 * or leaving the mode for every line, runs endGathering(), which clears the count and the pending
 * call together. The sender and the clock can be replaced, so what depends on the old one is set
 * up again or cancelled then.
 */
#include "Notifier.h"

#include "AppShell.h"
#include "Captions.h"
#include "Protocol.h"
#include "WireText.h"

#include <QActionGroup>
#include <QElapsedTimer>
#include <QEvent>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace ui {

namespace {

// The monotonic clock and a single-shot timer of the event loop.
class SteadyClock : public NotifyClock {
public:
    SteadyClock()
    {
        m_elapsed.start();
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // Emptied before the call, so that `due` may ask for another call without its new
            // callback being overwritten here.
            const std::function<void()> due = std::exchange(m_due, {});
            if (due)
                due();
        });
    }

    qint64 now() const override { return m_elapsed.elapsed(); }
    void callAfter(qint64 delay, std::function<void()> due) override
    {
        m_due = std::move(due);
        // Starting a running timer restarts it, which drops the earlier call. A negative delay
        // becomes 0, and one too long for an int is capped rather than wrapped.
        m_timer.start(
            static_cast<int>(std::clamp<qint64>(delay, 0, std::numeric_limits<int>::max())));
    }
    void cancel() override
    {
        m_timer.stop();
        m_due = {};
    }

private:
    QElapsedTimer m_elapsed;
    QTimer m_timer;
    std::function<void()> m_due;
};

// Latin letters in either case, bytes beyond ASCII as they are. A Big5 trail
// byte may be a Latin letter, so a place found here is only a candidate. The
// places of the first byte (in both cases) are found with the library's
// search for one byte, and only there is the rest compared.
bool holdsButLatinCase(std::string_view text, std::string_view part)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    // `part` must not be empty, since its first byte is read here. With "Bob" in "hi bob" the
    // bytes are 'b' and 'B', the places 3 and none, and only "ob" is left to compare at 3.
    const char first[] = {lower(part.front()), upper(part.front())};
    std::size_t next[] = {text.find(first[0]),
                          first[0] == first[1] ? std::string_view::npos : text.find(first[1])};
    for (;;) {
        const std::size_t at = std::min(next[0], next[1]);
        // The test for npos comes first because adding a length to npos would wrap round. Places
        // only grow, so the first one too near the end finishes the search.
        if (at == std::string_view::npos || at + part.size() > text.size())
            return false;
        if (std::equal(part.begin() + 1, part.end(),
                       text.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                       [&](char a, char b) { return lower(a) == lower(b); }))
            return true;
        // Only the search that gave this place moves on; the other's place still lies ahead.
        for (int i = 0; i < 2; ++i)
            if (next[i] == at)
                next[i] = text.find(first[i], at + 1);
    }
}

// The line, cut where a notification's box would be full.
QString bodyText(const std::string &line)
{
    QString text = text::fromWire(line);
    if (text.size() <= Notifier::kMaxBodyChars)
        return text;
    // Room is left for the ellipsis: 199 UTF-16 units and "…" make 200. If the last unit kept is
    // the first half of a surrogate pair, it goes too, so no half character is shown.
    qsizetype cut = Notifier::kMaxBodyChars - 1;
    if (text[cut - 1].isHighSurrogate())
        --cut;
    return text.left(cut) + u'…';
}

} // namespace

Notifier::Notifier(QObject *parent)
    : QObject(parent),
      m_sender(systemNotifications()),
      m_clock(std::make_unique<SteadyClock>())
{
    m_sender->setClickHandler([this] { bringWindowForward(); });
}

Notifier::~Notifier() = default;

void Notifier::setSender(std::unique_ptr<NotificationSender> sender)
{
    // The click handler is stored in the sender, so each new one needs it set. With a null sender,
    // lineArrived() drops lines uncounted.
    m_sender = std::move(sender);
    if (m_sender)
        m_sender->setClickHandler([this] { bringWindowForward(); });
}

void Notifier::setClock(std::unique_ptr<NotifyClock> clock)
{
    // The waiting call belongs to the old clock. If m_waiting stayed set after it was cancelled,
    // later lines would be gathered for a call that never comes.
    m_clock->cancel();
    m_waiting = false;
    m_clock = std::move(clock);
}

void Notifier::watchWindow(QWidget *window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

bool Notifier::eventFilter(QObject *watched, QEvent *event)
{
    // Only listens: the event still goes on to the window through the base class.
    if (watched == m_window && event->type() == QEvent::WindowActivate) {
        endGathering();
        if (m_sender)
            m_sender->windowSeen();
    }
    return QObject::eventFilter(watched, event);
}

void Notifier::setMode(NotifyMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    // A call still waiting would otherwise show gathered lines in a mode that does not want them.
    if (mode != NotifyMode::EveryLine)
        endGathering();
    emit modeChanged(mode);
}

QMenu *Notifier::createModeMenu(QWidget *parent)
{
    auto *menu = new QMenu(captions::notifyMenu(), parent);
    auto *group = new QActionGroup(menu);
    const auto choice = [&](const QString &text, NotifyMode mode) {
        QAction *action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(m_mode == mode);
        action->setData(static_cast<int>(mode));
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode] { setMode(mode); });
    };
    choice(captions::notifyEveryLine(), NotifyMode::EveryLine);
    choice(captions::notifyMentions(), NotifyMode::Mentions);
    choice(captions::notifyOff(), NotifyMode::Off);
    // Checked as the mode stands, however it was set.
    connect(this, &Notifier::modeChanged, menu, [group](NotifyMode mode) {
        // setChecked() does not emit triggered(), so updating the marks does not lead back into
        // setMode().
        for (QAction *action : group->actions())
            action->setChecked(action->data().toInt() == static_cast<int>(mode));
    });
    return menu;
}

void Notifier::setParticipant(const std::string &nickname, const std::string &speaker)
{
    m_nickname = nickname;
    // The start of every line this program says, as the server composes it.
    m_ownPrefix = protocol::composeChatLine(speaker, {});
    m_marker = LineMarker({text::fromWire(nickname), text::fromWire(m_ownPrefix)});
}

QString Notifier::summary() { return windowTitle(); }

QString Notifier::gatheredText(int lines) { return captions::newLines(lines); }

bool Notifier::namesUser(const std::string &line) const
{
    // Lines that do not hold the nickname's bytes are not decoded.
    if (m_nickname.empty() || !holdsButLatinCase(line, m_nickname))
        return false;
    return m_marker.mentions(text::fromWire(line));
}

void Notifier::lineArrived(const std::string &line)
{
    if (m_mode == NotifyMode::Off || !m_sender || !m_window || m_window->isActiveWindow())
        return;
    // Every line starts with an empty prefix, so without the first test nothing would notify
    // before setParticipant().
    if (!m_ownPrefix.empty() && line.starts_with(m_ownPrefix))
        return;
    const qint64 now = m_clock->now();
    if (namesUser(line)) {
        // Measured from the latest mention, not the first of a run: mentions at 0, 4000 and 8000
        // ms are one notification, replaced twice.
        const bool replace = m_lastMention && now - *m_lastMention < kIntervalMs;
        m_lastMention = now;
        m_sender->show(summary(), bodyText(line), NotificationSender::Slot::Mention, replace);
        return;
    }
    if (m_mode != NotifyMode::EveryLine)
        return;
    ++m_gathered;
    m_latest = line;
    if (m_waiting)
        return;
    // If the last one was shown at 12000 and a line comes at 13500, the wait is 12000 + 5000 -
    // 13500 = 3500 ms. The very first line does not wait.
    const qint64 wait = m_lastGathered ? *m_lastGathered + kIntervalMs - now : 0;
    if (wait <= 0) {
        showGathered();
        return;
    }
    m_waiting = true;
    m_clock->callAfter(wait, [this] {
        m_waiting = false;
        showGathered();
    });
}

void Notifier::showGathered()
{
    // The count is not reset after showing, so the next notification gives the total since the
    // window was last active. The sender may have been set to null while the call waited.
    if (m_gathered == 0 || !m_sender)
        return;
    m_lastGathered = m_clock->now();
    const QString body = m_gathered == 1 ? bodyText(m_latest)
                                         : gatheredText(m_gathered) + u'\n' + bodyText(m_latest);
    m_sender->show(summary(), body, NotificationSender::Slot::Lines, true);
}

// m_lastGathered is kept, so a brief look at the window does not let the next line skip the
// interval.
void Notifier::endGathering()
{
    if (m_waiting)
        m_clock->cancel();
    m_waiting = false;
    m_gathered = 0;
    m_latest.clear();
}

void Notifier::bringWindowForward()
{
    if (!m_window)
        return;
    // Restored if it was minimised, raised, and given the focus where the
    // window manager lets a program do that (elsewhere the task bar calls).
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace ui
