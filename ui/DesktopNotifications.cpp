/*
 * Routes each notification to the D-Bus notification service or, failing that, to the tray. The
 * first show() starts an asynchronous question to the service; notifications queue in m_waiting
 * until the answer, or the lack of one, fixes the route and flushes the queue. On the bus route, a
 * replacement waits in m_held until the reply to the one before it brings the id to replace. The
 * ids from those replies also decide which incoming signals count as clicks.
 */
#include "DesktopNotifications.h"

#include "AppShell.h"
#include "Captions.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include <algorithm>

namespace ui {

namespace {

constexpr char kDefaultAction[] = "default";

QDBusMessage methodCall(const char *method)
{
    return QDBusMessage::createMethodCall(
        QLatin1String(DesktopNotifications::kService), QLatin1String(DesktopNotifications::kPath),
        QLatin1String(DesktopNotifications::kInterface), QLatin1String(method));
}

// Index into m_latest, m_sending and m_held, which have two entries. A third Slot value would
// silently share index 1.
std::size_t slotIndex(NotificationSender::Slot slot)
{
    return slot == NotificationSender::Slot::Lines ? 0 : 1;
}

} // namespace

// The object's own address in hexadecimal makes the connection name unique among live objects: one
// at 0x5f10 gets "lanchat-notifications-5f10". Reusing a name would return the existing
// connection.
DesktopNotifications::DesktopNotifications(QString busAddress, QObject *parent)
    : QObject(parent), m_address(std::move(busAddress)),
      m_connectionName(
          QStringLiteral("lanchat-notifications-%1").arg(reinterpret_cast<quintptr>(this), 0, 16))
{
    m_tray.setClickHandler([this] { clicked(); });
}

DesktopNotifications::~DesktopNotifications()
{
    // The held copy goes first, because Qt closes a connection only when the last QDBusConnection
    // referring to it is gone.
    if (m_bus) {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
}

QString DesktopNotifications::sessionBusAddress()
{
    return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
}

void DesktopNotifications::show(const QString &summary, const QString &body, Slot slot,
                                bool replace)
{
    const Notification notification{summary, body, slot, replace};
    switch (m_route) {
    case Route::Undecided:
        // Queued before ask(), which may settle on the tray at once and flush m_waiting before it
        // returns.
        m_waiting.push_back(notification);
        ask();
        return;
    case Route::Asking: {
        // While the service is asked, only the latest of each kind is kept.
        const auto same = std::find_if(m_waiting.begin(), m_waiting.end(),
                                       [&](const Notification &n) { return n.slot == slot; });
        // A notification that does not replace is appended, so several of one slot can wait and
        // later go out in order of arrival.
        if (same != m_waiting.end() && replace)
            *same = notification;
        else
            m_waiting.push_back(notification);
        return;
    }
    case Route::Bus:
    case Route::Tray:
        send(notification);
        return;
    case Route::Nowhere:
        return;
    }
}

void DesktopNotifications::ask()
{
    m_route = Route::Asking;
    if (m_address.isEmpty()) {
        useTrayOrNothing();
        return;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!bus.isConnected()) {
        // A failed connection still occupies its name in Qt's list, and the destructor will not
        // release it because m_bus stays empty.
        QDBusConnection::disconnectFromBus(m_connectionName);
        useTrayOrNothing();
        return;
    }
    m_bus = bus;
    // Bound before the first notification goes, so that no click is missed.
    // Qt D-Bus binds a bus signal to a slot only by the slot's name.
    const QString service = QLatin1String(kService);
    const QString path = QLatin1String(kPath);
    const QString interface = QLatin1String(kInterface);
    m_bus->connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                   SLOT(actionInvoked(uint, QString)));
    m_bus->connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                   SLOT(notificationClosed(uint, uint)));
    // Parented to this object, so the watcher and its callback go away with it if the answer is
    // still outstanding.
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus->asyncCall(methodCall("GetCapabilities"), kProbeMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *call) { answered(call); });
}

