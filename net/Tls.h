#pragma once

// TLS for a Connection, through OpenSSL with memory BIOs: the connection keeps
// its descriptor and its one writer, and hands the session what it read from
// the kernel (feed) and takes back what is to be written (takeCipher). Nothing
// here touches a socket.
//
// Both ends are this program: TLS 1.2 at least (1.3 where both have it), the
// application protocol "lanchat/1" by ALPN (a peer that does not offer it is
// refused in the handshake), no certificate authority. The server shows a
// self-signed certificate; the client does not verify it against anything but
// hands its fingerprint to its owner, who knows (or asks) whether it is the
// room's (pinned on first use, as ssh does with host keys).
//
// The fingerprint of a certificate is the SHA-256 of its DER form in upper-case
// hex, in groups of four digits separated by single spaces:
// "AB12 CD34 ... 9F0E" (16 groups). Everything that shows or stores one uses
// this form.

#include <QByteArray>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;
struct x509_st;

namespace net {

// The application protocol both ends name in the handshake.
inline constexpr std::string_view kAlpnProtocol = "lanchat/1";

// A failed OpenSSL call, with OpenSSL's own words.
class TlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A certificate and its private key, PEM-encoded.
struct TlsIdentity {
    std::string certificatePem;
    std::string keyPem;
};

// The fingerprint of the PEM certificate `pem` as described above; throws
// TlsError when it is no certificate.
std::string fingerprintOf(std::string_view pem);
std::string fingerprintOf(x509_st *certificate);

// The settings shared by every session of one side: the server's certificate
// and key, or a client's. Immutable once made, so one context serves every
// connection of a room.
// Thread: made on one thread, then only read; OpenSSL's contexts may be shared.
class TlsContext {
public:
    // A server's context with `identity`; throws TlsError when the key does not
    // fit the certificate or either cannot be read.
    static std::shared_ptr<const TlsContext> server(const TlsIdentity &identity);
    static std::shared_ptr<const TlsContext> client();
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;

    bool isServer() const { return m_server; }
    // The server's own certificate's fingerprint (empty for a client).
    const std::string &fingerprint() const { return m_fingerprint; }
    ssl_ctx_st *handle() const { return m_ctx; }

private:
    TlsContext(ssl_ctx_st *ctx, bool server) : m_ctx(ctx), m_server(server) {}

    ssl_ctx_st *m_ctx;
    bool m_server;
    std::string m_fingerprint;
};

// One connection's TLS state: an SSL object between two memory BIOs.
// Thread: owned by one Connection, on its thread.
class TlsSession {
public:
    enum class Step {
        Done,   // the handshake is complete
        More,   // it needs more of the peer's bytes
        Failed, // it failed (failure() says why)
    };
    enum class Input {
        Open,   // everything fed so far has been decrypted
        Closed, // the peer sent its close_notify
        Failed,
    };

    explicit TlsSession(const TlsContext &context);
    ~TlsSession();
    TlsSession(const TlsSession &) = delete;
    TlsSession &operator=(const TlsSession &) = delete;

    // Ciphertext from the peer.
    void feed(const char *bytes, std::size_t size);
    Step handshake();
    // Decrypts what has been fed, handing the plaintext to `take` in parts.
    Input read(const std::function<void(std::string_view)> &take);
    // Encrypts up to `size` bytes of plaintext; how many it took (all of them
    // unless the session failed: then -1).
    long write(const char *bytes, std::size_t size);
    // Our close_notify.
    void shutdown();
    // Appends the ciphertext waiting to be written to `out`; whether there was
    // any.
    bool takeCipher(QByteArray &out);
    // Ciphertext waiting to be taken.
    bool cipherWaiting() const;
    // Bytes fed that are not decrypted yet, or plaintext decrypted and not
    // taken: whether read() may give something without a further feed.
    bool inputWaiting() const;

    // After the handshake: the peer's certificate's fingerprint (empty when it
    // showed none) and the protocol agreed by ALPN.
    std::string peerFingerprint() const;
    std::string protocol() const;
    // "TLSv1.3" and the like.
    std::string version() const;
    // Why the last step failed, in OpenSSL's words.
    const std::string &failure() const { return m_failure; }

private:
    // SSL_get_error's verdict on a call's result `ret`: true when it only
    // wants more input (or room for output).
    bool wantsMore(int ret);

    ssl_st *m_ssl = nullptr;
    bio_st *m_in = nullptr;  // the peer's ciphertext, owned by m_ssl
    bio_st *m_out = nullptr; // ours, owned by m_ssl
    std::string m_failure;
};

} // namespace net
