// The crypto module: createHash (md5, sha1, sha256, sha512 built in; a registered backend such as OpenSSL
// may answer first and add algorithms), createHmac, randomBytes, randomUUID, randomInt.
#include "node_internal.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

// ---- built-in digests ---------------------------------------------------------------------------------------

namespace {

// Rotates left by n bits. Callers here pass only counts from 1 to 31, so neither shift is ever a
// full 32 bits.
inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// The four algorithms with built-in code. The names a registered backend accepts are not limited
// to this set.
enum Alg { MD5, SHA1, SHA256, SHA512 };

// Running state of one built-in digest. MD5 uses h32[0..3], SHA-1 uses h32[0..4], SHA-256 uses all
// of h32, and SHA-512 uses h64. block holds the bytes of the current partial block, and used
// counts them.
struct Digest {
    Alg alg;
    uint32_t h32[8];
    uint64_t h64[8];
    uint8_t block[128];
    size_t used;
    // Counts only the message bytes the caller supplied. qor_digest_final puts this value back
    // after padding so the encoded length excludes the padding.
    uint64_t total; // bytes
};

// Block size in bytes: 128 for SHA-512 and 64 for the other three.
size_t block_size(Alg a) { return a == SHA512 ? 128 : 64; }

// Runs one 64-byte block through the 64 MD5 steps and adds the result into h32[0..3].
void md5_block(Digest& d, const uint8_t* p) {
    // Additive constant for each step i, used as K[i] below.
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    // Left-rotation amount for each step, in four groups of sixteen, one group per round.
    static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                              14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t m[16];
    // MD5 reads the block as sixteen little-endian words. The SHA functions below read big-endian
    // words instead.
    for (int i = 0; i < 16; ++i)
        m[i] = (uint32_t)p[4 * i] | (uint32_t)p[4 * i + 1] << 8 | (uint32_t)p[4 * i + 2] << 16 | (uint32_t)p[4 * i + 3] << 24;
    // The local e plays the role of the fourth register. g selects which message word each step
    // mixes in.
    uint32_t a = d.h32[0], b = d.h32[1], c = d.h32[2], e = d.h32[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) { f = (b & c) | (~b & e); g = i; }
        else if (i < 32) { f = (e & b) | (~e & c); g = (5 * i + 1) % 16; }
        else if (i < 48) { f = b ^ c ^ e; g = (3 * i + 5) % 16; }
        else { f = c ^ (b | ~e); g = (7 * i) % 16; }
        // Shifts the four registers along one place per step. Only b receives the new mixed value.
        uint32_t t = e;
        e = c;
        c = b;
        b = b + rotl32(a + f + K[i] + m[g], S[i]);
        a = t;
    }
    d.h32[0] += a;
    d.h32[1] += b;
    d.h32[2] += c;
    d.h32[3] += e;
}

// Runs one 64-byte block through 80 SHA-1 steps and adds the result into h32[0..4].
void sha1_block(Digest& d, const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    // Extends the 16 block words to 80 by the SHA-1 message schedule, which is a one-bit rotate of
    // four earlier words XORed together.
    for (int i = 16; i < 80; ++i) w[i] = rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = d.h32[0], b = d.h32[1], c = d.h32[2], e = d.h32[3], f = d.h32[4];
    // Four stages of 20 steps each. Each stage has its own boolean function and constant k.
    for (int i = 0; i < 80; ++i) {
        uint32_t k, fn;
        if (i < 20) { fn = (b & c) | (~b & e); k = 0x5A827999; }
        else if (i < 40) { fn = b ^ c ^ e; k = 0x6ED9EBA1; }
        else if (i < 60) { fn = (b & c) | (b & e) | (c & e); k = 0x8F1BBCDC; }
        else { fn = b ^ c ^ e; k = 0xCA62C1D6; }
        uint32_t t = rotl32(a, 5) + fn + f + k + w[i];
        f = e;
        e = c;
        c = rotl32(b, 30);
        b = a;
        a = t;
    }
    d.h32[0] += a;
    d.h32[1] += b;
    d.h32[2] += c;
    d.h32[3] += e;
    d.h32[4] += f;
}

