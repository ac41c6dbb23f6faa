// Not built yet: these calls do nothing.
#include "rename/changelog.h"
#include "app/context.h"

void logChange(RunContext&, const std::string&, std::string_view) {}
