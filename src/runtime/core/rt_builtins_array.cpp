// Array: the constructor, Array.isArray/from/of and Array.prototype. Methods work on any array-like
// `this`; dense arrays take direct paths.
#include "rt_impl.h"

#include <algorithm>
#include <cmath>

// Declared here and used only by init_arrays, to publish the constructor under a global name with
// an id.
void register_global(const char* name, JsValue v, int id);

namespace {

using Owned = QorHold;

// Holds a batch of values and releases them all on scope exit, so values collected during a sort
// are freed even if a comparator throws. Entries moved out must first be reset to an empty
// JsValue, as sort_into does.
struct Values { // vector of owned values
    std::vector<JsValue> v;
    ~Values() { qor_values_release(v); }
};

// Returns the array only when it is a real array object without the sparse flag, so callers can
// index elems directly. Any other value, including sparse arrays and array-likes, yields nullptr
// and must use the generic property path.
inline JsArray* dense(JsValue o) {
    if (o.tag == JS_OBJECT && o.as.obj->kind == K_ARRAY && !(o.as.obj->extra & OF_SPARSE)) return static_cast<JsArray*>(o.as.obj);
    return nullptr;
}

// Real arrays report their stored len directly. Anything else reads "length", converts it with
// to_integer and clamps it to 0..2^53−1, so a length of -3 or NaN gives 0 and a huge value caps at
// 9007199254740991.
double len_of(JsValue o) {
    if (o.tag == JS_OBJECT && o.as.obj->kind == K_ARRAY) return static_cast<JsArray*>(o.as.obj)->len;
    Owned l(js_get_atom(o, ATOM_length));
    double d = to_integer(l.v);
    if (!(d > 0)) return 0;
    return std::min(d, 9007199254740991.0);
}

// Indices up to MAX_INDEX_ATOM use the index atom form. Larger ones, which array-likes can have,
// go through a number-to-atom conversion.
JsAtom idx_atom(double i) {
    if (i <= MAX_INDEX_ATOM) return atom_from_index((uint32_t)i);
    return atom_of_value(js_mk_num(i));
}

// The dense fast path clones the element when it lies below count and is not a hole. Holes and
// indices past count fall back to a full property get, so an index found through the prototype is
// still seen. The caller owns the result.
JsValue get_i(JsValue o, double i) {
    if (JsArray* a = dense(o)) {
        if (i < a->count && a->elems[(uint32_t)i].tag != JS_HOLE) return js_clone_value(a->elems[(uint32_t)i]);
    }
    return js_get_atom(o, idx_atom(i));
}

// A hole or a slot past count in a dense array falls through to obj_has. Primitives other than
// strings report no elements, and strings report the indices below their length.
bool has_i(JsValue o, double i) {
    if (JsArray* a = dense(o)) {
        if (i < a->count && a->elems[(uint32_t)i].tag != JS_HOLE) return true;
    }
    return is_obj(o) ? obj_has(o.as.obj, idx_atom(i)) : (o.tag == JS_STRING && i < o.as.str->len);
}

// Only indices up to 2^32−2 count as array indices, so a larger value on an array takes the
// generic js_set_atom path. Ownership of v passes in, so callers clone any value they keep.
void set_i(JsValue o, double i, JsValue v) { // adopts v
    if (o.tag == JS_OBJECT && o.as.obj->kind == K_ARRAY && i <= 4294967294.0) {
        arr_set_index(static_cast<JsArray*>(o.as.obj), (uint32_t)i, v);
        return;
    }
    js_set_atom(&o, idx_atom(i), v);
}

// Primitive receivers are ignored.
void del_i(JsValue o, double i) {
    if (is_obj(o)) obj_delete(o.as.obj, idx_atom(i));
}

// Arrays go through arr_set_length, so truncation follows the array's own storage. Other objects
// just get a numeric "length" property written.
void set_len(JsValue o, double n) {
    if (o.tag == JS_OBJECT && o.as.obj->kind == K_ARRAY) {
        arr_set_length(static_cast<JsArray*>(o.as.obj), n);
        return;
    }
    js_set_atom(&o, ATOM_length, js_mk_num(n));
}

// `this` as an object (ToObject), owned by the caller.
JsValue this_obj() { return obj_value(to_object(this_val())); }

// Argument 0 must be a function, or a TypeError is thrown naming the described value. The returned
// value is borrowed from argv, not cloned.
JsValue callback_arg(int argc, JsValue* argv, const char* method) {
    JsValue f = arg(argc, argv, 0);
    if (f.tag != JS_FUNCTION) {
        std::string d = describe_for_error(f);
        (void)method;
        qor_throw_type_error("%s is not a function", d.c_str());
    }
    return f;
}

// Resolves a relative index. Undefined uses dflt, negatives count back from len and clamp at 0,
// and positives clamp at len. With len 5, -2 gives 3, -9 gives 0 and 7 gives 5.
double rel_index(JsValue v, double len, double dflt) {
    if (v.tag == JS_UNDEFINED) return dflt;
    double r = to_integer(v);
    if (r < 0) return std::max(0.0, len + r);
    return std::min(r, len);
}


// ---- constructor and statics ----

JsValue array_hook(JsObject* proto, int argc, JsValue* argv) {
    // A single numeric argument is a length, not an element. It must be an integer in 0..2^32−1,
    // so 2.5 or -1 throws RangeError. new Array(3) produces len 3 with count 0, that is, three
    // holes.
    if (argc == 1 && argv[0].tag == JS_NUMBER) {
        double n = argv[0].as.num;
        if (!(n >= 0 && n <= 4294967295.0 && (double)(uint32_t)n == n)) qor_throw_range_error("Invalid array length");
        JsArray* a = arr_alloc_proto(0, proto);
        a->len = (uint32_t)n;
        return arr_value(a);
    }
    // Any other argument list becomes the elements, cloned from argv so the array owns them.
    JsArray* a = arr_alloc_proto((uint32_t)argc, proto);
    for (int i = 0; i < argc; ++i) a->elems[i] = js_clone_value(argv[i]);
    a->count = a->len = (uint32_t)argc;
    return arr_value(a);
}

// Calling Array without new reuses the construct hook with the standard Array prototype.
JsValue array_call(int argc, JsValue* argv) { return array_hook(proto_obj(QOR_PROTO_ARRAY), argc, argv); }

JsValue array_is_array(int argc, JsValue* argv) { return js_mk_bool(qor_is_array(arg(argc, argv, 0))); }

// Unlike the constructor, a single numeric argument is an element here, so Array.of(3) has length
// 1.
JsValue array_of(int argc, JsValue* argv) {
    JsArray* a = arr_alloc((uint32_t)argc);
    for (int i = 0; i < argc; ++i) a->elems[i] = js_clone_value(argv[i]);
    a->count = a->len = (uint32_t)argc;
    return arr_value(a);
}

// Shared state for the iterator callback, which cannot capture anything. It carries the output
// array, the optional map function and its this value, and the running index passed as the
// callback's second argument.
struct FromCtx {
    JsArray* out;
    JsValue fn;
    JsValue this_arg;
    double i;
};

JsValue array_from(int argc, JsValue* argv) {
    JsValue items = arg(argc, argv, 0);
    JsValue fn = arg(argc, argv, 1);
    // The map function is checked before the source, so a bad mapper throws even when items is
    // null.
    if (fn.tag != JS_UNDEFINED && fn.tag != JS_FUNCTION) {
        std::string d = describe_for_error(fn);
        qor_throw_type_error("%s is not a function", d.c_str());
    }
    if (items.tag == JS_UNDEFINED || items.tag == JS_NULL) qor_throw_type_error("%s is not iterable (cannot read property Symbol(Symbol.iterator))",
                                                                                 items.tag == JS_NULL ? "null" : "undefined");
    JsArray* out = arr_alloc(0);
    // result holds the array from the start, so it is released if the map function or the
    // iteration throws.
    Owned result(arr_value(out));
    FromCtx ctx{out, fn, arg(argc, argv, 2), 0};
    // Only strings and objects are probed for Symbol.iterator. Other primitives go straight to the
    // array-like path.
    Owned iterfn(items.tag == JS_STRING || is_obj(items) ? js_get_atom(items, sym_atom(SYM_iterator)) : JsValue());
    if (iterfn.v.tag == JS_FUNCTION) {
        // Iterable path: each visited value is mapped or cloned onto out, and returning true keeps
        // the iteration going.
        qor_iterate(
            items,
            [](void* c, JsValue v) -> bool {
                FromCtx* x = static_cast<FromCtx*>(c);
                if (x->fn.tag == JS_FUNCTION) {
                    JsValue args[2] = {v, js_mk_num(x->i)};
                    arr_push(x->out, fn_call(x->fn, x->this_arg, 2, args));
                } else {
                    arr_push(x->out, js_clone_value(v));
                }
                x->i += 1;
                return true;
            },
            &ctx);
    } else {
        // Array-like path: reads indices 0..length−1, so holes become undefined entries rather
        // than holes.
        double n = len_of(items);
        for (double i = 0; i < n; ++i) {
            Owned v(get_i(items, i));
            if (fn.tag == JS_FUNCTION) {
                JsValue args[2] = {v.v, js_mk_num(i)};
                arr_push(out, fn_call(fn, ctx.this_arg, 2, args));
            } else {
                arr_push(out, js_clone_value(v.v));
            }
        }
    }
    // Clearing result.v hands ownership of the array to the caller instead of releasing it.
    JsValue r = result.v;
    result.v = JsValue();
    return r;
}

// ---- mutators ----

[[noreturn]] void throw_not_extensible(double index) {
    // %.0f prints the index as an integer, e.g. 3 rather than 3.000000.
    qor_throw_type_error("Cannot add property %.0f, object is not extensible", index);
}

JsValue proto_push(int argc, JsValue* argv) {
    JsValue t = this_val();
    // On a non-extensible array any push throws before anything is written, quoting the current
    // length as the index that would be added. Pushing zero values is allowed.
    if (t.tag == JS_OBJECT && t.as.obj->kind == K_ARRAY && argc > 0 && !(t.as.obj->extra & OF_EXTENSIBLE))
        throw_not_extensible(static_cast<JsArray*>(t.as.obj)->len);
    if (JsArray* a = dense(t)) {
        for (int i = 0; i < argc; ++i) arr_push(a, js_clone_value(argv[i]));
        return js_mk_num(a->len);
    }
    // Generic path: writes each argument at length, length+1 and so on, then sets length once. An
    // array-like with length 2 and two arguments ends with keys 2 and 3 and length 4.
    Owned o(this_obj());
    double n = len_of(o.v);
    for (int i = 0; i < argc; ++i) set_i(o.v, n++, js_clone_value(argv[i]));
    set_len(o.v, n);
    return js_mk_num(n);
}

JsValue proto_pop(int, JsValue*) {
    JsValue t = this_val();
    // Frozen or sealed non-empty arrays throw before anything changes, naming the last index that
    // would be deleted.
    if (t.tag == JS_OBJECT && t.as.obj->kind == K_ARRAY && (t.as.obj->extra & (OF_FROZEN | OF_SEALED)) &&
        static_cast<JsArray*>(t.as.obj)->len)
        qor_throw_type_error("Cannot delete property '%u' of [object Array]", static_cast<JsArray*>(t.as.obj)->len - 1);
    if (JsArray* a = dense(t)) {
        if (a->len == 0) return JsValue();
        // Fast pop runs only when there are no trailing holes (count equals len) and the array is
        // not frozen. The removed slot's ownership moves to the return value, so nothing is
        // cloned.
        if (a->count == a->len && !(a->extra & OF_FROZEN)) {
            JsValue v = a->elems[--a->count];
            a->len = a->count;
            // A hole in the last slot is read through the normal property lookup, which can find
            // an inherited value.
            if (v.tag == JS_HOLE) return js_get_atom(t, atom_from_index(a->len));
            return v;
        }
    }
    Owned o(this_obj());
    double n = len_of(o.v);
    // Even an empty array-like has its length written back as 0.
    if (n == 0) {
        set_len(o.v, 0);
        return JsValue();
    }
    // The value is read before the delete so it survives, and the get result is returned owned.
    JsValue v = get_i(o.v, n - 1);
    del_i(o.v, n - 1);
    set_len(o.v, n - 1);
    return v;
}

JsValue proto_shift(int, JsValue*) {
    JsValue t = this_val();
    if (JsArray* a = dense(t)) {
        if (a->len == 0) return JsValue();
        if (a->count == a->len && !(a->extra & OF_FROZEN)) {
            // Slides the rest down one slot with memmove. The moved values keep their ownership,
            // so nothing is cloned or released, and a hole at index 0 returns undefined.
            JsValue v = a->elems[0];
            std::memmove(static_cast<void*>(a->elems), static_cast<void*>(a->elems + 1), (a->count - 1) * sizeof(JsValue));
            --a->count;
            a->len = a->count;
            if (v.tag == JS_HOLE) v = JsValue();
            return v;
        }
    }
    Owned o(this_obj());
    double n = len_of(o.v);
    if (n == 0) {
        set_len(o.v, 0);
        return JsValue();
    }
    JsValue first = get_i(o.v, 0);
    // Moves each present element k to k−1 and deletes k−1 where k is missing, which keeps holes in
    // place relative to their neighbours. It then drops the last index and shrinks length by one.
    for (double k = 1; k < n; ++k) {
        if (has_i(o.v, k))
            set_i(o.v, k - 1, get_i(o.v, k));
        else
            del_i(o.v, k - 1);
    }
    del_i(o.v, n - 1);
    set_len(o.v, n - 1);
    return first;
}

JsValue proto_unshift(int argc, JsValue* argv) {
    JsValue t = this_val();
    if (JsArray* a = dense(t)) {
        // The fast path needs no trailing holes and an extensible, unfrozen, unsealed array. It
        // reserves room, slides the existing values up by argc and writes clones of the arguments
        // at the front.
        if (a->count == a->len && !(a->extra & (OF_FROZEN | OF_SEALED)) && (a->extra & OF_EXTENSIBLE)) {
            arr_reserve(a, a->count + (uint32_t)argc);
            std::memmove(static_cast<void*>(a->elems + argc), static_cast<void*>(a->elems), a->count * sizeof(JsValue));
            for (int i = 0; i < argc; ++i) a->elems[i] = js_clone_value(argv[i]);
            a->count += (uint32_t)argc;
            a->len = a->count;
            return js_mk_num(a->len);
        }
    }
    Owned o(this_obj());
    double n = len_of(o.v);
    // Moves from the top down so no element is overwritten before it is copied. With length 3 and
    // 2 arguments it copies 2→4, 1→3 and 0→2, then writes indices 0 and 1.
    for (double k = n; k > 0; --k) {
        if (has_i(o.v, k - 1))
            set_i(o.v, k - 1 + argc, get_i(o.v, k - 1));
        else
            del_i(o.v, k - 1 + argc);
    }
    for (int i = 0; i < argc; ++i) set_i(o.v, i, js_clone_value(argv[i]));
    set_len(o.v, n + argc);
    return js_mk_num(n + argc);
}

JsValue proto_splice(int argc, JsValue* argv) {
    Owned o(this_obj());
    double len = len_of(o.v);
    double start = rel_index(arg(argc, argv, 0), len, 0);
    double del;
    // No arguments removes nothing, and one argument removes everything from start. Otherwise the
    // count is clamped to 0..len−start, so with len 5, splice(3, 10) deletes 2.
    if (argc == 0)
        del = 0;
    else if (argc == 1)
        del = len - start;
    else
        del = std::min(std::max(to_integer(argv[1]), 0.0), len - start);
    int ins = argc > 2 ? argc - 2 : 0;
    // The removed elements are copied first, keeping holes as holes, so they are captured before
    // the receiver is modified.
    JsArray* removed = arr_alloc((uint32_t)del);
    Owned rv(arr_value(removed));
    for (double k = 0; k < del; ++k)
        if (has_i(o.v, start + k)) arr_set_index(removed, (uint32_t)k, get_i(o.v, start + k));
    removed->len = (uint32_t)del;
    JsArray* a = dense(o.v);
    // In-place dense path: releases the deleted slots, moves the tail to its new offset with
    // memmove and writes clones of the inserted items into the gap.
    if (a && a->count == a->len && !(a->extra & (OF_FROZEN | OF_SEALED))) {
        uint32_t s = (uint32_t)start, d = (uint32_t)del;
        for (uint32_t k = s; k < s + d; ++k) js_dispose_value(&a->elems[k]);
        // tail is the number of elements after the deleted range; for example, count 6, start 1
        // and delete 2 leave 3.
        uint32_t tail = a->count - s - d;
        arr_reserve(a, a->count - d + (uint32_t)ins);
        std::memmove(static_cast<void*>(a->elems + s + ins), static_cast<void*>(a->elems + s + d), tail * sizeof(JsValue));
        for (int i = 0; i < ins; ++i) a->elems[s + (uint32_t)i] = js_clone_value(argv[2 + i]);
        a->count = a->count - d + (uint32_t)ins;
        a->len = a->count;
    } else {
        double item_count = ins;
        // Shrinking case: moves the tail down by del−items working upwards, then deletes the
        // leftover indices from len−1 down to len−del+items.
        if (item_count < del) {
            for (double k = start; k < len - del; ++k) {
                if (has_i(o.v, k + del))
                    set_i(o.v, k + item_count, get_i(o.v, k + del));
                else
                    del_i(o.v, k + item_count);
            }
            for (double k = len; k > len - del + item_count; --k) del_i(o.v, k - 1);
        } else if (item_count > del) {
            for (double k = len - del; k > start; --k) {
                if (has_i(o.v, k + del - 1))
                    set_i(o.v, k + item_count - 1, get_i(o.v, k + del - 1));
                else
                    del_i(o.v, k + item_count - 1);
            }
        }
        for (int i = 0; i < ins; ++i) set_i(o.v, start + i, js_clone_value(argv[2 + i]));
        set_len(o.v, len - del + item_count);
    }
    JsValue r = rv.v;
    rv.v = JsValue();
    return r;
}

JsValue proto_reverse(int, JsValue*) {
    JsValue t = this_val();
    if (JsArray* a = dense(t)) {
        // The fast path needs no holes past count and an unfrozen array. std::reverse swaps the
        // stored values without touching ownership, and the receiver itself is returned as a clone
        // for the caller.
        if (a->count == a->len && !(a->extra & OF_FROZEN)) {
            std::reverse(a->elems, a->elems + a->count);
            return js_clone_value(t);
        }
    }
    Owned o(this_obj());
    double len = len_of(o.v);
    // The generic path swaps pairs from both ends. A missing index on one side becomes a delete on
    // the other, so holes move with the reversal.
    for (double lo = 0, hi = len - 1; lo < hi; ++lo, --hi) {
        bool hl = has_i(o.v, lo), hh = has_i(o.v, hi);
        JsValue lv = hl ? get_i(o.v, lo) : JsValue();
        JsValue hv = hh ? get_i(o.v, hi) : JsValue();
        if (hh)
            set_i(o.v, lo, hv);
        else
            del_i(o.v, lo);
        if (hl)
            set_i(o.v, hi, lv);
        else
            del_i(o.v, hi);
    }
    return js_clone_value(o.v);
}

JsValue proto_fill(int argc, JsValue* argv) {
    Owned o(this_obj());
    double len = len_of(o.v);
    double s = rel_index(arg(argc, argv, 1), len, 0);
    double e = rel_index(arg(argc, argv, 2), len, len);
    // Each index in [start, end) gets its own clone of the fill value, since set_i adopts what it
    // receives.
    for (double k = s; k < e; ++k) set_i(o.v, k, js_clone_value(arg(argc, argv, 0)));
    return js_clone_value(o.v);
}

JsValue proto_copy_within(int argc, JsValue* argv) {
    Owned o(this_obj());
    double len = len_of(o.v);
    double to = rel_index(arg(argc, argv, 0), len, 0);
    double from = rel_index(arg(argc, argv, 1), len, 0);
    double fin = rel_index(arg(argc, argv, 2), len, len);
    // count is limited both by the source range and by the room after to. With len 5,
    // copyWithin(3, 0) copies 2 elements.
    double count = std::min(fin - from, len - to);
    if (count <= 0) return js_clone_value(o.v);
    // Reads every source value, and whether it exists, into tmp before any write, so overlapping
    // ranges copy the original values. The writes pass tmp's owned values on to set_i.
    std::vector<JsValue> tmp;
    std::vector<bool> present;
    for (double k = 0; k < count; ++k) {
        present.push_back(has_i(o.v, from + k));
        tmp.push_back(present.back() ? get_i(o.v, from + k) : JsValue());
    }
    for (double k = 0; k < count; ++k) {
        if (present[(size_t)k])
            set_i(o.v, to + k, tmp[(size_t)k]);
        else
            del_i(o.v, to + k);
    }
    return js_clone_value(o.v);
}

// ---- accessors ----

JsValue proto_slice(int argc, JsValue* argv) {
    Owned o(this_obj());
    double len = len_of(o.v);
    double s = rel_index(arg(argc, argv, 0), len, 0);
    double e = rel_index(arg(argc, argv, 1), len, len);
    // n is never negative, so slice(3, 1) returns an empty array.
    double n = std::max(e - s, 0.0);
    JsArray* a = dense(o.v);
    JsArray* r = arr_alloc((uint32_t)n);
    // Dense source: copies clones and turns indices at or beyond count into holes. It then trims
    // trailing holes off count while len keeps the full n, so slicing [1,2,,] from 1 gives len 2
    // with count 1.
    if (a) {
        for (double k = 0; k < n; ++k) {
            uint32_t i = (uint32_t)(s + k);
            r->elems[(uint32_t)k] = i < a->count ? js_clone_value(a->elems[i]) : JsValue{JS_HOLE, JsPayload()};
        }
        r->count = (uint32_t)n;
        while (r->count && r->elems[r->count - 1].tag == JS_HOLE) --r->count;
        r->len = (uint32_t)n;
        return arr_value(r);
    }
    Owned rv(arr_value(r));
    // A generic source sets only the present indices, so holes remain holes in the result.
    for (double k = 0; k < n; ++k)
        if (has_i(o.v, s + k)) arr_set_index(r, (uint32_t)k, get_i(o.v, s + k));
    r->len = (uint32_t)n;
    JsValue res = rv.v;
    rv.v = JsValue();
    return res;
}

// Symbol.isConcatSpreadable decides when it is defined, read with v as the receiver. Otherwise
// only real arrays spread, so array-likes are appended as single values.
bool is_spreadable(JsValue v) {
    if (!is_obj(v)) return false;
    Owned s(obj_get(v.as.obj, sym_atom(SYM_isConcatSpreadable), v));
    if (s.v.tag != JS_UNDEFINED) return js_truthy(s.v);
    return v.as.obj->kind == K_ARRAY;
}

JsValue proto_concat(int argc, JsValue* argv) {
    Owned o(this_obj());
    JsArray* r = arr_alloc(0);
    Owned rv(arr_value(r));
    double n = 0;
    // i = −1 stands for the receiver, so it is handled first, followed by each argument in order.
    for (int i = -1; i < argc; ++i) {
        JsValue e = i < 0 ? o.v : argv[i];
        if (is_spreadable(e)) {
            double len = len_of(e);
            JsArray* a = dense(e);
            // Bulk copy is used only while the result has no holes so far, meaning count and len
            // both equal n. Otherwise elements go in one index at a time at n.
            if (a && r->count == n && n == r->len) {
                arr_reserve(r, r->count + a->len);
                for (uint32_t k = 0; k < a->len; ++k)
                    r->elems[r->count + k] = k < a->count ? js_clone_value(a->elems[k]) : JsValue{JS_HOLE, JsPayload()};
                r->count += a->len;
                while (r->count && r->elems[r->count - 1].tag == JS_HOLE) --r->count;
                n += a->len;
                r->len = (uint32_t)n;
                continue;
            }
            for (double k = 0; k < len; ++k, ++n)
                if (has_i(e, k)) arr_set_index(r, (uint32_t)n, get_i(e, k));
            r->len = (uint32_t)n;
        } else {
            arr_set_index(r, (uint32_t)n, js_clone_value(e));
            ++n;
        }
    }
    r->len = (uint32_t)n;
    JsValue res = rv.v;
    rv.v = JsValue();
    return res;
}

// Holds the objects currently being joined. A nested join of an object already on the stack yields
// an empty string, so a self-containing array prints without endless recursion.
std::vector<JsCell*> g_join_stack; // cycle detection for join/toString

JsValue join_impl(JsValue o, JsValue sepv) {
    for (JsCell* c : g_join_stack)
        if (c == o.as.cell) return str_value(str_empty());
    Owned sep(sepv.tag == JS_UNDEFINED ? str_js(",") : to_string(sepv));
    double len = len_of(o);
    // Pushed only after the separator and length are read. The Pop guard pops it on every exit,
    // including exceptions, so an error inside an element's conversion does not leave the object
    // marked.
    g_join_stack.push_back(o.as.cell);
    struct Pop {
        ~Pop() { g_join_stack.pop_back(); }
    } pop;
    StrBuilder b;
    for (double k = 0; k < len; ++k) {
        if (k > 0) b.str(sep.v.as.str);
        Owned e(get_i(o, k));
        // undefined and null elements add nothing between separators, and holes read as undefined,
        // so [1,,null,2] joins to "1,,,2".
        if (e.v.tag != JS_UNDEFINED && e.v.tag != JS_NULL) b.value(e.v);
    }
    return b.finish_value();
}

JsValue proto_join(int argc, JsValue* argv) {
    Owned o(this_obj());
    return join_impl(o.v, arg(argc, argv, 0));
}

JsValue proto_to_string(int, JsValue*) {
    Owned o(this_obj());
    Owned j(js_get_atom(o.v, ATOM_join));
    // Uses the object's own join when it is callable. Otherwise it falls back to
    // Object.prototype.toString called on the object, and toLocaleString is registered to this
    // same function.
    if (j.v.tag == JS_FUNCTION) return fn_call(j.v, o.v, 0, nullptr);
    Owned f(obj_get(proto_obj(QOR_PROTO_OBJECT), ATOM_toString, o.v));
    return fn_call(f.v, o.v, 0, nullptr);
}

JsValue proto_index_of(int argc, JsValue* argv) {
    JsValue t = this_val();
    JsValue x = arg(argc, argv, 0);
    // The dense path scans only stored slots below count, skipping holes. A negative fromIndex
    // counts back from len, so len 4 with from −1 starts at index 3.
    if (JsArray* a = dense(t)) {
        double len = a->len;
        double from = argc > 1 ? to_integer(argv[1]) : 0;
        if (from < 0) from = std::max(0.0, len + from);
        for (uint32_t i = (uint32_t)std::min(from, (double)a->count); i < a->count; ++i)
            if (a->elems[i].tag != JS_HOLE && js_strict_equals(a->elems[i], x)) return js_mk_num(i);
        return js_mk_num(-1);
    }
    Owned o(this_obj());
    double len = len_of(o.v);
    double from = argc > 1 ? to_integer(argv[1]) : 0;
    if (from < 0) from = std::max(0.0, len + from);
    for (double k = from; k < len; ++k) {
        // Missing indices are skipped, so a hole never matches, even when searching for undefined.
        if (!has_i(o.v, k)) continue;
        Owned e(get_i(o.v, k));
        if (js_strict_equals(e.v, x)) return js_mk_num(k);
    }
    return js_mk_num(-1);
}

JsValue proto_last_index_of(int argc, JsValue* argv) {
    Owned o(this_obj());
    JsValue x = arg(argc, argv, 0);
    double len = len_of(o.v);
    if (len == 0) return js_mk_num(-1);
    // A fromIndex past the end is clamped to len−1. A negative one counts back from len and may
    // stay negative, in which case the loop does not run and the result is -1.
    double from = argc > 1 ? to_integer(argv[1]) : len - 1;
    if (from < 0) from = len + from;
    else from = std::min(from, len - 1);
    for (double k = from; k >= 0; --k) {
        if (!has_i(o.v, k)) continue;
        Owned e(get_i(o.v, k));
        if (js_strict_equals(e.v, x)) return js_mk_num(k);
    }
    return js_mk_num(-1);
}

JsValue proto_includes(int argc, JsValue* argv) {
    Owned o(this_obj());
    JsValue x = arg(argc, argv, 0);
    double len = len_of(o.v);
    double from = argc > 1 ? to_integer(argv[1]) : 0;
    if (from < 0) from = std::max(0.0, len + from);
    for (double k = from; k < len; ++k) {
        // Unlike indexOf, holes are not skipped and SameValueZero is used, so includes finds NaN
        // and treats holes as undefined.
        Owned e(get_i(o.v, k));
        if (same_value_zero(e.v, x)) return js_mk_bool(true);
    }
    return js_mk_bool(false);
}

JsValue proto_at(int argc, JsValue* argv) {
    Owned o(this_obj());
    double len = len_of(o.v);
    double k = to_integer(arg(argc, argv, 0));
    // Negative indices count from the end, so at(-1) on length 3 reads index 2. Anything outside
    // 0..len−1 returns undefined.
    if (k < 0) k += len;
    if (k < 0 || k >= len) return JsValue();
    return get_i(o.v, k);
}

// ---- iteration with callbacks ----

enum FindMode { FIND_VALUE, FIND_INDEX, FIND_LAST_VALUE, FIND_LAST_INDEX };

// Visits every index, holes included as undefined, either forwards or from the end depending on
// mode. It stops at the first truthy callback result, and a found value is returned as a clone
// while e releases its own copy.
JsValue find_impl(int argc, JsValue* argv, FindMode mode) {
    Owned o(this_obj());
    JsValue f = callback_arg(argc, argv, "find");
    JsValue this_arg = arg(argc, argv, 1);
    double len = len_of(o.v);
    bool last = mode == FIND_LAST_VALUE || mode == FIND_LAST_INDEX;
    for (double i = 0; i < len; ++i) {
        double k = last ? len - 1 - i : i;
        Owned e(get_i(o.v, k));
        JsValue args[3] = {e.v, js_mk_num(k), o.v};
        Owned r(fn_call_owned(f, this_arg, 3, args));
        if (js_truthy(r.v)) {
            if (mode == FIND_INDEX || mode == FIND_LAST_INDEX) return js_mk_num(k);
            return js_clone_value(e.v);
        }
    }
    return (mode == FIND_INDEX || mode == FIND_LAST_INDEX) ? js_mk_num(-1) : JsValue();
}

JsValue proto_find(int argc, JsValue* argv) { return find_impl(argc, argv, FIND_VALUE); }
JsValue proto_find_index(int argc, JsValue* argv) { return find_impl(argc, argv, FIND_INDEX); }
JsValue proto_find_last(int argc, JsValue* argv) { return find_impl(argc, argv, FIND_LAST_VALUE); }
JsValue proto_find_last_index(int argc, JsValue* argv) { return find_impl(argc, argv, FIND_LAST_INDEX); }

enum EachMode { EACH_FOR, EACH_MAP, EACH_FILTER, EACH_SOME, EACH_EVERY };

// Shared driver for forEach, map, filter, some and every. The length is read once, so elements
// appended during iteration are not visited. dense() is rechecked each step because the callback
// may change the array.
JsValue each_impl(int argc, JsValue* argv, EachMode mode) {
    Owned o(this_obj());
    JsValue f = callback_arg(argc, argv, "forEach");
    JsValue this_arg = arg(argc, argv, 1);
    double len = len_of(o.v);
    JsArray* out = nullptr;
    Owned outv(JsValue{});
    // map's result is pre-sized to len, so a skipped index stays a hole in the output. filter
    // starts empty and appends.
    if (mode == EACH_MAP) {
        out = arr_alloc((uint32_t)len);
        outv.v = arr_value(out);
        out->len = (uint32_t)len;
    } else if (mode == EACH_FILTER) {
        out = arr_alloc(0);
        outv.v = arr_value(out);
    }
    for (double k = 0; k < len; ++k) {
        JsValue e;
        if (JsArray* a = dense(o.v)) {
            // A hole, or an index beyond count, in a dense array is still looked up through has_i
            // and get_i, which can find an inherited value. Missing indices never reach the
            // callback.
            if (k >= a->count || a->elems[(uint32_t)k].tag == JS_HOLE) {
                if (!has_i(o.v, k)) continue;
                e = get_i(o.v, k);
            } else {
                e = js_clone_value(a->elems[(uint32_t)k]);
            }
        } else {
            if (!has_i(o.v, k)) continue;
            e = get_i(o.v, k);
        }
        Owned ev(e);
        JsValue args[3] = {e, js_mk_num(k), o.v};
        // ev keeps the element alive during the call. Each mode consumes or releases r, and map
        // stores it directly in the output.
        JsValue r = fn_call_owned(f, this_arg, 3, args);
        switch (mode) {
        case EACH_FOR:
            js_dispose_value(&r);
            break;
        case EACH_MAP:
            arr_set_index(out, (uint32_t)k, r);
            break;
        case EACH_FILTER:
            if (js_truthy(r)) arr_push(out, js_clone_value(e));
            js_dispose_value(&r);
            break;
        case EACH_SOME: {
            bool t = js_truthy(r);
            js_dispose_value(&r);
            if (t) return js_mk_bool(true);
            break;
        }
        case EACH_EVERY: {
            bool t = js_truthy(r);
            js_dispose_value(&r);
            if (!t) return js_mk_bool(false);
            break;
        }
        }
    }
    // If no early exit happened, some answers false and every answers true, so an empty array
    // gives false and true respectively.
    switch (mode) {
    case EACH_MAP:
    case EACH_FILTER: {
        JsValue res = outv.v;
        outv.v = JsValue();
        return res;
    }
    case EACH_SOME:
        return js_mk_bool(false);
    case EACH_EVERY:
        return js_mk_bool(true);
    default:
        return JsValue();
    }
}

JsValue proto_for_each(int argc, JsValue* argv) { return each_impl(argc, argv, EACH_FOR); }
JsValue proto_map(int argc, JsValue* argv) { return each_impl(argc, argv, EACH_MAP); }
JsValue proto_filter(int argc, JsValue* argv) { return each_impl(argc, argv, EACH_FILTER); }
JsValue proto_some(int argc, JsValue* argv) { return each_impl(argc, argv, EACH_SOME); }
JsValue proto_every(int argc, JsValue* argv) { return each_impl(argc, argv, EACH_EVERY); }

JsValue reduce_impl(int argc, JsValue* argv, bool right) {
    Owned o(this_obj());
    JsValue f = callback_arg(argc, argv, "reduce");
    double len = len_of(o.v);
    double k = 0;
    JsValue acc;
    // reduceRight reuses the same loop through idx, which maps step k to index len−1−k.
    auto idx = [&](double i) { return right ? len - 1 - i : i; };
    // With an initial value, counting starts at step 0. Otherwise the first present element
    // becomes the accumulator and counting resumes after it, and an array with no present element
    // throws TypeError.
    if (argc > 1) {
        acc = js_clone_value(argv[1]);
    } else {
        bool found = false;
        for (; k < len; ++k)
            if (has_i(o.v, idx(k))) {
                acc = get_i(o.v, idx(k));
                ++k;
                found = true;
                break;
            }
        if (!found) qor_throw_type_error("Reduce of empty array with no initial value");
    }
    Owned accv(acc);
    for (; k < len; ++k) {
        double i = idx(k);
        if (!has_i(o.v, i)) continue;
        Owned e(get_i(o.v, i));
        JsValue args[4] = {accv.v, e.v, js_mk_num(i), o.v};
        // The callback gets undefined as this. The old accumulator is released and replaced by the
        // returned value at each step.
        JsValue r = fn_call_owned(f, JsValue(), 4, args);
        js_dispose_value(&accv.v);
        accv.v = r;
    }
    JsValue res = accv.v;
    accv.v = JsValue();
    return res;
}

JsValue proto_reduce(int argc, JsValue* argv) { return reduce_impl(argc, argv, false); }
JsValue proto_reduce_right(int argc, JsValue* argv) { return reduce_impl(argc, argv, true); }

// ---- sort ----

struct SortCmp {
    JsValue fn;
    bool operator()(JsValue a, JsValue b) const { // strict weak "a before b"
        // With a comparator, a goes before b only when the result converted to a number is
        // negative. NaN and positive results both mean "not before".
        if (fn.tag == JS_FUNCTION) {
            JsValue args[2] = {a, b};
            JsValue r = fn_call(fn, JsValue(), 2, args);
            double d = to_number(r);
            js_dispose_value(&r);
            return d < 0;
        }
        // Two strings compare directly. Mixed types fall through to the conversion below.
        if (a.tag == JS_STRING && b.tag == JS_STRING) return str_compare(a.as.str, b.as.str) < 0;
        if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) {
            // numbers compare as their strings; small integers in order of their text
            JsString* sa = number_to_jsstring(a.as.num);
            JsString* sb = number_to_jsstring(b.as.num);
            // For example, 10 and 9 become "10" and "9", so 10 sorts first.
            bool lt = str_compare(sa, sb) < 0;
            if (--sa->rc == 0) js_free_cell(sa);
            if (--sb->rc == 0) js_free_cell(sb);
            return lt;
        }
        JsString* sa = to_jsstring(a);
        JsString* sb;
        // If converting b throws, sa is released before rethrowing.
        try {
            sb = to_jsstring(b);
        } catch (...) {
            if (--sa->rc == 0) js_free_cell(sa);
            throw;
        }
        bool lt = str_compare(sa, sb) < 0;
        if (--sa->rc == 0) js_free_cell(sa);
        if (--sb->rc == 0) js_free_cell(sb);
        return lt;
    }
};

