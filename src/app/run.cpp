#include "app/run.h"
namespace korvel { int run(int, char**) { return 0; } }
