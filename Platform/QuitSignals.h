#pragma once

#include <functional>

namespace qv {

// Turns a request to end the process (SIGTERM from the session or a service manager, SIGINT
// from a terminal) into a call of onQuit on the main thread's event loop, instead of ending
// the process at once: the application can then save what it holds and quit in its own
// time. A request that comes while one is being handled is passed on the same way; the
// callback decides what a repeat means. Call once, on the main thread, after the
// application object exists.
void installQuitSignalHandler(std::function<void()> onQuit);

} // namespace qv
