#include "Tls.h"

#include "OpenSslHandles.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <limits>
#include <memory>

namespace net {

namespace {

// OpenSSL's queued errors in one line, or `fallback` when it queued none;
// the queue is emptied, so that the next call starts clean.
std::string opensslErrors(std::string_view fallback)
{
    std::string text;
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += (text.empty() ? "" : "; ") + std::string(buffer);
    }
    return text.empty() ? std::string(fallback) : text;
}

[[noreturn]] void raise(std::string_view what)
{
    throw TlsError(std::string(what) + ": " + opensslErrors("unknown error"));
}

// The wire form of the ALPN list: each name after its length byte.
std::string alpnWire()
{
    std::string wire(1, static_cast<char>(kAlpnProtocol.size()));
    wire += kAlpnProtocol;
    return wire;
}

// The server takes "lanchat/1" or nothing: a peer that offers only other
// protocols is refused in the handshake (no_application_protocol).
int selectAlpn(SSL *, const unsigned char **out, unsigned char *outlen, const unsigned char *in,
               unsigned int inlen, void *)
{
    static const std::string ours = alpnWire();
    unsigned char *selected = nullptr;
    if (SSL_select_next_proto(&selected, outlen, reinterpret_cast<const unsigned char *>(ours.data()),
                              static_cast<unsigned int>(ours.size()), in,
                              inlen) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

SSL_CTX *newContext(bool server)
{
    SSL_CTX *ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!ctx)
        raise("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The writer hands a record's worth at a time and takes back what was
    // encrypted; a buffer it passed may move between calls (the send queue's
    // chunks are shared, not pinned).
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // No resumption: a room's connections are long-lived and joined once; the
    // tickets would only be bytes before the first message.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    if (server)
        SSL_CTX_set_num_tickets(ctx, 0);
    return ctx;
}

std::unique_ptr<BIO, BioFree> memoryOf(std::string_view pem)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        raise("BIO_new_mem_buf");
    return bio;
}

} // namespace

std::string fingerprintOf(X509 *certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        raise("X509_digest");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0 && i % 2 == 0)
            text += ' ';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

std::string fingerprintOf(std::string_view pem)
{
    const auto bio = memoryOf(pem);
    std::unique_ptr<X509, X509Free> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate)
        raise("no certificate");
    return fingerprintOf(certificate.get());
}

// --- TlsContext ------------------------------------------------------------------

std::shared_ptr<const TlsContext> TlsContext::server(const TlsIdentity &identity)
{
    const auto certificateBio = memoryOf(identity.certificatePem);
    std::unique_ptr<X509, X509Free> certificate(
        PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    if (!certificate)
        raise("cannot read the certificate");
    const auto keyBio = memoryOf(identity.keyPem);
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!key)
        raise("cannot read the private key");

    std::shared_ptr<TlsContext> context(new TlsContext(newContext(true), true));
    SSL_CTX *ctx = context->m_ctx;
    if (SSL_CTX_use_certificate(ctx, certificate.get()) != 1)
        raise("SSL_CTX_use_certificate");
    if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1)
        raise("SSL_CTX_use_PrivateKey");
    if (SSL_CTX_check_private_key(ctx) != 1)
        raise("the key does not belong to the certificate");
    SSL_CTX_set_alpn_select_cb(ctx, selectAlpn, nullptr);
    context->m_fingerprint = fingerprintOf(certificate.get());
    return context;
}

std::shared_ptr<const TlsContext> TlsContext::client()
{
    std::shared_ptr<TlsContext> context(new TlsContext(newContext(false), false));
    // The certificate is self-signed: no chain to verify. The owner checks
    // its fingerprint against the pin instead, before anything is sent.
    SSL_CTX_set_verify(context->m_ctx, SSL_VERIFY_NONE, nullptr);
    const std::string alpn = alpnWire();
    if (SSL_CTX_set_alpn_protos(context->m_ctx, reinterpret_cast<const unsigned char *>(alpn.data()),
                                static_cast<unsigned int>(alpn.size())) != 0)
        raise("SSL_CTX_set_alpn_protos");
    return context;
}

