// Map, Set, WeakMap, WeakSet (insertion order, SameValueZero), iterator objects for arrays, strings,
// maps and sets, and the iteration protocol used by the runtime (qor_iterate).
#include "rt_impl.h"

#include <cmath>

// Declared here and used by init_collections to publish each constructor under its global name and
// id.
void register_global(const char* name, JsValue v, int id);

// One slot of a table in insertion order. When live is false the slot is a tombstone: its key and
// value have been reset to default JsValues, and the old values have already been disposed.
struct CollEntry {
    JsValue key;
    JsValue value;
    bool live;
};

// Entries stay in insertion order; deleted ones are tombstones until a compaction, which waits while
// iterators or forEach loops look at the table.
struct CollTable {
    // Live entries and tombstones, kept in insertion order. Iterators hold positions into this
    // vector, so it is only shortened by compact or clear, and both of those wait for walkers to
    // reach zero.
    std::vector<CollEntry> entries;
    // Capacity is always a power of two, at least 16, so a hash is reduced with & (cap - 1). A -2
    // slot marks an erased entry: probes continue past it, but a new insertion may reuse it.
    std::vector<int32_t> index; // open addressing over entries, -1 empty, -2 deleted slot
    uint32_t live = 0;
    // Counts the tombstones in entries. put and erase use it to decide when compacting pays off.
    uint32_t dead = 0;
    // Counts the iterators and forEach-style loops that are walking entries right now. While it is
    // nonzero, positions must stay stable.
    uint32_t walkers = 0;
};

// Hands each cell referenced by a live key or value to fn. It relies on every tag from JS_STRING
// upward carrying a cell pointer. Tombstones are skipped because their values were reset.
void coll_visit(CollTable* t, void (*fn)(JsCell*, void*), void* ctx) {
    for (CollEntry& e : t->entries) {
        if (!e.live) continue;
        if (e.key.tag >= JS_STRING) fn(e.key.as.cell, ctx);
        if (e.value.tag >= JS_STRING) fn(e.value.as.cell, ctx);
    }
}

void coll_free(CollTable* t) { delete t; }

