// The cycle collector: trial deletion from candidate cells (synchronous cycle collection, as Bacon and
// Rajan describe it).
//
// Reference counting alone never frees a cycle. A cell becomes a candidate when its count drops to a
// value other than zero (js_gc_note): only then can it have become all that ties a cycle to the rest of
// the program. Candidates sit in a list and know their place in it, so a candidate whose count reaches
// zero leaves the list as it is freed (gc_forget). A collection starts from the candidates and
//  1. marks every cell reachable from them through counted references (the subgraph), subtracting from
//     each cell's count the references that come from inside the subgraph;
//  2. takes the cells that still have some count left as referenced from outside the subgraph (C++
//     locals and statics of generated code, the runtime's own tables, immortal cells, the engine bridge,
//     the `this` slot): they and everything they reach are live, and get their counts back;
//  3. frees the cells still marked: referenced only by each other. Their references to cells outside
//     the subgraph (strings) are released as usual; then their storage and blocks go. No JavaScript runs
//     and no cell is read after its storage is freed.
//
// Strings and symbols never take part (nothing they hold leads back), and immortal cells are where the
// search stops. Kinds from K_ACCESSOR on take part: their layouts begin with JsRefCell (the candidate's
// place) and visit_children lists what they hold.
//
// Collections run only at gc_safe_point, where an object is being allocated: when the candidates reach
// their limit or the heap has doubled since the last collection. A collection that finds little garbage
// among the live cells it had to examine doubles the limit, one that finds much garbage resets it, so
// the work stays in proportion to what the program allocates. QOR_GC_STRESS=1 collects at every object
// allocation (for testing the runtime).
#include "rt_impl.h"

#include <cstdlib>
#include <utility>

