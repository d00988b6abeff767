#include "AvahiPoll.h"

#include <avahi-common/timeval.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

// Avahi declares these two as opaque; the poll's provider defines them.
//
// A watch or a timeout may be freed, or changed, from inside its own callback:
// `dispatching` holds off the deletion until the callback has returned, and the
// notifiers are released with deleteLater() so that none is deleted inside its
// own signal.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent wanted = AvahiWatchEvent(0);
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    AvahiWatchCallback callback = nullptr;
    void *userdata = nullptr;
    QSocketNotifier *readable = nullptr;
    QSocketNotifier *writable = nullptr;
    bool dispatching = false;
    bool freed = false;
};

struct AvahiTimeout {
    std::unique_ptr<QTimer> timer;
    AvahiTimeoutCallback callback = nullptr;
    void *userdata = nullptr;
    bool dispatching = false;
    bool freed = false;
};

namespace {

void dropNotifier(QSocketNotifier *&notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

void fire(AvahiWatch *watch, AvahiWatchEvent event)
{
    watch->happened = event;
    watch->dispatching = true;
    watch->callback(watch, watch->fd, event, watch->userdata);
    watch->dispatching = false;
    watch->happened = AvahiWatchEvent(0);
    if (watch->freed)
        delete watch;
}

// One of the watch's two notifiers, there while `wanted`; its activation is
// passed on as `event`.
void keepNotifier(AvahiWatch *watch, QSocketNotifier *&notifier, bool wanted,
                  QSocketNotifier::Type type, AvahiWatchEvent event)
{
    if (!wanted) {
        dropNotifier(notifier);
        return;
    }
    if (notifier)
        return;
    notifier = new QSocketNotifier(watch->fd, type);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [watch, event] { fire(watch, event); });
}

void setWanted(AvahiWatch *watch, AvahiWatchEvent events)
{
    watch->wanted = events;
    // A hang-up or an error shows as readable; the reader finds out which.
    const bool wantRead = events & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR);
    keepNotifier(watch, watch->readable, wantRead, QSocketNotifier::Read, AVAHI_WATCH_IN);
    keepNotifier(watch, watch->writable, events & AVAHI_WATCH_OUT, QSocketNotifier::Write,
                 AVAHI_WATCH_OUT);
}

AvahiWatch *watchNew(const AvahiPoll *, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void *userdata)
{
    auto *watch = new AvahiWatch;
    watch->fd = fd;
    watch->callback = callback;
    watch->userdata = userdata;
    setWanted(watch, events);
    return watch;
}

void watchUpdate(AvahiWatch *watch, AvahiWatchEvent events) { setWanted(watch, events); }

AvahiWatchEvent watchGetEvents(AvahiWatch *watch) { return watch->happened; }

void watchFree(AvahiWatch *watch)
{
    dropNotifier(watch->readable);
    dropNotifier(watch->writable);
    if (watch->dispatching)
        watch->freed = true;
    else
        delete watch;
}

// Avahi gives absolute times of the system clock (gettimeofday); Qt's timer
// wants a span from now.
void arm(AvahiTimeout *timeout, const struct timeval *when)
{
    if (!when) {
        timeout->timer->stop();
        return;
    }
    const AvahiUsec late = avahi_age(when);
    const int ms = late >= 0 ? 0 : static_cast<int>((-late + 999) / 1000);
    timeout->timer->start(ms);
}

AvahiTimeout *timeoutNew(const AvahiPoll *, const struct timeval *when,
                         AvahiTimeoutCallback callback, void *userdata)
{
    auto *timeout = new AvahiTimeout;
    timeout->timer = std::make_unique<QTimer>();
    timeout->timer->setSingleShot(true);
    timeout->timer->setTimerType(Qt::PreciseTimer);
    timeout->callback = callback;
    timeout->userdata = userdata;
    QObject::connect(timeout->timer.get(), &QTimer::timeout, timeout->timer.get(), [timeout] {
        timeout->dispatching = true;
        timeout->callback(timeout, timeout->userdata);
        timeout->dispatching = false;
        if (timeout->freed) {
            // The timer is the sender of this very signal.
            timeout->timer.release()->deleteLater();
            delete timeout;
        }
    });
    arm(timeout, when);
    return timeout;
}

void timeoutUpdate(AvahiTimeout *timeout, const struct timeval *when) { arm(timeout, when); }

void timeoutFree(AvahiTimeout *timeout)
{
    timeout->timer->stop();
    if (timeout->dispatching)
        timeout->freed = true;
    else
        delete timeout;
}

} // namespace

namespace discovery {

QtAvahiPoll::QtAvahiPoll()
    : m_api{nullptr, watchNew, watchUpdate, watchGetEvents, watchFree,
            timeoutNew, timeoutUpdate, timeoutFree}
{
}

} // namespace discovery
