#pragma once

// Linux only, and private to discovery/ (its users' headers do not include
// it, so that no Avahi header reaches ui/ or headless/).
//
// One connection to the system's Avahi daemon over D-Bus, on the Qt event loop
// of the thread that makes it. It waits for a daemon that is not running yet
// and connects again when a running one goes away and comes back (a restart, a
// package upgrade), so the objects built on it (an announcement, a browser)
// only follow `running` and `aboutToStop`.
//
// Where there is no Avahi at all (no D-Bus system bus, or no daemon), the
// program works on without it: availability() and reason() say why rooms can
// be neither announced nor listed, for a quiet line, never an error box.

#include "Availability.h"

#include <avahi-client/client.h>

#include <QObject>

#include <memory>
#include <string>

namespace discovery {

class QtAvahiPoll;

// Thread: the thread that makes it (the main thread), and only there.
class AvahiLink : public QObject {
    Q_OBJECT

public:
    using Availability = discovery::Availability;

    explicit AvahiLink(QObject *parent = nullptr);
    ~AvahiLink() override;

    Availability availability() const { return m_availability; }
    // Why it is not running, in plain English (empty while running).
    std::string reason() const { return m_reason; }
    // Only while running; objects made on it are freed with it.
    AvahiClient *client() const { return m_running ? m_client : nullptr; }

signals:
    // The daemon answers: make (again) what is wanted of it.
    void running();
    // The client goes now, and with it everything made on it: drop every
    // pointer to those objects, or free them, before returning.
    void aboutToStop();
    // The daemon is renaming this machine (a host name conflict): an
    // announcement is withdrawn until `running` comes again.
    void hostNameChanging();
    void availabilityChanged();

private:
    static void stateCallback(AvahiClient *client, AvahiClientState state, void *self);
    void onState(AvahiClient *client, AvahiClientState state);
    void start();
    void stop();
    void setAvailability(Availability availability, std::string reason);

    std::unique_ptr<QtAvahiPoll> m_poll;
    AvahiClient *m_client = nullptr;
    bool m_running = false;
    Availability m_availability = Availability::NoDaemon;
    std::string m_reason;
};

} // namespace discovery