namespace {

const size_t kMinCandidates = 10000;
const long kMinBlocks = 1L << 18;
const size_t kKeptListSize = 1 << 16; // longer working lists are given back after a collection

const bool g_stress = std::getenv("QOR_GC_STRESS") != nullptr;

CellList g_roots;   // the candidates taken by the running collection
CellList g_nodes;   // the subgraph, in the order it was reached
CellList g_stack;
CellList g_garbage;
bool g_collecting = false;

inline bool in_graph(const JsCell* c) { return gc_tracked_kind(c) && !(c->flags & JS_CELL_IMMORTAL); }

void subtract_ref(JsCell* c, void*) {
    if (!in_graph(c)) return;
    --c->rc;
    if (!(c->flags & CF_GC_MARK)) {
        c->flags |= CF_GC_MARK;
        g_nodes.push(c);
    }
}

// A reference from a live cell: counted again, and what it points to is live too.
void keep_ref(JsCell* c, void*) {
    if (!in_graph(c)) return;
    ++c->rc;
    if (c->flags & CF_GC_MARK) {
        c->flags &= (uint8_t)~CF_GC_MARK;
        g_stack.push(c);
    }
}

// A garbage cell's references to cells outside the subgraph (strings, immortal cells) are released as
// usual; those inside it were taken off by the subtraction and stay so.
void release_outside(JsCell* c, void*) {
    if (!in_graph(c)) js_release_cell(c);
}

// The `this` slot and the callee slot borrow their values from frames that own them, and are read again
// after the calls that could collect: a cell of the subgraph that one of them names counts as referenced
// from outside while collecting. After an exception a slot may still name a cell that has since been
// freed, so the slots are only compared with the cells of the subgraph, never read through.
JsCell* g_held[2];
size_t g_nheld = 0;

inline JsCell* slot_cell(JsValue v) { return v.tag >= JS_OBJECT ? v.as.cell : nullptr; }

void hold_slots() {
    g_nheld = 0;
    JsCell* a = slot_cell(js_rt_this);
    JsCell* b = slot_cell(js_rt_callee);
    if (!a && !b) return;
    for (JsCell* c : g_nodes) {
        if (c != a && c != b) continue;
        ++c->rc;
        g_held[g_nheld++] = c;
        if (g_nheld == 2 || a == b) return;
    }
}

void release_slots() {
    for (size_t i = 0; i < g_nheld; ++i) --g_held[i]->rc;
    g_nheld = 0;
}

// Returns the number of live cells examined; the garbage is left in g_garbage.
size_t find_garbage() {
    g_nodes.n = 0;
    for (JsCell* c : g_roots) {
        if (!in_graph(c) || (c->flags & CF_GC_MARK)) continue;
        c->flags |= CF_GC_MARK;
        g_nodes.push(c);
    }
    for (size_t i = 0; i < g_nodes.n; ++i) visit_children(g_nodes.p[i], subtract_ref, nullptr);
    hold_slots();
    // A cell still marked has been given back none of its references yet: what is left of its count
    // comes from outside.
    for (JsCell* c : g_nodes) {
        if (!(c->flags & CF_GC_MARK) || c->rc == 0) continue;
        c->flags &= (uint8_t)~CF_GC_MARK;
        g_stack.push(c);
        while (g_stack.n) visit_children(g_stack.p[--g_stack.n], keep_ref, nullptr);
    }
    g_garbage.n = 0;
    for (JsCell* c : g_nodes)
        if (c->flags & CF_GC_MARK) g_garbage.push(c);
    return g_nodes.n - g_garbage.n;
}

// All references first, then all storage: no cell is read after its storage is freed, and freeing runs
// no JavaScript.
void free_garbage() {
    for (JsCell* c : g_garbage) cell_release_refs(c, release_outside);
    for (JsCell* c : g_garbage) {
        cell_free_storage(c);
        cell_free_block(c);
    }
    g_garbage.n = 0;
}

size_t g_collect_limit = kMinCandidates;

void trim(CellList& l) {
    if (l.cap <= kKeptListSize) return;
    std::free(l.p);
    l = CellList();
}

// Trial deletion from every candidate.
void collect_cycles() {
    std::swap(g_roots, g_gc_candidates);
    g_gc_candidates.n = 0;
    for (JsCell* c : g_roots) c->flags &= (uint8_t)~JS_CELL_GC_NOTED;
    size_t live = find_garbage();
    release_slots();
    g_roots.n = 0;
    g_nodes.n = 0;
    size_t garbage = g_garbage.n;
    free_garbage();
    // Little garbage for the live cells examined: wait for twice as many candidates next time.
    if (live > 4 * garbage) {
        if (g_collect_limit < ((size_t)1 << 40)) g_collect_limit *= 2;
    } else if (garbage) {
        g_collect_limit = kMinCandidates;
    }
    long blocks = g_rt_live_blocks;
    g_gc_block_limit = g_stress ? 0 : blocks > kMinBlocks ? 2 * blocks : blocks + kMinBlocks;
    trim(g_roots);
    trim(g_nodes);
    trim(g_stack);
    trim(g_garbage);
}

} // namespace

void CellList::grow() {
    size_t ncap = cap ? cap * 2 : 1024;
    void* q = std::realloc(p, ncap * sizeof(JsCell*));
    if (!q) std::abort();
    p = static_cast<JsCell**>(q);
    cap = ncap;
}

CellList g_gc_candidates;
long g_gc_block_limit = g_stress ? 0 : kMinBlocks;

void js_gc_note(JsCell* c) {
    c->flags |= JS_CELL_GC_NOTED;
    if (!gc_tracked_kind(c)) return; // strings and symbols: never again
    static_cast<JsRefCell*>(c)->gc_slot = (uint32_t)g_gc_candidates.n;
    g_gc_candidates.push(c);
    if (QOR_UNLIKELY(g_gc_candidates.n >= g_collect_limit)) g_gc_block_limit = 0; // collect at the next safe point
}

void gc_collect() {
    if (g_collecting || rt_freeing()) return;
    g_collecting = true;
    collect_cycles();
    g_collecting = false;
}

void qor_gc_collect() {
    rt_ensure_init();
    gc_collect();
}
