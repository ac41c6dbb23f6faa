// SHA-1 through the system's cryptography (CNG, bcrypt.dll).
#include "platform/sha1.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace platform {

// The digest starts zeroed and comes back that way if the provider or the hash can't be opened or
// a chunk fails. A length of 0 skips the loop and still yields the SHA-1 of empty input.
Sha1Digest sha1Of(const std::uint8_t* data, std::size_t length) {
    Sha1Digest digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // An NTSTATUS below zero is a failure.
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) < 0) return digest;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0) {
        bool ok = true;
        // BCryptHashData takes at most 4 GiB at a time.
        for (std::size_t done = 0; ok && done < length;) {
            // Capping at 1 GiB keeps the cast to 32-bit ULONG lossless: 2.5 GiB goes in as 1, 1
            // and 0.5.
            const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(length - done, 1u << 30));
            ok = BCryptHashData(hash, const_cast<PUCHAR>(data + done), chunk, 0) >= 0;
            done += chunk;
        }
        if (ok) BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
        // The hash goes before the provider it was created from.
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return digest;
}

}  // namespace platform
