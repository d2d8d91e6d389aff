/*
 * Lets tests describe windows, monitors and the cursor as plain fields, which the facilities then
 * read through the host interface. Looking up a label gives a new view that refers to the stored
 * window instead of copying it, so a change made through one view shows in the map and in later
 * views. The host must outlive its views, and a window must not be erased while a view of it is in
 * use.
 */
#pragma once
// A window system held in plain values, for the window and webview facilities.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "facilities/builtin/window_host.h"

namespace kestrelbox {

struct FakeWindow {
  std::string title{};
  PhysicalPosition inner_position{}, outer_position{}, webview_position{};
  PhysicalSize inner_size{}, outer_size{}, webview_size{};
  double scale_factor = 1.0;
  std::optional<std::string> theme{};
  // A flag with no entry reads as false, so a test sets just the ones it needs.
  std::map<WindowFlag, bool> flags{};
  std::optional<Monitor> monitor{};
  // Counts the calls, not an open or closed state: two toggles leave 2.
  int devtools_toggles = 0;
};

class FakeWindowView : public WindowView {
 public:
  FakeWindowView(FakeWindow& window, std::string label) : w_(window), label_(std::move(label)) {}
  std::string title() const override { return w_.title; }
  PhysicalPosition inner_position() const override { return w_.inner_position; }
  PhysicalPosition outer_position() const override { return w_.outer_position; }
  PhysicalSize inner_size() const override { return w_.inner_size; }
  PhysicalSize outer_size() const override { return w_.outer_size; }
  double scale_factor() const override { return w_.scale_factor; }
  std::optional<std::string> theme() const override { return w_.theme; }
  bool flag(WindowFlag flag) const override {
    auto found = w_.flags.find(flag);
    // Uses find rather than operator[], so that asking for a flag adds no entry.
    return found != w_.flags.end() && found->second;
  }
  std::optional<Monitor> current_monitor() const override { return w_.monitor; }
  // Writes the same entry that flag() reads, so a later query for Maximized returns the new value.
  void set_maximized(bool maximized) override { w_.flags[WindowFlag::Maximized] = maximized; }
  std::string webview_label() const override { return label_; }
  PhysicalPosition webview_position() const override { return w_.webview_position; }
  PhysicalSize webview_size() const override { return w_.webview_size; }
  void toggle_devtools() override { ++w_.devtools_toggles; }

 private:
  // References to std::map elements stay valid while other windows are added.
  FakeWindow& w_;
  std::string label_;
};

class FakeWindowHost : public WindowHost {
 public:
  std::map<std::string, FakeWindow> windows;
  std::vector<Monitor> monitor_list;
  PhysicalPosition cursor;

  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    // Labels come out in the map's sorted order, not the order of insertion.
    for (const auto& [label, window] : windows) labels.push_back(label);
    return labels;
  }
  std::unique_ptr<WindowView> window(const std::string& label) override {
    auto found = windows.find(label);
    // An unknown label gives null, which callers must check.
    if (found == windows.end()) return nullptr;
    return std::make_unique<FakeWindowView>(found->second, label);
  }
  std::vector<Monitor> monitors() const override { return monitor_list; }
  std::optional<Monitor> primary_monitor() const override {
    // The first monitor in the list counts as the primary one; an empty list means there is none.
    if (monitor_list.empty()) return std::nullopt;
    return monitor_list.front();
  }
  PhysicalPosition cursor_position() const override { return cursor; }
};

}  // namespace kestrelbox
