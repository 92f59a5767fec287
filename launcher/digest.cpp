// SHA-256 of the payload: OpenSSL where it is the system's library, the system's
// own CNG on Windows, so the launcher carries no crypto library there.
#include <algorithm>
#include <array>
#include <stdexcept>

#include "launcher/unpack.h"
#include "platform/failure.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif

namespace ridara::launcher {

namespace {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::span<const unsigned char> block) {
    Digest digest{};
#ifdef _WIN32
    // BCryptHash takes 32-bit lengths: hash big blocks in turns.
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
              BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    for (std::size_t at = 0; ok && at < block.size();) {
        ULONG n = ULONG(std::min<std::size_t>(block.size() - at, 1u << 30));
        ok = BCryptHashData(hash, const_cast<PUCHAR>(block.data() + at), n, 0) == 0;
        at += n;
    }
    ok = ok && BCryptFinishHash(hash, digest.data(), ULONG(digest.size()), 0) == 0;
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    if (!ok) throw platform::SystemFailure("sha256: the system's hash provider failed");
#else
    // The launcher is static: a system configuration that names provider modules
    // would have it load a shared libcrypto. The built-in default provider is all it needs.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    unsigned int size = 0;
    if (EVP_Digest(block.data(), block.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != 32)
        throw platform::SystemFailure("sha256: OpenSSL failed");
#endif
    return digest;
}

}  // namespace

std::string sha256_hex(std::span<const unsigned char> block) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : sha256(block)) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string version_name(std::span<const unsigned char> block) { return "0.4-" + sha256_hex(block).substr(0, 11); }

}  // namespace ridara::launcher
