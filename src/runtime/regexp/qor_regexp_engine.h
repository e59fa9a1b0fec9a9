// Entry points of the regular-expression engine (QuickJS libregexp) as the runtime archive exports them:
// the engine's own lre_* names are renamed to qor_lre_* and everything else of it is local to its object
// (see src/runtime/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
uint8_t* qor_lre_compile(int* plen, char* error_msg, int error_msg_size, const char* buf, size_t buf_len,
                         int re_flags, void* opaque);
int qor_lre_get_capture_count(const uint8_t* bc_buf);
int qor_lre_get_flags(const uint8_t* bc_buf);
const char* qor_lre_get_groupnames(const uint8_t* bc_buf);
// 1 on a match, 0 on none, -1 when the engine ran out of memory or stack. cbuf_type: 0 for Latin-1
// text, 1 for UTF-16 (read by code point when the program was compiled with QOR_LRE_UTF16).
int qor_lre_exec(uint8_t** capture, const uint8_t* bc_buf, const uint8_t* cbuf, int cindex, int clen,
                 int cbuf_type, void* opaque);
// The engine's Unicode normalizer (libunicode): form 0 NFC, 1 NFD, 2 NFKC, 3 NFKD. Writes a buffer made
// with realloc_func to *pdst and returns its length in code points, or -1 when out of memory.
int qor_unicode_normalize(uint32_t** pdst, const uint32_t* src, int src_len, int form, void* opaque,
                          void* (*realloc_func)(void* opaque, void* ptr, size_t size));
// The engine's case tables (libunicode): up to three code points into res for c in upper case
// (conv_type 0) or lower case (1); whether c is cased, and whether it is case-ignorable.
int qor_lre_case_conv(uint32_t* res, uint32_t c, int conv_type);
int qor_lre_is_cased(uint32_t c);
int qor_lre_is_case_ignorable(uint32_t c);
}

enum : int {
    QOR_LRE_GLOBAL = 1 << 0,
    QOR_LRE_IGNORECASE = 1 << 1,
    QOR_LRE_MULTILINE = 1 << 2,
    QOR_LRE_DOTALL = 1 << 3,
    QOR_LRE_UTF16 = 1 << 4,
    QOR_LRE_STICKY = 1 << 5,
    QOR_LRE_NAMED_GROUPS = 1 << 7,
};
