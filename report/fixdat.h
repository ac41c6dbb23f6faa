// The missing images as a DAT (NESMiss.dat): a Logiqx XML datafile that a
// set manager reads to complete the collection.
#pragma once

#include <string>
#include <vector>

struct RunContext;

// Escapes text for an XML attribute or element: & < > " and '.
std::string xmlEscaped(const std::string& text);

// Writes NESMiss.dat beside the missing report, with the entries `missing`
// (catalogue indexes, in catalogue order) of `known` listed ones: each in
// the form the dump catalogue lists its headered twin when the header data
// has one, else as the image without header.
void writeMissingDat(RunContext& ctx, const std::vector<int>& missing, int known);
