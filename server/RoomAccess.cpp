/*
 * Turns a password into a salted hash when it is made and checks each attempt by deriving it again
 * under the same salt; whether a hello is let in rests on that check.
 */
#include "RoomAccess.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace server {

namespace {
std::array<unsigned char, 32> hashOf(std::string_view password,
                                     const std::array<unsigned char, 16> &salt)
{
    std::array<unsigned char, 32> hash{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), RoomPassword::kIterations, EVP_sha256(),
                          static_cast<int>(hash.size()), hash.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return hash;
}
} // namespace

RoomPassword::RoomPassword(std::string_view password)
{
    // Drawn before the hashing that reads it; when no random bytes come, the constructor throws
    // and no password object exists.
    if (RAND_bytes(m_salt.data(), static_cast<int>(m_salt.size())) != 1)
        throw std::runtime_error("no random bytes for the password's salt");
    m_hash = hashOf(password, m_salt);
}

bool RoomPassword::matches(std::string_view attempt) const
{
    const std::array<unsigned char, 32> hash = hashOf(attempt, m_salt);
    return CRYPTO_memcmp(hash.data(), m_hash.data(), hash.size()) == 0;
}

bool RoomAccess::admitsHello(const std::optional<std::string> &given) const
{
    if (!password)
        return true;
    if (!given)
        return false;
    // The key is tried only after the password fails: with a key set, the right password costs one
    // derivation and a wrong one two.
    return password->matches(*given) || (hostKey && hostKey->matches(*given));
}

} // namespace server
