#include "SubnetProbe.h"

#include "Ipv4.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace discovery {

struct SubnetProbe::Attempt {
    QTcpSocket *socket = nullptr;
    QTimer *timer = nullptr;
    std::uint32_t address = 0;
};

SubnetProbe::SubnetProbe(QObject *parent) : QObject(parent) {}

SubnetProbe::~SubnetProbe()
{
    for (Attempt *attempt : m_open) {
        attempt->socket->abort();
        delete attempt->socket;
        delete attempt->timer;
        delete attempt;
    }
}

void SubnetProbe::start(std::vector<std::uint32_t> targets, std::uint16_t port)
{
    if (m_running)
        stop();
    m_targets = std::move(targets);
    m_port = port;
    m_next = 0;
    m_done = 0;
    m_running = true;
    emit progress(0, total());
    if (m_targets.empty()) {
        m_running = false;
        emit finished(false);
        return;
    }
    launch();
}

void SubnetProbe::launch()
{
    if (m_launching)
        return;
    m_launching = true;
    while (m_running && int(m_open.size()) < kMaxParallel && m_next < m_targets.size()) {
        auto *attempt = new Attempt;
        attempt->address = m_targets[m_next++];
        attempt->socket = new QTcpSocket;
        attempt->timer = new QTimer;
        attempt->timer->setSingleShot(true);
        m_open.push_back(attempt);
        connect(attempt->socket, &QTcpSocket::connected, this, [this, attempt] { settle(attempt, true); });
        connect(attempt->socket, &QTcpSocket::errorOccurred, this,
                [this, attempt] { settle(attempt, false); });
        connect(attempt->timer, &QTimer::timeout, this, [this, attempt] { settle(attempt, false); });
        attempt->timer->start(kAttemptMs);
        attempt->socket->connectToHost(QHostAddress(attempt->address), m_port);
    }
    m_launching = false;
    // Attempts that failed at once may have ended the search meanwhile.
    if (m_running && m_open.empty() && m_next >= m_targets.size()) {
        m_running = false;
        emit finished(false);
    }
}

void SubnetProbe::settle(Attempt *attempt, bool accepted)
{
    const auto it = std::find(m_open.begin(), m_open.end(), attempt);
    if (it == m_open.end())
        return;
    m_open.erase(it);
    const std::uint32_t address = attempt->address;
    release(attempt, accepted);
    ++m_done;
    if (accepted)
        emit found(QString::fromStdString(net::formatIPv4(address)), m_port);
    emit progress(m_done, total());
    if (!m_running)
        return;
    if (m_launching)
        return;
    if (m_next < m_targets.size()) {
        launch();
    } else if (m_open.empty()) {
        m_running = false;
        emit finished(false);
    }
}

void SubnetProbe::release(Attempt *attempt, bool accepted)
{
    attempt->timer->stop();
    // Nothing was written: the close is an orderly end of an empty connection.
    attempt->socket->disconnect(this);
    if (accepted)
        attempt->socket->disconnectFromHost();
    attempt->socket->abort();
    // Not inside the socket's own signal.
    attempt->socket->deleteLater();
    attempt->timer->deleteLater();
    delete attempt;
}

void SubnetProbe::stop()
{
    if (!m_running)
        return;
    m_running = false;
    for (Attempt *attempt : m_open)
        release(attempt, false);
    m_open.clear();
    emit finished(true);
}

} // namespace discovery
