// Objects and arrays: property tables, the prototype chain, accessors, property order, dense arrays
// with holes and a live length, and the for-in key lists.
//
// Each object keeps its own properties in insertion order in one block (the values, and below them a
// key-and-flags word per slot) with an open-addressing index once it holds more than PROP_LINEAR
// properties. Enumeration yields integer keys ascending, then strings and symbols in insertion order.
// Arrays keep [0, count) in a dense vector; indexes far beyond it live in the property table (OF_SPARSE).
#include "rt_impl.h"

#include <algorithm>
#include <cmath>

namespace {

// Multiplicative hash. Callers mask the result, so the index size must be a power of two.
inline uint32_t atom_hash(JsAtom a) { return a * 2654435761u; }

// Tables beyond PROP_LINEAR properties keep their open-addressing index (2 * cap slots) at the end of the
// property block; it is valid while count_ > PROP_LINEAR.
inline int32_t* prop_index(const JsObject* o) {
    // The index begins just past the cap_ value slots. It moves whenever the block is reallocated
    // and must be rebuilt then.
    return reinterpret_cast<int32_t*>(prop_vals(o) + o->props.cap_);
}

// Fills the index with -1 (all 0xFF bytes) to mark empty slots, then reinserts every slot by
// linear probing. At most cap_ keys sit in 2 × cap_ slots, so probing always finds an empty slot.
void prop_rebuild_index(JsObject* o) {
    if (o->props.count_ <= PROP_LINEAR) return;
    uint32_t isz = o->props.cap_ * 2;
    int32_t* idx = prop_index(o);
    std::memset(idx, 0xFF, isz * sizeof(int32_t));
    PropKeys keys = prop_keys(o);
    for (uint32_t i = 0; i < o->props.count_; ++i) {
        uint32_t h = atom_hash(keys[i]) & (isz - 1);
        while (idx[h] >= 0) h = (h + 1) & (isz - 1);
        idx[h] = (int32_t)i;
    }
}

// Doubles the capacity, starting from 4. It copies the values and the n entries that lie just
// below them, and frees the old block unless it was the inline area inside the object.
void prop_grow(JsObject* o) {
    uint32_t old_cap = o->props.cap_;
    uint32_t cap = old_cap ? old_cap * 2 : 4;
    JsValue* nv = prop_block_vals(rt_alloc(prop_block_size(cap)), cap);
    uint32_t n = o->props.count_;
    if (old_cap) {
        std::memcpy(static_cast<void*>(nv), static_cast<void*>(prop_vals(o)), n * sizeof(JsValue));
        // Entries are stored below the values in reverse slot order, slot i at end[-1 - i], so the
        // n live entries form one run that ends at the old values.
        std::memcpy(reinterpret_cast<PropEntry*>(nv) - n, prop_entries_end(o) - n, n * sizeof(PropEntry));
        // The inline area belongs to the object's own allocation, so only the flag is cleared and
        // nothing is freed.
        if (o->flags & CF_INLINE_PROPS)
            o->flags &= (uint8_t)~CF_INLINE_PROPS;
        else
            rt_free(prop_block(o), prop_block_size(old_cap));
    }
    o->props.slots_ = nv;
    o->props.cap_ = cap;
    // The index sits at an offset from the new block, so it must be rebuilt whenever it is in use.
    if (n > PROP_LINEAR) prop_rebuild_index(o);
}

} // namespace

// ---- shapes ----

JsShape g_shape_empty;
// Sink shape: objects on it are not told apart by their layout, and every transition from it
// returns it unchanged.
JsShape g_shape_dict;

namespace {

// The tree keeps at most this many shapes (the program's objects have few layouts; a program that makes
// many, keys chosen at run time, moves its later ones to the dictionary shape instead).
const size_t SHAPE_LIMIT = 1u << 17;
// Counts the shapes created in shape_step_slow, and is checked against SHAPE_LIMIT.
size_t g_shape_count;

} // namespace

// Finds or makes the child shape for one transition edge. kids holds up to four children, most
// recently used first, and older children are kept in the `more` map. This function searches
// kids[1] to kids[3], and a hit moves that child to the front.
const JsShape* shape_step_slow(const JsShape* from, uint64_t edge) {
    if (from == &g_shape_dict) return from;
    JsShape* s = const_cast<JsShape*>(from);
    for (uint32_t k = 1; k < s->nkids && k < 4; ++k) {
        JsShape* c = s->kids[k];
        if (c->edge != edge) continue;
        for (uint32_t j = k; j > 0; --j) s->kids[j] = s->kids[j - 1];
        s->kids[0] = c;
        return c;
    }
    if (s->more) {
        auto it = s->more->find(edge);
        if (it != s->more->end()) return it->second;
    }
    // Once the limit is reached, every edge not already in the tree leads to the dictionary shape.
    if (g_shape_count >= SHAPE_LIMIT) return &g_shape_dict;
    // Outside the program's heap: shapes last as long as the program.
    JsShape* c = new JsShape();
    c->edge = edge;
    ++g_shape_count;
    // With four children held, kids[3] is saved in the map before the shift below overwrites it.
    if (s->nkids >= 4) {
        if (!s->more) s->more = new std::unordered_map<uint64_t, JsShape*>();
        JsShape* out = s->kids[3];
        s->more->emplace(out->edge, out);
    }
    for (uint32_t j = s->nkids < 4 ? s->nkids : 3; j > 0; --j) s->kids[j] = s->kids[j - 1];
    s->kids[0] = c;
    // nkids counts every child made, including those moved into the map, while kids holds at most
    // four.
    ++s->nkids;
    return c;
}

// Changing a slot's flags is a transition keyed by the flags and the slot number. The object's
// shape then differs from one that still has the old attributes. Unchanged flags keep the shape.
void prop_set_flags(JsObject* o, uint32_t i, uint8_t flags) {
    if (prop_flags(o)[i] == flags) return;
    prop_flags(o)[i] = flags;
    o->shape = shape_step(o->shape, SHAPE_FLAGS | (uint64_t)flags << 32 | i);
}

// Probes from the key's hash until it finds the key, or an empty slot, which means the key is
// absent.
int32_t prop_find_slow(const JsObject* o, JsAtom key) {
    const int32_t* idx = prop_index(o);
    uint32_t isz = o->props.cap_ * 2;
    PropKeys keys = prop_keys(o);
    uint32_t h = atom_hash(key) & (isz - 1);
    while (true) {
        int32_t s = idx[h];
        if (s < 0) return -1;
        if (keys[s] == key) return s;
        h = (h + 1) & (isz - 1);
    }
}

// Growing comes first, because it moves the block that the value and entry writes below address.
void prop_append(JsObject* o, JsAtom key, JsValue v, uint8_t flags) {
    if (o->props.count_ == o->props.cap_) prop_grow(o);
    uint32_t i = o->props.count_++;
    prop_vals(o)[i] = v;
    prop_entries_end(o)[-1 - (ptrdiff_t)i] = PropEntry{key, flags, {0, 0, 0}}; // sites compare the whole word
    // Bits are only ever added: prop_remove leaves key_bits as it was.
    o->key_bits |= js_key_mask_(key);
    // An object with more than SHAPE_MAX_KEYS properties moves to the dictionary shape. Otherwise
    // the append edge encodes both flags and key.
    o->shape = o->props.count_ > SHAPE_MAX_KEYS ? &g_shape_dict
                                                : shape_step(o->shape, SHAPE_APPEND | (uint64_t)flags << 32 | key);
    if (o->props.count_ > PROP_LINEAR) {
        // The append that crosses PROP_LINEAR builds the whole index, since none existed before.
        // Each later append inserts only its own slot.
        if (i == PROP_LINEAR) {
            prop_rebuild_index(o);
        } else {
            int32_t* idx = prop_index(o);
            uint32_t isz = o->props.cap_ * 2;
            uint32_t h = atom_hash(key) & (isz - 1);
            while (idx[h] >= 0) h = (h + 1) & (isz - 1);
            idx[h] = (int32_t)i;
        }
    }
    // OF_HAS_SPECIAL marks an object that holds accessors or read-only properties. obj_set checks
    // only prototypes with this flag.
    if (flags & (QOR_PROP_ACCESSOR)) o->extra |= OF_HAS_SPECIAL;
    if (!(flags & QOR_PROP_WRITABLE) && !(flags & QOR_PROP_ACCESSOR)) o->extra |= OF_HAS_SPECIAL;
}

// Removing a slot shifts later values and entries down by one, so insertion order is kept. The
// removed value is disposed last, once the table is consistent again.
void prop_remove(JsObject* o, int32_t slot) {
    uint32_t n = o->props.count_;
    JsValue old = prop_vals(o)[slot];
    uint32_t tail = n - (uint32_t)slot - 1;
    std::memmove(static_cast<void*>(prop_vals(o) + slot), static_cast<void*>(prop_vals(o) + slot + 1),
                 tail * sizeof(JsValue));
    // entries lie in reverse: those of the later slots move up by one entry
    PropEntry* entries = prop_entries_end(o) - n;
    // With n = 5 and slot 1, tail = 3: the entries of slots 4, 3 and 2, at entries[0..2], move to
    // entries[1..3] and overwrite slot 1's entry.
    std::memmove(entries + 1, entries, tail * sizeof(PropEntry));
    o->props.count_ = n - 1;
    o->shape = shape_step(o->shape, SHAPE_REMOVE | (uint32_t)slot);
    // Slot numbers above the removed one changed, so the index is rebuilt whenever it is in use.
    prop_rebuild_index(o);
    js_dispose_value(&old);
}

// ---- allocation ----

JsObject* obj_alloc(size_t size, uint8_t kind, JsObject* proto) {
    // May run a collection before allocating. The new cell starts zeroed with one reference, owned
    // by the caller.
    gc_safe_point();
    JsObject* o = static_cast<JsObject*>(rt_alloc(size));
    std::memset(static_cast<void*>(o), 0, size);
    o->rc = 1;
    o->kind = kind;
    o->flags = 0;
    o->extra = OF_EXTENSIBLE;
    o->proto = proto;
    // Host objects answer for their own properties: no site remembers them.
    o->shape = kind == K_HOST ? &g_shape_dict : &g_shape_empty;
    if (proto) {
        cell_retain(proto);
        // The prototype gets its own reference, released by obj_set_proto or elsewhere.
        proto->extra |= OF_IS_PROTO;
    }
    return o;
}

