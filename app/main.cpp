// Entry point: hands the argument words to the run sequence.
#include <string>
#include <vector>

#include "core/context.h"
#include "app/run.h"

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    RunContext ctx;
    return runProgram(ctx, words);
}
