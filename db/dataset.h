// The data set a run reads: the catalogue, header data, sizes and source
// of an import (sealed, or plain files placed by hand or by an older
// import), or the built-in data.
//
// An import writes its four files under names taken from their content,
// YorbNES-<id>.source, .size, .hdr and .dat, and then the seal
// YorbNES.seal, which names them with their SHA-1s in sha1sum's form. The
// seal is the one file whose rename switches from one set to the next: a
// run uses the set it names, whole, or none of it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/context.h"

namespace dataset {

// The four files' SHA-1s, as 40 lower-case hexadecimal digits each.
using Sha1Texts = std::array<std::string, kDataFiles>;

// The SHA-1 of `bytes` as 40 lower-case hexadecimal digits.
std::string sha1Text(std::string_view bytes);

// The id of a set: the first 16 hexadecimal digits of the SHA-1 of its
// files' SHA-1 texts, one after another in the seal's order.
std::string setId(const Sha1Texts& sha1s);

// "YorbNES-<id>.<source|size|hdr|dat>".
std::string generationName(const std::string& id, DataFile file);

// Whether `name` is a file of some set: YorbNES-, 16 lower-case
// hexadecimal digits, then .source, .size, .hdr or .dat.
bool isGenerationName(std::string_view name);

// The seal of the set: one line "<sha-1>  <name>" per file, in the order of
// DataFile, each ending in a line feed on every system.
std::string sealText(const Sha1Texts& sha1s);

// The names and SHA-1s a seal holds. False, with `fault` saying what is
// wrong, when it is not four lines of the form sealText writes, each
// naming the file of its place of one set.
struct SealEntry {
    std::string sha1, name;
};
using SealEntries = std::array<SealEntry, kDataFiles>;
bool parseSeal(std::string_view text, SealEntries& entries, std::string& fault);

// The data set of this run, resolved at the first call: with a seal in
// ctx.configDir, its files when each matches it; else, named once on
// standard error, the built-in data for all four. Without a seal, the
// plain files YorbNES.dat, .hdr, .size and .source, each where it exists
// when it is asked for.
const DataSet& inUse(RunContext& ctx);

// The path of a file of the set in use; "" where the built-in data serves.
const std::string& pathOf(RunContext& ctx, DataFile file);

// The bytes of a file of the set in use (the checked bytes of a sealed
// set, else the file read now). False when there is no such file or it
// cannot be read.
bool read(RunContext& ctx, DataFile file, std::string& text);

}  // namespace dataset
