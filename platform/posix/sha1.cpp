// SHA-1 through nettle.
#include "platform/sha1.h"

#include <nettle/sha1.h>

namespace platform {

// Feeds the pieces in order into one running hash, so only their joined bytes decide the digest,
// not the splits.
Sha1Digest sha1OfPieces(std::span<const ByteSpan> pieces) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    for (const ByteSpan& piece : pieces) sha1_update(&ctx, piece.length, piece.data);
    Sha1Digest digest{};
    sha1_digest(&ctx, digest.size(), digest.data());
    return digest;
}

Sha1Digest sha1Of(const std::uint8_t* data, std::size_t length) {
    // A local is enough here: the span pointing at it is used only during the call.
    const ByteSpan whole{data, length};
    return sha1OfPieces({&whole, 1});
}

}  // namespace platform
