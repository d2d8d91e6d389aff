#pragma once
// The facility "updater": check, download, install and download_and_install, the available
// update and the downloaded bytes held as resources for the page's later calls.
#include <functional>
#include <memory>
#include <string>

#include "bridge/dispatch.h"
#include "facilities/builtin/resources_facility.h"
#include "facilities/updater/updater.h"
#include "facilities/updater/updater_work.h"

namespace kestrelbox {

struct UpdaterFacilityDeps {
  UpdaterSettings settings;
  UpdaterIdentity identity;
  std::shared_ptr<ResourceTable> resources;
  std::function<void(std::function<void()>)> spawn;  // the worker pool
  // Runs a script in the page that called, for the download events of its channel.
  std::function<void(const std::string& script)> run_in_page;
  // Shared with the exit, which stops the transfers and lets an installation finish.
  std::shared_ptr<UpdaterWork> work = std::make_shared<UpdaterWork>();
};

Facility updater_facility(UpdaterFacilityDeps deps);

}  // namespace kestrelbox
