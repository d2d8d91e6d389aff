#pragma once
// The program's own fetch run in the download helper, a process of its own: the window's process
// then only reads progress lines, while the helper spends the CPU of TLS and the disk.
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "facilities/downloads/fetch_to_file.h"

namespace kestrelbox {

// The helper's file name, beside the executable in a build tree and under lib/ once installed.
constexpr const char* kFetchHelperFile = "kestrelbox-fetch";

// The helper of the running program, when it is in place.
std::optional<std::string> find_fetch_helper();

// As fetch_to_file, with the transfer in `helper`, which writes to `fd`; `counters` follow its
// reports. A stop ends the helper at once. Blocks: call it off the GUI thread. The helper ends
// with the thread that called this, should the program end first.
Status fetch_in_helper(const std::string& helper, const FileFetch& fetch, int fd,
                       const std::shared_ptr<FetchCounters>& counters);

}  // namespace kestrelbox