void sort_values(std::vector<JsValue>& v, JsValue fn) {
    SortCmp cmp{fn};
    // stable merge sort (std::stable_sort would also do; this keeps comparator calls predictable)
    std::vector<JsValue> tmp(v.size());
    // Runs of width 1, 2, 4 and so on are merged into tmp, and the buffers are swapped after each
    // pass. Taking from the right run only when it is strictly before the left keeps equal
    // elements in input order.
    for (size_t width = 1; width < v.size(); width *= 2) {
        for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
            size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                if (cmp(v[j], v[i]))
                    tmp[k++] = v[j++];
                else
                    tmp[k++] = v[i++];
            }
            while (i < mid) tmp[k++] = v[i++];
            while (j < hi) tmp[k++] = v[j++];
        }
        v.swap(tmp);
    }
}

// Collects the present values and counts undefineds separately. It writes the sorted values, then
// the undefineds, then deletes the remaining indices, so [3, undefined, , 1] becomes [1, 3,
// undefined, <hole>].
JsValue sort_into(JsValue o, JsValue fn) {
    double len = len_of(o);
    Values vals;
    double undefs = 0;
    for (double k = 0; k < len; ++k) {
        if (!has_i(o, k)) continue;
        JsValue e = get_i(o, k);
        if (e.tag == JS_UNDEFINED)
            undefs += 1;
        else
            vals.v.push_back(e);
    }
    sort_values(vals.v, fn);
    double k = 0;
    // Each value's ownership passes to set_i, and the slot is cleared so the Values destructor
    // does not release it again.
    for (JsValue& e : vals.v) {
        set_i(o, k++, e);
        e = JsValue();
    }
    vals.v.clear();
    for (double u = 0; u < undefs; ++u) set_i(o, k++, JsValue());
    for (; k < len; ++k) del_i(o, k);
    return js_clone_value(o);
}