// Plain objects carry room for their first PROP_INLINE properties: one allocation for small objects.
JsObject* obj_new_plain(JsObject* proto) {
    // One allocation: the object header is followed by a property block for PROP_INLINE
    // properties. CF_INLINE_PROPS tells prop_grow not to free that block.
    JsObject* o = obj_alloc(sizeof(JsObject) + prop_block_size(PROP_INLINE), K_PLAIN, proto);
    o->flags |= CF_INLINE_AREA | CF_INLINE_PROPS;
    o->props.slots_ = prop_block_vals(reinterpret_cast<char*>(o) + sizeof(JsObject), PROP_INLINE);
    o->props.cap_ = PROP_INLINE;
    return o;
}

JsArray* arr_alloc_proto(uint32_t reserve, JsObject* proto) {
    JsArray* a = static_cast<JsArray*>(obj_alloc(sizeof(JsArray), K_ARRAY, proto));
    // Replaces the flags that obj_alloc zeroed, marking the array for the fast element paths.
    a->flags = JS_CELL_FAST_ARRAY;
    if (reserve) arr_reserve(a, reserve);
    return a;
}

JsArray* arr_alloc(uint32_t reserve) { return arr_alloc_proto(reserve, proto_obj(QOR_PROTO_ARRAY)); }

JsValue js_obj_new() {
    if (QOR_UNLIKELY(!g_realm.ready)) rt_ensure_init();
    return obj_value(obj_new_plain(proto_obj(QOR_PROTO_OBJECT)));
}

JsValue js_arr_new(int reserve) {
    if (QOR_UNLIKELY(!g_realm.ready)) rt_ensure_init();
    // A negative reserve is treated as 0.
    return arr_value(arr_alloc(reserve > 0 ? (uint32_t)reserve : 0));
}

// ---- arrays ----

JsValue js_arr_from_owned(JsSlot* v, int n) {
    // Takes over the values in v: release moves each one into the array without a new reference.
    JsValue arr = js_arr_new(n);
    JsArray* a = static_cast<JsArray*>(arr.as.obj);
    for (int i = 0; i < n; ++i) arr_push(a, v[i].release());
    return arr;
}

// Grows the capacity by half, with a minimum of 8, or to cap if that is larger: ecap 8 asked for 9
// becomes 12. count is not changed.
void arr_reserve(JsArray* a, uint32_t cap) {
    if (cap <= a->ecap) return;
    uint32_t ncap = a->ecap < 8 ? 8 : a->ecap + a->ecap / 2;
    if (ncap < cap) ncap = cap;
    a->elems = static_cast<JsValue*>(rt_realloc(a->elems, (size_t)a->ecap * sizeof(JsValue), (size_t)ncap * sizeof(JsValue)));
    a->ecap = ncap;
}

namespace {

// Moves sparse index properties that now touch the dense part into it.
void arr_absorb_sparse(JsArray* a) {
    // While the property table holds the index just past the dense part, that element moves into
    // the dense vector. OF_SPARSE is cleared once no index keys remain in the table.
    if (!(a->extra & OF_SPARSE)) return;
    while (true) {
        int32_t s = prop_find(a, atom_from_index(a->count));
        if (s < 0) break;
        // Clones before prop_remove, which disposes the table's copy.
        JsValue v = js_clone_value(prop_vals(a)[s]);
        prop_remove(a, s);
        arr_reserve(a, a->count + 1);
        a->elems[a->count++] = v;
    }
    bool any = false;
    PropKeys keys = prop_keys(a);
    for (uint32_t i = 0; i < a->props.count_; ++i)
        if (atom_is_index(keys[i])) any = true;
    if (!any) a->extra &= (uint16_t)~OF_SPARSE;
}

} // namespace

void arr_push(JsArray* a, JsValue v) {
    // Fast path: no gap between count and len, and none of sparse, frozen or sealed, and still
    // extensible. Anything else goes through arr_set_index at position len.
    if (a->count == a->len && !(a->extra & (OF_SPARSE | OF_FROZEN | OF_SEALED)) && (a->extra & OF_EXTENSIBLE)) {
        if (a->count == a->ecap) arr_reserve(a, a->count + 1);
        a->elems[a->count++] = v;
        a->len = a->count;
        return;
    }
    arr_set_index(a, a->len, v);
}

// Takes ownership of v, which is disposed whenever the store is refused. Refusals are silent and
// never throw.
void arr_set_index(JsArray* a, uint32_t i, JsValue v) {
    if (a->extra & OF_FROZEN) {
        js_dispose_value(&v);
        return;
    }
    if (i < a->count) {
        JsValue old = a->elems[i];
        a->elems[i] = v;
        js_dispose_value(&old);
        return;
    }
    // 0xFFFFFFFF is not an array index. It is stored as a plain property named "4294967295" and
    // leaves len unchanged.
    if (i >= 0xFFFFFFFFu) { // not an index: a plain property named by the number
        JsAtom k = atom_of_value(js_mk_num((double)i));
        obj_define(a, k, v, QOR_PROP_DEFAULT);
        return;
    }
    // An element already kept in the property table is updated there in place.
    if (a->extra & OF_SPARSE) {
        int32_t s = prop_find(a, i <= MAX_INDEX_ATOM ? atom_from_index(i) : 0);
        if (s >= 0) {
            JsValue old = prop_vals(a)[s];
            prop_vals(a)[s] = v;
            js_dispose_value(&old);
            return;
        }
    }
    if (!(a->extra & OF_EXTENSIBLE)) {
        js_dispose_value(&v);
        return;
    }
    // Stays dense when the gap is at most 1024, or when i is at most twice count: with count 10
    // and i 15, slots 10 to 14 become holes. With count 0 and i 5000, the element goes to the
    // property table instead.
    uint32_t gap = i - a->count;
    if (gap <= 1024 || i <= a->count * 2) {
        arr_reserve(a, i + 1);
        for (uint32_t k = a->count; k < i; ++k) a->elems[k] = JsValue{JS_HOLE, JsPayload()};
        a->elems[i] = v;
        a->count = i + 1;
        if (a->len < a->count) a->len = a->count;
        // Filling up to i may now reach an index held in the property table, which then moves into
        // the dense part.
        arr_absorb_sparse(a);
        return;
    }
    if (i > MAX_INDEX_ATOM) {
        // beyond the index atoms: keep it dense-free as a plain numeric key
        JsAtom k = atom_of_value(js_mk_num((double)i));
        obj_define(a, k, v, QOR_PROP_DEFAULT);
        if (a->len <= i) a->len = i + 1;
        return;
    }
    // Far indexes are table properties that carry their index atom. OF_SPARSE sends later lookups
    // to the table.
    prop_append(a, atom_from_index(i), v, QOR_PROP_DEFAULT);
    a->extra |= OF_SPARSE;
    if (a->len <= i) a->len = i + 1;
}

// The new length must be an exact uint32 value, so 1.5 or -1 throws a RangeError. A frozen array
// ignores the change without an error.
void arr_set_length(JsArray* a, double newlen) {
    uint32_t n = (uint32_t)newlen;
    if (!(newlen >= 0 && newlen <= 4294967295.0 && (double)n == newlen)) qor_throw_range_error("Invalid array length");
    if (a->extra & OF_FROZEN) return;
    // Shrinking disposes the dense tail. Growing leaves count alone, and positions from count up
    // to len read as absent.
    if (n < a->count) {
        for (uint32_t i = n; i < a->count; ++i) js_dispose_value(&a->elems[i]);
        a->count = n;
    }
    if (a->extra & OF_SPARSE) {
        // Walks the slots from last to first, so each removal shifts only slots already visited.
        for (int32_t s = (int32_t)a->props.count_ - 1; s >= 0; --s) {
            JsAtom k = prop_keys(a)[s];
            if (atom_is_index(k) && atom_index(k) >= n) prop_remove(a, s);
        }
    }
    a->len = n;
}

// Writes a borrowed value to out. Holes and absent elements give false, and so do accessor
// elements in the table, which obj_get then finds through prop_find.
bool arr_get_index(JsArray* a, uint32_t i, JsValue* out) {
    if (i < a->count) {
        if (a->elems[i].tag == JS_HOLE) return false;
        *out = a->elems[i];
        return true;
    }
    if ((a->extra & OF_SPARSE) && i <= MAX_INDEX_ATOM) {
        int32_t s = prop_find(a, atom_from_index(i));
        if (s >= 0 && !(prop_flags(a)[s] & QOR_PROP_ACCESSOR)) {
            *out = prop_vals(a)[s];
            return true;
        }
    }
    return false;
}

// ---- functions: the lazily created prototype ----

JsValue* js_fn_get_or_create_proto(JsFunction* f) {
    // JS_HOLE means the prototype has not been made yet. The first read creates a plain object
    // whose hidden constructor property refers back to the function.
    if (f->prototype.tag == JS_HOLE) {
        JsObject* p = obj_new_plain(proto_obj(QOR_PROTO_OBJECT));
        f->prototype = obj_value(p);
        // constructor: the cycle F <-> F.prototype lives until exit (one per function value that uses it)
        prop_append(p, ATOM_constructor, obj_clone(f), QOR_PROP_HIDDEN);
        p->extra |= OF_IS_PROTO;
    }
    return &f->prototype;
}

// Clones the value, since the caller receives its own reference.
JsValue fn_get_prototype_prop(JsFunction* f) { return js_clone_value(*js_fn_get_or_create_proto(f)); }

// ---- get ----

