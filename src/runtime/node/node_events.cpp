// The events module: EventEmitter, synchronous as Node's (on/addListener, prependListener, once,
// prependOnceListener, off/removeListener, removeAllListeners, emit, listenerCount, listeners,
// rawListeners, eventNames, setMaxListeners, getMaxListeners). Listeners live in `_events` as in Node: one
// function, or an array once there are several, so that instances print as Node prints them.
#include "node_internal.h"

#include <cmath>
#include <unistd.h>

namespace {

using Hold = QorHold;

// Implements a synchronous event emitter on plain JS objects. Each emitter keeps its listeners in
// a null-prototype `_events` object keyed by event type, and `_eventsCount` counts the types that
// are present. add_listener and remove_listener read one type's slot into a vector through
// listeners_of, edit that vector, and write it back through store_listeners. store_listeners picks
// the single-function, array or deleted form. emit_impl takes a snapshot of the listeners before
// calling any of them, so listeners added or removed during an emit only affect later emits. once
// wrappers are native functions that carry their target, type and original listener as properties,
// and they remove themselves before calling the original.
JsValue g_ctor;
// Prototype of the EventEmitter class, set together with g_ctor. ctor_call builds new instances on
// it when it is called without an object `this`.
JsValue g_proto;
// Kept alive with qor_node_keep. ctor_call defines this symbol as false on every instance, as it
// does g_shape_symbol.
JsValue g_capture_symbol;
JsValue g_shape_symbol;
// Used whenever `_maxListeners` is not a number. It is copied to defaultMaxListeners once when the
// module is built, and nothing here reads that property back.
double g_default_max = 10;

JsValue this_emitter() { return qor_this(); }

// `_events` of the emitter, created when missing (fresh).
JsValue events_of(JsValue self, bool create) {
    // Returns an owned value. Without `create` this may be undefined, which listeners_of treats as
    // "no listeners". With `create`, a missing `_events` is replaced by a fresh null-prototype
    // object, `_eventsCount` is reset to 0, and one reference is stored while the other is
    // returned.
    JsValue ev = qor_get(self, "_events");
    if (qor_is_object(ev) || !create) return ev;
    js_dispose_value(&ev);
    JsValue fresh = qor_obj_new_proto(JS_NULL());
    qor_set(self, "_events", js_clone_value(fresh));
    qor_set(self, "_eventsCount", JS_NUM(0));
    return fresh;
}

// Treats a missing or non-number count as 0. Callers pass +1 when a type gains its first listener
// and -1 when store_listeners deletes a type.
void add_count(JsValue self, double d) {
    Hold c(qor_get(self, "_eventsCount"));
    qor_set(self, "_eventsCount", JS_NUM((c.v.tag == JS_NUMBER ? c.v.as.num : 0) + d));
}

// The listeners of one type as a vector (cloned).
std::vector<JsValue> listeners_of(JsValue events, JsValue type) {
    std::vector<JsValue> out;
    if (!qor_is_object(events)) return out;
    Hold slot(qor_get_key(events, type));
    if (qor_is_callable(slot.v)) out.push_back(js_clone_value(slot.v));
    else if (qor_is_array(slot.v)) qor_array_like_to_vector(slot.v, out);
    return out;
}

// Keeps `_events` in its printed shape. An empty list deletes the key and lowers `_eventsCount`.
// One listener is stored as the bare function, not as a one-element array. Two or more are stored
// as an array. The caller still owns `list` and releases it afterwards.
void store_listeners(JsValue self, JsValue events, JsValue type, std::vector<JsValue>& list) {
    if (list.empty()) {
        qor_delete(events, qor_atom_from_value(type));
        add_count(self, -1);
    } else if (list.size() == 1) {
        qor_set_key(events, type, js_clone_value(list[0]));
    } else {
        qor_set_key(events, type, qor_arr_from((int)list.size(), list.data()));
    }
}

void check_listener(JsValue l) {
    // Runs before `_events` is touched, so a non-function listener throws without creating the
    // events object.
    if (!qor_is_callable(l)) qor_node_throw_arg_type("listener", "of type function", l);
}

std::string type_text(JsValue type) {
    // Symbol types are rendered through inspect for the warning text, while strings are converted
    // as UTF-8.
    if (type.tag == JS_SYMBOL) return qor_inspect(type, QorInspectOptions());
    return qor_to_utf8(type);
}

double max_listeners_of(JsValue self) {
    Hold m(qor_get(self, "_maxListeners"));
    // `_maxListeners` is undefined on fresh instances (see ctor_call), so they fall back to the
    // module default of 10.
    return m.v.tag == JS_NUMBER ? m.v.as.num : g_default_max;
}

// Declared ahead because adding and removing listeners emit the newListener and removeListener
// events.
JsValue emit_impl(JsValue self, JsValue type, int argc, JsValue* argv);

// Validates the listener, ensures `_events` exists, emits newListener, then inserts the listener
// at the front or back of the type's list. It stores the list and finally checks the max-listeners
// limit.
void add_listener(JsValue self, JsValue type, JsValue listener, bool prepend) {
    check_listener(listener);
    Hold events(events_of(self, true));
    {
        // newListener fires before the new listener is stored, so a newListener handler never sees
        // the listener in the list. For a once wrapper, the handler receives the original function
        // taken from its `listener` property.
        Hold nl(qor_get(events.v, "newListener"));
        if (nl.v.tag != JS_UNDEFINED) {
            Hold inner(qor_get(listener, "listener"));
            JsValue args[2] = {type, qor_is_callable(inner.v) ? inner.v : listener};
            Hold nl_type(qor_str_utf8("newListener"));
            Hold r(emit_impl(self, nl_type.v, 2, args));
        }
    }
    std::vector<JsValue> list = listeners_of(events.v, type);
    // Recorded before insertion so that `_eventsCount` only rises when this type had no listeners
    // yet.
    bool was_empty = list.empty();
    if (prepend) list.insert(list.begin(), js_clone_value(listener));
    else list.push_back(js_clone_value(listener));
    if (was_empty) add_count(self, 1);
    store_listeners(self, events.v, type, list);
    double max = max_listeners_of(self);
    // A max of 0 turns the warning off. With the default 10, adding the 11th listener for one type
    // prints the warning.
    if (max > 0 && (double)list.size() > max) {
        Hold warned(qor_get(events.v, "__qor_warned"));
        // The flag is a hidden property on the events object, so the warning prints at most once
        // per `_events` object. removeAllListeners() without a type installs a new `_events`
        // object, which allows the warning to print again.
        if (!js_truthy(warned.v)) {
            qor_define_cstr(events.v, "__qor_warned", JS_BOOL(true), QOR_PROP_HIDDEN);
            std::string name = "EventEmitter";
            Hold ctor(qor_get(self, "constructor"));
            // Uses the constructor's function name, so instances of a subclass report the subclass
            // name in the warning.
            if (qor_is_object(ctor.v)) name = qor_function_name(ctor.v);
            char count[32];
            std::snprintf(count, sizeof count, "%zu", list.size());
            // Writes directly to fd 2 with the process id, in the two-line layout of a Node
            // warning.
            qor_out_write(2, "(node:" + std::to_string((long)::getpid()) +
                                 ") MaxListenersExceededWarning: Possible EventEmitter memory leak detected. " + count +
                                 " " + type_text(type) + " listeners added to [" + name + "]. MaxListeners is " +
                                 qor_number_to_std(max) +
                                 ". Use emitter.setMaxListeners() to increase limit\n(Use `node --trace-warnings ...` "
                                 "to show where the warning was created)\n");
        }
    }
    // Releases the clones that listeners_of handed out, together with the listener that was
    // inserted.
    qor_values_release(list);
}

// Returns whether a listener was removed. The scan runs from the end, so only the last matching
// entry goes, and an entry matches either the function itself or a once wrapper whose `listener`
// is that function.
bool remove_listener(JsValue self, JsValue type, JsValue listener) {
    check_listener(listener);
    Hold events(events_of(self, false));
    if (!qor_is_object(events.v)) return false;
    std::vector<JsValue> list = listeners_of(events.v, type);
    bool removed = false;
    JsValue removed_fn;
    for (size_t i = list.size(); i-- > 0;) {
        Hold inner(qor_get(list[i], "listener"));
        if (js_strict_equals(list[i], listener) || js_strict_equals(inner.v, listener)) {
            // A clone is kept because the entry is disposed before the removeListener event is
            // emitted.
            removed_fn = js_clone_value(list[i]);
            js_dispose_value(&list[i]);
            list.erase(list.begin() + (long)i);
            removed = true;
            break;
        }
    }
    // The list is stored before removeListener is emitted, so that event fires after the listener
    // is already gone.
    if (removed) store_listeners(self, events.v, type, list);
    qor_values_release(list);
    if (removed) {
        Hold r_fn(removed_fn);
        Hold rl(qor_get(events.v, "removeListener"));
        if (rl.v.tag != JS_UNDEFINED) {
            Hold inner(qor_get(r_fn.v, "listener"));
            JsValue args[2] = {type, qor_is_callable(inner.v) ? inner.v : listener};
            Hold rl_type(qor_str_utf8("removeListener"));
            Hold r(emit_impl(self, rl_type.v, 2, args));
        }
    }
    return removed;
}

// Returns true when at least one listener ran. An "error" event with no listeners throws: an Error
// argument is rethrown as it is, and any other value is wrapped. For example, emit('error', 42)
// throws ERR_UNHANDLED_ERROR with message "Unhandled error. (42)" and `context` set to 42.
JsValue emit_impl(JsValue self, JsValue type, int argc, JsValue* argv) {
    Hold events(events_of(self, false));
    std::vector<JsValue> list = listeners_of(events.v, type);
    if (list.empty()) {
        if (type.tag == JS_STRING && qor_str_equals(type, "error")) {
            JsValue er = argc > 0 ? argv[0] : JsValue();
            if (qor_is_object(er) && qor_is_error(er)) qor_throw(js_clone_value(er));
            std::string shown = qor_inspect(er, QorInspectOptions());
            JsValue err = qor_node_error(QOR_ERROR, "ERR_UNHANDLED_ERROR", "Unhandled error. (" + shown + ")");
            qor_set(err, "context", js_clone_value(er));
            qor_throw(err);
        }
        return JS_BOOL(false);
    }
    // If a listener throws, the remaining listeners are skipped. The snapshot is released before
    // the exception is rethrown to the emit caller.
    try {
        for (JsValue fn : list) {
            // Each listener is called with the emitter as `this`, and its return value is
            // discarded.
            Hold r(qor_call(fn, self, argc, argv));
        }
    } catch (...) {
        qor_values_release(list);
        throw;
    }
    qor_values_release(list);
    return JS_BOOL(true);
}

// ---- once wrappers ------------------------------------------------------------------------------------

JsValue once_wrapper(int argc, JsValue* argv) {
    // The callee is the wrapper itself. The hidden fired flag makes any later call, for example
    // one made through a function taken from rawListeners(), return undefined.
    JsValue self = qor_callee();
    Hold fired(qor_get(self, "__qor_fired"));
    if (js_truthy(fired.v)) return JsValue();
    qor_define_cstr(self, "__qor_fired", JS_BOOL(true), QOR_PROP_HIDDEN);
    Hold target(qor_get(self, "__qor_target"));
    Hold type(qor_get(self, "__qor_type"));
    // The wrapper removes itself before calling the original, so an original that emits the same
    // event again does not run a second time.
    remove_listener(target.v, type.v, self);
    Hold listener(qor_get(self, "listener"));
    return qor_call(listener.v, target.v, argc, argv);
}

// The listener is checked before the wrapper is created. The visible `listener` property is what
// remove_listener, listeners() and newListener use to reach the original function.
JsValue make_once(JsValue self, JsValue type, JsValue listener) {
    check_listener(listener);
    JsValue w = js_native_fn(once_wrapper, "bound onceWrapper", 0);
    qor_define_cstr(w, "__qor_target", js_clone_value(self), QOR_PROP_HIDDEN);
    qor_define_cstr(w, "__qor_type", js_clone_value(type), QOR_PROP_HIDDEN);
    qor_node_set(w, "listener", js_clone_value(listener));
    return w;
}

// ---- methods ------------------------------------------------------------------------------------------

JsValue arg(int argc, JsValue* argv, int i) { return qor_node_arg(argc, argv, i); }

// Like the other listener methods, it returns the emitter so calls can be chained.
JsValue m_on(int argc, JsValue* argv) {
    add_listener(this_emitter(), arg(argc, argv, 0), arg(argc, argv, 1), false);
    return js_clone_value(this_emitter());
}

JsValue m_prepend(int argc, JsValue* argv) {
    add_listener(this_emitter(), arg(argc, argv, 0), arg(argc, argv, 1), true);
    return js_clone_value(this_emitter());
}

JsValue m_once(int argc, JsValue* argv) {
    // The event type is passed both to the wrapper, so it can remove itself later, and to
    // add_listener.
    Hold w(make_once(this_emitter(), arg(argc, argv, 0), arg(argc, argv, 1)));
    add_listener(this_emitter(), arg(argc, argv, 0), w.v, false);
    return js_clone_value(this_emitter());
}

JsValue m_prepend_once(int argc, JsValue* argv) {
    Hold w(make_once(this_emitter(), arg(argc, argv, 0), arg(argc, argv, 1)));
    add_listener(this_emitter(), arg(argc, argv, 0), w.v, true);
    return js_clone_value(this_emitter());
}

JsValue m_off(int argc, JsValue* argv) {
    remove_listener(this_emitter(), arg(argc, argv, 0), arg(argc, argv, 1));
    return js_clone_value(this_emitter());
}

// With no type, or an undefined type, `_events` is replaced wholesale and the count is set to 0.
// With a type, the key is deleted only if it is an own key, and the count drops by one. Neither
// path emits removeListener.
JsValue m_remove_all(int argc, JsValue* argv) {
    JsValue self = this_emitter();
    Hold events(events_of(self, false));
    if (!qor_is_object(events.v)) return js_clone_value(self);
    if (argc == 0 || argv[0].tag == JS_UNDEFINED) {
        qor_set(self, "_events", qor_obj_new_proto(JS_NULL()));
        qor_set(self, "_eventsCount", JS_NUM(0));
    } else if (qor_has_own(events.v, qor_atom_from_value(argv[0]))) {
        qor_delete(events.v, qor_atom_from_value(argv[0]));
        add_count(self, -1);
    }
    return js_clone_value(self);
}

JsValue m_emit(int argc, JsValue* argv) {
    // Shifts argv by one so that listeners receive only the payload arguments. emit() with no
    // arguments has an undefined type and passes zero arguments.
    return emit_impl(this_emitter(), arg(argc, argv, 0), argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0));
}