namespace {

using Owned = QorHold;

// Equal keys under SameValueZero must hash alike. So -0 and +0 share a hash, as do all NaN bit
// patterns; strings defer to str_hash; object-like values hash by cell identity.
uint32_t key_hash(JsValue k) {
    switch (k.tag) {
    case JS_NUMBER: {
        double d = k.as.num;
        // The test is also true for -0, so this rewrites -0 as +0 before the bits are read.
        if (d == 0) d = 0; // -0 and +0
        // Only NaN is unequal to itself. Every NaN gets the same fixed hash, so any NaN key finds
        // any other.
        if (d != d) return 0x7ff80000u;
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        // Numbers are mixed with a shift-xor and a multiply, and the high 32 bits are kept, so
        // nearby doubles spread across the low index bits.
        bits ^= bits >> 29;
        bits *= 0xbf58476d1ce4e5b9ull;
        return (uint32_t)(bits >> 32);
    }
    case JS_STRING:
        return str_hash(k.as.str);
    case JS_BOOL:
        return k.as.b ? 0x1234567u : 0x7654321u;
    case JS_UNDEFINED:
        return 0x11u;
    case JS_NULL:
        return 0x22u;
    default: {
        // Objects, symbols and functions hash by address. Two distinct objects with equal contents
        // therefore land apart, matching identity comparison. The shift drops the low alignment
        // bits, which would otherwise always be zero.
        uintptr_t p = reinterpret_cast<uintptr_t>(k.as.cell);
        return (uint32_t)((p >> 4) * 2654435761u);
    }
    }
}

// Picks the smallest power of two, at least 16, that reaches live*2+2, then reinserts only live
// entries. Example: live=20 needs 42, so cap goes 16→32→64. All -2 markers disappear because the
// array is rebuilt from -1.
void rebuild_index(CollTable* t) {
    size_t cap = 16;
    while (cap < (size_t)t->live * 2 + 2) cap *= 2;
    t->index.assign(cap, -1);
    for (size_t i = 0; i < t->entries.size(); ++i) {
        if (!t->entries[i].live) continue;
        size_t h = key_hash(t->entries[i].key) & (cap - 1);
        while (t->index[h] >= 0) h = (h + 1) & (cap - 1);
        t->index[h] = (int32_t)i;
    }
}

// Refuses while any walker is active, because moving entries would make an iterator's pos skip or
// repeat elements. The copy loop is stable, so insertion order survives. The index must be rebuilt
// because every entry position may have changed.
void compact(CollTable* t) {
    if (t->walkers || t->dead == 0) return;
    size_t w = 0;
    for (size_t i = 0; i < t->entries.size(); ++i)
        if (t->entries[i].live) t->entries[w++] = t->entries[i];
    t->entries.resize(w);
    t->dead = 0;
    rebuild_index(t);
}

// Linear probing from the key's home slot. Returns the entry position, or -1 when an empty (-1)
// slot is reached. A -2 slot does not stop the search, because the key may sit further along a
// chain that once passed through the erased entry.
int32_t find(CollTable* t, JsValue key) {
    if (t->index.empty()) return -1;
    size_t cap = t->index.size();
    size_t h = key_hash(key) & (cap - 1);
    while (true) {
        int32_t s = t->index[h];
        if (s == -1) return -1;
        if (s >= 0 && same_value_zero(t->entries[(size_t)s].key, key)) return s;
        h = (h + 1) & (cap - 1);
    }
}

// Normalizes -0 to +0 so the stored key never shows as -0 when iterated. An existing key keeps its
// key and position and only its value changes. The new value is cloned before the old one is
// disposed, so storing the same value again never frees it first.
void put(CollTable* t, JsValue key, JsValue value) { // borrowed key and value
    if (key.tag == JS_NUMBER && key.as.num == 0) key = js_mk_num(0);
    int32_t s = find(t, key);
    if (s >= 0) {
        JsValue old = t->entries[(size_t)s].value;
        t->entries[(size_t)s].value = js_clone_value(value);
        js_dispose_value(&old);
        return;
    }
    // Adding must keep live+dead+1 at no more than half the index. Example: with cap 16 and live
    // 7, 8*2=16 still passes; at live 8 the check gives 18>16, and the rebuild grows cap to 32
    // (9*2+2=20).
    if ((t->live + t->dead + 1) * 2 > t->index.size()) {
        // Compacting first may free enough room without growing. It does nothing if walkers are
        // active.
        if (t->dead > t->live) compact(t);
        if ((t->live + t->dead + 1) * 2 > t->index.size()) {
            t->entries.push_back({js_clone_value(key), js_clone_value(value), true});
            ++t->live;
            rebuild_index(t);
            return;
        }
    }
    // The fast path: there is room, so the new position goes into the first slot from the home
    // position that holds no entry, either -1 or a reusable -2.
    t->entries.push_back({js_clone_value(key), js_clone_value(value), true});
    ++t->live;
    size_t cap = t->index.size();
    size_t h = key_hash(key) & (cap - 1);
    while (t->index[h] >= 0) h = (h + 1) & (cap - 1);
    t->index[h] = (int32_t)(t->entries.size() - 1);
}

// Leaves a tombstone rather than removing the entry, so positions held by iterators stay valid.
// Key and value are copied out and reset before being disposed, so the table is already consistent
// when disposal runs.
bool erase(CollTable* t, JsValue key) {
    int32_t s = find(t, key);
    if (s < 0) return false;
    CollEntry& e = t->entries[(size_t)s];
    JsValue k = e.key, v = e.value;
    e.key = e.value = JsValue();
    e.live = false;
    --t->live;
    ++t->dead;
    // mark the index slot deleted
    size_t cap = t->index.size();
    // Searches from the key's home slot for the slot holding this exact position. It is marked -2,
    // not -1, so probe chains that run through it stay unbroken for other keys.
    for (size_t h = key_hash(k) & (cap - 1);; h = (h + 1) & (cap - 1))
        if (t->index[h] == s) {
            t->index[h] = -2;
            break;
        }
    js_dispose_value(&k);
    js_dispose_value(&v);
    // Compacts only once more than 16 tombstones exist and they outnumber live entries. compact
    // still declines while walkers are active.
    if (t->dead > 16 && t->dead > t->live) compact(t);
    return true;
}

// Gathers every live key and value first and disposes them only at the end, after the table state
// has been updated.
void clear(CollTable* t) {
    std::vector<JsValue> drop;
    for (CollEntry& e : t->entries) {
        if (!e.live) continue;
        drop.push_back(e.key);
        drop.push_back(e.value);
        e.key = e.value = JsValue();
        e.live = false;
        ++t->dead;
    }
    t->live = 0;
    // With no walkers the storage can simply be emptied. Otherwise the tombstones must stay, so
    // each active iterator's pos remains in range and the iterator skips to whatever is added
    // later.
    if (!t->walkers) {
        t->entries.clear();
        t->dead = 0;
    }
    // Both branches get a fresh 16-slot index. No live entry remains for it to point at.
    t->index.assign(16, -1);
    if (t->walkers) {
        // entries stay as tombstones for running iterators; the index no longer points at them
    }
    for (JsValue& v : drop) js_dispose_value(&v);
}

// Supplies the type name for error messages. Any kind other than the first three reads as WeakSet.
const char* coll_name(uint8_t kind) {
    switch (kind) {
    case K_MAP:
        return "Map";
    case K_SET:
        return "Set";
    case K_WEAKMAP:
        return "WeakMap";
    default:
        return "WeakSet";
    }
}

// Requires an object whose kind is exactly the given one, so Map.prototype.get called on a Set
// throws. Example message: "Method Map.prototype.get called on incompatible receiver …".
CollTable* this_table(uint8_t kind, const char* method) {
    JsValue t = this_val();
    if (t.tag != JS_OBJECT || t.as.obj->kind != kind) {
        std::string d = describe_for_error(t);
        qor_throw_type_error("Method %s.prototype.%s called on incompatible receiver %s", coll_name(kind), method, d.c_str());
    }
    return static_cast<JsCollection*>(t.as.obj)->table;
}

// The table is a separate heap allocation owned through c->table. It starts with 16 empty slots,
// so the first puts take the fast path.
JsCollection* coll_new(uint8_t kind, JsObject* proto) {
    JsCollection* c = static_cast<JsCollection*>(obj_alloc(sizeof(JsCollection), kind, proto));
    c->table = new CollTable();
    c->table->index.assign(16, -1);
    return c;
}

// Carries the new collection and its kind into the capture-less lambda, because qor_iterate
// accepts only a plain function pointer plus a void*.
struct FillCtx {
    JsValue coll;
    uint8_t kind;
};

// Shared constructor body for all four kinds. The collection is held in Owned, so it is released
// if the iterable or a validation check throws. An undefined or null argument yields an empty
// collection.
JsValue coll_hook(uint8_t kind, JsObject* proto, int argc, JsValue* argv) {
    JsCollection* c = coll_new(kind, proto);
    Owned cv(obj_value(c));
    JsValue it = arg(argc, argv, 0);
    if (it.tag != JS_UNDEFINED && it.tag != JS_NULL) {
        FillCtx ctx{cv.v, kind};
        qor_iterate(
            it,
            [](void* p, JsValue v) -> bool {
                FillCtx* x = static_cast<FillCtx*>(p);
                CollTable* t = static_cast<JsCollection*>(x->coll.as.obj)->table;
                // Set-like kinds store each iterated value as a key with an undefined value. A
                // WeakSet rejects any value that is not an object.
                if (x->kind == K_SET || x->kind == K_WEAKSET) {
                    if (x->kind == K_WEAKSET && !is_obj(v)) qor_throw_type_error("Invalid value used in weak set");
                    put(t, v, JsValue());
                    return true;
                }
                if (!is_obj(v)) {
                    std::string d = qor_to_utf8(v.tag == JS_SYMBOL ? JsValue() : v);
                    qor_throw_type_error("Iterator value %s is not an entry object", d.c_str());
                }
                // A map entry is any object, and its key and value are read as properties 0 and 1.
                // Example: new Map([[1, 'a']]) stores key 1 with value 'a'.
                Owned k(js_get_atom(v, atom_from_index(0)));
                Owned val(js_get_atom(v, atom_from_index(1)));
                if (x->kind == K_WEAKMAP && !is_obj(k.v)) qor_throw_type_error("Invalid value used as weak map key");
                put(t, k.v, val.v);
                return true;
            },
            &ctx);
    }
    // Ownership of the collection passes to the caller. Any throw above unwinds through Owned
    // instead, and through qor_iterate, which closes the source iterator.
    return cv.take();
}

JsValue map_hook(JsObject* proto, int argc, JsValue* argv) { return coll_hook(K_MAP, proto, argc, argv); }
JsValue set_hook(JsObject* proto, int argc, JsValue* argv) { return coll_hook(K_SET, proto, argc, argv); }
JsValue weakmap_hook(JsObject* proto, int argc, JsValue* argv) { return coll_hook(K_WEAKMAP, proto, argc, argv); }
JsValue weakset_hook(JsObject* proto, int argc, JsValue* argv) { return coll_hook(K_WEAKSET, proto, argc, argv); }
JsValue map_call(int, JsValue*) { qor_throw_type_error("Constructor Map requires 'new'"); }
JsValue set_call(int, JsValue*) { qor_throw_type_error("Constructor Set requires 'new'"); }
JsValue weakmap_call(int, JsValue*) { qor_throw_type_error("Constructor WeakMap requires 'new'"); }
JsValue weakset_call(int, JsValue*) { qor_throw_type_error("Constructor WeakSet requires 'new'"); }

// A missing key gives undefined. A found value is returned as a clone that the caller owns.
JsValue map_get(int argc, JsValue* argv) {
    CollTable* t = this_table(K_MAP, "get");
    int32_t s = find(t, arg(argc, argv, 0));
    return s >= 0 ? js_clone_value(t->entries[(size_t)s].value) : JsValue();
}
JsValue map_set(int argc, JsValue* argv) {
    put(this_table(K_MAP, "set"), arg(argc, argv, 0), arg(argc, argv, 1));
    // Returns a new reference to the receiver, so calls can be chained.
    return js_clone_value(this_val());
}
JsValue map_has(int argc, JsValue* argv) { return js_mk_bool(find(this_table(K_MAP, "has"), arg(argc, argv, 0)) >= 0); }
JsValue map_delete(int argc, JsValue* argv) { return js_mk_bool(erase(this_table(K_MAP, "delete"), arg(argc, argv, 0))); }
JsValue map_clear(int, JsValue*) {
    clear(this_table(K_MAP, "clear"));
    return JsValue();
}
// Counts live entries only; tombstones left by delete or clear are excluded.
JsValue map_size(int, JsValue*) { return js_mk_num(this_table(K_MAP, "size")->live); }

JsValue set_add(int argc, JsValue* argv) {
    put(this_table(K_SET, "add"), arg(argc, argv, 0), JsValue());
    return js_clone_value(this_val());
}
JsValue set_has(int argc, JsValue* argv) { return js_mk_bool(find(this_table(K_SET, "has"), arg(argc, argv, 0)) >= 0); }
JsValue set_delete(int argc, JsValue* argv) { return js_mk_bool(erase(this_table(K_SET, "delete"), arg(argc, argv, 0))); }
JsValue set_clear(int, JsValue*) {
    clear(this_table(K_SET, "clear"));
    return JsValue();
}
JsValue set_size(int, JsValue*) { return js_mk_num(this_table(K_SET, "size")->live); }

// A key that is not an object is looked up normally and simply never found, since set and the
// constructor store only object keys.
JsValue weakmap_get(int argc, JsValue* argv) {
    CollTable* t = this_table(K_WEAKMAP, "get");
    int32_t s = find(t, arg(argc, argv, 0));
    return s >= 0 ? js_clone_value(t->entries[(size_t)s].value) : JsValue();
}
JsValue weakmap_set(int argc, JsValue* argv) {
    CollTable* t = this_table(K_WEAKMAP, "set");
    if (!is_obj(arg(argc, argv, 0))) qor_throw_type_error("Invalid value used as weak map key");
    put(t, arg(argc, argv, 0), arg(argc, argv, 1));
    return js_clone_value(this_val());
}
JsValue weakmap_has(int argc, JsValue* argv) { return js_mk_bool(find(this_table(K_WEAKMAP, "has"), arg(argc, argv, 0)) >= 0); }
JsValue weakmap_delete(int argc, JsValue* argv) { return js_mk_bool(erase(this_table(K_WEAKMAP, "delete"), arg(argc, argv, 0))); }
JsValue weakset_add(int argc, JsValue* argv) {
    CollTable* t = this_table(K_WEAKSET, "add");
    if (!is_obj(arg(argc, argv, 0))) qor_throw_type_error("Invalid value used in weak set");
    put(t, arg(argc, argv, 0), JsValue());
    return js_clone_value(this_val());
}
JsValue weakset_has(int argc, JsValue* argv) { return js_mk_bool(find(this_table(K_WEAKSET, "has"), arg(argc, argv, 0)) >= 0); }
JsValue weakset_delete(int argc, JsValue* argv) { return js_mk_bool(erase(this_table(K_WEAKSET, "delete"), arg(argc, argv, 0))); }

// Shared forEach for Map and Set. The callback is validated before anything runs. The receiver is
// kept alive for the whole walk, in case the callback drops the last other reference.
JsValue coll_for_each(uint8_t kind, int argc, JsValue* argv) {
    CollTable* t = this_table(kind, "forEach");
    JsValue f = arg(argc, argv, 0);
    if (f.tag != JS_FUNCTION) {
        std::string d = describe_for_error(f);
        qor_throw_type_error("%s is not a function", d.c_str());
    }
    JsValue self = this_val();
    Owned keep(js_clone_value(self));
    // Raising walkers prevents compaction while the callback may delete entries. Done lowers it
    // again even when the callback throws, and compacts once the last walker leaves and tombstones
    // outnumber live entries.
    ++t->walkers;
    struct Done {
        CollTable* t;
        ~Done() {
            if (--t->walkers == 0 && t->dead > t->live) compact(t);
        }
    } done{t};
    // entries.size() is re-read on each pass, so entries added by the callback are visited and
    // deleted ones skipped. Key and value are cloned first, because the callback may erase the
    // entry or cause entries to reallocate.
    for (size_t i = 0; i < t->entries.size(); ++i) {
        if (!t->entries[i].live) continue;
        Owned k(js_clone_value(t->entries[i].key));
        Owned v(js_clone_value(kind == K_MAP ? t->entries[i].value : t->entries[i].key));
        // Calls the callback with (value, key, collection); for a Set the element serves as both
        // value and key. Argument 1 is passed as this.
        JsValue args[3] = {v.v, k.v, self};
        Owned r(fn_call(f, arg(argc, argv, 1), 3, args));
    }
    return JsValue();
}

JsValue map_for_each(int argc, JsValue* argv) { return coll_for_each(K_MAP, argc, argv); }
JsValue set_for_each(int argc, JsValue* argv) { return coll_for_each(K_SET, argc, argv); }

// Creates a Map or Set iterator that holds a reference to the receiver. The walker count taken
// here persists until the iterator finishes in iter_finish or is released by coll_iter_release.
JsValue coll_iter(uint8_t kind, uint8_t what, const char* method) {
    CollTable* t = this_table(kind, method);
    JsIterObj* it = static_cast<JsIterObj*>(obj_alloc(
        sizeof(JsIterObj), K_ITERATOR, proto_obj(kind == K_MAP ? QOR_PROTO_MAP_ITERATOR : QOR_PROTO_SET_ITERATOR)));
    it->target = js_clone_value(this_val());
    it->source = kind == K_MAP ? IT_MAP : IT_SET;
    it->what = what;
    ++t->walkers;
    return obj_value(it);
}

JsValue map_keys(int, JsValue*) { return coll_iter(K_MAP, ITK_KEYS, "keys"); }
JsValue map_values(int, JsValue*) { return coll_iter(K_MAP, ITK_VALUES, "values"); }
JsValue map_entries(int, JsValue*) { return coll_iter(K_MAP, ITK_ENTRIES, "entries"); }
JsValue set_values(int, JsValue*) { return coll_iter(K_SET, ITK_VALUES, "values"); }
JsValue set_entries(int, JsValue*) { return coll_iter(K_SET, ITK_ENTRIES, "entries"); }

// ---- iterator objects ----

JsValue pair(JsValue a, JsValue b) { // adopts both
    JsArray* p = arr_alloc(2);
    p->elems[0] = a;
    p->elems[1] = b;
    p->count = p->len = 2;
    return arr_value(p);
}

// Detaches the target before anything else, so later next() calls see undefined and report done at
// once. For collections the walker count is dropped, and compaction runs if this was the last
// walker. The table is touched before the target is disposed, since disposal may free the
// collection.
void iter_finish(JsIterObj* it) {
    JsValue t = it->target;
    it->target = JsValue();
    if ((it->source == IT_MAP || it->source == IT_SET) && is_obj(t)) {
        CollTable* tab = static_cast<JsCollection*>(t.as.obj)->table;
        if (--tab->walkers == 0 && tab->dead > tab->live) compact(tab);
    }
    js_dispose_value(&t);
}

// Next value of a built-in iterator; false at the end.
bool iter_next(JsIterObj* it, JsValue* out) {
    JsValue t = it->target;
    if (t.tag == JS_UNDEFINED) return false;
    switch (it->source) {
    case IT_ARRAY: {
        // Length is read again on each step, so elements pushed or removed during iteration are
        // seen.
        double len = (double)qor_length_of(t);
        if (it->pos >= len) {
            iter_finish(it);
            return false;
        }
        uint32_t i = it->pos++;
        // Keys yield the index. Values and entries read the element through normal property
        // access, so holes and getters behave as in a property read.
        if (it->what == ITK_KEYS) {
            *out = js_mk_num(i);
        } else {
            JsValue v = js_obj_get(t, js_mk_num(i));
            *out = it->what == ITK_VALUES ? v : pair(js_mk_num(i), v);
        }
        return true;
    }
    case IT_REGEXP:
        return regexp_iter_next(it, out);
    case IT_STRING: {
        JsString* f = str_flat(t.as.str);
        if (it->pos >= f->len) {
            iter_finish(it);
            return false;
        }
        uint32_t i = it->pos;
        uint16_t c = str_at(f, i);
        uint32_t n = 1;
        // Advances by code point. A high surrogate directly followed by a low surrogate becomes
        // one two-unit string; a lone surrogate is returned alone. Example: units 0xD83D 0xDE00 at
        // pos 1 yield a substring of 1..3, and pos becomes 3.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < f->len && str_at(f, i + 1) >= 0xDC00 && str_at(f, i + 1) <= 0xDFFF) n = 2;
        it->pos += n;
        *out = str_value(str_substring(f, i, i + n));
        return true;
    }
    default: {
        CollTable* tab = static_cast<JsCollection*>(t.as.obj)->table;
        while (it->pos < tab->entries.size() && !tab->entries[it->pos].live) ++it->pos;
        if (it->pos >= tab->entries.size()) {
            iter_finish(it);
            return false;
        }
        CollEntry& e = tab->entries[it->pos++];
        JsValue key = e.key;
        // Sets store no separate value, so their key stands in for it. A Set entries() call
        // therefore yields [key, key].
        JsValue val = it->source == IT_MAP ? e.value : e.key;
        if (it->what == ITK_KEYS)
            *out = js_clone_value(key);
        else if (it->what == ITK_VALUES)
            *out = js_clone_value(val);
        else
            *out = pair(js_clone_value(key), js_clone_value(val));
        return true;
    }
    }
}

// next() shared by all five built-in iterator prototypes. After exhaustion it keeps returning
// {value: undefined, done: true}, because the target stays undefined.
JsValue iterproto_next(int, JsValue*) {
    JsValue t = this_val();
    if (t.tag != JS_OBJECT || t.as.obj->kind != K_ITERATOR) qor_throw_type_error("next method called on incompatible receiver");
    JsValue v;
    if (iter_next(static_cast<JsIterObj*>(t.as.obj), &v)) return obj_value(iter_result(v, false));
    return obj_value(iter_result(JsValue(), true));
}

// [Symbol.iterator] on the shared iterator prototype returns the iterator itself, so iterators can
// be used directly in for-of.
JsValue iterproto_self(int, JsValue*) { return js_clone_value(this_val()); }

} // namespace

