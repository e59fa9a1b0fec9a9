// Object, Function.prototype, the Error constructors, Symbol and Reflect.
#include "rt_impl.h"

#include <algorithm>

// Declared here and not pulled from a header. The init functions below pass it either -1 or a
// QOR_G_ constant as the id.
void register_global(const char* name, JsValue v, int id);
// Used by fnproto_bind, which passes the bound this value and the arguments that follow it.
JsValue fn_bind(JsValue target, JsValue this_val, int nargs, JsValue* args);

namespace {

using Owned = QorHold;

// Unlike to_object, this never boxes a primitive. Any value other than an object throws a
// TypeError naming fn, so Object.defineProperty and the Reflect functions reject strings and
// numbers that Object.keys would accept.
JsObject* require_object(JsValue v, const char* fn) {
    if (!is_obj(v)) {
        std::string d = describe_for_error(v);
        qor_throw_type_error("%s called on non-object", fn);
    }
    return v.as.obj;
}

// Builds a dense array in the order the keys are given. arr_alloc is sized to keys.size(), so
// writing elems directly stays in bounds, and len is copied from count once the loop has filled
// it.
JsValue array_of_atoms(const std::vector<JsAtom>& keys) {
    JsArray* a = arr_alloc((uint32_t)keys.size());
    for (JsAtom k : keys) a->elems[a->count++] = atom_to_value(k);
    a->len = a->count;
    return arr_value(a);
}

// undefined is spelled out explicitly; every other value is formatted through qor_to_utf8.
// Object.create and both setPrototypeOf functions call this for anything that is neither an object
// nor null.
[[noreturn]] void throw_bad_proto(JsValue p) {
    std::string d = p.tag == JS_UNDEFINED ? "undefined" : qor_to_utf8(p);
    qor_throw_type_error("Object prototype may only be an Object or null: %s", d.c_str());
}

// ---- Object ----

JsValue object_hook(JsObject* proto, int argc, JsValue* argv) {
    // This is the construct path. A non-nullish argument goes through to_object, so the
    // caller-supplied proto is not used. A missing, undefined or null argument yields a fresh
    // plain object whose prototype is proto.
    JsValue v = arg(argc, argv, 0);
    if (v.tag != JS_UNDEFINED && v.tag != JS_NULL) return obj_value(to_object(v));
    return obj_value(obj_new_plain(proto));
}

// A plain call has no caller-supplied prototype, so the realm's Object.prototype stands in for the
// nullish case.
JsValue object_call(int argc, JsValue* argv) { return object_hook(proto_obj(QOR_PROTO_OBJECT), argc, argv); }

// The what argument selects the output: 0 gives keys, 1 gives values and 2 gives [key, value]
// pairs. The key list holds only own enumerable string keys. It is snapshotted before any value is
// read, so getters run by obj_get cannot change which keys are visited. Owned keeps the boxed
// object alive for the whole call.
JsValue object_keys_impl(JsValue v, int what) {
    Owned o(obj_value(to_object(v)));
    std::vector<JsAtom> keys;
    obj_own_keys(o.v.as.obj, keys, QOR_KEYS_STRINGS | QOR_KEYS_ENUMERABLE_ONLY);
    // The keys-only result runs no user code, so it needs no cleanup path.
    if (what == 0) return array_of_atoms(keys);
    JsArray* a = arr_alloc((uint32_t)keys.size());
    JsValue av = arr_value(a);
    // obj_get can run getters that throw. The partly filled result array is disposed before
    // rethrowing so it is not leaked.
    try {
        for (JsAtom k : keys) {
            JsValue val = obj_get(o.v.as.obj, k, o.v);
            if (what == 1) {
                arr_push(a, val);
            } else {
                // Each entry is a fresh two-element array. Its elements are written directly, so
                // count and len are set by hand. For example, {a: 1} yields [["a", 1]].
                JsArray* pair = arr_alloc(2);
                pair->elems[0] = atom_to_value(k);
                pair->elems[1] = val;
                pair->count = pair->len = 2;
                arr_push(a, arr_value(pair));
            }
        }
    } catch (...) {
        js_dispose_value(&av);
        throw;
    }
    return av;
}

JsValue object_keys(int argc, JsValue* argv) { return object_keys_impl(arg(argc, argv, 0), 0); }
JsValue object_values(int argc, JsValue* argv) { return object_keys_impl(arg(argc, argv, 0), 1); }
JsValue object_entries(int argc, JsValue* argv) { return object_keys_impl(arg(argc, argv, 0), 2); }

// Sources are taken left to right, and undefined and null sources are skipped. From each remaining
// source, the own enumerable string and symbol keys are copied with a get followed by a set.
// Getters on the source and setters on the target therefore run, and later sources overwrite
// earlier ones. Example: assign({}, {a: 1}, {a: 2}) leaves a equal to 2.
JsValue object_assign(int argc, JsValue* argv) {
    JsValue target = obj_value(to_object(arg(argc, argv, 0)));
    // Holds a reference to the target for the length of the copy. The return statement clones it,
    // so the caller gets its own reference.
    Owned t(target);
    for (int i = 1; i < argc; ++i) {
        JsValue src = argv[i];
        if (src.tag == JS_UNDEFINED || src.tag == JS_NULL) continue;
        Owned s(obj_value(to_object(src)));
        std::vector<JsAtom> keys;
        obj_own_keys(s.v.as.obj, keys, QOR_KEYS_STRINGS | QOR_KEYS_SYMBOLS | QOR_KEYS_ENUMERABLE_ONLY);
        for (JsAtom k : keys) {
            JsValue val = obj_get(s.v.as.obj, k, s.v);
            obj_set(target.as.obj, k, val, target);
        }
    }
    return js_clone_value(target);
}

// Property descriptor object -> definition on o.
void define_from_descriptor(JsObject* o, JsAtom key, JsValue desc) {
    // A non-object descriptor is rejected before anything else. A symbol is formatted as a default
    // JsValue rather than as itself.
    if (!is_obj(desc)) {
        std::string d = qor_to_utf8(desc.tag == JS_SYMBOL ? JsValue() : desc);
        qor_throw_type_error("Property description must be an object: %s", d.c_str());
    }
    JsObject* d = desc.as.obj;
    // Field presence is tested with obj_has, the same check Reflect.has uses below, rather than
    // obj_has_own. The six flags record which fields were given at all, which is separate from
    // their values.
    bool has_value = obj_has(d, ATOM_value), has_writable = obj_has(d, ATOM_writable);
    bool has_get = obj_has(d, ATOM_get), has_set = obj_has(d, ATOM_set);
    bool has_enum = obj_has(d, ATOM_enumerable), has_conf = obj_has(d, ATOM_configurable);
    // Reads one field through obj_get, which can run a getter on the descriptor, converts it with
    // js_truthy, and releases the value it read.
    auto flag = [&](JsAtom a) {
        JsValue v = obj_get(d, a, desc);
        bool b = js_truthy(v);
        js_dispose_value(&v);
        return b;
    };
    QorPropDesc cur;
    // cur is meaningful only when exists is true. Every later read of cur is guarded by exists.
    bool exists = obj_get_own_desc(o, key, &cur);
    // Adding a new key to a non-extensible object is refused before any descriptor field is read.
    if (!exists && !(o->extra & OF_EXTENSIBLE)) {
        std::string k = atom_utf8(key);
        qor_throw_type_error("Cannot define property %s, object is not extensible", k.c_str());
    }
    uint8_t fl = 0;
    // When enumerable or configurable is absent, an existing property keeps its current flag and a
    // new property gets false. Example: defining {value: 1} on a new key x gives flags 0, so x is
    // non-enumerable, non-configurable and non-writable.
    bool enumerable = has_enum ? flag(ATOM_enumerable) : (exists && (cur.flags & QOR_PROP_ENUMERABLE));
    bool configurable = has_conf ? flag(ATOM_configurable) : (exists && (cur.flags & QOR_PROP_CONFIGURABLE));
    // A non-configurable property accepts only narrow changes. It cannot be made configurable, and
    // its enumerable flag cannot flip. If it is also a non-writable data property, the call is
    // also rejected for a get or set field, for writable true, or for a value that same_value
    // finds different from the current one.
    if (exists && !(cur.flags & QOR_PROP_CONFIGURABLE)) {
        bool bad = configurable || (has_enum && enumerable != ((cur.flags & QOR_PROP_ENUMERABLE) != 0));
        if (!bad && !(cur.flags & QOR_PROP_ACCESSOR) && !(cur.flags & QOR_PROP_WRITABLE)) {
            if (has_get || has_set) bad = true;
            if (has_writable && flag(ATOM_writable)) bad = true;
            if (has_value) {
                JsValue nv = obj_get(d, ATOM_value, desc);
                bad = bad || !same_value(nv, cur.value);
                js_dispose_value(&nv);
            }
        }
        if (bad) {
            std::string k = atom_utf8(key);
            qor_throw_type_error("Cannot redefine property: %s", k.c_str());
        }
    }
    if (enumerable) fl |= QOR_PROP_ENUMERABLE;
    if (configurable) fl |= QOR_PROP_CONFIGURABLE;
    // This is the accessor path. The check that value or writable was not also given comes after
    // the redefinition checks, so a non-configurable conflict is reported first.
    if (has_get || has_set) {
        if (has_value || has_writable)
            qor_throw_type_error("Invalid property descriptor. Cannot both specify accessors and a value or writable attribute");
        JsValue g = has_get ? obj_get(d, ATOM_get, desc) : JsValue();
        JsValue s = has_set ? obj_get(d, ATOM_set, desc) : JsValue();
        // Each of get and set must be undefined or a function. Both values read from the
        // descriptor are released before the TypeError is thrown.
        if ((g.tag != JS_UNDEFINED && g.tag != JS_FUNCTION) || (s.tag != JS_UNDEFINED && s.tag != JS_FUNCTION)) {
            JsValue bad = g.tag != JS_UNDEFINED && g.tag != JS_FUNCTION ? g : s;
            std::string t = qor_to_utf8(bad.tag == JS_SYMBOL ? JsValue() : bad);
            js_dispose_value(&g);
            js_dispose_value(&s);
            qor_throw_type_error("%s: %s", has_get ? "Getter must be a function" : "Setter must be a function", t.c_str());
        }
        // When an existing accessor is redefined with only one half, the other half is cloned from
        // cur. When a data property is turned into an accessor, the missing half stays undefined.
        if (exists && (cur.flags & QOR_PROP_ACCESSOR)) {
            if (!has_get) g = js_clone_value(cur.getter);
            if (!has_set) s = js_clone_value(cur.setter);
        }
        obj_define_accessor(o, key, g, s, fl);
        return;
    }
    // This is the data path. An existing data property supplies writable and value when they are
    // absent. An accessor or a new key gives false and an empty value. Example: a configurable,
    // writable x = 5 redefined with {enumerable: true} keeps 5 and stays writable.
    bool writable = has_writable ? flag(ATOM_writable)
                                 : (exists && !(cur.flags & QOR_PROP_ACCESSOR) && (cur.flags & QOR_PROP_WRITABLE));
    if (writable) fl |= QOR_PROP_WRITABLE;
    JsValue v = has_value ? obj_get(d, ATOM_value, desc)
                          : (exists && !(cur.flags & QOR_PROP_ACCESSOR) ? js_clone_value(cur.value) : JsValue());
    obj_define(o, key, v, fl);
}

// The key is converted before the descriptor is checked. Validation errors propagate as
// TypeErrors, unlike reflect_define_property, and the object itself is returned as a new
// reference.
JsValue object_define_property(int argc, JsValue* argv) {
    JsValue ov = arg(argc, argv, 0);
    JsObject* o = require_object(ov, "Object.defineProperty");
    JsAtom key = atom_of_value(arg(argc, argv, 1));
    define_from_descriptor(o, key, arg(argc, argv, 2));
    return js_clone_value(ov);
}

// Descriptors come from the own enumerable string and symbol keys of props. Each one is applied at
// once, so if a later descriptor throws, the earlier ones stay defined on o.
void define_properties(JsObject* o, JsValue props) {
    Owned p(obj_value(to_object(props)));
    std::vector<JsAtom> keys;
    obj_own_keys(p.v.as.obj, keys, QOR_KEYS_STRINGS | QOR_KEYS_SYMBOLS | QOR_KEYS_ENUMERABLE_ONLY);
    for (JsAtom k : keys) {
        // Owned releases each descriptor value after it has been applied.
        Owned d(obj_get(p.v.as.obj, k, p.v));
        define_from_descriptor(o, k, d.v);
    }
}

JsValue object_define_properties(int argc, JsValue* argv) {
    JsValue ov = arg(argc, argv, 0);
    JsObject* o = require_object(ov, "Object.defineProperties");
    define_properties(o, arg(argc, argv, 1));
    return js_clone_value(ov);
}

// The prototype is validated before any object is made, and null gives an object with no
// prototype. A missing or undefined second argument skips the property step. If defining
// properties throws, the new object is disposed and the error rethrown.
JsValue object_create(int argc, JsValue* argv) {
    JsValue p = arg(argc, argv, 0);
    if (!is_obj(p) && p.tag != JS_NULL) throw_bad_proto(p);
    JsObject* o = obj_new_plain(p.tag == JS_NULL ? nullptr : p.as.obj);
    JsValue ov = obj_value(o);
    if (argc > 1 && argv[1].tag != JS_UNDEFINED) {
        try {
            define_properties(o, argv[1]);
        } catch (...) {
            js_dispose_value(&ov);
            throw;
        }
    }
    return ov;
}

// Fields are appended in a fixed order: get and set, or value and writable, followed by enumerable
// and configurable. r is fresh and its four keys are distinct, so they are appended directly.
// Values are cloned because d keeps its own references.
JsValue descriptor_object(const QorPropDesc& d) {
    JsObject* r = obj_new_plain(proto_obj(QOR_PROTO_OBJECT));
    if (d.flags & QOR_PROP_ACCESSOR) {
        prop_append(r, ATOM_get, js_clone_value(d.getter), QOR_PROP_DEFAULT);
        prop_append(r, ATOM_set, js_clone_value(d.setter), QOR_PROP_DEFAULT);
    } else {
        prop_append(r, ATOM_value, js_clone_value(d.value), QOR_PROP_DEFAULT);
        prop_append(r, ATOM_writable, js_mk_bool(d.flags & QOR_PROP_WRITABLE), QOR_PROP_DEFAULT);
    }
    prop_append(r, ATOM_enumerable, js_mk_bool(d.flags & QOR_PROP_ENUMERABLE), QOR_PROP_DEFAULT);
    prop_append(r, ATOM_configurable, js_mk_bool(d.flags & QOR_PROP_CONFIGURABLE), QOR_PROP_DEFAULT);
    return obj_value(r);
}

// A primitive argument is boxed first. A key with no own property yields an empty JsValue instead
// of a descriptor object.
JsValue object_get_own_property_descriptor(int argc, JsValue* argv) {
    Owned o(obj_value(to_object(arg(argc, argv, 0))));
    JsAtom key = atom_of_value(arg(argc, argv, 1));
    QorPropDesc d;
    if (!obj_get_own_desc(o.v.as.obj, key, &d)) return JsValue();
    return descriptor_object(d);
}

// Non-enumerable keys are included here, unlike Object.keys. The obj_get_own_desc check skips any
// listed key that yields no descriptor.
JsValue object_get_own_property_descriptors(int argc, JsValue* argv) {
    Owned o(obj_value(to_object(arg(argc, argv, 0))));
    std::vector<JsAtom> keys;
    obj_own_keys(o.v.as.obj, keys, QOR_KEYS_STRINGS | QOR_KEYS_SYMBOLS);
    JsObject* r = obj_new_plain(proto_obj(QOR_PROTO_OBJECT));
    for (JsAtom k : keys) {
        QorPropDesc d;
        if (obj_get_own_desc(o.v.as.obj, k, &d)) obj_define(r, k, descriptor_object(d), QOR_PROP_DEFAULT);
    }
    return obj_value(r);
}

// Returns string keys only, including non-enumerable ones.
JsValue object_get_own_property_names(int argc, JsValue* argv) {
    Owned o(obj_value(to_object(arg(argc, argv, 0))));
    std::vector<JsAtom> keys;
    obj_own_keys(o.v.as.obj, keys, QOR_KEYS_STRINGS);
    return array_of_atoms(keys);
}

// Returns symbol keys only, including non-enumerable ones.
JsValue object_get_own_property_symbols(int argc, JsValue* argv) {
    Owned o(obj_value(to_object(arg(argc, argv, 0))));
    std::vector<JsAtom> keys;
    obj_own_keys(o.v.as.obj, keys, QOR_KEYS_SYMBOLS);
    return array_of_atoms(keys);
}

// Any primitive other than undefined or null gets its prototype through proto_of_value without
// being boxed. The result is a new reference from obj_clone, or null.
JsValue object_get_prototype_of(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    if (v.tag == JS_UNDEFINED || v.tag == JS_NULL) qor_throw_type_error("Cannot convert undefined or null to object");
    JsObject* p = proto_of_value(v);
    return p ? obj_clone(p) : JS_NULL();
}

// A nullish target throws before the prototype is checked. A primitive target passes validation
// but is returned unchanged. The final true argument contrasts with the false used by
// reflect_set_prototype_of; here the boolean result of obj_set_proto is ignored.
JsValue object_set_prototype_of(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    JsValue p = arg(argc, argv, 1);
    if (v.tag == JS_UNDEFINED || v.tag == JS_NULL)
        qor_throw_type_error("Object.setPrototypeOf called on null or undefined");
    if (!is_obj(p) && p.tag != JS_NULL) throw_bad_proto(p);
    if (is_obj(v)) obj_set_proto(v.as.obj, p.tag == JS_NULL ? nullptr : p.as.obj, true);
    return js_clone_value(v);
}

// Freeze and seal share obj_freeze, with true for freeze and false for seal. A primitive is
// returned as is, with no error.
JsValue object_freeze(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    if (is_obj(v)) obj_freeze(v.as.obj, true);
    return js_clone_value(v);
}
// Seal is obj_freeze with false.
JsValue object_seal(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    if (is_obj(v)) obj_freeze(v.as.obj, false);
    return js_clone_value(v);
}
JsValue object_prevent_extensions(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    if (is_obj(v)) obj_prevent_extensions(v.as.obj);
    return js_clone_value(v);
}
// A primitive counts as frozen and as sealed, but as not extensible. Extensibility is read
// straight from the OF_EXTENSIBLE bit.
JsValue object_is_frozen(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    return js_mk_bool(!is_obj(v) || obj_is_frozen(v.as.obj, true));
}
JsValue object_is_sealed(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    return js_mk_bool(!is_obj(v) || obj_is_frozen(v.as.obj, false));
}
JsValue object_is_extensible(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    return js_mk_bool(is_obj(v) && (v.as.obj->extra & OF_EXTENSIBLE));
}
// Compares with same_value, the same test define_from_descriptor applies to locked values.
JsValue object_is(int argc, JsValue* argv) { return js_mk_bool(same_value(arg(argc, argv, 0), arg(argc, argv, 1))); }

// The object is converted first, so a nullish target throws even for an unknown key.
// atom_find_value does not intern the key. When it yields ATOM_NONE, the answer is false without
// consulting the object.
JsValue object_has_own(int argc, JsValue* argv) {
    Owned o(obj_value(to_object(arg(argc, argv, 0))));
    JsAtom key = atom_find_value(arg(argc, argv, 1));
    return js_mk_bool(key != ATOM_NONE && obj_has_own(o.v.as.obj, key));
}

// qor_iterate takes a plain function pointer and a void* context, so the captureless lambda below
// reaches the result object through this struct.
struct FromEntriesCtx {
    JsObject* target;
};

// A nullish argument is rejected before iteration starts. Each entry must be an object, and its 0
// and 1 properties become the key and value. So {0: "a", 1: 2} counts as an entry too. A repeated
// key is overwritten by obj_define, so the last entry wins.
JsValue object_from_entries(int argc, JsValue* argv) {
    JsValue it = arg(argc, argv, 0);
    if (it.tag == JS_UNDEFINED || it.tag == JS_NULL) qor_throw_type_error("undefined is not iterable");
    JsObject* r = obj_new_plain(proto_obj(QOR_PROTO_OBJECT));
    JsValue rv = obj_value(r);
    FromEntriesCtx ctx{r};
    try {
        qor_iterate(
            it,
            [](void* c, JsValue entry) -> bool {
                JsObject* t = static_cast<FromEntriesCtx*>(c)->target;
                if (!is_obj(entry)) {
                    std::string d = qor_to_utf8(entry.tag == JS_SYMBOL ? JsValue() : entry);
                    qor_throw_type_error("Iterator value %s is not an entry object", d.c_str());
                }
                // Both halves are read before the key is converted. If atom_of_value throws, both
                // are released. On success only k is released, and v is passed on to obj_define.
                // Returning true asks qor_iterate to continue.
                JsValue k = js_get_atom(entry, atom_from_index(0));
                JsValue v = js_get_atom(entry, atom_from_index(1));
                JsAtom a;
                try {
                    a = atom_of_value(k);
                } catch (...) {
                    js_dispose_value(&k);
                    js_dispose_value(&v);
                    throw;
                }
                js_dispose_value(&k);
                obj_define(t, a, v, QOR_PROP_DEFAULT);
                return true;
            },
            &ctx);
    } catch (...) {
        // Any throw, from an entry or from the iterator itself, disposes the partly built result
        // before rethrowing.
        js_dispose_value(&rv);
        throw;
    }
    return rv;
}

// ---- Object.prototype ----

JsValue objproto_has_own_property(int argc, JsValue* argv) {
    // The key is converted before this is boxed. Side effects of converting the key therefore
    // happen even when a nullish this then throws.
    JsAtom key = atom_of_value(arg(argc, argv, 0));
    Owned o(obj_value(to_object(this_val())));
    return js_mk_bool(obj_has_own(o.v.as.obj, key));
}

// A non-object argument gives false without looking at this. The walk starts at v's prototype, not
// at v itself, so o.isPrototypeOf(o) is false unless o sits on its own chain.
JsValue objproto_is_prototype_of(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    if (!is_obj(v)) return js_mk_bool(false);
    Owned o(obj_value(to_object(this_val())));
    for (JsObject* p = v.as.obj->proto; p; p = p->proto)
        if (p == o.v.as.obj) return js_mk_bool(true);
    return js_mk_bool(false);
}

// This is true only for an own property whose enumerable flag is set. Inherited properties give
// false.
JsValue objproto_property_is_enumerable(int argc, JsValue* argv) {
    JsAtom key = atom_of_value(arg(argc, argv, 0));
    Owned o(obj_value(to_object(this_val())));
    QorPropDesc d;
    return js_mk_bool(obj_get_own_desc(o.v.as.obj, key, &d) && (d.flags & QOR_PROP_ENUMERABLE));
}

// undefined, holes and null return fixed strings with no tag lookup. Other primitives take a tag
// from their value type, and objects take one from their kind. Unlisted kinds leave tag null,
// which falls back to "Object".
JsValue objproto_to_string(int, JsValue*) {
    JsValue t = this_val();
    const char* tag = nullptr;
    switch (t.tag) {
    case JS_UNDEFINED:
    case JS_HOLE:
        return str_js("[object Undefined]");
    case JS_NULL:
        return str_js("[object Null]");
    case JS_STRING:
        tag = "String";
        break;
    case JS_NUMBER:
        tag = "Number";
        break;
    case JS_BOOL:
        tag = "Boolean";
        break;
    case JS_SYMBOL:
        tag = "Symbol";
        break;
    case JS_FUNCTION:
        tag = "Function";
        break;
    default:
        switch (t.as.obj->kind) {
        case K_ARRAY:
            tag = "Array";
            break;
        case K_ERROR:
            tag = "Error";
            break;
        case K_BOOLEAN:
            tag = "Boolean";
            break;
        case K_NUMBER:
            tag = "Number";
            break;
        case K_STRING:
            tag = "String";
            break;
        case K_DATE:
            tag = "Date";
            break;
        case K_REGEXP:
            tag = "RegExp";
            break;
        case K_ARGUMENTS:
            tag = "Arguments";
            break;
        default:
            break;
        }
    }
    StrBuilder b;
    b.ascii("[object ");
    // For objects and symbols, a string-valued Symbol.toStringTag replaces the built-in tag. Any
    // other value is released and ignored. Example: the Reflect object set up below defines that
    // tag as "Reflect", giving "[object Reflect]".
    if (is_obj(t) || t.tag == JS_SYMBOL) {
        JsValue st = js_get_atom(t, sym_atom(SYM_toStringTag));
        if (st.tag == JS_STRING) {
            b.str(st.as.str);
            js_dispose_value(&st);
            b.ascii("]");
            return b.finish_value();
        }
        js_dispose_value(&st);
    }
    b.ascii(tag ? tag : "Object");
    b.ascii("]");
    return b.finish_value();
}

// Reads toString from this and calls it with this and no arguments. Owned releases the function
// reference after the call returns or throws.
JsValue objproto_to_locale_string(int, JsValue*) {
    JsValue t = this_val();
    JsValue f = js_get_atom(t, ATOM_toString);
    Owned fo(f);
    return fn_call(f, t, 0, nullptr);
}

// A primitive this is boxed into its wrapper object.
JsValue objproto_value_of(int, JsValue*) { return obj_value(to_object(this_val())); }

// ---- Function.prototype ----

JsValue fnproto_call(int argc, JsValue* argv) {
    // The first argument becomes this, and the rest are passed as a pointer into argv. Example:
    // f.call(o, 1, 2) calls f with this o and 2 arguments. With zero or one argument, the count is
    // 0 and the pointer is null.
    JsValue f = this_val();
    if (f.tag != JS_FUNCTION) qor_throw_type_error("Function.prototype.call called on non-function");
    return fn_call(f, arg(argc, argv, 0), argc > 1 ? argc - 1 : 0, argc > 1 ? argv + 1 : nullptr);
}

JsValue fnproto_apply(int argc, JsValue* argv) {
    // A missing, undefined or null argument list means no arguments. Any other non-object list
    // throws, and an array-like list is copied into args.
    JsValue f = this_val();
    if (f.tag != JS_FUNCTION) qor_throw_type_error("Function.prototype.apply was called on %s, which is not a function",
                                                   describe_for_error(f).c_str());
    JsValue list = arg(argc, argv, 1);
    std::vector<JsValue> args;
    if (list.tag != JS_UNDEFINED && list.tag != JS_NULL) {
        if (!is_obj(list)) qor_throw_type_error("CreateListFromArrayLike called on non-object");
        qor_array_like_to_vector(list, args);
    }
    // The destructor releases the copied values whether fn_call returns or throws.
    struct Release {
        std::vector<JsValue>& v;
        ~Release() { qor_values_release(v); }
    } rel{args};
    return fn_call(f, arg(argc, argv, 0), (int)args.size(), args.data());
}

JsValue fnproto_bind(int argc, JsValue* argv) {
    // Splits the arguments the same way as call; fn_bind receives the bound this and the preset
    // arguments.
    JsValue f = this_val();
    if (f.tag != JS_FUNCTION) qor_throw_type_error("Bind must be called on a function");
    return fn_bind(f, arg(argc, argv, 0), argc > 1 ? argc - 1 : 0, argc > 1 ? argv + 1 : nullptr);
}

// Both hooks start as null and are set only through the qor_set_ functions at the end of this
// file.
bool (*g_function_source_hook)(JsValue fn, std::string* out) = nullptr;
JsValue (*g_function_ctor_hook)(int argc, const JsValue* argv) = nullptr;

// The source hook gets the first chance. When it is absent or returns false, a native stub is
// built from the function's name. Example: a function named f gives "function f() { [native code]
// }".
JsValue fnproto_to_string(int, JsValue*) {
    JsValue f = this_val();
    if (f.tag != JS_FUNCTION) qor_throw_type_error("Function.prototype.toString requires that 'this' be a Function");
    std::string source;
    if (g_function_source_hook && g_function_source_hook(f, &source)) return qor_str_utf8(source);
    std::string n = qor_function_name(f);
    return qor_str_utf8("function " + n + "() { [native code] }");
}

JsValue fnproto_has_instance(int argc, JsValue* argv) {
    JsValue f = this_val();
    // A non-function this gives false here instead of throwing.
    if (f.tag != JS_FUNCTION) return js_mk_bool(false);
    return js_mk_bool(qor_instanceof(arg(argc, argv, 0), f));
}

JsValue function_ctor_call(int argc, JsValue* argv) {
    // Both calling and constructing Function land here. Without a hook they throw an EvalError,
    // and the hook sees the same arguments either way.
    if (g_function_ctor_hook) return g_function_ctor_hook(argc, argv);
    qor_throw_error(QOR_EVAL_ERROR, "Code generation from strings disallowed for this context");
}

// The constructor hook ignores the supplied prototype and forwards to the call path.
JsValue function_ctor_hook(JsObject*, int argc, JsValue* argv) { return function_ctor_call(argc, argv); }

// ---- Errors ----

JsValue error_proto_to_string(int, JsValue*) {
    // An undefined name becomes "Error", and an undefined message counts as empty. ": " is
    // inserted only when both parts are non-empty. Examples: name "TypeError" with message "x"
    // gives "TypeError: x"; name "" with "x" gives "x"; message "" gives "TypeError".
    JsValue t = this_val();
    if (!is_obj(t)) qor_throw_type_error("Error.prototype.toString requires that 'this' be an Object");
    Owned name(js_get_atom(t, ATOM_name));
    Owned msg(js_get_atom(t, ATOM_message));
    StrBuilder b;
    if (name.v.tag == JS_UNDEFINED)
        b.ascii("Error");
    else
        b.value(name.v);
    // The name's length is recorded before anything else is appended, so the separator decision
    // depends only on the name.
    uint32_t nlen = b.length();
    StrBuilder m;
    if (msg.v.tag != JS_UNDEFINED) m.value(msg.v);
    // The message is built in a separate builder so its length is known before the separator is
    // written. The reference returned by finish is dropped after it is appended.
    if (m.length()) {
        if (nlen) b.ascii(": ");
        JsString* ms = m.finish();
        b.str(ms);
        if (--ms->rc == 0) js_free_cell(ms);
    }
    return b.finish_value();
}

// The construct path uses the prototype handed in by the caller. P is not read in the body; it
// only makes each error type a distinct instantiation with its own function pointer.
template <QorProtoId P>
JsValue error_hook(JsObject* proto, int argc, JsValue* argv) {
    return error_new_with_proto(proto, arg(argc, argv, 0), arg(argc, argv, 1));
}

// The call path, used without new, takes the realm prototype for P. Both paths pass the first two
// arguments to error_new_with_proto.
template <QorProtoId P>
JsValue error_call(int argc, JsValue* argv) {
    return error_new_with_proto(proto_obj(P), arg(argc, argv, 0), arg(argc, argv, 1));
}

// Only the first argument is read. stack is defined as a hidden property holding the name, an
// optional ": message", and a fixed frame line. Example: {name: "E", message: "m"} gets "E: m\n
// at <anonymous>". An undefined name uses the string of ATOM___empty instead. The result is
// undefined.
JsValue error_capture_stack_trace(int argc, JsValue* argv) {
    JsValue o = arg(argc, argv, 0);
    if (!is_obj(o)) qor_throw_type_error("Invalid argument");
    Owned name(js_get_atom(o, ATOM_name));
    Owned msg(js_get_atom(o, ATOM_message));
    StrBuilder b;
    b.value(name.v.tag == JS_UNDEFINED ? str_value(atom_string(ATOM___empty)) : name.v);
    if (msg.v.tag != JS_UNDEFINED) {
        StrBuilder m;
        m.value(msg.v);
        if (m.length()) {
            b.ascii(": ");
            JsString* ms = m.finish();
            b.str(ms);
            if (--ms->rc == 0) js_free_cell(ms);
        }
    }
    b.ascii("\n    at <anonymous>");
    obj_define(o.as.obj, ATOM_stack, b.finish_value(), QOR_PROP_HIDDEN);
    return JsValue();
}

// ---- Symbol ----

JsValue symbol_call(int argc, JsValue* argv) {
    // A defined description is converted to a string. An undefined or missing one gives a symbol
    // whose description is an empty JsValue, which qor_symbol_has_description reports as absent.
    JsValue d = arg(argc, argv, 0);
    if (d.tag != JS_UNDEFINED) {
        Owned s(to_string(d));
        return js_mk_cell(JS_SYMBOL, symbol_new(s.v));
    }
    return js_mk_cell(JS_SYMBOL, symbol_new(JsValue()));
}

// Always throws, so Symbol() works but new Symbol() does not.
JsValue symbol_hook(JsObject*, int, JsValue*) { qor_throw_type_error("Symbol is not a constructor"); }

// Maps interned key strings to registered symbols. It is set up by init_symbols, and both
// Symbol.for and Symbol.keyFor assume it exists.
JsObject* g_symbol_registry = nullptr; // key string -> symbol

// Symbol.for converts its argument and interns it as an atom. A hit returns a new reference to the
// stored symbol, so repeated calls with "k" give the same symbol. On a miss, the key string also
// becomes the description of the new symbol, which is appended to the registry.
JsValue symbol_for(int argc, JsValue* argv) {
    Owned key(to_string(arg(argc, argv, 0)));
    JsAtom a = atom_intern(key.v.as.str);
    int32_t s = prop_find(g_symbol_registry, a);
    if (s >= 0) return js_clone_value(prop_vals(g_symbol_registry)[s]);
    JsValue sym = js_mk_cell(JS_SYMBOL, symbol_new(key.v));
    prop_append(g_symbol_registry, a, sym, QOR_PROP_DEFAULT);
    return sym;
}

// Non-symbols throw. The scan compares symbol pointers across every registry slot. A symbol that
// was never registered through Symbol.for, such as a well-known one, yields an empty JsValue.
JsValue symbol_key_for(int argc, JsValue* argv) {
    JsValue s = arg(argc, argv, 0);
    if (s.tag != JS_SYMBOL) {
        std::string d = describe_for_error(s);
        qor_throw_type_error("%s is not a symbol", d.c_str());
    }
    JsObject* r = g_symbol_registry;
    for (uint32_t i = 0; i < r->props.count_; ++i)
        if (prop_vals(r)[i].as.sym == s.as.sym) return atom_to_value(prop_keys(r)[i]);
    return JsValue();
}

// Accepts either a symbol primitive or a wrapper object of kind K_SYMBOL_OBJ, whose wrapped
// primitive is unwrapped. Anything else throws with the method name.
JsSymbol* this_symbol(const char* method) {
    JsValue t = this_val();
    if (t.tag == JS_SYMBOL) return t.as.sym;
    if (t.tag == JS_OBJECT && t.as.obj->kind == K_SYMBOL_OBJ) return static_cast<JsWrapper*>(t.as.obj)->prim.as.sym;
    qor_throw_type_error("%s requires that 'this' be a Symbol", method);
}

JsValue symproto_to_string(int, JsValue*) {
    // The text comes from atom_to_display applied to the symbol's atom.
    JsSymbol* s = this_symbol("Symbol.prototype.toString");
    return atom_to_display(s->atom);
}
JsValue symproto_value_of(int, JsValue*) { return js_mk_cell(JS_SYMBOL, this_symbol("Symbol.prototype.valueOf")); }
JsValue symproto_description(int, JsValue*) {
    // This is a getter. It returns a clone of the stored description, which is an empty JsValue
    // for a symbol made without one.
    JsSymbol* s = this_symbol("Symbol.prototype.description");
    return js_clone_value(s->description);
}

// ---- Reflect ----

JsValue reflect_apply(int argc, JsValue* argv) {
    // Unlike Function.prototype.apply, the argument list is required here, so an undefined list
    // throws. The target must be a function.
    JsValue f = arg(argc, argv, 0);
    if (f.tag != JS_FUNCTION) throw_not_function(describe_for_error(f).c_str());
    std::vector<JsValue> args;
    JsValue list = arg(argc, argv, 2);
    if (!is_obj(list)) qor_throw_type_error("CreateListFromArrayLike called on non-object");
    qor_array_like_to_vector(list, args);
    struct Release {
        std::vector<JsValue>& v;
        ~Release() { qor_values_release(v); }
    } rel{args};
    return fn_call(f, arg(argc, argv, 1), (int)args.size(), args.data());
}

JsValue reflect_construct(int argc, JsValue* argv) {
    // newTarget defaults to the target. The list is converted before newTarget is checked, so a
    // bad list is reported first. Only newTarget is tested for being a function. Its prototype
    // property supplies the new object's prototype when it is an object; otherwise null is passed
    // to fn_construct.
    JsValue target = arg(argc, argv, 0);
    JsValue nt = argc > 2 ? argv[2] : target;
    std::vector<JsValue> args;
    JsValue list = arg(argc, argv, 1);
    if (!is_obj(list)) qor_throw_type_error("CreateListFromArrayLike called on non-object");
    qor_array_like_to_vector(list, args);
    struct Release {
        std::vector<JsValue>& v;
        ~Release() { qor_values_release(v); }
    } rel{args};
    if (nt.tag != JS_FUNCTION) {
        std::string d = describe_for_error(nt);
        qor_throw_type_error("%s is not a constructor", d.c_str());
    }
    Owned proto(obj_get(nt.as.obj, ATOM_prototype, nt));
    return fn_construct(target, is_obj(proto.v) ? proto.v.as.obj : nullptr, (int)args.size(), args.data());
}

JsValue reflect_own_keys(int argc, JsValue* argv) {
    // Returns string and symbol keys, including non-enumerable ones.
    JsObject* o = require_object(arg(argc, argv, 0), "Reflect.ownKeys");
    std::vector<JsAtom> keys;
    obj_own_keys(o, keys, QOR_KEYS_STRINGS | QOR_KEYS_SYMBOLS);
    return array_of_atoms(keys);
}

JsValue reflect_has(int argc, JsValue* argv) {
    JsObject* o = require_object(arg(argc, argv, 0), "Reflect.has");
    // A key that atom_find_value cannot find gives false at once. Otherwise obj_has decides.
    JsAtom a = atom_find_value(arg(argc, argv, 1));
    return js_mk_bool(a != ATOM_NONE && obj_has(o, a));
}

JsValue reflect_get(int argc, JsValue* argv) {
    // The optional third argument is the receiver passed to getters and defaults to the target
    // itself.
    JsValue ov = arg(argc, argv, 0);
    JsObject* o = require_object(ov, "Reflect.get");
    JsAtom a = atom_of_value(arg(argc, argv, 1));
    return obj_get(o, a, argc > 2 ? argv[2] : ov);
}

JsValue reflect_set(int argc, JsValue* argv) {
    // The value is cloned before being handed to obj_set_for, and the receiver defaults to the
    // target. The boolean reports whether the store took effect.
    JsValue ov = arg(argc, argv, 0);
    JsObject* o = require_object(ov, "Reflect.set");
    JsAtom a = atom_of_value(arg(argc, argv, 1));
    return js_mk_bool(obj_set_for(o, a, js_clone_value(arg(argc, argv, 2)), argc > 3 ? argv[3] : ov));
}

JsValue reflect_define_property(int argc, JsValue* argv) {
    // Key conversion happens outside the try, so its errors propagate. Every JsThrow raised while
    // validating or applying the descriptor, including a non-object descriptor, turns into false.
    JsObject* o = require_object(arg(argc, argv, 0), "Reflect.defineProperty");
    JsAtom a = atom_of_value(arg(argc, argv, 1));
    try {
        define_from_descriptor(o, a, arg(argc, argv, 2));
    } catch (const JsThrow&) {
        return js_mk_bool(false);
    }
    return js_mk_bool(true);
}

JsValue reflect_delete_property(int argc, JsValue* argv) {
    // A key that was never interned cannot name a property, so there is nothing to delete and the
    // result is true.
    JsObject* o = require_object(arg(argc, argv, 0), "Reflect.deleteProperty");
    JsAtom a = atom_find_value(arg(argc, argv, 1));
    return js_mk_bool(a == ATOM_NONE || obj_delete(o, a));
}

JsValue reflect_get_prototype_of(int argc, JsValue* argv) {
    // Reads the proto field directly, with no boxing since the target must already be an object.
    JsObject* o = require_object(arg(argc, argv, 0), "Reflect.getPrototypeOf");
    return o->proto ? obj_clone(o->proto) : JS_NULL();
}

JsValue reflect_set_prototype_of(int argc, JsValue* argv) {
    // Passes false to obj_set_proto and returns its boolean result, where Object.setPrototypeOf
    // passes true and ignores the result.
    JsObject* o = require_object(arg(argc, argv, 0), "Reflect.setPrototypeOf");
    JsValue p = arg(argc, argv, 1);
    if (!is_obj(p) && p.tag != JS_NULL) throw_bad_proto(p);
    return js_mk_bool(obj_set_proto(o, p.tag == JS_NULL ? nullptr : p.as.obj, false));
}

JsValue reflect_get_own_property_descriptor(int argc, JsValue* argv) {
    // The object check runs first so primitives throw, then the Object version does the lookup,
    // boxing what is already an object.
    require_object(arg(argc, argv, 0), "Reflect.getOwnPropertyDescriptor");
    return object_get_own_property_descriptor(argc, argv);
}

JsValue reflect_is_extensible(int argc, JsValue* argv) {
    // Reads the OF_EXTENSIBLE bit directly.
    JsObject* o = require_object(arg(argc, argv, 0), "Reflect.isExtensible");
    return js_mk_bool(o->extra & OF_EXTENSIBLE);
}

JsValue reflect_prevent_extensions(int argc, JsValue* argv) {
    // obj_prevent_extensions returns nothing here, so the result is always true.
    JsObject* o = require_object(arg(argc, argv, 0), "Reflect.preventExtensions");
    obj_prevent_extensions(o);
    return js_mk_bool(true);
}

} // namespace

