#pragma once

// Notifications as the desktop shows them: through the notification service
// on the session bus (org.freedesktop.Notifications), or, where that service
// is not there but a system tray is, as a tray icon's messages; nowhere when
// there is neither.
//
// - Nothing is asked of the bus before the first notification. That one
//   connects to the bus and asks the service what it can do (GetCapabilities),
//   which also tells whether it is there at all (a service the bus starts on
//   demand is started by that call); the notification waits for the answer.
//   Without one (no bus, no service, no answer within kProbeMs) the tray takes
//   the notifications, where there is one. The choice holds for the run.
// - No bus is no bus: without DBUS_SESSION_BUS_ADDRESS none is looked for
//   (libdbus would otherwise try to start one for the X display), and a bus
//   that cannot be reached is given up without a word: no message, no box.
// - A body goes as markup-escaped text where the service reads bodies as
//   markup (its capability "body-markup"), so that "<" and "&" show as typed.
// - Notifications go as app "lanchat" with icon "lanchat" (the package
//   installs it) and the menu entry named as "desktop-entry", each with the
//   "default" action: a click on one of ours (ActionInvoked) is the click of
//   NotificationSender. One that is to replace another waits until the
//   service has given the other's id. Ids the service reports closed are
//   forgotten, so that the next notification does not replace one the user
//   dismissed.
// - The tray icon shows while it stands for unread lines: from its first
//   message until the window is active again. A click on the message or the
//   icon is the click too.

#include "Notifier.h"
#include "TrayNotifications.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <array>
#include <deque>
#include <optional>
#include <vector>

class QDBusPendingCallWatcher;

namespace ui {

// Thread: the main thread.
class DesktopNotifications : public QObject, public NotificationSender {
    Q_OBJECT

public:
    static constexpr char kService[] = "org.freedesktop.Notifications";
    static constexpr char kPath[] = "/org/freedesktop/Notifications";
    static constexpr char kInterface[] = "org.freedesktop.Notifications";
    static constexpr char kAppName[] = "lanchat";
    // How long the service may take to say what it can do: room for the bus
    // to start it on demand, short enough that a service that hangs does not
    // keep the tray from the notifications for long.
    static constexpr int kProbeMs = 5000;
    // Ids of notifications of ours kept for their clicks: more than any desktop
    // keeps on screen at once.
    static constexpr std::size_t kKeptIds = 64;

    enum class Route { Undecided, Asking, Bus, Tray, Nowhere };

    // Through the bus at `busAddress` (empty: none).
    explicit DesktopNotifications(QString busAddress, QObject *parent = nullptr);
    ~DesktopNotifications() override;

    // The session bus's address from the environment; empty when none is set.
    static QString sessionBusAddress();

    Route route() const { return m_route; }

    void show(const QString &summary, const QString &body, Slot slot, bool replace) override;
    void windowSeen() override;

private slots:
    // The service's signals, which Qt D-Bus delivers to slots by their names.
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    struct Notification {
        QString summary;
        QString body;
        Slot slot;
        bool replace;
    };

    void ask();
    void answered(QDBusPendingCallWatcher *watcher);
    void useTrayOrNothing();
    void send(const Notification &notification);
    void sendToBus(const Notification &notification);
    void sendToTray(const Notification &notification);
    bool isOurs(uint id) const;

    QString m_address;
    // The name of this object's own connection to the bus.
    QString m_connectionName;
    std::optional<QDBusConnection> m_bus;
    Route m_route = Route::Undecided;
    bool m_markup = false;
    // What came while the service was asked, the latest of each slot.
    std::vector<Notification> m_waiting;
    // The service's id of the latest notification in each slot, 0 for none;
    // whether the service has yet to give the id of one just sent, and the
    // one that is to replace it once it has.
    std::array<uint, 2> m_latest{};
    std::array<bool, 2> m_sending{};
    std::array<std::optional<Notification>, 2> m_held;
    std::deque<uint> m_ours;
    // Where there is no notification service.
    TrayNotifications m_tray;
};

} // namespace ui