namespace {

// A one-unit string: Latin-1 for units below 0x100, UTF-16 for the rest.
JsValue char_string(JsString* f, uint32_t i) {
    uint16_t c = str_at(f, i);
    if (c < 0x100) {
        uint8_t b = (uint8_t)c;
        return str_value(str_from_latin1(&b, 1));
    }
    return str_value(str_from_utf16(&c, 1));
}

// An accessor without a getter function reads as undefined. Otherwise the caller owns what fn_call
// returns.
JsValue call_getter(JsValue acc, JsValue receiver) {
    JsAccessor* a = static_cast<JsAccessor*>(acc.as.cell);
    if (a->getter.tag != JS_FUNCTION) return JsValue();
    // Generated code may lend the receiver (o.a.k reads o.a without taking a reference): a getter that
    // replaces o.a must not free its own receiver while it runs.
    QorHold keep(js_clone_value(receiver));
    return fn_call(a->getter, receiver, 0, nullptr);
}

// Consumes v. The setter is cloned so it stays alive even if the call replaces the accessor, and
// Drop disposes both the setter and v, also when fn_call throws.
void call_setter(JsValue acc, JsValue receiver, JsValue v) {
    JsAccessor* a = static_cast<JsAccessor*>(acc.as.cell);
    if (a->setter.tag != JS_FUNCTION) {
        js_dispose_value(&v);
        return;
    }
    JsValue setter = js_clone_value(a->setter);
    struct Drop {
        JsValue a, b;
        ~Drop() {
            js_dispose_value(&a);
            js_dispose_value(&b);
        }
    } drop{setter, v};
    JsValue r = fn_call(setter, receiver, 1, &v);
    js_dispose_value(&r);
}

// A key that is the text of a number ("-1", "1.5", "NaN", "-0"): typed arrays treat it as an element.
bool is_numeric_key(JsAtom key) {
    // Keys not starting with '-', 'I', 'N' or a digit, and keys longer than 32 units, are rejected
    // without any conversion.
    JsString* s = atom_string(key);
    if (!s || s->len == 0 || s->len > 32) return false;
    JsString* f = str_flat(s);
    uint16_t c0 = str_at(f, 0);
    if (!(c0 == '-' || c0 == 'I' || c0 == 'N' || (c0 >= '0' && c0 <= '9'))) return false;
    // number_to_jsstring(-0) gives "0", so "-0" would fail the round trip below and is accepted
    // here.
    if (f->len == 2 && c0 == '-' && str_at(f, 1) == '0') return true;
    // A key is numeric when its text survives a round trip: "1.5" gives 1.5 and "1.5" again, while
    // "01" gives 1 and "1", so it is rejected.
    double d = string_to_number(s);
    JsString* back = number_to_jsstring(d);
    bool same = str_equal(back, s);
    if (--back->rc == 0) js_free_cell(back);
    return same;
}

// Own exotic parts of arrays, string wrappers and host objects that come before the property table.
bool exotic_get(JsObject* o, JsAtom key, JsValue* out) {
    // Fills out with a value the caller owns. Arguments objects answer only indexes here, and
    // their length is an ordinary property. A host with a length hook answers indexes below that
    // length with get_index, or with undefined when there is no such hook.
    switch (o->kind) {
    case K_ARRAY:
    case K_ARGUMENTS: {
        JsArray* a = static_cast<JsArray*>(o);
        if (atom_is_index(key)) {
            JsValue v;
            if (arr_get_index(a, atom_index(key), &v)) {
                *out = js_clone_value(v);
                return true;
            }
            return false;
        }
        if (key == ATOM_length && o->kind == K_ARRAY) {
            *out = js_mk_num((double)a->len);
            return true;
        }
        return false;
    }
    case K_STRING: {
        JsString* s = static_cast<JsWrapper*>(o)->prim.as.str;
        if (key == ATOM_length) {
            *out = js_mk_num(s->len);
            return true;
        }
        if (atom_is_index(key) && atom_index(key) < s->len) {
            *out = char_string(str_flat(s), atom_index(key));
            return true;
        }
        return false;
    }
    case K_TYPED_ARRAY:
        return atom_is_index(key) && typed_get_index(o, atom_index(key), out);
    case K_HOST: {
        JsHostObj* h = static_cast<JsHostObj*>(o);
        if (h->cls && h->cls->length) {
            if (atom_is_index(key)) {
                uint32_t i = atom_index(key);
                if (i < h->cls->length(h->data)) {
                    *out = h->cls->get_index ? h->cls->get_index(h->data, i) : JsValue();
                    return true;
                }
            }
        }
        return false;
    }
    default:
        return false;
    }
}

// Consulted only after the function's own table, so an own property of the same name wins.
// prototype exists once it has been made or when FNF_HAS_PROTO is set, and reading it here creates
// it.
bool function_intrinsic(JsFunction* f, JsAtom key, JsValue* out) {
    if (key == ATOM_prototype) {
        if (f->prototype.tag == JS_HOLE && !(f->fflags & FNF_HAS_PROTO)) return false;
        if (f->prototype.tag == JS_UNDEFINED && !(f->fflags & FNF_HAS_PROTO)) return false;
        *out = fn_get_prototype_prop(f);
        return true;
    }
    if (key == ATOM_name) {
        *out = f->name ? atom_to_value(f->name) : str_value(str_empty());
        return true;
    }
    if (key == ATOM_length) {
        *out = js_mk_num(f->length);
        return true;
    }
    return false;
}

} // namespace

namespace {

// Whether o has Object.prototype's __proto__ accessor: objects whose chain does not hold Object.prototype
// (made by Object.create(null)) treat "__proto__" as an ordinary key.
bool inherits_proto_accessor(const JsObject* o) {
    // Walks the whole prototype chain and compares each link with Object.prototype by identity.
    const JsObject* object_proto = proto_obj(QOR_PROTO_OBJECT);
    for (const JsObject* c = o; c; c = c->proto)
        if (c == object_proto) return true;
    return false;
}

} // namespace

// Walks the chain. On each non-plain, non-function object, a host proxy's hook answers or the walk
// moves on to its prototype, and exotic parts are checked before the table. Function intrinsics
// come after the table. The caller owns the result.
JsValue obj_get(JsObject* o, JsAtom key, JsValue receiver) {
    // a typed array's length comes from a getter of %TypedArray%.prototype: answered here, loops read it often
    if (o->kind == K_TYPED_ARRAY && key == ATOM_length && o->props.count_ == 0) return js_mk_num(typed_length(o));
    JsObject* cur = o;
    while (cur) {
        JsValue v;
        if (cur->kind != K_PLAIN && cur->kind != K_FUNCTION) {
            if (QOR_UNLIKELY(cur->extra & OF_HOST_PROXY)) {
                QorPropDesc d;
                if (host_proxy(cur)->get_own(static_cast<JsHostObj*>(cur)->data, key, &d)) {
                    // Values from the hook are fresh, so ownership passes to the caller. The holds
                    // release the accessor halves on return.
                    if (!(d.flags & QOR_PROP_ACCESSOR)) return d.value;
                    QorHold getter(d.getter), setter(d.setter);
                    if (getter.v.tag != JS_FUNCTION) return JsValue();
                    QorHold keep(js_clone_value(receiver)); // may be lent: see call_getter
                    return fn_call(getter.v, receiver, 0, nullptr);
                }
                cur = cur->proto;
                continue;
            }
            if (exotic_get(cur, key, &v)) return v;
        }
        int32_t s = prop_find(cur, key);
        if (s >= 0) {
            JsValue pv = prop_vals(cur)[s];
            if (QOR_UNLIKELY(prop_flags(cur)[s] & QOR_PROP_ACCESSOR)) return call_getter(pv, receiver);
            return js_clone_value(pv);
        }
        if (cur->kind == K_FUNCTION && function_intrinsic(static_cast<JsFunction*>(cur), key, &v)) return v;
        cur = cur->proto;
    }
    // Reached only when no object on the chain has its own "__proto__". The prototype read is that
    // of the receiver.
    if (key == ATOM___proto__ && inherits_proto_accessor(o)) {
        JsObject* p = proto_of_value(receiver);
        return p ? obj_clone(p) : JS_NULL();
    }
    return JsValue();
}

// Returns a borrowed pointer. Primitives map to their wrapper prototypes, and any other tag gives
// nullptr.
JsObject* proto_of_value(JsValue v) {
    switch (v.tag) {
    case JS_OBJECT:
    case JS_FUNCTION:
        return v.as.obj->proto;
    case JS_STRING:
        return proto_obj(QOR_PROTO_STRING);
    case JS_NUMBER:
        return proto_obj(QOR_PROTO_NUMBER);
    case JS_BOOL:
        return proto_obj(QOR_PROTO_BOOLEAN);
    case JS_SYMBOL:
        return proto_obj(QOR_PROTO_SYMBOL);
    default:
        return nullptr;
    }
}

namespace {

[[noreturn]] QOR_COLD void throw_read_of(JsValue obj, JsAtom key) {
    std::string k = atom_utf8(key);
    qor_throw_type_error("Cannot read properties of %s (reading '%s')", obj.tag == JS_NULL ? "null" : "undefined",
                         k.c_str());
}

[[noreturn]] QOR_COLD void throw_write_of(JsValue obj, JsAtom key) {
    std::string k = atom_utf8(key);
    qor_throw_type_error("Cannot set properties of %s (setting '%s')", obj.tag == JS_NULL ? "null" : "undefined",
                         k.c_str());
}

} // namespace

// Strings answer length and in-range indexes themselves. An out-of-range index gives undefined
// without looking at String.prototype. Other primitives look up their prototype with the primitive
// as receiver, so a getter sees the primitive as its this.
JsValue js_get_atom(JsValue obj, JsAtom key) {
    switch (obj.tag) {
    case JS_OBJECT:
    case JS_FUNCTION:
        return obj_get(obj.as.obj, key, obj);
    case JS_STRING: {
        JsString* s = obj.as.str;
        if (key == ATOM_length) return js_mk_num(s->len);
        if (atom_is_index(key)) {
            uint32_t i = atom_index(key);
            if (i < s->len) return char_string(str_flat(s), i);
            return JsValue();
        }
        return obj_get(proto_obj(QOR_PROTO_STRING), key, obj);
    }
    case JS_NUMBER:
        return obj_get(proto_obj(QOR_PROTO_NUMBER), key, obj);
    case JS_BOOL:
        return obj_get(proto_obj(QOR_PROTO_BOOLEAN), key, obj);
    case JS_SYMBOL:
        return obj_get(proto_obj(QOR_PROTO_SYMBOL), key, obj);
    default:
        // Covers undefined, null and any other tag not listed above.
        throw_read_of(obj, key);
    }
}

JsValue js_obj_get_slow(JsValue obj, JsValue key) {
    // A typed array with a number key reads the element when it is a valid index. An integral key
    // outside the array falls through to the ordinary lookup below.
    if (key.tag == JS_NUMBER && obj.tag == JS_OBJECT && obj.as.obj->kind == K_TYPED_ARRAY) {
        double d = key.as.num;
        JsValue v;
        if (d >= 0 && d < 4294967295.0 && (double)(uint32_t)d == d && typed_get_index(obj.as.obj, (uint32_t)d, &v))
            return v;
        if (d == d && std::trunc(d) != d) return JsValue(); // 1.5: a numeric key, never on the chain
    }
    if (obj.tag == JS_UNDEFINED || obj.tag == JS_NULL || obj.tag == JS_HOLE) {
        JsAtom k = atom_of_value(key);
        throw_read_of(obj, k);
    }
    // An object key's toString runs user code, which could drop a lent object (o.a[key], see call_getter)
    // or the key itself.
    bool runs = key.tag >= JS_OBJECT;
    QorHold keep_obj(runs ? js_clone_value(obj) : JsValue()), keep_key(runs ? js_clone_value(key) : JsValue());
    // atom_find_value looks for an existing atom without making one. A key with no atom can name
    // no property, so the result is undefined.
    JsAtom k = atom_find_value(key);
    if (k == ATOM_NONE) return JsValue();
    return js_get_atom(obj, k);
}

