// Not built yet: these calls do nothing.
#include "rename/rules.h"
#include "app/context.h"

void loadDirRules(RunContext& ctx) {
    if (ctx.extensionList.empty()) ctx.extensionList = profile::kDefaultExtensions;
}
int matchDirRule(const RunContext&, int) { return -1; }
bool createRuleDirs(RunContext&) { return true; }