// Runs one 64-byte block through 64 SHA-256 rounds and adds the result into h32[0..7].
void sha256_block(Digest& d, const uint8_t* p) {
    static const uint32_t K[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    // Expands the schedule to 64 words. Each new word depends on the words 2, 7, 15 and 16 places
    // back.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The eight working registers are named a, b, c, e, f, g, h, k. Here f takes the role that the
    // usual notation calls E, and k takes the role of H.
    uint32_t a = d.h32[0], b = d.h32[1], c = d.h32[2], e = d.h32[3], f = d.h32[4], g = d.h32[5], h = d.h32[6],
             k = d.h32[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t s1 = rotr32(f, 6) ^ rotr32(f, 11) ^ rotr32(f, 25);
        uint32_t ch = (f & g) ^ (~f & h);
        uint32_t t1 = k + s1 + ch + K[i] + w[i];
        uint32_t s0 = rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22);
        uint32_t mj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + mj;
        k = h;
        h = g;
        g = f;
        f = e + t1;
        e = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    d.h32[0] += a;
    d.h32[1] += b;
    d.h32[2] += c;
    d.h32[3] += e;
    d.h32[4] += f;
    d.h32[5] += g;
    d.h32[6] += h;
    d.h32[7] += k;
}

// SHA-512 uses the same round shape as SHA-256 but on 64-bit words, with 80 rounds, 128-byte
// blocks and different rotation counts.
void sha512_block(Digest& d, const uint8_t* p) {
    static const uint64_t K[80] = {
        0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
        0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
        0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
        0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
        0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
        0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
        0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
        0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
        0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
        0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
        0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
        0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
        0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
        0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
        0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
        0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
        0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
        0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
        0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
        0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};
    uint64_t w[80];
    for (int i = 0; i < 16; ++i) {
        uint64_t v = 0;
        // Builds each schedule word from 8 bytes, most significant first.
        for (int k = 0; k < 8; ++k) v = (v << 8) | p[8 * i + k];
        w[i] = v;
    }
    for (int i = 16; i < 80; ++i) {
        uint64_t s0 = rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
        uint64_t s1 = rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint64_t a = d.h64[0], b = d.h64[1], c = d.h64[2], e = d.h64[3], f = d.h64[4], g = d.h64[5], h = d.h64[6],
             k = d.h64[7];
    for (int i = 0; i < 80; ++i) {
        uint64_t s1 = rotr64(f, 14) ^ rotr64(f, 18) ^ rotr64(f, 41);
        uint64_t ch = (f & g) ^ (~f & h);
        uint64_t t1 = k + s1 + ch + K[i] + w[i];
        uint64_t s0 = rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39);
        uint64_t mj = (a & b) ^ (a & c) ^ (b & c);
        uint64_t t2 = s0 + mj;
        k = h;
        h = g;
        g = f;
        f = e + t1;
        e = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    d.h64[0] += a;
    d.h64[1] += b;
    d.h64[2] += c;
    d.h64[3] += e;
    d.h64[4] += f;
    d.h64[5] += g;
    d.h64[6] += h;
    d.h64[7] += k;
}

// Sends one full block to the compression function for d.alg.
void run_block(Digest& d, const uint8_t* p) {
    switch (d.alg) {
    case MD5: md5_block(d, p); break;
    case SHA1: sha1_block(d, p); break;
    case SHA256: sha256_block(d, p); break;
    case SHA512: sha512_block(d, p); break;
    }
}

} // namespace

// An empty subclass, so the exported functions expose a named type while the hashing code works on
// the Digest base.
struct QorDigest : Digest {};

// Returns a fresh digest for a name matched without regard to case, for example "SHA-256" or
// "sha256". Returns nullptr for any other name.
QorDigest* qor_digest_new(const char* alg) {
    std::string a = alg;
    for (char& c : a) c = (char)std::tolower((unsigned char)c);
    QorDigest* d = new QorDigest();
    // Zeroes used, total and both state arrays before the initial values for the chosen algorithm
    // are copied in.
    std::memset(static_cast<Digest*>(d), 0, sizeof(Digest));
    if (a == "md5") {
        d->alg = MD5;
        const uint32_t iv[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
        std::memcpy(d->h32, iv, sizeof iv);
    } else if (a == "sha1" || a == "sha-1") {
        d->alg = SHA1;
        const uint32_t iv[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
        std::memcpy(d->h32, iv, sizeof iv);
    } else if (a == "sha256" || a == "sha-256") {
        d->alg = SHA256;
        const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        std::memcpy(d->h32, iv, sizeof iv);
    } else if (a == "sha512" || a == "sha-512") {
        d->alg = SHA512;
        const uint64_t iv[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
        std::memcpy(d->h64, iv, sizeof iv);
    } else {
        delete d;
        return nullptr;
    }
    return d;
}

// Appends n bytes. Each time the block buffer fills, it is compressed and emptied. Example with
// SHA-256: used=60 and n=10 copies 4 bytes and compresses, then copies the remaining 6, leaving
// used=6.
void qor_digest_update(QorDigest* d, const uint8_t* p, size_t n) {
    size_t bs = block_size(d->alg);
    d->total += n;
    while (n > 0) {
        size_t take = std::min(bs - d->used, n);
        std::memcpy(d->block + d->used, p, take);
        d->used += take;
        p += take;
        n -= take;
        if (d->used == bs) {
            run_block(*d, d->block);
            d->used = 0;
        }
    }
}

// Pads and compresses the final block or blocks, then writes the big-endian or little-endian state
// into out. It writes 16, 20, 32 or 64 bytes and returns that count. The digest is spent
// afterwards, so callers free it.
size_t qor_digest_final(QorDigest* d, uint8_t* out) {
    size_t bs = block_size(d->alg);
    size_t len_bytes = d->alg == SHA512 ? 16 : 8;
    uint64_t bits = d->total * 8;
    // Only the first pad byte is 0x80 and the rest are zero. At most 2*128-16 = 240 bytes are ever
    // used.
    uint8_t pad[256] = {0x80};
    // Makes used + pad_len + len_bytes a whole number of blocks. For SHA-256 with used=10: 64-8-10
    // = 46, giving 10+46+8 = 64. With used=60, there is no room in this block, so 128-8-60 = 60,
    // giving 60+60+8 = 128, which is two blocks.
    size_t pad_len = (d->used < bs - len_bytes) ? bs - len_bytes - d->used : 2 * bs - len_bytes - d->used;
    uint8_t len_block[16] = {0};
    // Writes the bit count in the low 8 bytes. MD5 stores it little-endian at the start. The SHA
    // algorithms store it big-endian at the end, so SHA-512's 16-byte field keeps its top 8 bytes
    // zero.
    for (int i = 0; i < 8; ++i) {
        if (d->alg == MD5) len_block[i] = (uint8_t)(bits >> (8 * i));
        else len_block[len_bytes - 1 - i] = (uint8_t)(bits >> (8 * i));
    }
    // The two updates below add the padding to total, so the caller's byte count is saved and
    // restored.
    uint64_t saved_total = d->total;
    qor_digest_update(d, pad, pad_len);
    qor_digest_update(d, len_block, len_bytes);
    d->total = saved_total;
    size_t n = 0;
    switch (d->alg) {
    case MD5:
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k) out[n++] = (uint8_t)(d->h32[i] >> (8 * k));
        break;
    case SHA1:
    case SHA256: {
        int words = d->alg == SHA1 ? 5 : 8;
        for (int i = 0; i < words; ++i)
            for (int k = 3; k >= 0; --k) out[n++] = (uint8_t)(d->h32[i] >> (8 * k));
        break;
    }
    case SHA512:
        for (int i = 0; i < 8; ++i)
            for (int k = 7; k >= 0; --k) out[n++] = (uint8_t)(d->h64[i] >> (8 * k));
        break;
    }
    return n;
}

void qor_digest_free(QorDigest* d) { delete d; }

// ---- hash objects ----------------------------------------------------------------------------------------

namespace {

// The optional backend, set by qor_crypto_set_hash_backend. While it is null, every hash uses the
// built-in code.
const QorHashBackend* g_backend = nullptr;

// One running digest, from the registered backend or the built-in code.
struct HashState {
    // At most one of backend_ctx and own is non-null for a live digest. hash_update and
    // hash_finish choose the path by testing backend_ctx.
    void* backend_ctx = nullptr;
    QorDigest* own = nullptr;
    bool finalized = false;
    // HMAC: the outer key pad, applied at digest time
    bool hmac = false;
    std::string alg;
    std::string okey;
};

// Tries the backend first and uses the built-in digest only when there is no backend or the
// backend returns no context for alg. Returns false when neither accepts the name.
bool hash_start(HashState* s, const std::string& alg) {
    if (g_backend) {
        s->backend_ctx = g_backend->create(alg.c_str());
        if (s->backend_ctx) return true;
    }
    s->own = qor_digest_new(alg.c_str());
    return s->own != nullptr;
}

void hash_update(HashState* s, const uint8_t* p, size_t n) {
    if (s->backend_ctx) g_backend->update(s->backend_ctx, p, n);
    else qor_digest_update(s->own, p, n);
}

// Writes the digest into out and drops this state's handle to it. Clearing backend_ctx stops
// hash_state_free from calling destroy on a context that has already been finished.
size_t hash_finish(HashState* s, uint8_t* out) {
    size_t n;
    if (s->backend_ctx) {
        n = g_backend->finish(s->backend_ctx, out);
        s->backend_ctx = nullptr;
    } else {
        n = qor_digest_final(s->own, out);
        qor_digest_free(s->own);
        s->own = nullptr;
    }
    return n;
}

// Finalizer for both host classes. It releases whichever digest handle is still held, which
// matters for objects collected without digest() ever being called.
void hash_state_free(void* p) {
    HashState* s = static_cast<HashState*>(p);
    if (s->backend_ctx && g_backend->destroy) g_backend->destroy(s->backend_ctx);
    if (s->own) qor_digest_free(s->own);
    delete s;
}

const QorHostClass kHashClass = {"Hash", hash_state_free, nullptr, nullptr, nullptr};
const QorHostClass kHmacClass = {"Hmac", hash_state_free, nullptr, nullptr, nullptr};

JsValue g_hash_proto;
JsValue g_hmac_proto;

// Accepts a this value that is either a Hash or an Hmac host object, because both prototypes share
// these methods. Any other receiver raises TypeError.
HashState* this_state() {
    JsValue t = qor_this();
    void* p = qor_host_data(t, &kHashClass);
    if (!p) p = qor_host_data(t, &kHmacClass);
    if (!p) qor_throw_type_error("Illegal invocation");
    return static_cast<HashState*>(p);
}

// Buffer-like data is copied byte for byte. A string is encoded with the named encoding, and an
// unknown encoding name falls back to UTF-8 instead of raising an error.
std::string data_bytes(JsValue data, JsValue enc) {
    size_t n = 0;
    if (uint8_t* p = qor_buffer_data(data, &n)) return std::string(reinterpret_cast<char*>(p), n);
    if (data.tag != JS_STRING)
        qor_node_throw_arg_type("data", "of type string or an instance of Buffer, TypedArray, or DataView", data);
    QorEncoding e = qor_encoding_of(enc, QOR_ENC_UTF8);
    return qor_bytes_encode(data, e == QOR_ENC_INVALID ? QOR_ENC_UTF8 : e);
}

JsValue h_update(int argc, JsValue* argv) {
    HashState* s = this_state();
    if (s->finalized) qor_node_throw(QOR_ERROR, "ERR_CRYPTO_HASH_FINALIZED", "Digest already called");
    std::string b = data_bytes(qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1));
    hash_update(s, reinterpret_cast<const uint8_t*>(b.data()), b.size());
    // Returns this so that calls can be chained, as in hash.update(a).update(b).
    return js_clone_value(qor_this());
}

JsValue h_digest(int argc, JsValue* argv) {
    HashState* s = this_state();
    if (s->finalized) qor_node_throw(QOR_ERROR, "ERR_CRYPTO_HASH_FINALIZED", "Digest already called");
    // The flag is set before finishing, so any later update or digest call raises
    // ERR_CRYPTO_HASH_FINALIZED.
    s->finalized = true;
    // 64 bytes holds the largest built-in output, which is SHA-512.
    uint8_t out[64];
    size_t n = hash_finish(s, out);
    // For HMAC, the inner hash is complete at this point. The result becomes H(okey || inner),
    // computed with a fresh state of the same algorithm.
    if (s->hmac) {
        HashState outer;
        hash_start(&outer, s->alg);
        hash_update(&outer, reinterpret_cast<const uint8_t*>(s->okey.data()), s->okey.size());
        hash_update(&outer, out, n);
        n = hash_finish(&outer, out);
    }
    JsValue enc = qor_node_arg(argc, argv, 0);
    QorEncoding e = qor_encoding_of(enc, QOR_ENC_INVALID);
    // Without a string argument naming a known encoding, the raw bytes are returned as a Buffer.
    if (enc.tag != JS_STRING || e == QOR_ENC_INVALID) return qor_buffer_from_bytes(out, n);
    return qor_bytes_decode(out, n, e);
}

JsValue hash_ctor(int, JsValue*) { qor_throw_type_error("Illegal constructor"); }

// Builds the Hash and Hmac prototypes once, on first use. A non-undefined g_hash_proto marks that
// the work is done.
void ensure_protos() {
    if (g_hash_proto.tag != JS_UNDEFINED) return;
    JsValue proto;
    qor_node_keep(qor_node_class("Hash", hash_ctor, 2, &proto));
    qor_define_method(proto, "update", h_update, 2);
    qor_define_method(proto, "digest", h_digest, 1);
    g_hash_proto = proto;
    qor_node_keep(qor_node_class("Hmac", hash_ctor, 3, &proto));
    qor_define_method(proto, "update", h_update, 2);
    qor_define_method(proto, "digest", h_digest, 1);
    g_hmac_proto = proto;
}

std::string algorithm_arg(JsValue alg) {
    if (alg.tag != JS_STRING) qor_node_throw_arg_type("algorithm", "of type string", alg);
    return qor_str_to_utf8(alg);
}

// Shared by the module's createHash and js_crypto_createHash. An unknown algorithm raises "Digest
// method not supported" after the state is freed.
JsValue create_hash(JsValue algv) {
    ensure_protos();
    std::string alg = algorithm_arg(algv);
    HashState* s = new HashState();
    if (!hash_start(s, alg)) {
        delete s;
        qor_throw(qor_error_new(QOR_ERROR, "Digest method not supported"));
    }
    return qor_host_object_new(&kHashClass, s, g_hash_proto);
}

JsValue c_create_hash(int argc, JsValue* argv) { return create_hash(qor_node_arg(argc, argv, 0)); }

JsValue c_create_hmac(int argc, JsValue* argv) {
    ensure_protos();
    std::string alg = algorithm_arg(qor_node_arg(argc, argv, 0));
    JsValue keyv = qor_node_arg(argc, argv, 1);
    size_t kn = 0;
    std::string key;
    if (uint8_t* p = qor_buffer_data(keyv, &kn)) key.assign(reinterpret_cast<char*>(p), kn);
    else if (keyv.tag == JS_STRING) key = qor_str_to_utf8(keyv);
    else qor_node_throw_arg_type("key", "of type string or an instance of ArrayBuffer, Buffer, TypedArray, DataView, KeyObject, or CryptoKey", keyv);
    // HMAC needs the digest's block size: known for the MD5 and SHA-1/SHA-2 families
    std::string lower = alg;
    for (char& ch : lower) ch = (char)std::tolower((unsigned char)ch);
    size_t bs = 0;
    // sha224 and sha384 get a block size here but have no built-in code. They pass only if the
    // backend accepts them in hash_start.
    if (lower == "md5" || lower == "sha1" || lower == "sha224" || lower == "sha256") bs = 64;
    else if (lower == "sha384" || lower == "sha512") bs = 128;
    HashState* s = new HashState();
    if (bs == 0 || !hash_start(s, alg)) {
        delete s;
        qor_node_throw(QOR_TYPE_ERROR, "ERR_CRYPTO_INVALID_DIGEST", "Invalid digest: " + alg);
    }
    // A key longer than the block is first replaced by its digest. For example, a 100-byte key
    // with sha256 becomes 32 bytes, which are then zero-padded to 64.
    if (key.size() > bs) {
        HashState kh;
        hash_start(&kh, alg);
        hash_update(&kh, reinterpret_cast<const uint8_t*>(key.data()), key.size());
        uint8_t out[64];
        size_t n = hash_finish(&kh, out);
        key.assign(reinterpret_cast<char*>(out), n);
    }
    key.resize(bs, '\0');
    std::string ikey = key, okey = key;
    // Derives the inner and outer pads by XORing every key byte with 0x36 and 0x5c.
    for (size_t i = 0; i < bs; ++i) {
        ikey[i] = (char)(ikey[i] ^ 0x36);
        okey[i] = (char)(okey[i] ^ 0x5c);
    }
    // The inner pad is absorbed now, so later update calls extend H(ikey || data). The outer pad
    // is kept for digest time.
    hash_update(s, reinterpret_cast<const uint8_t*>(ikey.data()), ikey.size());
    s->hmac = true;
    s->alg = alg;
    s->okey = okey;
    return qor_host_object_new(&kHmacClass, s, g_hmac_proto);
}

// ---- randomness -----------------------------------------------------------------------------------------

void fill_random(uint8_t* p, size_t n) {
    // -2 means the device has not been opened yet. -1 means opening failed, which skips straight
    // to the fallback.
    static int fd = -2;
    if (fd == -2) fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    size_t got = 0;
    while (fd >= 0 && got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        // A read interrupted by a signal is retried. End of file or any other error stops reading.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    // Any bytes not supplied by the device are filled one per call from std::random_device.
    if (got < n) {
        static std::random_device rd;
        for (; got < n; ++got) p[got] = (uint8_t)rd();
    }
}

JsValue random_bytes(JsValue nv) {
    if (nv.tag != JS_NUMBER) qor_node_throw_arg_type("size", "of type number", nv);
    // The negated test also rejects NaN, since every comparison with NaN is false. A fractional
    // size is truncated by the cast below.
    if (!(nv.as.num >= 0 && nv.as.num <= 2147483647.0)) {
        qor_node_throw(QOR_RANGE_ERROR, "ERR_OUT_OF_RANGE",
                       "The value of \"size\" is out of range. It must be >= 0 && <= 2147483647. Received " +
                           qor_number_to_std(nv.as.num));
    }
    size_t n = (size_t)nv.as.num;
    JsValue b = qor_buffer_alloc(n);
    size_t len = 0;
    fill_random(qor_buffer_data(b, &len), n);
    return b;
}

// randomBytes(n, cb): the callback runs from the event loop with (null, buffer), as in Node.
JsValue deferred_random_callback(int, JsValue*) {
    JsValue self = qor_callee();
    JsValue cb = qor_get(self, "__qor_cb");
    JsValue buf = qor_get(self, "__qor_buf");
    JsValue args[2] = {JS_NULL(), buf};
    JsValue r = qor_call(cb, JsValue(), 2, args);
    js_dispose_value(&r);
    js_dispose_value(&cb);
    js_dispose_value(&buf);
    return JsValue();
}

JsValue c_random_bytes(int argc, JsValue* argv) {
    return js_crypto_randomBytes(qor_node_arg(argc, argv, 0), qor_node_arg(argc, argv, 1));
}

JsValue c_random_uuid(int, JsValue*) {
    uint8_t b[16];
    fill_random(b, 16);
    // Sets the version nibble to 4; for example 0xFF becomes 0x4F. The next line sets the top two
    // bits of byte 8 to binary 10.
    b[6] = (uint8_t)((b[6] & 0x0F) | 0x40);
    b[8] = (uint8_t)((b[8] & 0x3F) | 0x80);
    // 32 hex digits plus 4 dashes make 36 characters, plus the terminating NUL.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return qor_str_utf8(out, 36);
}

JsValue c_random_int(int argc, JsValue* argv) {
    JsValue a = qor_node_arg(argc, argv, 0), b = qor_node_arg(argc, argv, 1);
    double min = 0, max;
    // With a numeric second argument, the call is randomInt(min, max). Otherwise the single
    // argument is max and min stays 0.
    if (b.tag == JS_NUMBER) {
        min = js_to_num(a);
        max = b.as.num;
    } else {
        max = js_to_num(a);
    }
    if (!(max > min))
        qor_node_throw(QOR_RANGE_ERROR, "ERR_OUT_OF_RANGE",
                       "The value of \"max\" is out of range. It must be greater than the value of \"min\" (" +
                           qor_number_to_std(min) + "). Received " + qor_number_to_std(max));
    // The result lies in [min, max). For example, randomInt(3, 8) gives range 5, and r % 5 plus 3
    // yields 3 to 7.
    uint64_t range = (uint64_t)(max - min);
    uint64_t r;
    fill_random(reinterpret_cast<uint8_t*>(&r), sizeof r);
    return JS_NUM(min + (double)(r % range));
}

// Lists only the four built-in names, whether or not a backend is registered.
JsValue c_get_hashes(int, JsValue*) {
    JsValue arr = qor_arr_new();
    for (const char* n : {"md5", "sha1", "sha256", "sha512"}) qor_arr_push(arr, qor_str_utf8(n, std::strlen(n)));
    return arr;
}

} // namespace

// Only hash states started after this call see the new backend. Passing null goes back to the
// built-in digests.
void qor_crypto_set_hash_backend(const QorHashBackend* backend) { g_backend = backend; }

// The numbers are the arities reported for each exported function.
JsValue qor_node_module_crypto() {
    JsValue m = qor_obj_new();
    qor_node_method(m, "createHash", c_create_hash, 2);
    qor_node_method(m, "createHmac", c_create_hmac, 3);
    qor_node_method(m, "getHashes", c_get_hashes, 0);
    qor_node_method(m, "randomBytes", c_random_bytes, 2);
    qor_node_method(m, "randomUUID", c_random_uuid, 1);
    qor_node_method(m, "randomInt", c_random_int, 3);
    return m;
}

JsValue js_crypto_createHash(JsValue algorithm) { return create_hash(algorithm); }

// The buffer is filled synchronously in both forms. With a callable cb, the result is instead
// handed over by a zero-delay, non-repeating timer, and the call itself returns undefined.
JsValue js_crypto_randomBytes(JsValue n, JsValue cb) {
    JsValue buf = random_bytes(n);
    if (!qor_is_callable(cb)) return buf;
    JsValue fn = js_native_fn(deferred_random_callback, "randomBytes", 0);
    qor_define_cstr(fn, "__qor_cb", js_clone_value(cb), QOR_PROP_HIDDEN);
    qor_define_cstr(fn, "__qor_buf", buf, QOR_PROP_HIDDEN);
    JsValue t = qor_timer_start(fn, JS_NUM(0), false);
    js_dispose_value(&t);
    js_dispose_value(&fn);
    return JsValue();
}
