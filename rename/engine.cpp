// Not built yet: these calls do nothing.
#include "rename/engine.h"
#include "app/context.h"

void renameImage(RunContext&, const char*, const std::string&) {}
std::optional<std::string> nextTempName(RunContext&, const std::string&) { return std::nullopt; }