// Drops the walker count held by an unfinished Map or Set iterator. iter_finish resets target to
// undefined, so an already finished iterator fails is_obj here and is not counted twice. No
// compaction is attempted.
void coll_iter_release(JsIterObj* it) {
    if ((it->source == IT_MAP || it->source == IT_SET) && is_obj(it->target)) {
        CollTable* tab = static_cast<JsCollection*>(it->target.as.obj)->table;
        --tab->walkers;
    }
}

// Builds the {value, done} result object on a plain Object prototype, with value appended first.
JsObject* iter_result(JsValue value, bool done) {
    JsObject* r = obj_new_plain(proto_obj(QOR_PROTO_OBJECT));
    prop_append(r, ATOM_value, value, QOR_PROP_DEFAULT);
    prop_append(r, ATOM_done, js_mk_bool(done), QOR_PROP_DEFAULT);
    return r;
}

// Array iterators take no walker count, because arrays have no collection table.
JsValue make_array_iterator(JsValue target, uint8_t what) {
    JsIterObj* it = static_cast<JsIterObj*>(obj_alloc(sizeof(JsIterObj), K_ITERATOR, proto_obj(QOR_PROTO_ARRAY_ITERATOR)));
    it->target = js_clone_value(target);
    it->source = IT_ARRAY;
    it->what = what;
    return obj_value(it);
}

