#pragma once
// Gating and routing of accepted calls: own commands and facility commands.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bridge/access_tables.h"
#include "bridge/invoke.h"

namespace kestrelbox {

// An own command. Synchronous commands run inside dispatch on the GUI thread; asynchronous
// ones are handed to `DispatchContext::spawn` and answer from the worker.
struct OwnCommand {
  bool async = false;
  std::function<Answer(const Body& body)> run;
};
using OwnCommandTable = std::map<std::string, OwnCommand>;

// A facility answers its own commands; the map key is the command part of the name.
using FacilityCommand = std::function<void(InvokeRequest request, Responder respond)>;
struct Facility {
  std::string name;
  std::map<std::string, FacilityCommand> commands;
};
using FacilityRegistry = std::map<std::string, Facility>;

struct DispatchContext {
  std::string service_origin;  // normalised (url_origin), e.g. "https://app.kestrelbox.com"
  std::string window_label = "main";
  std::string webview_label = "main";
  const AccessTables* access = nullptr;
  const OwnCommandTable* own_commands = nullptr;
  const FacilityRegistry* facilities = nullptr;
  // Runs a task on the asynchronous worker pool.
  std::function<void(std::function<void()>)> spawn;
};

// The reserved channel facility and the full name of its fetch command.
inline constexpr const char* kChannelFacility = "__SHELL_CHANNEL__";
inline constexpr const char* kChannelFetchCommand = "plugin:__SHELL_CHANNEL__|fetch";

struct CommandName {
  bool is_facility = false;
  std::string facility;  // empty for own commands
  std::string command;   // own command name, or the part after "|"
};
CommandName split_command_name(const std::string& name);

// True for the channel-fetch command, whatever further "|" parts its name carries.
bool is_channel_fetch(const CommandName& name);

// Answers exactly once through `respond`.
void dispatch(const DispatchContext& context, InvokeRequest request, const Caller& caller,
              Responder respond);

}  // namespace kestrelbox