// Canonical array index text ("0", "17", not "017") of a C string key, without allocating.
static bool cstr_index(const char* k, uint32_t* out) {
    // Accepts only canonical text: "0" is accepted, "007" is rejected, more than 10 digits are
    // rejected, and so is anything above MAX_INDEX_ATOM.
    if (k[0] < '0' || k[0] > '9' || (k[0] == '0' && k[1])) return false;
    uint64_t v = 0;
    int n = 0;
    for (; k[n]; ++n) {
        if (k[n] < '0' || k[n] > '9' || n >= 10) return false;
        v = v * 10 + (uint64_t)(k[n] - '0');
    }
    if (v > MAX_INDEX_ATOM) return false;
    *out = (uint32_t)v;
    return true;
}

JsValue js_obj_get_cstr(JsValue obj, const char* key) {
    uint32_t idx;
    if (cstr_index(key, &idx)) return js_get_atom(obj, atom_from_index(idx));
    // The temporary string only looks up an existing atom and is freed right away.
    JsString* t = str_from_utf8(key, std::strlen(key));
    JsAtom k = atom_find(t);
    if (--t->rc == 0) js_free_cell(t);
    if (k == ATOM_NONE) {
        // An unknown name must still throw for undefined or null. The name is interned only to
        // build the message.
        if (obj.tag == JS_UNDEFINED || obj.tag == JS_NULL) throw_read_of(obj, qor_atom(key));
        return JsValue();
    }
    return js_get_atom(obj, k);
}

namespace {

// The literal's cache entry, interned on its first use.
JsLitCacheEntry* lit_entry(const char* key, size_t n) {
    // Entries match by the literal's pointer, not by its text. Another pointer in the slot causes
    // the literal to be interned again.
    JsLitCacheEntry* e = &js_lit_cache[js_lit_slot(key)];
    if (e->lit != key) js_lit_intern(key, n);
    return e;
}

// The own data slot of the literal's name with the flags asked (the hint moves there), else nullptr.
JsValue* lit_own_slot(JsValue obj, JsLitCacheEntry* e, uint8_t need) {
    // Records the slot in slot_hint even when the flags rule it out. It returns the slot only when
    // it is a data property with every flag in `need`.
    if (obj.tag < JS_OBJECT) return nullptr; // objects and functions only
    JsObject* o = obj.as.obj;
    int32_t s = prop_find(o, e->atom);
    if (s < 0) return nullptr;
    e->slot_hint = (uint32_t)s;
    return (prop_flags(o)[s] & (QOR_PROP_ACCESSOR | need)) == need ? prop_vals(o) + s : nullptr;
}

} // namespace

JsValue js_obj_get_lit_slow_(JsValue obj, const char* key, size_t n) {
    JsLitCacheEntry* e = lit_entry(key, n);
    // Returns a clone of the value in the own data slot. Anything else, including accessors and
    // inherited names, goes through the full lookup.
    if (JsValue* slot = lit_own_slot(obj, e, 0)) return js_clone_value(*slot);
    return js_get_atom(obj, e->atom);
}

void js_obj_set_lit_slow_(JsValue* obj, const char* key, size_t n, JsValue v) {
    JsLitCacheEntry* e = lit_entry(key, n);
    // A writable own data slot is stored directly. Everything else, including setters and new
    // properties, goes through js_set_atom.
    if (JsValue* slot = lit_own_slot(*obj, e, JS_PROP_WRITABLE_)) return js_slot_store_(slot, v);
    js_set_atom(obj, e->atom, v);
}

JsAtom lit_atom(const char* key, size_t n) { return lit_entry(key, n)->atom; }

// A site's miss: the name's atom, and the receiver's own slot of that name for the next time.
JsValue js_get_site_slow_(JsValue obj, const char* key, size_t n, JsSite* s) {
    // The atom is computed on the first miss and kept in the site.
    JsAtom a = s->atom ? s->atom : (s->atom = lit_atom(key, n));
    if (is_obj(obj)) {
        JsObject* o = obj.as.obj;
        // An array's length lives outside its property table, so no slot hint ever answers it.
        if (a == ATOM_length && o->kind == K_ARRAY) return js_mk_num((double)static_cast<JsArray*>(o)->len);
        // Objects of the dictionary shape (very many keys, host objects) are checked at the slot the site
        // found the name in last; host objects whose hooks serve their properties are left to them.
        const uint32_t h = s->slot;
        if (o->shape == &g_shape_dict && !(o->extra & OF_HOST_PROXY) && h < o->props.count_ &&
            prop_keys(o)[h] == a && !(prop_flags(o)[h] & QOR_PROP_ACCESSOR))
            return js_clone_value(prop_vals(o)[h]);
        // On an own hit the slot is remembered. The shape is recorded only for data properties, so
        // accessors never get a fast path at this site. A miss leaves the site as it was and does
        // the full lookup.
        int32_t i = prop_find(o, a);
        if (i >= 0) {
            s->slot = (uint32_t)i;
            s->shape = nullptr;
            if (!(prop_flags(o)[i] & QOR_PROP_ACCESSOR)) {
                s->shape = shape_for_site(o);
                return js_clone_value(prop_vals(o)[i]);
            }
        }
    }
    return js_get_atom(obj, a);
}

void js_set_site_slow_(JsValue* obj, const char* key, size_t n, JsSite* s, JsValue v) {
    JsAtom a = s->atom ? s->atom : (s->atom = lit_atom(key, n));
    if (is_obj(*obj)) {
        JsObject* o = obj->as.obj;
        const uint32_t h = s->slot; // as for reads
        // The fast store needs writable data: WRITABLE set and ACCESSOR clear.
        if (o->shape == &g_shape_dict && !(o->extra & OF_HOST_PROXY) && h < o->props.count_ &&
            prop_keys(o)[h] == a && (prop_flags(o)[h] & (QOR_PROP_WRITABLE | QOR_PROP_ACCESSOR)) == QOR_PROP_WRITABLE)
            return js_slot_store_(prop_vals(o) + h, v);
    }
    js_set_atom(obj, a, v);
    // The slot the name now has (a store often adds it), for the next store at this site.
    if (is_obj(*obj)) {
        JsObject* o = obj->as.obj;
        int32_t i = prop_find(o, a);
        if (i >= 0) {
            s->slot = (uint32_t)i;
            uint8_t fl = prop_flags(o)[i];
            const bool writable = (fl & QOR_PROP_WRITABLE) && !(fl & QOR_PROP_ACCESSOR);
            // A read-only or accessor property leaves the shape empty, so the site's fast path
            // never stores into it.
            s->shape = writable ? shape_for_site(o) : nullptr;
        }
    }
}

// ---- set ----

void obj_set(JsObject* o, JsAtom key, JsValue v, JsValue receiver) {
    // Consumes v on every path. Exotic keys are handled first, then an own property, then
    // "__proto__", then accessors and read-only properties found on special prototypes, and
    // finally a new property if the object is extensible.
    switch (o->kind) {
    case K_ARRAY:
    case K_ARGUMENTS: {
        JsArray* a = static_cast<JsArray*>(o);
        if (atom_is_index(key)) {
            arr_set_index(a, atom_index(key), v);
            return;
        }
        if (key == ATOM_length && o->kind == K_ARRAY) {
            double d;
            try {
                // ToNumber may run user code and throw, and v is disposed before the exception
                // moves on.
                d = to_number(v);
            } catch (...) {
                js_dispose_value(&v);
                throw;
            }
            js_dispose_value(&v);
            arr_set_length(a, d);
            return;
        }
        break;
    }
    case K_FUNCTION:
        if (key == ATOM_prototype) {
            JsFunction* f = static_cast<JsFunction*>(o);
            JsValue old = f->prototype;
            f->prototype = v;
            // Marks the new prototype object, as obj_alloc and obj_set_proto do.
            if (is_obj(v)) v.as.obj->extra |= OF_IS_PROTO;
            js_dispose_value(&old);
            return;
        }
        break;
    case K_STRING: {
        JsString* s = static_cast<JsWrapper*>(o)->prim.as.str;
        if (key == ATOM_length || (atom_is_index(key) && atom_index(key) < s->len)) {
            js_dispose_value(&v);
            return;
        }
        break;
    }
    case K_TYPED_ARRAY:
        // every numeric key is an element: beyond the end (or not an index) the store is ignored
        if (atom_is_index(key) || is_numeric_key(key)) {
            if (atom_is_index(key)) {
                typed_set_index(o, atom_index(key), v);
            } else {
                js_dispose_value(&v);
            }
            return;
        }
        break;
    case K_HOST: {
        JsHostObj* h = static_cast<JsHostObj*>(o);
        if (o->extra & OF_HOST_PROXY) {
            // The hook borrows v, and the hold releases it when the store returns.
            QorHold hold(v);
            host_proxy(o)->set(h->data, key, v);
            return;
        }
        if (h->cls && h->cls->length && atom_is_index(key) && atom_index(key) < h->cls->length(h->data)) {
            // set_index borrows v. It is disposed afterwards whether or not a set_index hook
            // exists.
            if (h->cls->set_index) h->cls->set_index(h->data, atom_index(key), v);
            js_dispose_value(&v);
            return;
        }
        break;
    }
    default:
        break;
    }
    int32_t s = prop_find(o, key);
    if (s >= 0) {
        uint8_t fl = prop_flags(o)[s];
        if (QOR_UNLIKELY(fl & QOR_PROP_ACCESSOR)) {
            call_setter(prop_vals(o)[s], receiver, v);
            return;
        }
        if (QOR_UNLIKELY(!(fl & QOR_PROP_WRITABLE))) {
            js_dispose_value(&v);
            return;
        }
        JsValue old = prop_vals(o)[s];
        prop_vals(o)[s] = v;
        js_dispose_value(&old);
        return;
    }
    if (QOR_UNLIKELY(key == ATOM___proto__) && inherits_proto_accessor(o)) {
        if (is_obj(v) || v.tag == JS_NULL) obj_set_proto(o, v.tag == JS_NULL ? nullptr : v.as.obj, true);
        js_dispose_value(&v);
        return;
    }
    // Prototypes without OF_HAS_SPECIAL are passed over. The first special prototype that holds
    // the key decides: its setter runs, or a read-only property refuses, or writable data lets o
    // get its own shadowing property.
    for (JsObject* p = o->proto; p; p = p->proto) {
        if (!(p->extra & OF_HAS_SPECIAL)) continue;
        int32_t ps = prop_find(p, key);
        if (ps < 0) continue;
        uint8_t fl = prop_flags(p)[ps];
        if (fl & QOR_PROP_ACCESSOR) {
            call_setter(prop_vals(p)[ps], receiver, v);
            return;
        }
        if (!(fl & QOR_PROP_WRITABLE)) {
            js_dispose_value(&v);
            return;
        }
        break;
    }
    if (QOR_UNLIKELY(!(o->extra & OF_EXTENSIBLE))) {
        js_dispose_value(&v);
        return;
    }
    prop_append(o, key, v, QOR_PROP_DEFAULT);
}

