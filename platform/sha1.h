// SHA-1 digests, from a well-kept implementation the platform offers (a
// library on POSIX systems, the system's own cryptography on Windows).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/bytes.h"

namespace platform {

using Sha1Digest = std::array<std::uint8_t, 20>;

// The SHA-1 digest of `length` bytes.
Sha1Digest sha1Of(const std::uint8_t* data, std::size_t length);

// The SHA-1 digest of the pieces one after the other, as of one run of
// bytes, without joining them first.
Sha1Digest sha1OfPieces(std::span<const ByteSpan> pieces);

}  // namespace platform
