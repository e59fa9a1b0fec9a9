// structuredClone(value): a deep copy as the web platform and Node make it. Objects shared or cyclic in
// the value are shared and cyclic in the copy; plain objects and class instances become plain objects
// with their own enumerable properties (getters read once); arrays keep their length and holes; Date,
// RegExp, Map, Set, ArrayBuffer, typed arrays, DataView, the primitive wrappers and errors are copied
// as what they are. Functions, symbols, promises, weak collections and host objects cannot be copied:
// a DataCloneError is thrown.
#include "rt_impl.h"
#include "rt_internal.h"
#include "js_globals.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Owned = QorHold;

JsValue call_method(JsValue recv, const char* name, int argc = 0, JsValue* argv = nullptr) {
    return js_method_call(recv, str_js(name), argc, argv);
}

// "<what> could not be cloned.": a symbol or function as its text, an object as #<its class>.
[[noreturn]] void throw_data_clone_error(JsValue v) {
    std::string what = "Object";
    if (v.tag == JS_SYMBOL || v.tag == JS_FUNCTION) {
        Owned text(call_method(v, "toString"));
        what = qor_to_utf8(text.v);
    } else {
        Owned ctor(obj_get(v.as.obj, ATOM_constructor, v));
        if (ctor.v.tag == JS_FUNCTION) {
            Owned name(obj_get(ctor.v.as.obj, ATOM_name, ctor.v));
            if (name.v.tag == JS_STRING && name.v.as.str->len) what = qor_to_utf8(name.v);
        }
        what = "#<" + what + ">";
    }
    const std::string msg = what + " could not be cloned.";
    JsValue m = str_value(str_from_utf8(msg.data(), msg.size()));
    JsValue e = js_construct_n(js_global_ref_value(QOR_G_Error), js_obj_new(), 1, &m);
    js_dispose_value(&m);
    Owned hold(e);
    obj_set(e.as.obj, ATOM_name, str_js("DataCloneError"), e);
    obj_set(e.as.obj, atom_of_cstr("code", 4), js_mk_num(25), e);
    js_throw(hold.take());
}

JsValue construct(int global, int argc, JsValue* argv) {
    return js_construct_n(js_global_ref_value(global), js_obj_new(), argc, argv);
}

struct Cloner {
    std::unordered_map<JsObject*, JsObject*> done; // source object -> its copy (the copy holds itself)

    JsValue clone(JsValue v) {
        if (v.tag == JS_SYMBOL || v.tag == JS_FUNCTION) throw_data_clone_error(v);
        if (v.tag != JS_OBJECT) return js_clone_value(v);
        JsObject* o = v.as.obj;
        auto seen = done.find(o);
        if (seen != done.end()) return js_clone_value(obj_value(seen->second));
        switch (o->kind) {
        case K_DATE: {
            Owned t(call_method(v, "getTime"));
            return remember(o, construct(QOR_G_Date, 1, &t.v));
        }
        case K_REGEXP: {
            JsValue args[2] = {obj_get(o, ATOM_source, v), obj_get(o, ATOM_flags, v)};
            Owned a0(args[0]), a1(args[1]);
            return remember(o, construct(QOR_G_RegExp, 2, args));
        }
        case K_BOOLEAN:
        case K_NUMBER:
        case K_STRING: {
            Owned prim(call_method(v, "valueOf"));
            return remember(o, obj_value(to_object(prim.v)));
        }
        case K_ARRAY_BUFFER: {
            JsValue zero = js_mk_num(0);
            return remember(o, call_method(v, "slice", 1, &zero));
        }
        case K_TYPED_ARRAY:
            return remember(o, call_method(v, "slice"));
        case K_DATA_VIEW: {
            Owned buffer(obj_get(o, atom_of_cstr("buffer", 6), v));
            JsValue args[3] = {clone(buffer.v), obj_get(o, atom_of_cstr("byteOffset", 10), v),
                               obj_get(o, atom_of_cstr("byteLength", 10), v)};
            Owned a0(args[0]), a1(args[1]), a2(args[2]);
            return remember(o, construct(QOR_G_DataView, 3, args));
        }
        case K_MAP:
        case K_SET:
            return collection(o, v);
        case K_ERROR:
            return error(o, v);
        case K_ARRAY: {
            JsArray* a = arr_alloc(0);
            JsValue copy = remember(o, arr_value(a));
            Owned hold(copy);
            Owned len(obj_get(o, ATOM_length, v));
            obj_set(a, ATOM_length, js_clone_value(len.v), copy);
            fields(o, v, a, copy);
            return hold.take();
        }
        case K_PLAIN:
        case K_ARGUMENTS: {
            JsObject* p = obj_new_plain(proto_obj(QOR_PROTO_OBJECT));
            JsValue copy = remember(o, obj_value(p));
            Owned hold(copy);
            fields(o, v, p, copy);
            return hold.take();
        }
        default:
            throw_data_clone_error(v); // promises, weak collections, iterators, host objects
        }
    }