// Returns whether the store took effect. When the receiver is o itself, it is an ordinary obj_set
// that reports true. Otherwise the target's chain is checked up to the first host object, and the
// value lands on the receiver.
bool obj_set_for(JsObject* o, JsAtom key, JsValue v, JsValue receiver) {
    if (is_obj(receiver) && receiver.as.obj == o) {
        obj_set(o, key, v, receiver);
        return true;
    }
    // A setter found on the target's chain runs with the receiver; a read-only property refuses; anything
    // else lands on the receiver, as its own property.
    for (JsObject* p = o; p && p->kind != K_HOST; p = p->proto) {
        int32_t s = prop_find(p, key);
        if (s < 0) continue;
        uint8_t fl = prop_flags(p)[s];
        if (fl & QOR_PROP_ACCESSOR) {
            if (static_cast<JsAccessor*>(prop_vals(p)[s].as.cell)->setter.tag != JS_FUNCTION) {
                js_dispose_value(&v);
                return false;
            }
            call_setter(prop_vals(p)[s], receiver, v);
            return true;
        }
        if (!(fl & QOR_PROP_WRITABLE)) {
            js_dispose_value(&v);
            return false;
        }
        break;
    }
    if (!is_obj(receiver)) {
        js_dispose_value(&v);
        return false;
    }
    JsObject* r = receiver.as.obj;
    int32_t s = prop_find(r, key);
    // The receiver's own property must be writable data. If the key is absent, the receiver must
    // be extensible.
    if (s >= 0 && (prop_flags(r)[s] & (QOR_PROP_ACCESSOR | QOR_PROP_WRITABLE)) != QOR_PROP_WRITABLE) {
        js_dispose_value(&v);
        return false;
    }
    if (s < 0 && !(r->extra & OF_EXTENSIBLE)) {
        js_dispose_value(&v);
        return false;
    }
    obj_set(r, key, v, receiver);
    return true;
}

// Stores on primitives are dropped without creating a wrapper. undefined, null and holes throw
// after v is disposed.
void js_set_atom(JsValue* objp, JsAtom key, JsValue v) {
    JsValue obj = *objp;
    if (QOR_LIKELY(is_obj(obj))) {
        obj_set(obj.as.obj, key, v, obj);
        return;
    }
    js_dispose_value(&v);
    if (obj.tag == JS_UNDEFINED || obj.tag == JS_NULL || obj.tag == JS_HOLE) throw_write_of(obj, key);
}

void js_obj_set_key_slow(JsValue* objp, JsValue key, JsValue v) {
    if (!is_obj(*objp)) {
        if (objp->tag == JS_UNDEFINED || objp->tag == JS_NULL) {
            js_dispose_value(&v);
            throw_write_of(*objp, atom_of_value(key));
        }
        js_dispose_value(&v);
        return;
    }
    if (key.tag == JS_NUMBER && objp->as.obj->kind == K_ARRAY) {
        double d = key.as.num;
        // Integral numbers below 2^32 - 1 go straight to the element path, without making an atom.
        if (d >= 0 && d < 4294967295.0 && (double)(uint32_t)d == d) {
            arr_set_index(static_cast<JsArray*>(objp->as.obj), (uint32_t)d, v);
            return;
        }
    }
    if (key.tag == JS_NUMBER && objp->as.obj->kind == K_TYPED_ARRAY) {
        double d = key.as.num;
        if (d >= 0 && d < 4294967295.0 && (double)(uint32_t)d == d) {
            typed_set_index(objp->as.obj, (uint32_t)d, v);
            return;
        }
        js_dispose_value(&v); // -1, 1.5, NaN: numeric keys that name no element
        return;
    }
    JsAtom k;
    try {
        // Converting the key may run user code and throw, so v is disposed before rethrowing.
        k = atom_of_value(key);
    } catch (...) {
        js_dispose_value(&v);
        throw;
    }
    obj_set(objp->as.obj, k, v, *objp);
}

void js_obj_set_cstr(JsValue* objp, const char* key, JsValue v) {
    uint32_t idx;
    if (cstr_index(key, &idx)) {
        js_set_atom(objp, atom_from_index(idx), v);
        return;
    }
    // Unlike the get path, the name is interned, because the store may create the property.
    JsAtom k = atom_of_cstr(key, std::strlen(key));
    js_set_atom(objp, k, v);
}

// ---- define, has, delete ----

void obj_define(JsObject* o, JsAtom key, JsValue v, uint8_t flags) {
    // Consumes v. A host proxy receives a descriptor that borrows v or the accessor's halves, and
    // the hold releases v afterwards.
    if (QOR_UNLIKELY(o->extra & OF_HOST_PROXY)) {
        QorHold hold(v);
        QorPropDesc d;
        d.flags = flags;
        if (flags & QOR_PROP_ACCESSOR) {
            JsAccessor* a = static_cast<JsAccessor*>(v.as.cell);
            d.getter = a->getter;
            d.setter = a->setter;
        } else {
            d.value = v;
        }
        host_proxy(o)->define(static_cast<JsHostObj*>(o)->data, key, d);
        return;
    }
    if ((o->kind == K_ARRAY || o->kind == K_ARGUMENTS) && atom_is_index(key) && flags == QOR_PROP_DEFAULT) {
        JsArray* a = static_cast<JsArray*>(o);
        uint16_t saved = a->extra;
        // A default-attribute element reuses arr_set_index with the non-extensible and frozen bits
        // lifted for the call. The saved bits come back, plus OF_SPARSE if the store set it.
        a->extra = (uint16_t)((a->extra | OF_EXTENSIBLE) & ~OF_FROZEN);
        arr_set_index(a, atom_index(key), v);
        a->extra = (uint16_t)(saved | (a->extra & OF_SPARSE));
        return;
    }
    if (o->kind == K_ARRAY && key == ATOM_length) {
        double d = to_number(v);
        js_dispose_value(&v);
        arr_set_length(static_cast<JsArray*>(o), d);
        // A non-writable length sets OF_FROZEN on the whole array and drops the fast-array flag.
        if (!(flags & QOR_PROP_WRITABLE)) {
            o->extra |= OF_FROZEN;
            o->flags &= (uint8_t)~JS_CELL_FAST_ARRAY;
        }
        return;
    }
    if (o->kind == K_FUNCTION && key == ATOM_prototype) {
        JsFunction* f = static_cast<JsFunction*>(o);
        JsValue old = f->prototype;
        // The prototype lives in the function's own field, and the flags are not applied to it.
        f->prototype = v;
        js_dispose_value(&old);
        return;
    }
    if ((o->kind == K_ARRAY || o->kind == K_ARGUMENTS) && atom_is_index(key)) {
        // an element with unusual attributes: keep it in the property table
        JsArray* a = static_cast<JsArray*>(o);
        uint32_t i = atom_index(key);
        // An element with non-default attributes moves to the table. Its dense slot becomes a
        // hole, so lookups fall through to the table.
        if (i < a->count) {
            js_dispose_value(&a->elems[i]);
            a->elems[i] = JsValue{JS_HOLE, JsPayload()};
        }
        a->extra |= OF_SPARSE;
        if (a->len <= i) a->len = i + 1;
    }
    int32_t s = prop_find(o, key);
    if (s >= 0) {
        JsValue old = prop_vals(o)[s];
        prop_vals(o)[s] = v;
        prop_set_flags(o, (uint32_t)s, flags);
        // OF_HAS_SPECIAL is only ever added, never cleared, when a property becomes ordinary
        // again.
        if ((flags & QOR_PROP_ACCESSOR) || !(flags & QOR_PROP_WRITABLE)) o->extra |= OF_HAS_SPECIAL;
        js_dispose_value(&old);
        return;
    }
    prop_append(o, key, v, flags);
}

void obj_define_accessor(JsObject* o, JsAtom key, JsValue getter, JsValue setter, uint8_t flags) {
    // The accessor cell starts with one reference, owned by the property, and it owns both halves.
    // WRITABLE is always cleared and ACCESSOR always set.
    JsAccessor* a = static_cast<JsAccessor*>(rt_alloc(sizeof(JsAccessor)));
    a->rc = 1;
    a->kind = K_ACCESSOR;
    a->flags = 0;
    a->extra = 0;
    a->getter = getter;
    a->setter = setter;
    obj_define(o, key, js_mk_cell(JS_OBJECT, a), (uint8_t)((flags & ~QOR_PROP_WRITABLE) | QOR_PROP_ACCESSOR));
}