// ---- the iteration protocol ----

JsValue iterator_of(JsValue v) {
    // Undefined and null get no property lookup and go straight to the not-iterable error. Objects
    // are reported only as "object" rather than described in full.
    JsValue m = (v.tag == JS_UNDEFINED || v.tag == JS_NULL) ? JsValue() : js_get_atom(v, sym_atom(SYM_iterator));
    if (m.tag != JS_FUNCTION) {
        js_dispose_value(&m);
        std::string d = describe_for_error(v);
        if (v.tag == JS_OBJECT) d = "object";
        qor_throw_type_error("%s is not iterable", d.c_str());
    }
    JsValue it = fn_call(m, v, 0, nullptr);
    js_dispose_value(&m);
    if (!is_obj(it)) {
        js_dispose_value(&it);
        qor_throw_type_error("Result of the Symbol.iterator method is not an object");
    }
    return it;
}

// Fast path: a built-in iterator with no own next, whose prototype's next is still the native
// iterproto_next, is stepped directly. This skips allocating a result object. Any replacement of
// next at either level forces the generic protocol.
bool iterator_step(JsValue it, JsValue* out) {
    if (it.tag == JS_OBJECT && it.as.obj->kind == K_ITERATOR && it.as.obj->proto &&
        prop_find(it.as.obj, ATOM_next) < 0) {
        // a built-in iterator whose next() was not replaced
        JsObject* p = it.as.obj->proto;
        int32_t s = prop_find(p, ATOM_next);
        if (s >= 0 && prop_vals(p)[s].tag == JS_FUNCTION && prop_vals(p)[s].as.func->native == iterproto_next)
            return iter_next(static_cast<JsIterObj*>(it.as.obj), out);
    }
    // next is looked up again on every step. A truthy done ends the walk; otherwise the value read
    // from the result is owned by the caller.
    Owned next(js_get_atom(it, ATOM_next));
    if (next.v.tag != JS_FUNCTION) qor_throw_type_error("iterator.next is not a function");
    Owned r(fn_call(next.v, it, 0, nullptr));
    if (!is_obj(r.v)) {
        std::string d = qor_to_utf8(r.v.tag == JS_SYMBOL ? JsValue() : r.v);
        qor_throw_type_error("Iterator result %s is not an object", d.c_str());
    }
    Owned done(js_get_atom(r.v, ATOM_done));
    if (js_truthy(done.v)) return false;
    *out = js_get_atom(r.v, ATOM_value);
    return true;
}

