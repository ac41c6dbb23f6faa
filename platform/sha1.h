// SHA-1 digests, from a well-kept implementation the platform offers (a
// library on POSIX systems, the system's own cryptography on Windows).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace platform {

using Sha1Digest = std::array<std::uint8_t, 20>;

// `length` bytes at `data`: one piece of what a digest is taken of.
struct Sha1Piece {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
};

// The SHA-1 digest of `length` bytes.
Sha1Digest sha1Of(const std::uint8_t* data, std::size_t length);

// The SHA-1 digest of the pieces one after the other, as of one run of
// bytes, without joining them first.
Sha1Digest sha1OfPieces(std::initializer_list<Sha1Piece> pieces);

}  // namespace platform
