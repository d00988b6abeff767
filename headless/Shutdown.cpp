#include "Shutdown.h"

namespace headless {

Shutdown::Shutdown(net::TServerSocket &socket, CutNotice cutNotice, QObject *parent)
    : QObject(parent), m_socket(socket), m_cutNotice(std::move(cutNotice))
{
    m_timer.setInterval(kCheckMs);
    connect(&m_timer, &QTimer::timeout, this, &Shutdown::check);
}

void Shutdown::start()
{
    if (m_started)
        return;
    m_started = true;
    m_socket.stopListening();
    m_elapsed.start();
    m_timer.start();
    QTimer::singleShot(0, this, &Shutdown::check);
}

void Shutdown::check()
{
    if (!m_timer.isActive())
        return;
    if (m_socket.anyUnsent() && !m_elapsed.hasExpired(kGraceMs))
        return;
    m_timer.stop();
    int cut = 0;
    for (int i = 0; i < m_socket.ActiveConnections(); ++i) {
        net::Connection *connection = m_socket.Connections(i);
        const qint64 unsent = connection->unsentBytes();
        if (connection->connected() && unsent > 0) {
            ++cut;
            if (m_cutNotice)
                m_cutNotice(*connection, unsent);
        }
    }
    // Everything queued is with the system by now (or is given up): closing
    // sends the peers an orderly end after the bytes already on their way.
    m_socket.Close();
    emit finished(cut);
}

} // namespace headless
