// Not built yet: these calls do nothing.
#include "report/mess.h"
#include "app/context.h"

void exportMessCrc(RunContext&) {}
