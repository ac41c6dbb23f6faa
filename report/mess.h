// The catalogue as a MESS CRC file.
#pragma once

struct RunContext;

void exportMessCrc(RunContext& ctx);
