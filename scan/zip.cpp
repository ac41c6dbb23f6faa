// Not built yet: these calls do nothing.
#include "scan/zip.h"

#include "app/context.h"

ZipArchive::~ZipArchive() {
    if (stream) std::fclose(stream);
}
std::unique_ptr<ZipArchive> openZip(RunContext&, const std::string&) { return nullptr; }
const ZipEntry* nextZipEntry(RunContext&, ZipArchive&) { return nullptr; }
int readZipEntry(RunContext&, ZipArchive&, const ZipEntry&, std::uint8_t*) { return -1; }
int seekZipEntryData(RunContext&, ZipArchive&, const ZipEntry&) { return -1; }
void closeZip(std::unique_ptr<ZipArchive>) {}
void reportZipError(RunContext&, const std::string&, const char*, const char*) {}
