// Not built yet: these calls do nothing.
#include "rename/audit.h"
#include "app/context.h"

void auditCatalogue(RunContext&) {}
