// Allocation and freeing of heap cells.
//
// Reference counting frees a cell when its count reaches zero. Freeing goes through a worklist, never
// recursion, so a million-long chain of objects or ropes frees without deep stacks. visit_children()
// enumerates every counted reference a cell holds: freeing releases them through it, and the cycle
// collector (rt_gc.cpp) finds garbage cycles with it.
#include "rt_impl.h"

#include <cstdlib>

namespace {

// Size-class free lists for small blocks (multiples of 16 bytes up to 256).
const size_t kSmallMax = 256;
// Indexed by size class c = ceil(size/16), from 1 to 16, with index 0 unused; a free block's first
// word links it to the next block, so every class block must hold a pointer.
void* g_free_lists[kSmallMax / 16 + 1];

// Stack of cells waiting to be freed; g_freeing is true while js_free_cell drains it, so frees
// started during draining only push.
JsCell** g_work = nullptr;
size_t g_work_n = 0;
size_t g_work_cap = 0;
bool g_freeing = false;
// QOR_DIRECT_MALLOC=1 bypasses the free lists, so that leak checkers see every block's real history.
bool g_direct = std::getenv("QOR_DIRECT_MALLOC") != nullptr;

void work_push(JsCell* c) {
    if (g_work_n == g_work_cap) {
        // Capacity starts at 256 and doubles; a failed realloc aborts instead of throwing.
        size_t cap = g_work_cap ? g_work_cap * 2 : 256;
        void* p = std::realloc(g_work, cap * sizeof(JsCell*));
        if (!p) std::abort();
        g_work = static_cast<JsCell**>(p);
        g_work_cap = cap;
    }
    g_work[g_work_n++] = c;
}

} // namespace

// Incremented by every rt_alloc and decremented by rt_free of a non-null block; rt_realloc's
// large-to-large path leaves it unchanged.
long g_rt_live_blocks = 0;
long qor_debug_live_blocks() { return g_rt_live_blocks; }

void* rt_alloc(size_t size) {
    ++g_rt_live_blocks;
    if (size <= kSmallMax && !g_direct) {
        // Rounds up to a 16-byte class: size 24 gives c = 2 and a 32-byte block, and size 0 is
        // forced to class 1.
        size_t c = (size + 15) >> 4;
        if (c == 0) c = 1;
        void* p = g_free_lists[c];
        if (p) {
            // Pops the list head; the block's first word holds the next free block.
            g_free_lists[c] = *static_cast<void**>(p);
            return p;
        }
        // A new block is allocated at the full class size, so any later request in the same class
        // fits in it.
        p = std::malloc(c << 4);
        if (!p) throw std::bad_alloc();
        return p;
    }
    void* p = std::malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}

// Resizes a block; large blocks move with realloc (no copy when the heap can extend them).
void* rt_realloc(void* p, size_t old_size, size_t new_size) {
    if (!p) return rt_alloc(new_size);
    // Only blocks that are large both before and after go through realloc; a small block belongs
    // to the free lists and must not reach realloc or free. Old 200 and new 400 takes the copy
    // path, and the 200-byte block goes to class 13.
    if (old_size > kSmallMax && new_size > kSmallMax) {
        void* q = std::realloc(p, new_size);
        if (!q) throw std::bad_alloc();
        return q;
    }
    void* q = rt_alloc(new_size);
    std::memcpy(q, p, old_size < new_size ? old_size : new_size);
    rt_free(p, old_size);
    return q;
}

// size must match the size given at allocation, or the block lands in the wrong class; small
// blocks are kept for reuse and never returned to the C heap.
void rt_free(void* p, size_t size) {
    if (!p) return;
    --g_rt_live_blocks;
    if (size <= kSmallMax && !g_direct) {
        size_t c = (size + 15) >> 4;
        if (c == 0) c = 1;
        *static_cast<void**>(p) = g_free_lists[c];
        g_free_lists[c] = p;
        return;
    }
    std::free(p);
}

void immortalize(JsCell* c) {
    c->flags |= JS_CELL_IMMORTAL;
    // js_free_cell sees JS_CELL_IMMORTAL and resets rc instead of freeing.
    c->rc = RC_IMMORTAL;
}

// Collection tables live in rt_collections.cpp.
void coll_visit(CollTable* t, void (*fn)(JsCell*, void*), void* ctx);
void coll_free(CollTable* t);
void coll_iter_release(JsIterObj* it);