JsValue proto_sort(int argc, JsValue* argv) {
    JsValue fn = arg(argc, argv, 0);
    // The comparator is validated before this is converted, so a bad comparator throws first.
    if (fn.tag != JS_UNDEFINED && fn.tag != JS_FUNCTION)
        qor_throw_type_error("The comparison function must be either a function or undefined");
    Owned o(this_obj());
    return sort_into(o.v, fn);
}

// Every index is read, so holes become undefined in the copy. toSorted and with use this to leave
// the source array unchanged.
JsValue copy_to_array(JsValue o) {
    double len = len_of(o);
    JsArray* r = arr_alloc((uint32_t)len);
    Owned rv(arr_value(r));
    for (double k = 0; k < len; ++k) arr_push(r, get_i(o, k));
    JsValue res = rv.v;
    rv.v = JsValue();
    return res;
}

JsValue proto_to_sorted(int argc, JsValue* argv) {
    JsValue fn = arg(argc, argv, 0);
    if (fn.tag != JS_UNDEFINED && fn.tag != JS_FUNCTION)
        qor_throw_type_error("The comparison function must be either a function or undefined");
    Owned o(this_obj());
    Owned c(copy_to_array(o.v));
    return sort_into(c.v, fn);
}

JsValue proto_to_reversed(int, JsValue*) {
    Owned o(this_obj());
    double len = len_of(o.v);
    JsArray* r = arr_alloc((uint32_t)len);
    Owned rv(arr_value(r));
    // Reads from len−1 down to 0 and appends, with holes read as undefined.
    for (double k = len; k > 0; --k) arr_push(r, get_i(o.v, k - 1));
    JsValue res = rv.v;
    rv.v = JsValue();
    return res;
}

