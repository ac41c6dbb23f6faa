// SHA-1 through nettle.
#include "platform/sha1.h"

#include <nettle/sha1.h>

namespace platform {

Sha1Digest sha1Of(const std::uint8_t* data, std::size_t length) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    // Nettle takes the length before the data, the reverse of this function's own parameters.
    sha1_update(&ctx, length, data);
    Sha1Digest digest{};
    sha1_digest(&ctx, digest.size(), digest.data());
    return digest;
}

}  // namespace platform
