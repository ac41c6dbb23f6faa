// SHA-1 through the system's cryptography (CNG, bcrypt.dll).
#include "platform/sha1.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace platform {

namespace {

// Hashes one piece; BCryptHashData takes at most 4 GiB at a time.
bool hashPiece(BCRYPT_HASH_HANDLE hash, const ByteSpan& piece) {
    for (std::size_t done = 0; done < piece.length;) {
        // The minimum is taken in size_t before the cast, so a remainder of exactly 4 GiB cannot
        // wrap to a zero chunk and loop forever. A 2.5 GiB piece goes in as 1, 1 and 0.5 GiB.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(piece.length - done, 1u << 30));
        if (BCryptHashData(hash, const_cast<PUCHAR>(piece.data + done), chunk, 0) < 0) return false;
        done += chunk;
    }
    return true;
}

}  // namespace

// Pieces are hashed in order as one message, so where they are split does not change the digest.
// It stays all zeros if the provider, the hash object or a piece fails.
Sha1Digest sha1OfPieces(std::span<const ByteSpan> pieces) {
    Sha1Digest digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) < 0) return digest;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0) {
        bool ok = true;
        // After one failure the remaining pieces are skipped.
        for (const ByteSpan& piece : pieces) ok = ok && hashPiece(hash, piece);
        if (ok) BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return digest;
}

Sha1Digest sha1Of(const std::uint8_t* data, std::size_t length) {
    const ByteSpan whole{data, length};
    return sha1OfPieces({&whole, 1});
}

}  // namespace platform
