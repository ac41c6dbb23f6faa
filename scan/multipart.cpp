// Not built yet: these calls do nothing.
#include "scan/multipart.h"
#include "app/context.h"

std::size_t joinParts(RunContext&, const std::string&, std::size_t length) { return length; }