// Calls return() when it is a function and discards its result. An iterator without return is left
// as it is.
void iterator_close(JsValue it) {
    Owned ret(js_get_atom(it, ATOM_return));
    if (ret.v.tag == JS_FUNCTION) {
        Owned r(fn_call(ret.v, it, 0, nullptr));
    }
}

// Plain arrays whose prototype is exactly the realm's Array prototype are walked by index. length
// is re-read each step, and the array is held alive throughout.
void qor_iterate(JsValue iterable, bool (*fn)(void* ctx, JsValue value), void* ctx) {
    if (iterable.tag == JS_OBJECT && iterable.as.obj->kind == K_ARRAY && iterable.as.obj->proto == proto_obj(QOR_PROTO_ARRAY)) {
        Owned keep(js_clone_value(iterable));
        for (uint32_t i = 0; i < static_cast<JsArray*>(iterable.as.obj)->len; ++i) {
            Owned v(js_obj_get(iterable, js_mk_num(i)));
            if (!fn(ctx, v.v)) return;
        }
        return;
    }
    Owned it(iterator_of(iterable));
    while (true) {
        JsValue v;
        // Exceptions from next() propagate without calling return(). Only a throwing or stopping
        // callback closes the iterator.
        if (!iterator_step(it.v, &v)) return;
        Owned vv(v);
        bool go;
        try {
            go = fn(ctx, v);
        } catch (...) {
            try {
                iterator_close(it.v);
            } catch (...) {
            }
            throw;
        }
        // A callback returning false stops early and closes the iterator.
        if (!go) {
            iterator_close(it.v);
            return;
        }
    }
}