// Builds the Object constructor over Object.prototype and records it in g_realm, then installs the
// statics and prototype methods and registers the global. The same steps are then applied to
// Function and its prototype, and the Reflect namespace object is built last.
void init_objects() {
    JsObject* op = proto_obj(QOR_PROTO_OBJECT);
    JsObject* fp = proto_obj(QOR_PROTO_FUNCTION);
    JsFunction* object_ctor = make_ctor("Object", 1, object_call, object_hook, QOR_PROTO_OBJECT, op);
    g_realm.ctor_object = object_ctor;
    // Each table ends with a null entry. The number in each row is the function's length.
    static const MethodDef object_statics[] = {
        {"keys", object_keys, 1},
        {"values", object_values, 1},
        {"entries", object_entries, 1},
        {"assign", object_assign, 2},
        {"create", object_create, 2},
        {"defineProperty", object_define_property, 3},
        {"defineProperties", object_define_properties, 2},
        {"getOwnPropertyDescriptor", object_get_own_property_descriptor, 2},
        {"getOwnPropertyDescriptors", object_get_own_property_descriptors, 1},
        {"getOwnPropertyNames", object_get_own_property_names, 1},
        {"getOwnPropertySymbols", object_get_own_property_symbols, 1},
        {"getPrototypeOf", object_get_prototype_of, 1},
        {"setPrototypeOf", object_set_prototype_of, 2},
        {"freeze", object_freeze, 1},
        {"isFrozen", object_is_frozen, 1},
        {"seal", object_seal, 1},
        {"isSealed", object_is_sealed, 1},
        {"preventExtensions", object_prevent_extensions, 1},
        {"isExtensible", object_is_extensible, 1},
        {"fromEntries", object_from_entries, 1},
        {"is", object_is, 2},
        {"hasOwn", object_has_own, 2},
        {nullptr, nullptr, 0},
    };
    define_methods(object_ctor, object_statics);
    static const MethodDef object_proto_methods[] = {
        {"hasOwnProperty", objproto_has_own_property, 1},
        {"isPrototypeOf", objproto_is_prototype_of, 1},
        {"propertyIsEnumerable", objproto_property_is_enumerable, 1},
        {"toString", objproto_to_string, 0},
        {"toLocaleString", objproto_to_locale_string, 0},
        {"valueOf", objproto_value_of, 0},
        {nullptr, nullptr, 0},
    };
    define_methods(op, object_proto_methods);
    // Object is registered with id -1, while the other globals get QOR_G_ constants.
    register_global("Object", obj_value(object_ctor), -1);

    JsFunction* function_ctor = make_ctor("Function", 1, function_ctor_call, function_ctor_hook, QOR_PROTO_FUNCTION, fp);
    static const MethodDef function_proto_methods[] = {
        {"call", fnproto_call, 1},
        {"apply", fnproto_apply, 2},
        {"bind", fnproto_bind, 1},
        {"toString", fnproto_to_string, 0},
        {nullptr, nullptr, 0},
    };
    define_methods(fp, function_proto_methods);
    // Installed on its own because its key is a symbol; "[Symbol.hasInstance]" is the display
    // name.
    define_method_atom(fp, sym_atom(SYM_hasInstance), fnproto_has_instance, 1, "[Symbol.hasInstance]");
    register_global("Function", obj_value(function_ctor), QOR_G_Function);

    // Reflect
    JsObject* reflect = obj_new_plain(op);
    static const MethodDef reflect_methods[] = {
        {"apply", reflect_apply, 3},
        {"construct", reflect_construct, 2},
        {"ownKeys", reflect_own_keys, 1},
        {"has", reflect_has, 2},
        {"get", reflect_get, 2},
        {"set", reflect_set, 3},
        {"defineProperty", reflect_define_property, 3},
        {"deleteProperty", reflect_delete_property, 2},
        {"getPrototypeOf", reflect_get_prototype_of, 1},
        {"setPrototypeOf", reflect_set_prototype_of, 2},
        {"getOwnPropertyDescriptor", reflect_get_own_property_descriptor, 2},
        {"isExtensible", reflect_is_extensible, 1},
        {"preventExtensions", reflect_prevent_extensions, 1},
        {nullptr, nullptr, 0},
    };
    define_methods(reflect, reflect_methods);
    // Only the configurable flag is set, so the tag is non-writable and non-enumerable.
    obj_define(reflect, sym_atom(SYM_toStringTag), str_js("Reflect"), QOR_PROP_CONFIGURABLE);
    register_global("Reflect", obj_value(reflect), QOR_G_Reflect);
}

