// The image buffer and the CRC-32 routine.
#include "scan/image.h"

#include <libdeflate.h>
#include <zlib.h>

#include <new>

#include "core/context.h"

namespace {

constexpr std::size_t kSlack = 65536;  // allocated above the recorded capacity

}  // namespace

// The table-driven byte-wise form and libdeflate's crc32 share one contract
// (reflected 0xEDB88320, preset and final complement, continued from
// `previous`, 0 for no data); libdeflate's folds many bytes per step with
// carry-less multiplication and is many times faster on whole images.
std::uint32_t crc32(std::uint32_t previous, const std::uint8_t* data, std::size_t length) {
    if (!data) return 0;
    return libdeflate_crc32(previous, data, length);
}

std::uint32_t crc32Combined(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    // Image lengths fit the 32-bit offsets of every zlib build.
    return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

bool growBuffer(ImageBuffer& image, std::size_t length) {
    // A length no image can have is refused outright, so that a size taken
    // from an archive directory never decides how much is allocated.
    if (length > kImageBufferLimit) return false;
    if (length > image.capacity || !image.data) {
        image.data.reset();
        image.allocated = 0;
        image.data.reset(new (std::nothrow) std::uint8_t[length + kSlack]);
        if (!image.data) {
            // Absent now; the next growth tries again.
            image.capacity = 0;
            return false;
        }
        image.allocated = length + kSlack;
        image.capacity = length;
    }
    return true;
}

bool growImageBuffer(RunContext& ctx, std::size_t length) { return growBuffer(ctx.image, length); }
