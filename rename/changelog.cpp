// The change log: old file names beside the catalogue names they are given,
// on the console and in NESLog.txt.
#include "rename/changelog.h"

#include <cstdio>

#include "core/context.h"
#include "core/extension.h"
#include "core/output.h"

namespace {

constexpr std::size_t kNameLimit = 255;  // each name is handled up to this many characters

// The catalogue name with the space rule applied (nosep removes spaces,
// sepX replaces them by X).
std::string newName(const RunContext& ctx, std::string_view catalogueName) {
    std::string name;
    for (char c : catalogueName.substr(0, kNameLimit)) {
        if (c == ' ' && ctx.options.nosep) continue;
        if (c == ' ' && ctx.options.sep) c = ctx.options.sepChar;
        name.push_back(c);
    }
    return name;
}

// The file name without its extension (from the last ".", a leading "."
// not counting).
std::string oldName(const std::string& fileName) {
    const std::string name = fileName.substr(0, kNameLimit);
    return name.substr(0, extensionStart(name));
}

}  // namespace

void logChange(RunContext& ctx, const std::string& fileName, std::string_view catalogueName) {
    const RunOptions& o = ctx.options;
    if (!o.changes) return;
    const std::string n = newName(ctx, catalogueName);
    const std::string old = oldName(fileName);
    if (o.changesnew && old == n) return;

    if (!ctx.changeLog) ctx.changeLog.reset(openOutputFile(ctx, "NESLog", "a"));

    char line[2 * kNameLimit + 32];
    if (o.changesReversed)
        std::snprintf(line, sizeof line, "O: \"%s\"  N: \"%s\"\n", old.c_str(), n.c_str());
    else
        std::snprintf(line, sizeof line, "N: \"%s\"  O: \"%s\"\n", n.c_str(), old.c_str());
    if (!o.quiet) std::fputs(line, ctx.out);
    writeLog(ctx, ctx.changeLog.get(), "NESLog", "%s", line);
}
