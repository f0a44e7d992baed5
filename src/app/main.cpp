#include <malloc.h>

#include "app/run.h"

int main(int argc, char** argv) {
  // glibc gives busy threads arenas of their own, up to 8 per core; freed memory stays in the
  // arena that held it, and the web engine's short-lived pool threads spread a meeting's
  // allocations over all of them, so the process grew by about 0.5 MiB a minute while
  // listening. Two arenas keep that memory reusable (measured with bench/soak/listen).
  mallopt(M_ARENA_MAX, 2);
  return korvel::run(argc, argv);
}
