/*
 * Makes a self-signed certificate with its key, stores the pair in two files and reads it back.
 * loadOrMakeIdentity ties this together: files already there go through loadIdentity, which checks
 * them before handing them on; otherwise makeSelfSigned builds a pair and saveIdentity stores it.
 * Between these steps the pair is plain PEM text, and OpenSSL's objects live only within a call.
 */
#include "TlsIdentity.h"

#include "OpenSslHandles.h"
#include "PrivateFiles.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>

namespace net {

namespace {

// Twenty years: longer than a room's machine lives.
constexpr long kValiditySeconds = 20L * 365 * 24 * 3600;

// Adds the oldest error in OpenSSL's queue to `what`, if there is one. The rest are dropped, so
// that a later call on this thread does not report them as its own.
[[noreturn]] void raise(const std::string &what)
{
    std::string text = what;
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    throw TlsError(text);
}

std::string pemOf(const std::function<int(BIO *)> &write)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        raise("cannot write PEM");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the BIO's own buffer, so the text is copied before `bio` frees it.
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace

TlsIdentity makeSelfSigned(const std::string &name)
{
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    if (!key)
        raise("cannot make a P-256 key");
    std::unique_ptr<X509, X509Free> certificate(X509_new());
    if (!certificate)
        raise("X509_new");
    X509 *x = certificate.get();
    X509_set_version(x, X509_VERSION_3);
    // A random serial: two certificates made for one name still differ.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        raise("RAND_bytes");
    // Clearing the top bit (0xFF becomes 0x7F) keeps the number below 2^127, so its DER form needs
    // no extra zero byte to stay positive.
    serial[0] &= 0x7F;
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    if (!number || !BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x))) {
        // BN_to_ASN1_INTEGER copies the number into the certificate's serial, so `number` stays
        // ours to free, here too because raise throws.
        BN_free(number);
        raise("cannot set the serial number");
    }
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(x), -24L * 3600);
    // Both offsets count from now; this one is 7300 days, 630,720,000 seconds, which fits Windows'
    // 32-bit long.
    X509_gmtime_adj(X509_getm_notAfter(x), kValiditySeconds);
    X509_NAME *subject = X509_get_subject_name(x);
    // A DNS label of the room's name is at most 63 bytes; X.509 takes 64.
    const std::string common = name.empty() ? std::string("LanChat") : name.substr(0, 64);
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(common.data()),
                                   static_cast<int>(common.size()), -1, 0) != 1)
        raise("cannot set the common name");
    // Issuer equal to subject marks the certificate as self-signed. The subject must be complete
    // by now, since the name is copied.
    X509_set_issuer_name(x, subject);
    X509_set_pubkey(x, key.get());
    // Signing comes last: the signature covers the fields set above, and a later change would
    // break it.
    if (X509_sign(x, key.get(), EVP_sha256()) == 0)
        raise("cannot sign the certificate");

    TlsIdentity identity;
    identity.certificatePem = pemOf([&](BIO *bio) { return PEM_write_bio_X509(bio, x); });
    identity.keyPem = pemOf([&](BIO *bio) {
        // With no cipher given, the key is written unencrypted and loads without a passphrase.
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return identity;
}

void writePrivateFile(const std::string &path, const std::string &bytes)
{
    writeAtomically(path, bytes);
}

void saveIdentity(const TlsIdentity &identity, const std::string &certificatePath,
                  const std::string &keyPath)
{
    // The key first: a certificate never stands without its key.
    writeAtomically(keyPath, identity.keyPem);
    writeAtomically(certificatePath, identity.certificatePem);
}

TlsIdentity loadIdentity(const std::string &certificatePath, const std::string &keyPath)
{
    TlsIdentity identity{readFile(certificatePath), readFile(keyPath)};
    // Read both now, so that a broken file is told by its name, not later by
    // the handshake.
    try {
        fingerprintOf(identity.certificatePem);
    } catch (const TlsError &error) {
        throw TlsError(certificatePath + ": " + error.what());
    }
    try {
        // The context is thrown away; building it tests the key and its match. The certificate has
        // already been parsed above, so a failure here is put down to the key file.
        TlsContext::server(identity);
    } catch (const TlsError &error) {
        throw TlsError(keyPath + ": " + error.what());
    }
    return identity;
}

StoredIdentity loadOrMakeIdentity(const std::string &certificatePath, const std::string &keyPath,
                                  const std::string &name)
{
    // One file is enough to take this path: a lone key or certificate is never overwritten by a
    // new pair.
    if (exists(certificatePath) || exists(keyPath))
        return {loadIdentity(certificatePath, keyPath), false};
    StoredIdentity stored{makeSelfSigned(name), true};
    saveIdentity(stored.identity, certificatePath, keyPath);
    return stored;
}

} // namespace net