// Builds Error.prototype as a plain object under Object.prototype, with hidden name and message,
// toString, captureStackTrace and stackTraceLimit 10. Six native error types are then derived from
// it.
void init_errors() {
    JsObject* op = proto_obj(QOR_PROTO_OBJECT);
    JsObject* ep = obj_new_plain(op);
    JsFunction* error_ctor = make_ctor("Error", 1, error_call<QOR_PROTO_ERROR>, error_hook<QOR_PROTO_ERROR>, QOR_PROTO_ERROR, ep);
    define_value(ep, "name", str_js("Error"), QOR_PROP_HIDDEN);
    define_value(ep, "message", str_value(str_empty()), QOR_PROP_HIDDEN);
    static const MethodDef error_proto_methods[] = {
        {"toString", error_proto_to_string, 0},
        {nullptr, nullptr, 0},
    };
    define_methods(ep, error_proto_methods);
    static const MethodDef error_statics[] = {
        {"captureStackTrace", error_capture_stack_trace, 2},
        {nullptr, nullptr, 0},
    };
    define_methods(error_ctor, error_statics);
    define_value(error_ctor, "stackTraceLimit", js_mk_num(10), QOR_PROP_DEFAULT);
    register_global("Error", obj_value(error_ctor), QOR_G_Error);

    // One row per native error type: its name, prototype id, global id, and its call and construct
    // entries.
    struct Sub {
        const char* name;
        QorProtoId id;
        int gid;
        JsNativeFn call;
        JsCtorHook hook;
    };
    const Sub subs[] = {
        {"TypeError", QOR_PROTO_TYPE_ERROR, QOR_G_TypeError, error_call<QOR_PROTO_TYPE_ERROR>, error_hook<QOR_PROTO_TYPE_ERROR>},
        {"RangeError", QOR_PROTO_RANGE_ERROR, QOR_G_RangeError, error_call<QOR_PROTO_RANGE_ERROR>, error_hook<QOR_PROTO_RANGE_ERROR>},
        {"SyntaxError", QOR_PROTO_SYNTAX_ERROR, QOR_G_SyntaxError, error_call<QOR_PROTO_SYNTAX_ERROR>, error_hook<QOR_PROTO_SYNTAX_ERROR>},
        {"ReferenceError", QOR_PROTO_REFERENCE_ERROR, QOR_G_ReferenceError, error_call<QOR_PROTO_REFERENCE_ERROR>, error_hook<QOR_PROTO_REFERENCE_ERROR>},
        {"EvalError", QOR_PROTO_EVAL_ERROR, QOR_G_EvalError, error_call<QOR_PROTO_EVAL_ERROR>, error_hook<QOR_PROTO_EVAL_ERROR>},
        {"URIError", QOR_PROTO_URI_ERROR, QOR_G_URIError, error_call<QOR_PROTO_URI_ERROR>, error_hook<QOR_PROTO_URI_ERROR>},
    };
    for (const Sub& s : subs) {
        // Each subtype prototype inherits Error.prototype, and each constructor's own prototype is
        // Error. Static lookups such as TypeError.captureStackTrace therefore resolve through
        // Error.
        JsObject* p = obj_new_plain(ep);
        JsFunction* c = make_ctor(s.name, 1, s.call, s.hook, s.id, p);
        obj_set_proto(c, error_ctor, false);
        define_value(p, "name", str_js(s.name), QOR_PROP_HIDDEN);
        define_value(p, "message", str_value(str_empty()), QOR_PROP_HIDDEN);
        register_global(s.name, obj_value(c), s.gid);
    }
}

