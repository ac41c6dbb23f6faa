// The audit of catalogue names against the destination rules.
#pragma once

struct RunContext;

void auditCatalogue(RunContext& ctx);