// Any value that is not one of the four collection kinds reports size 0.
uint32_t qor_collection_size(JsValue c) {
    if (c.tag != JS_OBJECT) return 0;
    uint8_t k = c.as.obj->kind;
    if (k != K_MAP && k != K_SET && k != K_WEAKMAP && k != K_WEAKSET) return 0;
    return static_cast<JsCollection*>(c.as.obj)->table->live;
}

// Passes keys and values borrowed, without cloning them; Set and WeakSet supply undefined as the
// value. Walkers are raised for the traversal, and Done lowers the count even on exceptions but
// never compacts. fn returning false stops the walk.
void qor_collection_foreach(JsValue c, bool (*fn)(void* ctx, JsValue key, JsValue value), void* ctx) {
    if (c.tag != JS_OBJECT) return;
    uint8_t k = c.as.obj->kind;
    if (k != K_MAP && k != K_SET && k != K_WEAKMAP && k != K_WEAKSET) return;
    CollTable* t = static_cast<JsCollection*>(c.as.obj)->table;
    Owned keep(js_clone_value(c));
    ++t->walkers;
    struct Done {
        CollTable* t;
        ~Done() { --t->walkers; }
    } done{t};
    for (size_t i = 0; i < t->entries.size(); ++i) {
        if (!t->entries[i].live) continue;
        if (!fn(ctx, t->entries[i].key, (k == K_MAP || k == K_WEAKMAP) ? t->entries[i].value : JsValue())) return;
    }
}

