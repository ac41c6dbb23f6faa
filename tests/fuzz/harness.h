// What every archive harness shares: a run context whose console and
// Yorb_ZIP log go nowhere (the log counts as open, so detail lines are
// written too), and the fuzzer's bytes written to one file in a folder of
// its own.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/context.h"

struct FuzzHarness {
    std::string path;
    RunContext ctx;

    // `fileName` is the input's name, whose extension picks the reader.
    explicit FuzzHarness(const char* fileName) {
        char folder[] = "/tmp/yorbnes-fuzz-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        path = std::string(folder) + "/" + fileName;
        ctx.startDir = folder;
        ctx.programDir = std::string(folder) + "/";
        ctx.out = std::fopen("/dev/null", "w");
        ctx.zipLog.reset(std::fopen("/dev/null", "w"));
        if (!ctx.out || !ctx.zipLog) std::abort();
    }

    // The input file holds exactly these bytes.
    void write(const std::uint8_t* data, std::size_t size) const {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
        if (size && std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
    }
};