// Returns 0 when the emitter has no `_events` object or the type has no listeners.
JsValue m_listener_count(int argc, JsValue* argv) {
    Hold events(events_of(this_emitter(), false));
    std::vector<JsValue> list = listeners_of(events.v, arg(argc, argv, 0));
    double n = (double)list.size();
    qor_values_release(list);
    return JS_NUM(n);
}

// When raw is false, each once wrapper is replaced by its original function. When raw is true, the
// wrappers themselves are returned, so calling one of them also removes it.
JsValue listeners_impl(int argc, JsValue* argv, bool raw) {
    Hold events(events_of(this_emitter(), false));
    std::vector<JsValue> list = listeners_of(events.v, arg(argc, argv, 0));
    if (!raw) {
        for (JsValue& fn : list) {
            JsValue inner = qor_get(fn, "listener");
            if (qor_is_callable(inner)) {
                js_dispose_value(&fn);
                fn = inner;
            } else {
                js_dispose_value(&inner);
            }
        }
    }
    JsValue arr = qor_arr_from((int)list.size(), list.data());
    qor_values_release(list);
    return arr;
}

JsValue m_listeners(int argc, JsValue* argv) { return listeners_impl(argc, argv, false); }
JsValue m_raw_listeners(int argc, JsValue* argv) { return listeners_impl(argc, argv, true); }

