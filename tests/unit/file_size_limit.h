#pragma once
// A file size limit for the calling process while in scope: writes past it fail (EFBIG) part
// way, as on a full disk, instead of ending the process.
#include <signal.h>
#include <sys/resource.h>

namespace kestrelbox {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved_limit_;
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
    ::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_limit_ {};
  sighandler_t saved_handler_ = SIG_DFL;
};

}  // namespace kestrelbox
