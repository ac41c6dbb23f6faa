// Not built yet: these calls do nothing.
#include "scan/identify.h"
#include "app/context.h"

#include <zlib.h>
std::uint32_t crc32(std::uint32_t previous, const std::uint8_t* data, std::size_t length) {
    return data ? static_cast<std::uint32_t>(crc32_z(previous, data, length)) : 0;
}
bool growImageBuffer(RunContext& ctx, std::size_t) { return ctx.image.data != nullptr; }
void identifyImage(RunContext&, const std::string&, std::uint64_t) {}