JsValue proto_with(int argc, JsValue* argv) {
    Owned o(this_obj());
    double len = len_of(o.v);
    double k = to_integer(arg(argc, argv, 0));
    if (k < 0) k += len;
    // The index resolves as in at(), but an out-of-range index throws RangeError instead of
    // returning undefined.
    if (k < 0 || k >= len) qor_throw_range_error("Invalid index : %s", qor_to_utf8(arg(argc, argv, 0)).c_str());
    Owned c(copy_to_array(o.v));
    set_i(c.v, k, js_clone_value(arg(argc, argv, 1)));
    JsValue res = c.v;
    c.v = JsValue();
    return res;
}

// ---- flat ----

void flatten_into(JsArray* out, JsValue src, double depth) {
    // Appends the present elements of src onto out, descending into real arrays while depth is
    // above zero. Depth 1 on [1,[2,[3]]] yields [1,2,[3]].
    double len = len_of(src);
    for (double k = 0; k < len; ++k) {
        if (!has_i(src, k)) continue;
        JsValue e = get_i(src, k);
        if (depth > 0 && qor_is_array(e)) {
            // ev holds e while recursing and then releases it, since the nested elements are
            // copied into out.
            Owned ev(e);
            flatten_into(out, e, depth - 1);
        } else {
            arr_push(out, e);
        }
    }
}

