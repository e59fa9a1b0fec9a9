// The embedded asset table's lookup, defined by a project's generated asset
// table source or, when a GUI build has none, by qor_embed_stub.cpp.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Returns 1 and fills the outputs when `path_in` names an embedded file, else 0.
int qor_embed_lookup(const char* path_in, const unsigned char** out_data, size_t* out_len, const char** out_mime);

#ifdef __cplusplus
}
#endif
