// The asset table of GUI builds that embed no files: nothing is found. Weak, so that a table compiled into the
// same program (a project's generated qor_assets.cpp, or one named among the -cflags) takes its place.
#include "qor_embed.h"

extern "C" __attribute__((weak)) int qor_embed_lookup(const char*, const unsigned char**, size_t*, const char**) {
    return 0;
}
