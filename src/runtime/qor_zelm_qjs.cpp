// The control plane: a program whose whole JavaScript is one embedded script, run by the engine with the
// runtime's Node-style globals and modules, on the runtime's event loop (the generated main runs the loop
// once the script's first turn is over).
#include "qor_runtime.h"

#include "qjs/qjs_bridge.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The generated main of a control plane takes no arguments: the process's own come from the system.
std::vector<std::string> command_line() {
    std::vector<std::string> args;
    if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
        std::string cur;
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            if (c == 0) {
                args.push_back(cur);
                cur.clear();
            } else {
                cur += (char)c;
            }
        }
        if (!cur.empty()) args.push_back(cur);
        std::fclose(f);
    }
    if (args.empty()) args.push_back(qor_qjs_executable_path());
    return args;
}

} // namespace

void qor_control_plane_run_embedded(const unsigned char* bytes, size_t len) {
    static std::vector<std::string> args = command_line();
    static std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    js_process_init((int)args.size(), argv.data());
    {
        // the same set-up as a compiled program's main
        QorHold console(js_builtin_console());
        QorHold process(js_node_process());
        QorHold buffer(js_builtin_buffer_namespace());
        QorHold global(js_qor_init_global_this(console.v, process.v, buffer.v));
    }
    // the script is the main module: its file name is the program's, as process.argv[1] says
    qor_qjs_run_main_module(bytes, len, qor_qjs_executable_path(), true);
}
