#include "AvahiLink.h"

#include "AvahiPoll.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>

#include <QTimer>

namespace discovery {

namespace {
constexpr char kNoDaemon[] = "the Avahi daemon (avahi-daemon) is not running";
constexpr char kNoBus[] = "there is no D-Bus system bus to reach the Avahi daemon through";
} // namespace

AvahiLink::AvahiLink(QObject *parent)
    : QObject(parent), m_poll(std::make_unique<QtAvahiPoll>()), m_reason(kNoDaemon)
{
    // A daemon that is there answers from inside this call: afterwards the
    // state is known, running or not.
    start();
}

AvahiLink::~AvahiLink() { stop(); }

void AvahiLink::stateCallback(AvahiClient *client, AvahiClientState state, void *self)
{
    static_cast<AvahiLink *>(self)->onState(client, state);
}

void AvahiLink::start()
{
    int error = 0;
    // The first state comes from inside avahi_client_new, before it returns:
    // onState() keeps the pointer it is given.
    AvahiClient *client = avahi_client_new(m_poll->api(), AVAHI_CLIENT_NO_FAIL,
                                           &AvahiLink::stateCallback, this, &error);
    if (client) {
        m_client = client;
        return;
    }
    // With AVAHI_CLIENT_NO_FAIL a missing daemon is waited for; what fails
    // here is the bus itself.
    if (error == AVAHI_ERR_DBUS_ERROR || error == AVAHI_ERR_NO_DAEMON)
        setAvailability(Availability::NoSystemBus, kNoBus);
    else
        setAvailability(Availability::Failed, avahi_strerror(error));
}

void AvahiLink::stop()
{
    if (!m_client)
        return;
    if (m_running) {
        m_running = false;
        emit aboutToStop();
    }
    avahi_client_free(m_client);
    m_client = nullptr;
}

void AvahiLink::onState(AvahiClient *client, AvahiClientState state)
{
    m_client = client;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        m_running = true;
        setAvailability(Availability::Running, {});
        emit running();
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        if (m_running)
            emit hostNameChanging();
        break;
    case AVAHI_CLIENT_CONNECTING:
        setAvailability(Availability::NoDaemon, kNoDaemon);
        break;
    case AVAHI_CLIENT_FAILURE: {
        const int error = avahi_client_errno(client);
        if (m_running) {
            m_running = false;
            emit aboutToStop();
        }
        if (error == AVAHI_ERR_DISCONNECTED) {
            // The daemon went away: a new client waits for it to come back.
            // Not from inside the old client's own callback.
            setAvailability(Availability::NoDaemon, kNoDaemon);
            QTimer::singleShot(0, this, [this] {
                stop();
                start();
            });
        } else {
            setAvailability(Availability::Failed, avahi_strerror(error));
        }
        break;
    }
    }
}

void AvahiLink::setAvailability(Availability availability, std::string reason)
{
    if (availability == m_availability && reason == m_reason)
        return;
    m_availability = availability;
    m_reason = std::move(reason);
    emit availabilityChanged();
}

} // namespace discovery
