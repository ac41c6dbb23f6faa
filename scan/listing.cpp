// Not built yet: these calls do nothing.
#include "scan/listing.h"
#include "app/context.h"

void listScannedImage(RunContext&, const std::uint8_t*, std::size_t, const std::string&, std::uint32_t) {}
std::string formatScanLine(const RunContext&, const std::uint8_t*, const std::string&, std::uint32_t, std::size_t) { return {}; }
