// Not built yet: these calls do nothing.
#include "scan/walk.h"
#include "app/context.h"

void walkDirectory(RunContext&, const std::string&) {}
