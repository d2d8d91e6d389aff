#pragma once
// Calls one command of a facility the way dispatch hands it over, and returns its answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bridge/dispatch.h"

namespace kestrelbox {

inline Answer call_facility(const Facility& facility, const std::string& command,
                            nlohmann::json args = nlohmann::json::object()) {
  auto found = facility.commands.find(command);
  if (found == facility.commands.end()) {
    ADD_FAILURE() << facility.name << " has no command " << command;
    return Answer::failure("missing command");
  }
  InvokeRequest request;
  request.cmd = "plugin:" + facility.name + "|" + command;
  request.body = std::move(args);
  std::optional<Answer> answer;
  found->second(request, [&answer](Answer given) { answer = std::move(given); });
  if (!answer) {
    ADD_FAILURE() << request.cmd << " did not answer at once";
    return Answer::failure("no answer");
  }
  return *answer;
}

// The success value, parsed; a failure fails the test.
inline nlohmann::json success_value(const Answer& answer) {
  EXPECT_EQ(answer.kind, Answer::Kind::Json) << answer.data;
  return answer.kind == Answer::Kind::Json ? nlohmann::json::parse(answer.data) : nlohmann::json();
}

// The failure text; a success fails the test.
inline std::string failure_text(const Answer& answer) {
  EXPECT_EQ(answer.kind, Answer::Kind::Error) << answer.data;
  return answer.kind == Answer::Kind::Error ? nlohmann::json::parse(answer.data).get<std::string>()
                                            : std::string();
}

}  // namespace kestrelbox