// Values in d are borrowed. For accessors, getter and setter point into the accessor cell.
bool obj_get_own_desc(JsObject* o, JsAtom key, QorPropDesc* d) {
    JsValue v;
    if (QOR_UNLIKELY(o->extra & OF_HOST_PROXY)) {
        // the hook's values are fresh; hand out borrowed views valid until the next call, as below
        static JsValue held[3];
        QorPropDesc fresh;
        if (!host_proxy(o)->get_own(static_cast<JsHostObj*>(o)->data, key, &fresh)) return false;
        JsValue* parts[3] = {&fresh.value, &fresh.getter, &fresh.setter};
        for (int i = 0; i < 3; ++i) {
            // The three values held from the previous call are released before this call's values
            // replace them.
            js_dispose_value(&held[i]);
            held[i] = *parts[i];
        }
        *d = fresh;
        return true;
    }
    if (o->kind != K_PLAIN && o->kind != K_FUNCTION && exotic_get(o, key, &v)) {
        // exotic values are produced fresh; hand out a borrowed view valid until the next call
        static JsValue last;
        js_dispose_value(&last);
        last = v;
        d->value = v;
        d->getter = d->setter = JsValue();
        // Flags are made up for exotic parts: elements are enumerable, writable and configurable,
        // and array length is only writable. A string's characters are only enumerable, and its
        // length has no flags. Frozen and sealed objects lose the corresponding bits.
        d->flags = QOR_PROP_ENUMERABLE | QOR_PROP_WRITABLE | QOR_PROP_CONFIGURABLE;
        if (key == ATOM_length) d->flags = QOR_PROP_WRITABLE;
        if (o->kind == K_STRING) d->flags = key == ATOM_length ? 0 : QOR_PROP_ENUMERABLE;
        if (o->extra & OF_FROZEN) d->flags &= ~(QOR_PROP_WRITABLE | QOR_PROP_CONFIGURABLE);
        if (o->extra & OF_SEALED) d->flags &= ~QOR_PROP_CONFIGURABLE;
        return true;
    }
    int32_t s = prop_find(o, key);
    if (s >= 0) {
        uint8_t fl = prop_flags(o)[s];
        d->flags = fl;
        if (fl & QOR_PROP_ACCESSOR) {
            JsAccessor* a = static_cast<JsAccessor*>(prop_vals(o)[s].as.cell);
            d->value = JsValue();
            d->getter = a->getter;
            d->setter = a->setter;
        } else {
            d->value = prop_vals(o)[s];
            d->getter = d->setter = JsValue();
        }
        return true;
    }
    if (o->kind == K_FUNCTION) {
        JsFunction* f = static_cast<JsFunction*>(o);
        if (function_intrinsic(f, key, &v)) {
            static JsValue last_fn;
            js_dispose_value(&last_fn);
            last_fn = v;
            d->value = v;
            d->getter = d->setter = JsValue();
            // A function's prototype is only writable, while name and length are only
            // configurable.
            d->flags = key == ATOM_prototype ? QOR_PROP_WRITABLE : QOR_PROP_CONFIGURABLE;
            return true;
        }
    }
    return false;
}

bool obj_has_own(JsObject* o, JsAtom key) {
    QorPropDesc d;
    return obj_get_own_desc(o, key, &d);
}

bool obj_has(JsObject* o, JsAtom key) {
    for (JsObject* cur = o; cur; cur = cur->proto)
        if (obj_has_own(cur, key)) return true;
    // "__proto__" counts as present when Object.prototype is on the chain, even though no table
    // holds it.
    return key == ATOM___proto__ && inherits_proto_accessor(o);
}

// Returns true when the key is gone, including when it was never there, and false when deletion is
// refused.
bool obj_delete(JsObject* o, JsAtom key) {
    if (QOR_UNLIKELY(o->extra & OF_HOST_PROXY)) return host_proxy(o)->remove(static_cast<JsHostObj*>(o)->data, key);
    if (o->kind == K_ARRAY || o->kind == K_ARGUMENTS) {
        JsArray* a = static_cast<JsArray*>(o);
        if (key == ATOM_length && o->kind == K_ARRAY) return false;
        if (atom_is_index(key)) {
            uint32_t i = atom_index(key);
            if (i < a->count) {
                // A frozen or sealed array refuses to delete a dense element and reports success
                // only when the slot is already a hole.
                if (a->extra & (OF_FROZEN | OF_SEALED)) return a->elems[i].tag == JS_HOLE;
                js_dispose_value(&a->elems[i]);
                a->elems[i] = JsValue{JS_HOLE, JsPayload()};
                // Deleting the last dense element also drops earlier trailing holes. With count 5
                // and slot 3 already a hole, deleting 4 leaves count 3 and len unchanged.
                if (i + 1 == a->count) {
                    // trailing holes need no storage
                    while (a->count && a->elems[a->count - 1].tag == JS_HOLE) --a->count;
                }
                return true;
            }
        }
    }
    if (o->kind == K_FUNCTION && key == ATOM_prototype) return false;
    if (o->kind == K_TYPED_ARRAY && atom_is_index(key) && atom_index(key) < typed_length(o)) return false;
    if (o->kind == K_STRING && (key == ATOM_length || (atom_is_index(key) &&
                                                        atom_index(key) < static_cast<JsWrapper*>(o)->prim.as.str->len)))
        return false;
    int32_t s = prop_find(o, key);
    if (s < 0) return true;
    if (!(prop_flags(o)[s] & QOR_PROP_CONFIGURABLE)) return false;
    prop_remove(o, s);
    return true;
}

bool obj_set_proto(JsObject* o, JsObject* proto, bool throw_on_cycle) {
    // Setting the same prototype succeeds before any checks, even on a non-extensible object.
    if (o->proto == proto) return true;
    // Walks the proposed chain. Finding o in it would make a cycle.
    for (JsObject* p = proto; p; p = p->proto)
        if (p == o) {
            if (throw_on_cycle) qor_throw_type_error("Cyclic __proto__ value");
            return false;
        }
    if (!(o->extra & OF_EXTENSIBLE)) {
        if (throw_on_cycle) qor_throw_type_error("#<Object> is not extensible");
        return false;
    }
    if (proto) {
        // The new prototype is retained before the old one is released.
        cell_retain(proto);
        proto->extra |= OF_IS_PROTO;
    }
    JsObject* old = o->proto;
    o->proto = proto;
    if (old) obj_release(old);
    if (QOR_UNLIKELY(o->extra & OF_HOST_PROXY))
        host_proxy(o)->set_proto(static_cast<JsHostObj*>(o)->data, proto ? obj_value(proto) : JS_NULL());
    return true;
}

void obj_prevent_extensions(JsObject* o) {
    o->extra &= (uint16_t)~OF_EXTENSIBLE;
}

// Seals, or freezes when freeze is set. Table properties lose configurable, and frozen data
// properties also lose writable, while accessors keep their setters. Dense array elements are not
// in the table, so the OF_SEALED and OF_FROZEN bits cover them in arr_set_index and obj_delete.
void obj_freeze(JsObject* o, bool freeze) {
    o->extra &= (uint16_t)~OF_EXTENSIBLE;
    o->extra |= OF_HAS_SPECIAL | OF_SEALED;
    PropFlags fl = prop_flags(o);
    for (uint32_t i = 0; i < o->props.count_; ++i) {
        fl[i] &= (uint8_t)~QOR_PROP_CONFIGURABLE;
        if (freeze && !(fl[i] & QOR_PROP_ACCESSOR)) fl[i] &= (uint8_t)~QOR_PROP_WRITABLE;
    }
    o->shape = shape_step(o->shape, SHAPE_SEAL | (freeze ? 1u : 0u));
    if (freeze) {
        o->extra |= OF_FROZEN;
        o->flags &= (uint8_t)~JS_CELL_FAST_ARRAY;
    }
}

// Answers the frozen test, or the sealed test when frozen_test is false. An array's dense elements
// are judged by the object's flags, and table properties by their own flags.
bool obj_is_frozen(JsObject* o, bool frozen_test) {
    if (o->extra & OF_EXTENSIBLE) return false;
    if ((o->kind == K_ARRAY || o->kind == K_ARGUMENTS) && static_cast<JsArray*>(o)->count) {
        if (frozen_test ? !(o->extra & OF_FROZEN) : !(o->extra & (OF_SEALED | OF_FROZEN))) return false;
    }
    PropFlags fl = prop_flags(o);
    for (uint32_t i = 0; i < o->props.count_; ++i) {
        if (fl[i] & QOR_PROP_CONFIGURABLE) return false;
        if (frozen_test && !(fl[i] & QOR_PROP_ACCESSOR) && (fl[i] & QOR_PROP_WRITABLE)) return false;
    }
    return true;
}

// ---- keys ----

void obj_own_keys(JsObject* o, std::vector<JsAtom>& out, int filter) {
    // Appends to out without clearing it. Index keys come first, then the non-enumerable intrinsic
    // names (unless only enumerable keys are asked for), then string keys in insertion order, then
    // symbols, leaving out private ones.
    if (QOR_UNLIKELY(o->extra & OF_HOST_PROXY)) {
        host_proxy(o)->own_keys(static_cast<JsHostObj*>(o)->data, out, filter);
        return;
    }
    bool want_strings = filter & QOR_KEYS_STRINGS;
    bool want_symbols = filter & QOR_KEYS_SYMBOLS;
    bool enum_only = filter & QOR_KEYS_ENUMERABLE_ONLY;
    size_t first_index = out.size();
    if (want_strings) {
        if (o->kind == K_ARRAY || o->kind == K_ARGUMENTS) {
            JsArray* a = static_cast<JsArray*>(o);
            // Dense elements, a wrapper's characters and typed-array elements are listed whatever
            // the enumerable filter says.
            for (uint32_t i = 0; i < a->count; ++i)
                if (a->elems[i].tag != JS_HOLE) out.push_back(atom_from_index(i));
        } else if (o->kind == K_STRING) {
            uint32_t n = static_cast<JsWrapper*>(o)->prim.as.str->len;
            for (uint32_t i = 0; i < n; ++i) out.push_back(atom_from_index(i));
        } else if (o->kind == K_TYPED_ARRAY) {
            uint32_t n = typed_length(o);
            for (uint32_t i = 0; i < n; ++i) out.push_back(atom_from_index(i));
        } else if (o->kind == K_HOST) {
            JsHostObj* h = static_cast<JsHostObj*>(o);
            if (h->cls && h->cls->length) {
                uint32_t n = h->cls->length(h->data);
                for (uint32_t i = 0; i < n; ++i) out.push_back(atom_from_index(i));
            }
        }
    }
    PropKeys keys = prop_keys(o);
    PropFlags fl = prop_flags(o);
    uint32_t n = o->props.count_;
    if (want_strings) {
        size_t before = out.size();
        for (uint32_t i = 0; i < n; ++i)
            if (atom_is_index(keys[i]) && (!enum_only || (fl[i] & QOR_PROP_ENUMERABLE))) out.push_back(keys[i]);
        // Index keys from the table are sorted among themselves. When dense keys were listed
        // first, the whole run is sorted again: an array holding 0 and 2 densely and 1 in the
        // table lists 0, 1, 2.
        if (out.size() - before > 1) std::sort(out.begin() + (long)before, out.end());
        if (before != first_index && out.size() != before)
            std::sort(out.begin() + (long)first_index, out.end());
        if (!enum_only) {
            if (o->kind == K_ARRAY) out.push_back(ATOM_length);
            if (o->kind == K_STRING) out.push_back(ATOM_length);
            if (o->kind == K_FUNCTION) {
                JsFunction* f = static_cast<JsFunction*>(o);
                // An own property named length or name is listed once, in insertion order below,
                // not here as well.
                if (prop_find(o, ATOM_length) < 0) out.push_back(ATOM_length);
                if (prop_find(o, ATOM_name) < 0) out.push_back(ATOM_name);
                if ((f->fflags & FNF_HAS_PROTO) || (f->prototype.tag != JS_HOLE && f->prototype.tag != JS_UNDEFINED))
                    out.push_back(ATOM_prototype);
            }
        }
        for (uint32_t i = 0; i < n; ++i) {
            JsAtom k = keys[i];
            if (atom_is_index(k) || atom_symbol(k)) continue;
            if (enum_only && !(fl[i] & QOR_PROP_ENUMERABLE)) continue;
            out.push_back(k);
        }
    }
    if (want_symbols) {
        for (uint32_t i = 0; i < n; ++i) {
            JsAtom k = keys[i];
            // Private-key symbols are never listed, whatever the filter.
            if (atom_is_index(k) || !atom_symbol(k) || (atom_symbol(k)->flags & CF_PRIVATE_KEY)) continue;
            if (enum_only && !(fl[i] & QOR_PROP_ENUMERABLE)) continue;
            out.push_back(k);
        }
    }
}

