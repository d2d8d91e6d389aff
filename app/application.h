#pragma once
// The composition root's one object: it alone holds every part (the bridge state, the
// facilities, the desktop shell) and hears the window's and the process's life. Built once by
// run(), it lives as long as the process.
#include <memory>

#include "app/facility_registry.h"
#include "app/window_state_hooks.h"
#include "bridge/bridge_state.h"
#include "config/config.h"
#include "desktop/desktop_shell.h"
#include "desktop/shell_lifecycle.h"

namespace kestrelbox {

struct Application final : ShellLifecycle {
  const AppConfig* config = nullptr;
  BridgeState bridge;
  // The facilities with their own state; dispatch routes "plugin:" calls to their registry.
  AppFacilities facilities;
  DesktopShell shell;
  std::unique_ptr<WindowStateHooks> window_state;

  void window_created() override;
  void close_requested() override;
  void exiting() override;
};

}  // namespace kestrelbox
