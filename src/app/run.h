#pragma once

namespace korvel {
// The whole application; returns when the event loop has ended.
int run(int argc, char** argv);
}  // namespace korvel
