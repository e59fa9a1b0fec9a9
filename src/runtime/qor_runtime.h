// Entry points of the programs that run JavaScript in the embedded engine at run time. Included by the
// generated units of control-plane builds (which include nothing else of the runtime) and of hybrid builds.
#pragma once

#include <stddef.h>

// Control plane: runs the embedded script (len bytes, followed by a zero byte) as the program's main
// module, with the Node-style globals and require() of the built-in modules; a script error is reported as
// Node reports it and ends the process with status 1. Sets up the runtime itself (the control-plane main
// has no arguments), so it comes first in main; the event loop runs afterwards.
void qor_control_plane_run_embedded(const unsigned char* bytes, size_t len);

// Hybrid: runs the embedded island bundle beside the compiled program, called by the generated main after
// the globals and the AOT dispatcher are set up. The island calls compiled functions with
// Zelm.callAot(name, payload).
void qor_hybrid_boot_island(const unsigned char* bytes, unsigned long long len);

// The event loop (also declared in js_node.h).
void qor_uv_run_loop_forever();
void qor_uv_run_loop_until_idle();