JsValue m_event_names(int, JsValue*) {
    Hold events(events_of(this_emitter(), false));
    // The result is an empty array when `_events` was never created. Otherwise it lists the
    // enumerable own string and symbol keys of `_events`.
    JsValue arr = qor_arr_new();
    if (!qor_is_object(events.v)) return arr;
    std::vector<JsAtom> keys;
    qor_own_keys(events.v, keys, QOR_KEYS_STRINGS | QOR_KEYS_SYMBOLS | QOR_KEYS_ENUMERABLE_ONLY);
    for (JsAtom k : keys) qor_arr_push(arr, qor_atom_to_value(k));
    return arr;
}

JsValue m_set_max(int argc, JsValue* argv) {
    JsValue n = arg(argc, argv, 0);
    // Written as !(n >= 0) so that NaN is rejected together with negative numbers and non-numbers.
    // 0 is accepted and turns the leak warning off, and Infinity is accepted.
    if (n.tag != JS_NUMBER || !(n.as.num >= 0))
        qor_node_throw(QOR_RANGE_ERROR, "ERR_OUT_OF_RANGE",
                       "The value of \"n\" is out of range. It must be a non-negative number. Received " +
                           qor_inspect(n, QorInspectOptions()));
    qor_set(this_emitter(), "_maxListeners", JS_NUM(n.as.num));
    return js_clone_value(this_emitter());
}

