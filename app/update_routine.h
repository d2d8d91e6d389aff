#pragma once
// The start-up update routine: once per start, five seconds after the setup step, on a worker,
// it checks for a newer version and installs it, reporting only on standard output and error.
#include <cstdio>
#include <memory>

#include "base/result.h"
#include "facilities/updater/updater.h"
#include "facilities/updater/updater_work.h"

namespace kestrelbox {

// Check, then download, verify and install what was found; progress lines go to `out`. The
// transfers end once `work` quits.
Status check_for_updates(const UpdaterSettings& settings, const UpdaterIdentity& identity,
                         UpdaterWork& work, std::FILE* out);

// Starts the routine without waiting for it; its failure is one line on standard error.
void start_update_routine(const UpdaterSettings& settings, const UpdaterIdentity& identity,
                          std::shared_ptr<UpdaterWork> work);

}  // namespace kestrelbox
