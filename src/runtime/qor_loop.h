// The event loop of a program, which compiled code, an embedded QuickJS engine and a GUI main loop share.
// Only sources built with libuv (QOR_HAVE_UV) include this header; the callback hooks it builds on are
// declared in node/qor_node_hooks.h (qor_loop_call, qor_loop_after_callback, qor_loop_add_after_callback,
// qor_loop_defer).
#pragma once

#include "node/qor_node_hooks.h"

#include <uv.h>

// The loop every part of the program runs on (libuv's default loop).
uv_loop_t* qor_uv_loop();

// Makes the runtime use the loop: timers and immediates are driven by it, and require('http') and
// require('net') give servers that run on it. The event-loop source of every program built with libuv
// calls it before main.
void qor_uv_install();

// Runs the tasks the main script deferred, then the loop until nothing referenced is left in it.
void qor_uv_run();
