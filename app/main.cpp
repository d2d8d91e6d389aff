#include "app/run.h"

int main() {
  kestrelbox::run();
  return 101;  // run() returns only when the event loop could not be started
}
