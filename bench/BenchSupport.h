#pragma once

// What the benchmarks share: the event loop run until something holds, a
// report that prints what the chat code reports, and a scripted server that
// writes what it is handed as fast as its one peer reads it. Nothing here is
// timed itself.

#include "ErrorReport.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

// Runs the event loop until `done` holds or `ms` have passed; false on the
// time-out.
bool waitUntil(const std::function<bool()> &done, int ms = 60000);

// Prints each error and notice on standard error.
class PrintingReport : public protocol::ErrorReport {
public:
    void report(const std::string &text) override;
    void inform(const std::string &text) override;
};

// A chat server reduced to a script: accepts one connection on 127.0.0.1 and
// writes whatever it is handed, as fast as the window reads it. What the window
// sends (its join) is read and dropped.
class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    int port() const { return m_port; }

    // Queues bytes to be written; returns at once.
    void write(std::string bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(bytes));
        }
        m_wake.notify_all();
    }

    // All queued bytes are in the kernel's hands.
    bool drained()
    {
        std::lock_guard lock(m_mutex);
        return m_jobs.empty() && !m_busy;
    }

private:
    void run();

    int m_listen = -1;
    int m_peer = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
};

} // namespace bench