void init_symbols() {
    JsObject* op = proto_obj(QOR_PROTO_OBJECT);
    // This table and wk_names are indexed in parallel with g_wk_symbols, so entry i in each must
    // name the same symbol. qor_symbol_well_known keeps a third copy of the short names in the
    // same order.
    static const char* const wk[SYM__COUNT] = {"Symbol.iterator", "Symbol.asyncIterator", "Symbol.hasInstance",
                                               "Symbol.toPrimitive", "Symbol.toStringTag", "Symbol.species",
                                               "Symbol.isConcatSpreadable", "Symbol.unscopables", "Symbol.match",
                                               "Symbol.matchAll", "Symbol.replace", "Symbol.search", "Symbol.split"};
    for (int i = 0; i < SYM__COUNT; ++i) g_wk_symbols[i] = symbol_new(str_js(wk[i]));
    // The registry has no prototype, so prop_find sees only registered keys. It is immortalized as
    // soon as it is created.
    g_symbol_registry = obj_new_plain(nullptr);
    immortalize(g_symbol_registry);
    JsObject* sp = obj_new_plain(op);
    // Symbol's length is 0, and its construct hook always throws.
    JsFunction* sym_ctor = make_ctor("Symbol", 0, symbol_call, symbol_hook, QOR_PROTO_SYMBOL, sp);
    static const char* const wk_names[SYM__COUNT] = {"iterator", "asyncIterator", "hasInstance", "toPrimitive",
                                                     "toStringTag", "species", "isConcatSpreadable", "unscopables",
                                                     "match", "matchAll", "replace", "search", "split"};
    // Each well-known symbol becomes a static property with flags 0: not enumerable, writable or
    // configurable.
    for (int i = 0; i < SYM__COUNT; ++i)
        obj_define(sym_ctor, atom_of_cstr(wk_names[i], std::strlen(wk_names[i])), js_mk_cell(JS_SYMBOL, g_wk_symbols[i]), 0);
    static const MethodDef sym_statics[] = {
        {"for", symbol_for, 1},
        {"keyFor", symbol_key_for, 1},
        {nullptr, nullptr, 0},
    };
    define_methods(sym_ctor, sym_statics);
    static const MethodDef sym_proto[] = {
        {"toString", symproto_to_string, 0},
        {"valueOf", symproto_value_of, 0},
        {nullptr, nullptr, 0},
    };
    define_methods(sp, sym_proto);
    // description is installed as a getter, not a data property.
    define_getter(sp, "description", symproto_description);
    obj_define(sp, sym_atom(SYM_toStringTag), str_js("Symbol"), QOR_PROP_CONFIGURABLE);
    register_global("Symbol", obj_value(sym_ctor), QOR_G_Symbol);
}

