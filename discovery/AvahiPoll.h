#pragma once

// Linux only, and private to discovery/.
//
// Avahi's client library runs on whatever main loop hands it an AvahiPoll: a
// table of functions to watch descriptors and to set timers. This one runs it
// on the Qt event loop of the thread that creates it, with a QSocketNotifier
// per watched direction and a single-shot QTimer per timeout, so Avahi's D-Bus
// traffic and its callbacks are handled one event at a time like every socket
// of the program, and nothing here needs a thread or a lock.
//
// Every watch and timeout Avahi creates must be freed (by Avahi) before this
// object goes: destroy the Avahi clients that use it first.

#include <avahi-common/watch.h>

namespace discovery {

// Thread: the thread that makes it, whose event loop runs Avahi's.
class QtAvahiPoll {
public:
    QtAvahiPoll();
    QtAvahiPoll(const QtAvahiPoll &) = delete;
    QtAvahiPoll &operator=(const QtAvahiPoll &) = delete;

    const AvahiPoll *api() const { return &m_api; }

private:
    AvahiPoll m_api;
};

} // namespace discovery
