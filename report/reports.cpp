// Not built yet: these calls do nothing.
#include "report/reports.h"
#include "app/context.h"

void writeMissingReport(RunContext&) {}
void writeHaveReport(RunContext&) {}