// Filled by init_symbols and indexed by the SYM_ constants.
JsSymbol* g_wk_symbols[SYM__COUNT];

// Ensures the runtime is initialized before allocating. A null description gives a symbol with no
// description, which is different from one with an empty description.
JsValue qor_symbol_new(const char* description) {
    rt_ensure_init();
    if (!description) return js_mk_cell(JS_SYMBOL, symbol_new(JsValue()));
    JsValue d = js_str(description);
    JsValue s = js_mk_cell(JS_SYMBOL, symbol_new(d));
    js_dispose_value(&d);
    return s;
}

JsValue qor_symbol_private(const char* description) {
    // Sets CF_PRIVATE_KEY on the cell of a newly made symbol, so no existing symbol is changed.
    JsValue s = qor_symbol_new(description);
    s.as.cell->flags |= CF_PRIVATE_KEY;
    return s;
}

std::string qor_symbol_description(JsValue sym) {
    // Returns "" both for non-symbols and for symbols without a description. Use
    // qor_symbol_has_description to tell those cases apart.
    if (sym.tag != JS_SYMBOL || sym.as.sym->description.tag != JS_STRING) return "";
    return qor_str_to_utf8(sym.as.sym->description);
}

bool qor_symbol_has_description(JsValue sym) {
    return sym.tag == JS_SYMBOL && sym.as.sym->description.tag == JS_STRING;
}