    // The copy stands for its source from here on, so that a cycle through it finds it.
    JsValue remember(JsObject* source, JsValue copy) {
        done[source] = copy.as.obj;
        return copy;
    }

    // The own enumerable string-keyed properties of o, copied in order into the copy c.
    void fields(JsObject* o, JsValue v, JsObject* c, JsValue cv) {
        std::vector<JsAtom> keys;
        obj_own_keys(o, keys, QOR_KEYS_STRINGS | QOR_KEYS_ENUMERABLE_ONLY);
        for (JsAtom k : keys) {
            Owned value(obj_get(o, k, v));
            obj_set(c, k, clone(value.v), cv);
        }
    }

    // A Map or a Set: its entries, copied in order (keys as well as values).
    JsValue collection(JsObject* o, JsValue v) {
        const bool map = o->kind == K_MAP;
        JsValue copy = remember(o, construct(map ? QOR_G_Map : QOR_G_Set, 0, nullptr));
        Owned hold(copy);
        Owned array_ctor(js_clone_value(js_global_ref_value(QOR_G_Array)));
        Owned entries(call_method(array_ctor.v, "from", 1, &v));
        Owned len(obj_get(entries.v.as.obj, ATOM_length, entries.v));
        const uint32_t n = (uint32_t)len.v.as.num;
        for (uint32_t i = 0; i < n; ++i) {
            Owned e(obj_get(entries.v.as.obj, atom_from_index(i), entries.v));
            if (map) {
                Owned k(obj_get(e.v.as.obj, atom_from_index(0), e.v)), val(obj_get(e.v.as.obj, atom_from_index(1), e.v));
                JsValue args[2] = {clone(k.v), JsValue()};
                Owned ck(args[0]);
                args[1] = clone(val.v);
                Owned cv(args[1]);
                Owned r(call_method(copy, "set", 2, args));
            } else {
                JsValue c = clone(e.v);
                Owned cv(c);
                Owned r(call_method(copy, "add", 1, &c));
            }
        }
        return hold.take();
    }

    // An error of a standard kind (any other name becomes Error) with its message, stack and cause.
    JsValue error(JsObject* o, JsValue v) {
        Owned name(obj_get(o, ATOM_name, v));
        int kind = QOR_G_Error;
        if (name.v.tag == JS_STRING) {
            const std::string n = qor_to_utf8(name.v);
            static const struct {
                const char* name;
                int id;
            } kinds[] = {{"EvalError", QOR_G_EvalError},   {"RangeError", QOR_G_RangeError},
                         {"ReferenceError", QOR_G_ReferenceError}, {"SyntaxError", QOR_G_SyntaxError},
                         {"TypeError", QOR_G_TypeError},   {"URIError", QOR_G_URIError}};
            for (const auto& k : kinds)
                if (n == k.name) kind = k.id;
        }
        JsValue copy = remember(o, construct(kind, 0, nullptr));
        Owned hold(copy);
        for (const JsAtom a : {ATOM_message, ATOM_stack, ATOM_cause}) {
            if (!obj_has_own(o, a)) continue;
            Owned value(obj_get(o, a, v));
            obj_define(copy.as.obj, a, clone(value.v), QOR_PROP_HIDDEN);
        }
        return hold.take();
    }
};

JsValue g_structured_clone(int argc, JsValue* argv) {
    if (argc < 1) qor_throw_type_error("The \"value\" argument must be specified");
    Cloner c;
    return c.clone(argv[0]);
}

} // namespace

void init_structured_clone() {
    register_global("structuredClone",
                    obj_value(fn_new_native(g_structured_clone, atom_of_cstr("structuredClone", 15), 2, false)), -1);
}