// ---- for-in ----

namespace {

// Key lists of the last objects that js_obj_key_count saw. The holder is not counted: a for-in loop keeps
// its object alive and always starts with js_obj_key_count, which rebuilds the list.
struct ForInEntry {
    // The cell the list was built for, compared by address only.
    JsCell* holder;
    std::vector<JsAtom> keys;
    // Last-use time from g_forin_clock. Zero marks an entry never used, which eviction picks
    // first.
    uint64_t stamp;
};
// Up to four cached key lists, shared by all running loops.
ForInEntry g_forin[4];
uint64_t g_forin_clock = 0;

// Strings list their indexes. For objects, each link adds its enumerable string keys, skipping a
// key that is already listed or that a nearer object has as its own property, even a
// non-enumerable one.
void forin_build(JsValue v, std::vector<JsAtom>& keys) {
    keys.clear();
    if (v.tag == JS_STRING) {
        for (uint32_t i = 0; i < v.as.str->len; ++i) keys.push_back(atom_from_index(i));
        return;
    }
    if (!is_obj(v)) return;
    std::vector<JsObject*> chain;
    for (JsObject* o = v.as.obj; o; o = o->proto) chain.push_back(o);
    std::vector<JsAtom> own;
    for (size_t j = 0; j < chain.size(); ++j) {
        own.clear();
        obj_own_keys(chain[j], own, QOR_KEYS_STRINGS | QOR_KEYS_ENUMERABLE_ONLY);
        for (JsAtom k : own) {
            if (j > 0) {
                bool shadowed = std::find(keys.begin(), keys.end(), k) != keys.end();
                for (size_t i = 0; i < j && !shadowed; ++i) shadowed = obj_has_own(chain[i], k);
                if (shadowed) continue;
            }
            keys.push_back(k);
        }
    }
}

// Looks up the entry by cell address. Unless rebuild is asked for, a cached list is reused. A
// missing entry takes the place of the least recently used one.
ForInEntry* forin_entry(JsValue v, bool rebuild) {
    JsCell* c = v.tag >= JS_STRING ? v.as.cell : nullptr;
    ForInEntry* slot = nullptr;
    if (c)
        for (ForInEntry& e : g_forin)
            if (e.holder == c) slot = &e;
    if (slot && !rebuild) {
        slot->stamp = ++g_forin_clock;
        return slot;
    }
    if (!slot) {
        slot = &g_forin[0];
        for (ForInEntry& e : g_forin)
            if (e.stamp < slot->stamp) slot = &e;
        slot->holder = c;
    }
    forin_build(v, slot->keys);
    slot->stamp = ++g_forin_clock;
    return slot;
}

} // namespace

// Rebuilding on every call means each loop starts from the object's current keys. Symbols and
// values without a cell have none.
int js_obj_key_count(JsValue obj) {
    if (obj.tag < JS_STRING || obj.tag == JS_SYMBOL) return 0;
    return (int)forin_entry(obj, true)->keys.size();
}

JsValue js_obj_key_at(JsValue obj, int i) {
    if (obj.tag < JS_STRING || obj.tag == JS_SYMBOL || i < 0) return JsValue();
    // A list evicted since its loop began is rebuilt here from the object's current keys.
    ForInEntry* e = forin_entry(obj, false);
    if ((size_t)i >= e->keys.size()) return JsValue();
    return atom_to_value(e->keys[(size_t)i]);
}

// ---- spread, accessors from literals ----

void js_obj_spread(JsValue* objp, JsValue src) {
    // Targets that are not objects, and sources other than strings and objects, are ignored.
    // Values are read with getters running on the source, then defined on the target, so the
    // target's setters never run.
    if (!is_obj(*objp)) return;
    JsObject* target = objp->as.obj;
    if (src.tag == JS_STRING) {
        JsString* f = str_flat(src.as.str);
        for (uint32_t i = 0; i < f->len; ++i) obj_define(target, atom_from_index(i), char_string(f, i), QOR_PROP_DEFAULT);
        return;
    }
    if (!is_obj(src)) return;
    std::vector<JsAtom> keys;
    obj_own_keys(src.as.obj, keys, QOR_KEYS_STRINGS | QOR_KEYS_SYMBOLS | QOR_KEYS_ENUMERABLE_ONLY);
    for (JsAtom k : keys) {
        JsValue v = obj_get(src.as.obj, k, src);
        obj_define(target, k, v, QOR_PROP_DEFAULT);
    }
}

namespace {

// Consumes fn. An own accessor gets only one half replaced. Any other case defines a new
// enumerable, configurable accessor whose other half is undefined, replacing an own data property
// of that name.
void set_accessor_half(JsValue* objp, JsValue key, JsValue fn, bool getter) {
    if (!is_obj(*objp)) {
        js_dispose_value(&fn);
        return;
    }
    JsObject* o = objp->as.obj;
    JsAtom k = atom_of_value(key);
    int32_t s = prop_find(o, k);
    if (s >= 0 && (prop_flags(o)[s] & QOR_PROP_ACCESSOR)) {
        JsAccessor* a = static_cast<JsAccessor*>(prop_vals(o)[s].as.cell);
        JsValue& half = getter ? a->getter : a->setter;
        JsValue old = half;
        half = fn;
        js_dispose_value(&old);
        return;
    }
    if (getter)
        obj_define_accessor(o, k, fn, JsValue(), QOR_PROP_ENUMERABLE | QOR_PROP_CONFIGURABLE);
    else
        obj_define_accessor(o, k, JsValue(), fn, QOR_PROP_ENUMERABLE | QOR_PROP_CONFIGURABLE);
}

} // namespace

void js_obj_set_getter(JsValue* objp, JsValue key, JsValue fn) { set_accessor_half(objp, key, fn, true); }
void js_obj_set_setter(JsValue* objp, JsValue key, JsValue fn) { set_accessor_half(objp, key, fn, false); }

// ---- internal API ----

JsValue qor_obj_new() { return js_obj_new(); }
// A proto that is not an object gives an object with a null prototype.
JsValue qor_obj_new_proto(JsValue proto) {
    rt_ensure_init();
    return obj_value(obj_new_plain(is_obj(proto) ? proto.as.obj : nullptr));
}
JsValue qor_arr_new(uint32_t reserve) { return js_arr_new((int)reserve); }
// Clones each item, so the caller keeps its own references. The elements are written directly into
// the n slots that arr_alloc reserved.
JsValue qor_arr_from(int n, const JsValue* items) {
    rt_ensure_init();
    JsArray* a = arr_alloc((uint32_t)n);
    for (int i = 0; i < n; ++i) a->elems[i] = js_clone_value(items[i]);
    a->count = a->len = (uint32_t)n;
    return arr_value(a);
}

JsValue qor_get(JsValue obj, const char* name) { return js_get_atom(obj, qor_atom(name)); }
JsValue qor_get_atom(JsValue obj, JsAtom key) { return js_get_atom(obj, key); }
JsValue qor_get_index(JsValue obj, uint32_t i) {
    // Indexes above MAX_INDEX_ATOM go through a number key instead of an index atom.
    if (i <= MAX_INDEX_ATOM) return js_get_atom(obj, atom_from_index(i));
    return js_obj_get_slow(obj, js_mk_num((double)i));
}
JsValue qor_get_key(JsValue obj, JsValue key) { return js_obj_get(obj, key); }
void qor_set(JsValue obj, const char* name, JsValue v) { js_set_atom(&obj, qor_atom(name), v); }
void qor_set_atom(JsValue obj, JsAtom key, JsValue v) { js_set_atom(&obj, key, v); }
void qor_set_index(JsValue obj, uint32_t i, JsValue v) { js_obj_set_key(&obj, js_mk_num((double)i), v); }
void qor_set_key(JsValue obj, JsValue key, JsValue v) { js_obj_set_key(&obj, key, v); }

void qor_define(JsValue obj, JsAtom key, JsValue v, int flags) {
    if (!is_obj(obj)) {
        js_dispose_value(&v);
        return;
    }
    obj_define(obj.as.obj, key, v, (uint8_t)flags);
}
void qor_define_cstr(JsValue obj, const char* name, JsValue v, int flags) { qor_define(obj, qor_atom(name), v, flags); }
void qor_define_accessor(JsValue obj, JsAtom key, JsValue getter, JsValue setter, int flags) {
    if (!is_obj(obj)) {
        js_dispose_value(&getter);
        js_dispose_value(&setter);
        return;
    }
    obj_define_accessor(obj.as.obj, key, getter, setter, (uint8_t)flags);
}
bool qor_get_own_property(JsValue obj, JsAtom key, QorPropDesc* out) {
    return is_obj(obj) && obj_get_own_desc(obj.as.obj, key, out);
}
bool qor_has_own(JsValue obj, JsAtom key) { return is_obj(obj) && obj_has_own(obj.as.obj, key); }
bool qor_has(JsValue obj, JsAtom key) { return is_obj(obj) && obj_has(obj.as.obj, key); }
// Deleting from a non-object reports success.
bool qor_delete(JsValue obj, JsAtom key) { return !is_obj(obj) || obj_delete(obj.as.obj, key); }
void qor_own_keys(JsValue obj, std::vector<JsAtom>& out, int filter) {
    if (is_obj(obj)) {
        obj_own_keys(obj.as.obj, out, filter);
    } else if (obj.tag == JS_STRING && (filter & QOR_KEYS_STRINGS)) {
        for (uint32_t i = 0; i < obj.as.str->len; ++i) out.push_back(atom_from_index(i));
    }
}

