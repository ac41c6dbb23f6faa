// The export: a copy of the collection for the device a collector plays
// on. Every identified image with a proven header is written once into the
// export folder as a plain "<catalogue name>.nes" in the device's header
// form; the collection itself is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/devices.h"
#include "rename/export_sync.h"

struct RunContext;
struct Candidate;

// What the command line asks of an export.
struct ExportRequest {
    std::string dest;      // as given, from the folder the command was started in
    std::string destPath;  // the same, absolute
    std::string device = kDefaultDevice;
    std::optional<std::uint32_t> perFolder;  // overrides the device's
    std::optional<std::uint32_t> nameMax;    // overrides the device's
    bool verify = false;  // every source read and every file of the record checked by its SHA-1
};

// Why the export folder of `request` cannot take an export of the
// collection in the folder `collection`: it is the collection, lies inside
// it or holds it. "" when it can.
std::string exportFolderRefusal(const ExportRequest& request, const std::string& collection);

// Where each image goes, decided before the walk from the catalogue alone
// (so that the layout does not shift with the images at hand), and what
// became of each catalogue entry so far.
struct ExportPlan {
    DeviceProfile device;
    std::string dest;       // as shown in lines, no separator at its end
    std::string destPath;   // absolute, no separator at its end
    std::vector<std::string> paths;  // per catalogue entry: its file below DEST ("" when it has none)
    std::vector<bool> taken;         // per catalogue entry: already handled in this run
    ExportSync sync;                 // the record of the last export and what becomes of its files
    std::size_t recorded = 0;        // how many of sync.files the record listed
};

// The plan for the catalogue in ctx.table, the rules in ctx.rules (with
// `dirs`) and the device's limits.
ExportPlan planExport(const RunContext& ctx, const ExportRequest& request, const DeviceProfile& device);

// The handler identification hands each image to in an export (through
// ctx.exportPlan).
void exportImage(RunContext& ctx, const Candidate& image);