namespace {

inline void visit_value(JsValue v, void (*fn)(JsCell*, void*), void* ctx) {
    // Depends on every tag from JS_STRING upward being a heap cell.
    if (v.tag >= JS_STRING) fn(v.as.cell, ctx);
}

// Must equal the size the string was allocated with: 8-bit strings include a terminator byte and
// 16-bit strings use 2 bytes per unit, while any other kind is sized as a JsRope.
size_t string_cell_size(JsString* s) {
    switch (s->kind) {
    case K_STR8:
        return sizeof(JsString) + s->len + 1;
    case K_STR16:
        return sizeof(JsString) + (size_t)s->len * 2;
    default:
        return sizeof(JsRope);
    }
}

// Each object kind maps to its own struct size; a kind missing here falls back to
// sizeof(JsObject), and freeing it would pass rt_free the wrong size.
size_t object_cell_size(JsObject* o) {
    switch (o->kind) {
    case K_ARRAY:
    case K_ARGUMENTS:
        return sizeof(JsArray);
    case K_FUNCTION:
        return sizeof(JsFunction);
    case K_BOOLEAN:
    case K_NUMBER:
    case K_STRING:
    case K_SYMBOL_OBJ:
        return sizeof(JsWrapper);
    case K_DATE:
        return sizeof(JsDateObj);
    case K_MAP:
    case K_SET:
    case K_WEAKMAP:
    case K_WEAKSET:
        return sizeof(JsCollection);
    case K_ITERATOR:
        return sizeof(JsIterObj);
    case K_HOST:
        return sizeof(JsHostObj);
    case K_PROMISE:
        return sizeof(JsPromiseObj);
    case K_REGEXP:
        return sizeof(JsRegExpObj);
    case K_ARRAY_BUFFER:
        return sizeof(JsArrayBufferObj);
    case K_TYPED_ARRAY:
        return sizeof(JsTypedArrayObj);
    case K_DATA_VIEW:
        return sizeof(JsDataViewObj);
    default:
        return sizeof(JsObject);
    }
}

} // namespace

// Every counted reference held by c.
void visit_children(JsCell* c, void (*fn)(JsCell*, void*), void* ctx) {
    switch (c->kind) {
    case K_STR8:
    case K_STR16:
    case K_SYMBOL:
        return;
    case K_ROPE: {
        JsRope* r = static_cast<JsRope*>(static_cast<JsString*>(c));
        if (r->left) fn(r->left, ctx);
        if (r->right) fn(r->right, ctx);
        // A rope also holds its cached flat string, so that reference is counted as well.
        if (r->flat) fn(r->flat, ctx);
        return;
    }
    case K_ACCESSOR: {
        JsAccessor* a = static_cast<JsAccessor*>(c);
        visit_value(a->getter, fn, ctx);
        visit_value(a->setter, fn, ctx);
        return;
    }
    case K_BOX:
        visit_value(static_cast<JsBox*>(c)->v, fn, ctx);
        return;
    default:
        break;
    }
    JsObject* o = static_cast<JsObject*>(c);
    if (o->proto) fn(o->proto, ctx);
    JsValue* vals = prop_vals(o);
    // Only the first props.count_ values are live properties.
    for (uint32_t i = 0; i < o->props.count_; ++i) visit_value(vals[i], fn, ctx);
    switch (o->kind) {
    case K_ARRAY:
    case K_ARGUMENTS: {
        JsArray* a = static_cast<JsArray*>(o);
        for (uint32_t i = 0; i < a->count; ++i) visit_value(a->elems[i], fn, ctx);
        break;
    }
    case K_FUNCTION: {
        JsFunction* f = static_cast<JsFunction*>(o);
        visit_value(f->prototype, fn, ctx);
        for (uint32_t i = 0; i < f->nenv; ++i) fn(f->env[i], ctx);
        if (f->bound) {
            visit_value(f->bound->target, fn, ctx);
            visit_value(f->bound->this_val, fn, ctx);
            for (int i = 0; i < f->bound->nargs; ++i) visit_value(f->bound->args[i], fn, ctx);
        }
        break;
    }
    case K_BOOLEAN:
    case K_NUMBER:
    case K_STRING:
    case K_SYMBOL_OBJ:
        visit_value(static_cast<JsWrapper*>(o)->prim, fn, ctx);
        break;
    case K_MAP:
    case K_SET:
    case K_WEAKMAP:
    case K_WEAKSET:
        if (static_cast<JsCollection*>(o)->table) coll_visit(static_cast<JsCollection*>(o)->table, fn, ctx);
        break;
    case K_ITERATOR:
        visit_value(static_cast<JsIterObj*>(o)->target, fn, ctx);
        break;
    case K_PROMISE:
        promise_visit(static_cast<JsPromiseObj*>(o), fn, ctx);
        break;
    case K_TYPED_ARRAY:
        fn(static_cast<JsTypedArrayObj*>(o)->buffer, ctx);
        break;
    case K_DATA_VIEW:
        fn(static_cast<JsDataViewObj*>(o)->buffer, ctx);
        break;
    default:
        break;
    }
}