JsValue qor_get_prototype(JsValue obj) {
    JsObject* p = proto_of_value(obj);
    return p ? obj_clone(p) : JS_NULL();
}
void qor_set_prototype(JsValue obj, JsValue proto) {
    if (!is_obj(obj)) return;
    obj_set_proto(obj.as.obj, is_obj(proto) ? proto.as.obj : nullptr, true);
}

// For anything but a true array, calls the object's own push method with v, then disposes the
// method, its result and v.
void qor_arr_push(JsValue arr, JsValue v) {
    if (arr.tag == JS_OBJECT && arr.as.obj->kind == K_ARRAY) {
        arr_push(static_cast<JsArray*>(arr.as.obj), v);
        return;
    }
    JsValue fn = js_get_atom(arr, ATOM_push);
    JsValue r = fn_call(fn, arr, 1, &v);
    js_dispose_value(&r);
    js_dispose_value(&fn);
    js_dispose_value(&v);
}
uint32_t qor_arr_length(JsValue arr) {
    if (arr.tag == JS_OBJECT && arr.as.obj->kind == K_ARRAY) return static_cast<JsArray*>(arr.as.obj)->len;
    return 0;
}
bool qor_arr_has_index(JsValue arr, uint32_t i) {
    if (arr.tag == JS_OBJECT && (arr.as.obj->kind == K_ARRAY || arr.as.obj->kind == K_ARGUMENTS)) {
        JsValue v;
        // Also counts an index held in the table as an accessor, which arr_get_index does not
        // report.
        return arr_get_index(static_cast<JsArray*>(arr.as.obj), i, &v) ||
               (i <= MAX_INDEX_ATOM && prop_find(arr.as.obj, atom_from_index(i)) >= 0);
    }
    return is_obj(arr) && i <= MAX_INDEX_ATOM && obj_has_own(arr.as.obj, atom_from_index(i));
}
uint64_t qor_length_of(JsValue obj) {
    if (obj.tag == JS_OBJECT && obj.as.obj->kind == K_ARRAY) return static_cast<JsArray*>(obj.as.obj)->len;
    if (obj.tag == JS_STRING) return obj.as.str->len;
    JsValue l = js_get_atom(obj, ATOM_length);
    double d = to_integer(l);
    js_dispose_value(&l);
    // Clamps like ToLength: NaN and non-positive values give 0, and anything above 2^53 - 1 is
    // capped there.
    if (!(d > 0)) return 0;
    if (d > 9007199254740991.0) return 9007199254740991ull;
    return (uint64_t)d;
}
void qor_array_like_to_vector(JsValue obj, std::vector<JsValue>& out) {
    // Holes, and positions between count and len, are read through the full lookup, so the
    // prototype chain can supply them.
    if (obj.tag == JS_OBJECT && obj.as.obj->kind == K_ARRAY && !(obj.as.obj->extra & OF_SPARSE)) {
        JsArray* a = static_cast<JsArray*>(obj.as.obj);
        for (uint32_t i = 0; i < a->len; ++i) {
            if (i < a->count && a->elems[i].tag != JS_HOLE) {
                out.push_back(js_clone_value(a->elems[i]));
            } else {
                out.push_back(js_get_atom(obj, atom_from_index(i)));
            }
        }
        return;
    }
    uint64_t n = qor_length_of(obj);
    for (uint64_t i = 0; i < n; ++i) out.push_back(qor_get_index(obj, (uint32_t)i));
}
void qor_values_release(std::vector<JsValue>& v) {
    for (JsValue& x : v) js_dispose_value(&x);
    v.clear();
}

// ---- literals and stores built by a chain of calls ----

namespace {

// A key as the literal or store keeps it: objects become their property key now (their toString runs when
// the key is evaluated, once); primitives stay as they are (numbers name indexes).
JsValue held_key(JsValue fresh) {
    // Primitives are kept as they are. An object is converted to its property key once, and
    // JsOwned releases the object afterwards.
    if (fresh.tag < JS_OBJECT) return fresh;
    JsOwned k(fresh);
    return qor_to_property_key(k.borrow());
}

} // namespace

// Builds from an empty plain object, with no pending key.
JsObjLit::JsObjLit() : o_(js_obj_new()), k_() {}

// A literal defines its properties on the new object: a setter on the prototype chain never runs, and
// a name given again replaces the earlier value in its place. `__proto__: v` sets the prototype.
JsObjLit& JsObjLit::put_(const char* key, size_t n, JsValue fresh) {
    // "__proto__" goes through the set path, so it changes the prototype rather than creating a
    // property. prop_find guards the fast append against adding a second slot for a name given
    // twice.
    const JsAtom a = lit_atom(key, n);
    if (a == ATOM___proto__) {
        js_obj_set_lit_slow_(&o_, key, n, fresh);
        return *this;
    }
    // The builder's object is a fresh plain one: a name it lacks is appended without obj_define's checks
    // for other kinds.
    JsObject* o = o_.as.obj;
    if (prop_find(o, a) < 0)
        prop_append(o, a, fresh, QOR_PROP_DEFAULT);
    else
        obj_define(o, a, fresh, QOR_PROP_DEFAULT);
    return *this;
}

// Replaces any pending key, disposing the previous one.
JsObjLit& JsObjLit::key(JsValue fresh) {
    js_dispose_value(&k_);
    k_ = held_key(fresh);
    return *this;
}

JsObjLit& JsObjLit::val(JsValue fresh) {
    // Takes the pending key and leaves the slot empty. Converting it may throw, and the value is
    // disposed before rethrowing.
    JsOwned k(js_slot_take(&k_));
    JsAtom a;
    try {
        a = atom_of_value(k.borrow());
    } catch (...) {
        js_dispose_value(&fresh);
        throw;
    }
    obj_define(o_.as.obj, a, fresh, QOR_PROP_DEFAULT);
    return *this;
}

JsObjLit& JsObjLit::get(JsValue fresh) {
    // The key taken here is released by JsOwned after the accessor half is set.
    JsOwned k(js_slot_take(&k_));
    js_obj_set_getter(&o_, k.borrow(), fresh);
    return *this;
}

JsObjLit& JsObjLit::set(JsValue fresh) {
    JsOwned k(js_slot_take(&k_));
    js_obj_set_setter(&o_, k.borrow(), fresh);
    return *this;
}

// The source is borrowed for the spread and released afterwards.
JsObjLit& JsObjLit::spread(JsValue fresh) {
    JsOwned src(fresh);
    js_obj_spread(&o_, src.borrow());
    return *this;
}

// n_ counts the positions pushed so far and is the index for the next push.
JsArrLit::JsArrLit() : a_(js_arr_new()) {}

JsArrLit& JsArrLit::push(JsValue fresh) {
    js_obj_set_key(&a_, js_mk_num((double)n_), fresh);
    ++n_;
    return *this;
}

// Reads the source's length and converts it to int, then fetches each index up to that length: a
// source {length: 2, 0: 'a'} pushes 'a' and then undefined.
JsArrLit& JsArrLit::spread(JsValue fresh) {
    JsOwned src(fresh);
    JsValue len = js_obj_get_q(src.borrow(), "length");
    int n = (int)js_to_num(len);
    js_dispose_value(&len);
    for (int j = 0; j < n; ++j) push(js_obj_get(src.borrow(), js_mk_num(j)));
    return *this;
}

JsValue JsArrLit::done() {
    // Sets length to the number of positions pushed, then hands the array over, emptying a_.
    js_obj_set(&a_, "length", js_mk_num((double)n_));
    return js_slot_take(&a_);
}

JsTplLit& JsTplLit::add(JsValue v) {
    // v is borrowed, and the appended result replaces s_.
    js_slot_store_(&s_, js_tpl(s_, v));
    return *this;
}

JsTplLit& JsTplLit::take(JsValue fresh) {
    // Consumes fresh: it is added while borrowed, then released.
    JsOwned v(fresh);
    return add(v.borrow());
}

// Each of the four slots may hold a reference, whether or not put was reached.
JsStoreRef::~JsStoreRef() {
    js_dispose_value(&o_);
    js_dispose_value(&k_);
    js_dispose_value(&v_);
    js_dispose_value(&r_);
}

JsStoreRef& JsStoreRef::key(JsValue fresh) {
    js_dispose_value(&k_);
    k_ = held_key(fresh);
    return *this;
}

// A literal name in name_ uses the literal path, and otherwise the held key k_ is used.
JsStoreRef& JsStoreRef::get() {
    js_slot_store_(&v_, name_ ? js_obj_get_lit_slow_(o_, name_, n_) : js_obj_get(o_, k_));
    return *this;
}

JsStoreRef& JsStoreRef::set(JsValue fresh) {
    js_dispose_value(&v_);
    v_ = fresh;
    return *this;
}

// Compound assignment: op borrows the current value and the right side, and its result replaces
// v_.
JsStoreRef& JsStoreRef::apply(JsValue (*op)(JsValue, JsValue), JsValue fresh_rhs) {
    JsOwned rhs(fresh_rhs);
    js_slot_store_(&v_, op(v_, rhs.borrow()));
    return *this;
}

// update changes v_ in place. Its return value is kept in r_, which put returns instead of v_.
JsStoreRef& JsStoreRef::step(JsValue (*update)(JsValue*)) {
    js_dispose_value(&r_);
    r_ = update(&v_);
    stepped_ = true;
    return *this;
}

// Stores a clone of v_, keeping a reference to hand back. It then takes r_ after a step, or v_
// otherwise, emptying that slot.
JsValue JsStoreRef::put() {
    if (name_)
        js_obj_set_lit_slow_(&o_, name_, n_, js_clone_value(v_));
    else
        js_obj_set_key(&o_, k_, js_clone_value(v_));
    return js_slot_take(stepped_ ? &r_ : &v_);
}
