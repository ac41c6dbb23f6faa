// The summary of an import, as yorbnes-catalogue prints it.
#pragma once

#include <cstdio>
#include <string>

#include "db/import.h"

// The catalogue's part: the entries read, written and skipped, by reason.
void printSummary(std::FILE* err, const std::string& source, const importer::ImportSummary& summary,
                  bool haveHeaders);

// The header file's part: how its headers were found, and the search's figures.
void printHeaderSummary(std::FILE* err, const std::string& output, const importer::ImportSummary& summary);
