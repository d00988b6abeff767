/*
 * Runs a benchmark's waits on the Qt event loop while a loopback server feeds bytes to its peer
 * from a thread of its own. That thread accepts one connection, then takes queued jobs in order
 * and sends them, with a second thread discarding the peer's input. The queue and the busy and
 * stop flags are shared under one mutex, and a condition variable wakes the sender.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(ms);
    // The condition is tested before the deadline, so one that already holds returns true without
    // running the loop.
    while (!done()) {
        if (!deadline.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

void PrintingReport::report(const std::string &text)
{
    std::fprintf(stderr, "error: %s\n", text.c_str());
}

void PrintingReport::inform(const std::string &text)
{
    std::fprintf(stderr, "notice: %s\n", text.c_str());
}

ScriptedServer::ScriptedServer()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 1) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    if (m_peer >= 0)
        ::close(m_peer);
    ::close(m_listen);
}

void ScriptedServer::run()
{
    m_peer = ::accept(m_listen, nullptr, nullptr);
    const int on = 1;
    ::setsockopt(m_peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Ends when recv returns 0 or fails, which the shutdown after the job loop brings about before
    // the join.
    std::thread reader([fd = m_peer] {
        char buffer[4096];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    });
    for (;;) {
        std::string job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            // A stop wins over queued jobs, which are then left unsent.
            if (m_stop)
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Set under the same lock as the pop, so drained() can't see an empty queue while this
            // job is still being sent.
            m_busy = true;
        }
        std::size_t sent = 0;
        while (sent < job.size()) {
            const ssize_t n =
                ::send(m_peer, job.data() + sent, job.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        std::lock_guard lock(m_mutex);
        m_busy = false;
    }
    ::shutdown(m_peer, SHUT_RDWR);
    reader.join();
}

} // namespace bench