TlsContext::~TlsContext() { SSL_CTX_free(m_ctx); }

// --- TlsSession ------------------------------------------------------------------

TlsSession::TlsSession(const TlsContext &context)
{
    m_ssl = SSL_new(context.handle());
    m_in = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    if (!m_ssl || !m_in || !m_out) {
        BIO_free(m_in);
        BIO_free(m_out);
        SSL_free(m_ssl);
        raise("SSL_new");
    }
    // An empty memory BIO means "no more for now", not the end of the stream.
    BIO_set_mem_eof_return(m_in, -1);
    BIO_set_mem_eof_return(m_out, -1);
    SSL_set_bio(m_ssl, m_in, m_out);
    if (context.isServer())
        SSL_set_accept_state(m_ssl);
    else
        SSL_set_connect_state(m_ssl);
}

TlsSession::~TlsSession() { SSL_free(m_ssl); }

void TlsSession::feed(const char *bytes, std::size_t size)
{
    while (size > 0) {
        const int part = static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
        const int written = BIO_write(m_in, bytes, part);
        if (written <= 0)
            return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

bool TlsSession::wantsMore(int ret)
{
    const int error = SSL_get_error(m_ssl, ret);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return true;
    }
    m_failure = opensslErrors(error == SSL_ERROR_SYSCALL ? "the peer ended the stream"
                                                         : "protocol error");
    return false;
}

TlsSession::Step TlsSession::handshake()
{
    const int ret = SSL_do_handshake(m_ssl);
    if (ret == 1)
        return Step::Done;
    return wantsMore(ret) ? Step::More : Step::Failed;
}

TlsSession::Input TlsSession::read(const std::function<void(std::string_view)> &take)
{
    // One record's plaintext at most per call; one buffer for every session
    // of this thread.
    thread_local char plain[16 * 1024];
    for (;;) {
        std::size_t got = 0;
        const int ret = SSL_read_ex(m_ssl, plain, sizeof plain, &got);
        if (ret == 1) {
            take(std::string_view(plain, got));
            continue;
        }
        const int error = SSL_get_error(m_ssl, ret);
        if (error == SSL_ERROR_ZERO_RETURN)
            return Input::Closed;
        return wantsMore(ret) ? Input::Open : Input::Failed;
    }
}

long TlsSession::write(const char *bytes, std::size_t size)
{
    std::size_t written = 0;
    if (size == 0)
        return 0;
    // The output BIO grows as needed, so a write takes everything it is given.
    if (SSL_write_ex(m_ssl, bytes, size, &written) != 1) {
        if (!wantsMore(0))
            return -1;
    }
    return static_cast<long>(written);
}

void TlsSession::shutdown()
{
    // Our close_notify only: the close path does not wait for the peer's.
    if ((SSL_get_shutdown(m_ssl) & SSL_SENT_SHUTDOWN) == 0 && SSL_is_init_finished(m_ssl))
        SSL_shutdown(m_ssl);
    ERR_clear_error();
}

bool TlsSession::takeCipher(QByteArray &out)
{
    char *data = nullptr;
    const long pending = BIO_get_mem_data(m_out, &data);
    if (pending <= 0)
        return false;
    out.append(data, static_cast<qsizetype>(pending));
    (void)BIO_reset(m_out);
    return true;
}

bool TlsSession::cipherWaiting() const { return BIO_ctrl_pending(m_out) > 0; }

bool TlsSession::inputWaiting() const
{
    return BIO_ctrl_pending(m_in) > 0 || SSL_pending(m_ssl) > 0;
}

std::string TlsSession::peerFingerprint() const
{
    X509 *certificate = SSL_get1_peer_certificate(m_ssl);
    if (!certificate)
        return {};
    std::unique_ptr<X509, X509Free> owned(certificate);
    return fingerprintOf(certificate);
}

std::string TlsSession::protocol() const
{
    const unsigned char *name = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(m_ssl, &name, &length);
    return name ? std::string(reinterpret_cast<const char *>(name), length) : std::string();
}

std::string TlsSession::version() const { return SSL_get_version(m_ssl); }

} // namespace net
