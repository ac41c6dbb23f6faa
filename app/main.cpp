// Entry point: hands the argument words to the run sequence.
#include <string>
#include <vector>

#include "core/context.h"
#include "app/run.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    platform::prepareConsole();
    const std::vector<std::string> words = platform::commandLineWords(argc, argv);
    RunContext ctx;
    return runProgram(ctx, words);
}
