// Per-program part of the Node modules: with OpenSSL (QOR_HAVE_OPENSSL), crypto.createHash uses its EVP
// digests, which also adds every algorithm OpenSSL knows; without it, nothing is registered and the
// runtime's own md5, sha1, sha256 and sha512 answer.
#include "node/qor_node_hooks.h"

#ifdef QOR_HAVE_OPENSSL
#include <openssl/evp.h>

namespace {

void* evp_create(const char* algorithm) {
    const EVP_MD* md = EVP_get_digestbyname(algorithm);
    if (!md) return nullptr;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return nullptr;
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

void evp_update(void* ctx, const uint8_t* data, size_t n) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx), data, n);
}

size_t evp_finish(void* ctx, uint8_t* out) {
    unsigned int n = 0;
    EVP_MD_CTX* c = static_cast<EVP_MD_CTX*>(ctx);
    if (EVP_MD_CTX_size(c) > 64 || EVP_DigestFinal_ex(c, out, &n) != 1) n = 0;
    EVP_MD_CTX_free(c);
    return n;
}

void evp_destroy(void* ctx) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx)); }

const QorHashBackend kEvpBackend = {evp_create, evp_update, evp_finish, evp_destroy};

struct RegisterEvp {
    RegisterEvp() { qor_crypto_set_hash_backend(&kEvpBackend); }
} g_register_evp;

} // namespace

#endif
