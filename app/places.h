// Where the program keeps its own files for this run.
#pragma once

struct RunContext;

// Chooses, once per run, the folders of the state file (stateDir) and of
// the files the user writes (configDir), and the default collect folder of
// moveit: beside the executable when the user may write there (a portable
// copy), else the user's own folders. One run never mixes the two.
void choosePlaces(RunContext& ctx);