JsValue proto_flat(int argc, JsValue* argv) {
    Owned o(this_obj());
    // Depth defaults to 1 when it is missing or undefined.
    double depth = argc > 0 && argv[0].tag != JS_UNDEFINED ? to_integer(argv[0]) : 1;
    JsArray* r = arr_alloc(0);
    Owned rv(arr_value(r));
    flatten_into(r, o.v, depth);
    JsValue res = rv.v;
    rv.v = JsValue();
    return res;
}

JsValue proto_flat_map(int argc, JsValue* argv) {
    // Maps first and then flattens one level.
    Owned m(proto_map(argc, argv));
    JsArray* r = arr_alloc(0);
    Owned rv(arr_value(r));
    flatten_into(r, m.v, 1);
    JsValue res = rv.v;
    rv.v = JsValue();
    return res;
}

// ---- iterators ----

JsValue proto_keys(int, JsValue*) {
    // Each of these returns an iterator over the ToObject receiver. They differ only in whether
    // keys, values or [key, value] entries are produced.
    Owned o(this_obj());
    return make_array_iterator(o.v, ITK_KEYS);
}
JsValue proto_values(int, JsValue*) {
    Owned o(this_obj());
    return make_array_iterator(o.v, ITK_VALUES);
}
JsValue proto_entries(int, JsValue*) {
    Owned o(this_obj());
    return make_array_iterator(o.v, ITK_ENTRIES);
}

} // namespace