// A shared iterator prototype carrying [Symbol.iterator] is created first. Each of the five
// specific iterator prototypes inherits from it and gets its own next and toStringTag.
void init_collections() {
    JsObject* op = proto_obj(QOR_PROTO_OBJECT);
    // iterator prototypes
    JsObject* iter_proto = obj_new_plain(op);
    immortalize(iter_proto);
    g_realm.protos[QOR_PROTO_ITERATOR] = iter_proto;
    define_method_atom(iter_proto, sym_atom(SYM_iterator), iterproto_self, 0, "[Symbol.iterator]");
    struct ItProto {
        QorProtoId id;
        const char* tag;
    };
    const ItProto its[] = {{QOR_PROTO_ARRAY_ITERATOR, "Array Iterator"},
                           {QOR_PROTO_STRING_ITERATOR, "String Iterator"},
                           {QOR_PROTO_MAP_ITERATOR, "Map Iterator"},
                           {QOR_PROTO_SET_ITERATOR, "Set Iterator"},
                           {QOR_PROTO_REGEXP_STRING_ITERATOR, "RegExp String Iterator"}};
    for (const ItProto& ip : its) {
        JsObject* p = obj_new_plain(iter_proto);
        immortalize(p);
        define_method_atom(p, ATOM_next, iterproto_next, 0, nullptr);
        obj_define(p, sym_atom(SYM_toStringTag), str_js(ip.tag), QOR_PROP_CONFIGURABLE);
        g_realm.protos[ip.id] = p;
    }

    JsObject* mp = obj_new_plain(op);
    JsFunction* map = make_ctor("Map", 0, map_call, map_hook, QOR_PROTO_MAP, mp);
    // The table ends with a nullptr entry as its sentinel. entries is defined on its own below so
    // that the same function object can also serve as [Symbol.iterator].
    static const MethodDef map_methods[] = {
        {"get", map_get, 1},         {"set", map_set, 2},         {"has", map_has, 1},
        {"delete", map_delete, 1},   {"clear", map_clear, 0},     {"forEach", map_for_each, 1},
        {"keys", map_keys, 0},       {"values", map_values, 0},   {nullptr, nullptr, 0},
    };
    define_methods(mp, map_methods);
    JsFunction* map_entries_fn = define_method_atom(mp, atom_of_cstr("entries", 7), map_entries, 0, nullptr);
    obj_define(mp, sym_atom(SYM_iterator), obj_value(map_entries_fn), QOR_PROP_HIDDEN);
    define_getter(mp, "size", map_size);
    obj_define(mp, sym_atom(SYM_toStringTag), str_js("Map"), QOR_PROP_CONFIGURABLE);
    register_global("Map", obj_value(map), QOR_G_Map);

    JsObject* sp = obj_new_plain(op);
    JsFunction* set = make_ctor("Set", 0, set_call, set_hook, QOR_PROTO_SET, sp);
    static const MethodDef set_methods[] = {
        {"add", set_add, 1},       {"has", set_has, 1},         {"delete", set_delete, 1},
        {"clear", set_clear, 0},   {"forEach", set_for_each, 1}, {"entries", set_entries, 0},
        {nullptr, nullptr, 0},
    };
    define_methods(sp, set_methods);
    // One values function backs values, keys and [Symbol.iterator], so Set.prototype.keys ===
    // Set.prototype.values.
    JsFunction* set_values_fn = define_method_atom(sp, atom_of_cstr("values", 6), set_values, 0, nullptr);
    obj_define(sp, atom_of_cstr("keys", 4), obj_value(set_values_fn), QOR_PROP_HIDDEN);
    obj_define(sp, sym_atom(SYM_iterator), obj_value(set_values_fn), QOR_PROP_HIDDEN);
    define_getter(sp, "size", set_size);
    obj_define(sp, sym_atom(SYM_toStringTag), str_js("Set"), QOR_PROP_CONFIGURABLE);
    register_global("Set", obj_value(set), QOR_G_Set);

    JsObject* wmp = obj_new_plain(op);
    JsFunction* wm = make_ctor("WeakMap", 0, weakmap_call, weakmap_hook, QOR_PROTO_WEAKMAP, wmp);
    // The weak kinds get no size, forEach or iterator methods, so their contents cannot be
    // enumerated from script.
    static const MethodDef wm_methods[] = {
        {"get", weakmap_get, 1}, {"set", weakmap_set, 2}, {"has", weakmap_has, 1}, {"delete", weakmap_delete, 1},
        {nullptr, nullptr, 0},
    };
    define_methods(wmp, wm_methods);
    obj_define(wmp, sym_atom(SYM_toStringTag), str_js("WeakMap"), QOR_PROP_CONFIGURABLE);
    register_global("WeakMap", obj_value(wm), QOR_G_WeakMap);

    JsObject* wsp = obj_new_plain(op);
    JsFunction* ws = make_ctor("WeakSet", 0, weakset_call, weakset_hook, QOR_PROTO_WEAKSET, wsp);
    static const MethodDef ws_methods[] = {
        {"add", weakset_add, 1}, {"has", weakset_has, 1}, {"delete", weakset_delete, 1}, {nullptr, nullptr, 0},
    };
    define_methods(wsp, ws_methods);
    obj_define(wsp, sym_atom(SYM_toStringTag), str_js("WeakSet"), QOR_PROP_CONFIGURABLE);
    register_global("WeakSet", obj_value(ws), QOR_G_WeakSet);
}
