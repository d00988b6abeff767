#pragma once

// What the suites that speak TLS share: a room's identity made once per test
// program, a participant that joins through the real client socket with TLS,
// and a TLS peer driven by hand over a blocking socket, for the handshake's
// bytes one at a time.

#include "ClientSocket.h"
#include "TestSupport.h"
#include "Tls.h"

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A self-signed identity for "test room", made on first use.
const net::TlsIdentity &testIdentity();
// A second one: what a changed certificate looks like.
const net::TlsIdentity &otherIdentity();
std::shared_ptr<const net::TlsContext> testServerContext();

// A participant through net::TClientSocket with Secure set, on 127.0.0.1:
// what arrives is kept as Arrivals; failures are recorded.
class TlsParticipant {
public:
    // `pin`: the fingerprint it accepts (empty: whatever the server shows).
    TlsParticipant(quint16 port, const std::string &pin,
                   std::optional<std::string> password = std::nullopt);

    // Waits until the certificate was accepted and the hello sent, even where
    // the server's answer to the hello has closed the connection since; false
    // as soon as the attempt fails.
    bool waitConnected();
    bool connected() const { return m_socket.Connected(); }
    bool failed() const { return !m_errors.empty(); }
    // The errno codes of the failures, in order.
    const std::vector<int> &errors() const { return m_errors; }
    bool closed() const { return m_closed || !m_socket.Active(); }
    bool waitClosed();

    void send(std::string_view bytes);
    // Connects, joins as `nickname` and waits until the latest list has it.
    bool join(const std::string &nickname);
    bool waitForCount(std::size_t n, int ms = kWaitMs);
    // Stops or resumes reading (the kernel's receive buffer then fills).
    void setReading(bool reading);
    // The system's receive buffer of its end, small for a reader that lags.
    void setReceiveBuffer(int bytes);
    quint16 localPort() const;
    const std::string &fingerprint() const { return m_fingerprint; }

    const Arrivals &arrived() const { return m_arrived; }
    std::size_t count() const { return m_arrived.count(); }
    net::TClientSocket &socket() { return m_socket; }

private:
    net::TClientSocket m_socket;
    Arrivals m_arrived;
    std::vector<int> m_errors;
    std::string m_fingerprint;
    bool m_closed = false;
    // The connection was up once: a refusal of the hello can end it within
    // the same turn of the event loop.
    bool m_established = false;
    bool m_reading = true;
};

// A TLS client on a plain blocking socket to 127.0.0.1, driven step by step:
// no event loop, so the test decides when each byte goes.
class ManualTlsPeer {
public:
    explicit ManualTlsPeer(quint16 port);
    ~ManualTlsPeer();
    ManualTlsPeer(const ManualTlsPeer &) = delete;
    ManualTlsPeer &operator=(const ManualTlsPeer &) = delete;

    bool connected() const { return m_fd >= 0; }
    // The first flight (the ClientHello) as it would go out, not sent yet.
    std::string firstFlight();
    bool sendRaw(std::string_view bytes);
    // Runs the handshake to its end, reading with the event loop of the
    // calling thread kept turning (the server may be in it); false on a
    // failure or after the wait limit.
    bool finishHandshake();
    // Encrypts and sends `plain`.
    bool sendPlain(std::string_view plain);
    // Reads and decrypts until `done` holds; the event loop keeps turning.
    bool readUntil(const std::function<bool()> &done);
    // The server closed its end (or reset it): reads until then.
    bool waitClosed();
    const Arrivals &arrived() const { return m_arrived; }

private:
    // Reads what is there without waiting; false at the end of the stream.
    bool pull();
    bool flushCipher();

    int m_fd = -1;
    std::unique_ptr<net::TlsSession> m_session;
    std::shared_ptr<const net::TlsContext> m_context;
    std::string m_unsentFirst;
    bool m_ended = false;
    Arrivals m_arrived;
};

} // namespace testing_support
