// The choice of the folders for the program's own files.
#include "app/places.h"

#include "core/context.h"
#include "platform/path.h"
#include "platform/places.h"

void choosePlaces(RunContext& ctx) {
    const platform::UserFolders user = platform::userFolders();
    // MOVEIT= in the rules file, read later, still takes precedence.
    ctx.collectDir = platform::withSeparator(user.home + "moveit");
    // With no home folder known there are no user folders to fall back on.
    if (platform::folderTakesFiles(ctx.programDir) || user.state.empty()) {
        ctx.stateDir = ctx.configDir = ctx.programDir;
    } else {
        ctx.stateDir = user.state;
        ctx.configDir = user.config;
    }
}