JsValue qor_symbol_well_known(const char* name) {
    // The name is given without the "Symbol." prefix, for example "iterator". A linear search over
    // the names is made, and an unknown name yields an empty JsValue.
    rt_ensure_init();
    static const char* const names[SYM__COUNT] = {"iterator", "asyncIterator", "hasInstance", "toPrimitive",
                                                  "toStringTag", "species", "isConcatSpreadable", "unscopables",
                                                  "match", "matchAll", "replace", "search", "split"};
    for (int i = 0; i < SYM__COUNT; ++i)
        if (std::strcmp(names[i], name) == 0) return js_mk_cell(JS_SYMBOL, g_wk_symbols[i]);
    return JsValue();
}

JsValue qor_symbol_for(const char* key) {
    // Wraps the key as a one-element argument list and reuses symbol_for, so embedders share the
    // same registry as script code.
    rt_ensure_init();
    JsValue k = js_str(key);
    JsValue r = symbol_for(1, &k);
    js_dispose_value(&k);
    return r;
}

// Passing nullptr brings back the defaults: the native-code stub in toString, and the EvalError in
// the Function constructor.
void qor_set_function_source_hook(bool (*hook)(JsValue fn, std::string* out)) { g_function_source_hook = hook; }
void qor_set_function_ctor_hook(JsValue (*hook)(int argc, const JsValue* argv)) { g_function_ctor_hook = hook; }