namespace {

void release_child(JsCell* c, void*) { js_release_cell(c); }

inline void release_refs(JsCell* c, void (*release)(JsCell*, void*)) {
    // An iterator's hold on its collection is released separately, before the generic child visit.
    if (c->kind == K_ITERATOR) coll_iter_release(static_cast<JsIterObj*>(static_cast<JsObject*>(c)));
    visit_children(c, release, nullptr);
}

inline void free_storage(JsCell* c) {
    if (c->kind < K_OBJ_FIRST) return;
    JsObject* o = static_cast<JsObject*>(c);
    switch (o->kind) {
    case K_ARRAY:
    case K_ARGUMENTS: {
        JsArray* a = static_cast<JsArray*>(o);
        // The element array was sized by ecap, not by count, so ecap gives the matching free size.
        rt_free(a->elems, (size_t)a->ecap * sizeof(JsValue));
        break;
    }
    case K_FUNCTION: {
        JsFunction* f = static_cast<JsFunction*>(o);
        // The bound-function record is released with std::free, so it has to come from malloc
        // rather than rt_alloc.
        if (f->bound) std::free(f->bound);
        if (f->env) rt_free(f->env, (size_t)f->nenv * sizeof(JsBox*));
        break;
    }
    case K_MAP:
    case K_SET:
    case K_WEAKMAP:
    case K_WEAKSET:
        if (static_cast<JsCollection*>(o)->table) coll_free(static_cast<JsCollection*>(o)->table);
        break;
    case K_HOST: {
        JsHostObj* h = static_cast<JsHostObj*>(o);
        if (h->cls && h->cls->finalize) h->cls->finalize(h->data);
        break;
    }
    case K_PROMISE:
        promise_free_reactions(static_cast<JsPromiseObj*>(o));
        break;
    case K_REGEXP:
        regexp_release(static_cast<JsRegExpObj*>(o));
        break;
    case K_ARRAY_BUFFER:
        array_buffer_free(static_cast<JsArrayBufferObj*>(o));
        break;
    default:
        break;
    }
    // An inline property block lives inside the cell's own allocation and is freed with it in
    // free_block, so only out-of-line blocks are freed here.
    if (o->props.slots_ && !(o->flags & CF_INLINE_PROPS)) rt_free(prop_block(o), prop_block_size(o->props.cap_));
}

inline void free_block(JsCell* c) {
    if (c->kind == K_BOX) {
        rt_free(c, sizeof(JsBox));
        return;
    }
    if (c->kind == K_ACCESSOR) {
        rt_free(c, sizeof(JsAccessor));
        return;
    }
    if (c->kind < K_OBJ_FIRST) {
        JsString* s = static_cast<JsString*>(c);
        rt_free(s, string_cell_size(s));
        return;
    }
    JsObject* o = static_cast<JsObject*>(c);
    size_t size = object_cell_size(o);
    // Adds the inline property area, so rt_free gets the same size the cell was allocated with.
    if (o->flags & CF_INLINE_AREA) size += prop_block_size(PROP_INLINE);
    rt_free(o, size);
}

} // namespace

void cell_release_refs(JsCell* c, void (*release)(JsCell*, void*)) { release_refs(c, release); }
void cell_free_storage(JsCell* c) { free_storage(c); }
void cell_free_block(JsCell* c) { free_block(c); }
bool rt_freeing() { return g_freeing; }

void js_free_cell(JsCell* c) {
    // An immortal cell is never freed; its count is set back to RC_IMMORTAL.
    if (c->flags & JS_CELL_IMMORTAL) {
        c->rc = RC_IMMORTAL;
        return;
    }
    work_push(c);
    // A nested call, reached through release_child while the loop below runs, only queues its
    // cell; the outer loop frees it, so a chain A->B->C frees at constant stack depth.
    if (g_freeing) return;
    g_freeing = true;
    while (g_work_n) {
        JsCell* x = g_work[--g_work_n];
        // A noted cell is dropped from the cycle collector's records before its memory goes away.
        if ((x->flags & JS_CELL_GC_NOTED) && gc_tracked_kind(x)) gc_forget(x);
        // Children are released before free_storage and free_block, because visiting them reads
        // fields that those steps free.
        release_refs(x, release_child);
        free_storage(x);
        free_block(x);
    }
    g_freeing = false;
}