JsValue m_get_max(int, JsValue*) { return JS_NUM(max_listeners_of(this_emitter())); }

// EventEmitter(): as a constructor or called on a subclass instance (EventEmitter.call(this)).
JsValue ctor_call(int, JsValue*) {
    // A call without an object `this` builds a new instance on g_proto. A call with an object
    // `this`, as in EventEmitter.call(this) or subclassing, initializes that object instead.
    JsValue self = qor_this();
    if (!qor_is_object(self)) {
        self = qor_obj_new_proto(g_proto);
    } else {
        self = js_clone_value(self);
    }
    Hold events(qor_get(self, "_events"));
    bool own_events = qor_has_own(self, qor_atom("_events"));
    // A fresh `_events` is installed unless the object already owns one. Calling the constructor
    // twice on the same object therefore keeps its listeners, while the undefined `_events`
    // inherited from the prototype gets replaced.
    if (!qor_is_object(events.v) || !own_events) {
        qor_set(self, "_events", qor_obj_new_proto(JS_NULL()));
        qor_set(self, "_eventsCount", JS_NUM(0));
    }
    if (!qor_has_own(self, qor_atom("_maxListeners"))) qor_set(self, "_maxListeners", JsValue());
    qor_define(self, qor_atom_from_value(g_shape_symbol), JS_BOOL(false), QOR_PROP_DEFAULT);
    qor_define(self, qor_atom_from_value(g_capture_symbol), JS_BOOL(false), QOR_PROP_DEFAULT);
    return self;
}

