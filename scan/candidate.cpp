// Not built yet: these calls do nothing.
#include "scan/candidate.h"
#include "app/context.h"

bool hasListedExtension(std::string_view, std::string_view) { return false; }
void handleCandidate(RunContext&, const std::string&, std::uint64_t) {}
