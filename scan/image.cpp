// The image buffer.
#include "scan/image.h"

#include <new>

#include "core/context.h"

namespace {

constexpr std::size_t kSlack = 65536;  // allocated above the recorded capacity

}  // namespace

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