void DesktopNotifications::answered(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<QStringList> reply = *watcher;
    // A timeout and a missing service both arrive here as errors.
    if (reply.isError()) {
        useTrayOrNothing();
        return;
    }
    m_markup = reply.value().contains(QLatin1String("body-markup"));
    // The route must be set before the loop, since send() chooses by it. The exchange empties
    // m_waiting first, so nothing queued is sent twice.
    m_route = Route::Bus;
    for (const Notification &notification : std::exchange(m_waiting, {}))
        send(notification);
}

void DesktopNotifications::useTrayOrNothing()
{
    m_route = QSystemTrayIcon::isSystemTrayAvailable() ? Route::Tray : Route::Nowhere;
    for (const Notification &notification : std::exchange(m_waiting, {}))
        send(notification);
}

void DesktopNotifications::send(const Notification &notification)
{
    if (m_route == Route::Bus)
        sendToBus(notification);
    else if (m_route == Route::Tray)
        sendToTray(notification);
}

void DesktopNotifications::sendToBus(const Notification &notification)
{
    const std::size_t slot = slotIndex(notification.slot);
    // If A is in flight and B then C want to replace it, C overwrites B here. Once A's reply
    // brings id 7, C goes out replacing 7 and B is never shown.
    if (notification.replace && m_sending[slot]) {
        m_held[slot] = notification;
        return;
    }
    m_sending[slot] = true;
    // An id of 0 asks the service for a new notification.
    const uint replaces = notification.replace ? m_latest[slot] : 0;
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QLatin1String(kAppName)},
                            {QStringLiteral("category"), QStringLiteral("im.received")}};
    QDBusMessage call = methodCall("Notify");
    // Argument order and types must match the signature of Notify, hence the explicit qint32. The
    // action list pairs a key with its label, and -1 leaves the display time to the service.
    call << QLatin1String(kAppName) << replaces << QLatin1String(kAppName) << notification.summary
         << (m_markup ? notification.body.toHtmlEscaped() : notification.body)
         << QStringList{QLatin1String(kDefaultAction), captions::openWindow()} << hints
         << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, slot](QDBusPendingCallWatcher *answer) {
                answer->deleteLater();
                // Cleared on failure too, or later replacements in this slot would be held for
                // good.
                m_sending[slot] = false;
                const QDBusPendingReply<uint> reply = *answer;
                // A service that fails a notification is not asked again for
                // it; the transcript and the title have the line all the same.
                if (!reply.isError() && reply.value() != 0) {
                    m_latest[slot] = reply.value();
                    // A replacement normally returns the id it replaced, which must not be listed
                    // twice. Beyond 64 ids the oldest is dropped, and a click on it is then
                    // ignored.
                    if (!isOurs(reply.value())) {
                        m_ours.push_back(reply.value());
                        if (m_ours.size() > kKeptIds)
                            m_ours.pop_front();
                    }
                }
                if (std::optional<Notification> next = std::exchange(m_held[slot], {}))
                    sendToBus(*next);
            });
}

void DesktopNotifications::sendToTray(const Notification &notification)
{
    m_tray.show(notification.summary, notification.body, notification.slot, notification.replace);
}

void DesktopNotifications::windowSeen()
{
    m_tray.windowSeen();
}

bool DesktopNotifications::isOurs(uint id) const
{
    return std::find(m_ours.begin(), m_ours.end(), id) != m_ours.end();
}

void DesktopNotifications::actionInvoked(uint id, const QString &action)
{
    // The service's signals can concern other programs' notifications too, so the id is checked.
    if (action == QLatin1String(kDefaultAction) && isOurs(id))
        clicked();
}

void DesktopNotifications::notificationClosed(uint id, uint)
{
    m_ours.erase(std::remove(m_ours.begin(), m_ours.end(), id), m_ours.end());
    for (uint &latest : m_latest)
        if (latest == id)
            latest = 0;
}

std::unique_ptr<NotificationSender> systemNotifications()
{
    return std::make_unique<DesktopNotifications>(DesktopNotifications::sessionBusAddress());
}

} // namespace ui