// The static form is EventEmitter.listenerCount(emitter, type). It reads the emitter's `_events`
// without creating it.
JsValue s_listener_count(int argc, JsValue* argv) {
    Hold events(events_of(arg(argc, argv, 0), false));
    std::vector<JsValue> list = listeners_of(events.v, arg(argc, argv, 1));
    double n = (double)list.size();
    qor_values_release(list);
    return JS_NUM(n);
}

} // namespace

JsValue qor_node_module_events() {
    // Built only on the first call. Later calls return a clone of the cached constructor.
    if (g_ctor.tag == JS_UNDEFINED) {
        JsValue proto;
        g_ctor = qor_node_keep(qor_node_class("EventEmitter", ctor_call, 1, &proto));
        g_proto = proto;
        g_capture_symbol = qor_node_keep(qor_symbol_new("kCapture"));
        g_shape_symbol = qor_node_keep(qor_symbol_new("shapeMode"));
        // These prototype defaults give objects that never ran the constructor an undefined
        // `_events`, so events_of creates `_events` on their first add.
        qor_define_cstr(proto, "_events", JsValue(), QOR_PROP_DEFAULT);
        qor_define_cstr(proto, "_eventsCount", JS_NUM(0), QOR_PROP_DEFAULT);
        qor_define_cstr(proto, "_maxListeners", JsValue(), QOR_PROP_DEFAULT);
        qor_node_method(proto, "setMaxListeners", m_set_max, 1);
        qor_node_method(proto, "getMaxListeners", m_get_max, 0);
        qor_node_method(proto, "emit", m_emit, 1);
        qor_node_method(proto, "addListener", m_on, 2);
        qor_node_method(proto, "on", m_on, 2);
        qor_node_method(proto, "prependListener", m_prepend, 2);
        qor_node_method(proto, "once", m_once, 2);
        qor_node_method(proto, "prependOnceListener", m_prepend_once, 2);
        qor_node_method(proto, "removeListener", m_off, 2);
        qor_node_method(proto, "off", m_off, 2);
        qor_node_method(proto, "removeAllListeners", m_remove_all, 1);
        qor_node_method(proto, "listeners", m_listeners, 1);
        qor_node_method(proto, "rawListeners", m_raw_listeners, 1);
        qor_node_method(proto, "listenerCount", m_listener_count, 1);
        qor_node_method(proto, "eventNames", m_event_names, 0);
        // The constructor refers to itself as `.EventEmitter`, so both `require('events')` and
        // `require('events').EventEmitter` give the class.
        qor_node_set(g_ctor, "EventEmitter", js_clone_value(g_ctor));
        qor_node_set_num(g_ctor, "defaultMaxListeners", g_default_max);
        qor_node_method(g_ctor, "listenerCount", s_listener_count, 2);
    }
    return js_clone_value(g_ctor);
}