void init_arrays() {
    // Builds Array.prototype as an array object inheriting from Object.prototype, then creates the
    // constructor, installs the statics and prototype methods, and publishes the global.
    JsArray* ap = arr_alloc_proto(0, proto_obj(QOR_PROTO_OBJECT));
    JsFunction* ctor = make_ctor("Array", 1, array_call, array_hook, QOR_PROTO_ARRAY, ap);
    // Both tables end with a null entry. The number after each name is the function's declared
    // length.
    static const MethodDef statics[] = {
        {"isArray", array_is_array, 1},
        {"from", array_from, 1},
        {"of", array_of, 0},
        {nullptr, nullptr, 0},
    };
    define_methods(ctor, statics);
    static const MethodDef methods[] = {
        {"push", proto_push, 1},
        {"pop", proto_pop, 0},
        {"shift", proto_shift, 0},
        {"unshift", proto_unshift, 1},
        {"slice", proto_slice, 2},
        {"splice", proto_splice, 2},
        {"concat", proto_concat, 1},
        {"join", proto_join, 1},
        {"toString", proto_to_string, 0},
        {"toLocaleString", proto_to_string, 0},
        {"indexOf", proto_index_of, 1},
        {"lastIndexOf", proto_last_index_of, 1},
        {"includes", proto_includes, 1},
        {"find", proto_find, 1},
        {"findIndex", proto_find_index, 1},
        {"findLast", proto_find_last, 1},
        {"findLastIndex", proto_find_last_index, 1},
        {"filter", proto_filter, 1},
        {"map", proto_map, 1},
        {"forEach", proto_for_each, 1},
        {"reduce", proto_reduce, 1},
        {"reduceRight", proto_reduce_right, 1},
        {"some", proto_some, 1},
        {"every", proto_every, 1},
        {"sort", proto_sort, 1},
        {"reverse", proto_reverse, 0},
        {"fill", proto_fill, 1},
        {"copyWithin", proto_copy_within, 2},
        {"flat", proto_flat, 0},
        {"flatMap", proto_flat_map, 1},
        {"keys", proto_keys, 0},
        {"entries", proto_entries, 0},
        {"at", proto_at, 1},
        {"toSorted", proto_to_sorted, 1},
        {"toReversed", proto_to_reversed, 0},
        {"with", proto_with, 2},
        {nullptr, nullptr, 0},
    };
    define_methods(ap, methods);
    // values is defined separately so its function object can also be stored under
    // Symbol.iterator. This makes for-of and spread use the same function.
    JsFunction* values = define_method_atom(ap, atom_of_cstr("values", 6), proto_values, 0, nullptr);
    obj_define(ap, sym_atom(SYM_iterator), obj_value(values), QOR_PROP_HIDDEN);
    register_global("Array", obj_value(ctor), QOR_G_Array);
}

