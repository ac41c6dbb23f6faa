// The change log (NESLog.txt).
#pragma once

#include <string>
#include <string_view>

struct RunContext;

void logChange(RunContext& ctx, const std::string& fileName, std::string_view catalogueName);
