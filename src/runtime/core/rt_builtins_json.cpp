// JSON.parse (with V8's error messages) and JSON.stringify (indent, replacer function or list,
// toJSON, cycle detection with Node's message).
#include "rt_impl.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

using Owned = QorHold;

// ---- parse ----

class JsonParser {
public:
    // f must already be flat; json_parse passes str_flat(s). n_ caches its length in UTF-16 units.
    explicit JsonParser(JsString* f) : f_(f), n_(f->len) {}

    JsValue parse() {
        // Whitespace is allowed around the single top-level value. Anything else after it is an
        // error that reports its position.
        skip_ws();
        JsValue v = value();
        // v is held in keep across the trailing check and handed to the caller with take().
        Owned keep(v);
        skip_ws();
        if (p_ < n_) fail_at("Unexpected non-whitespace character after JSON at position ", p_);
        return keep.take();
    }

private:
    JsString* f_;
    uint32_t n_;
    // Cursor as a UTF-16 index into f_; every position in the error messages is this index.
    uint32_t p_ = 0;
    // Nesting of currently open arrays and objects, capped at 5000.
    int depth_ = 0;

    uint16_t ch(uint32_t i) const { return str_at(f_, i); }

    [[noreturn]] void fail(const std::string& msg) { throw_error_str(QOR_SYNTAX_ERROR, msg); }
    [[noreturn]] void fail_at(const char* msg, uint32_t pos) { fail(msg + std::to_string(pos)); }
    [[noreturn]] void unexpected_end() { fail("Unexpected end of JSON input"); }

    [[noreturn]] void unexpected_token(uint32_t pos) {
        // A position past the end means the input stopped early.
        if (pos >= n_) unexpected_end();
        std::string src;
        str_to_utf8(f_, src);
        // Dedicated messages for a few whole inputs that often reach JSON.parse by accident.
        if (src == "undefined" || src == "NaN" || src == "Infinity" || src == "[object Object]")
            fail("\"" + src + "\" is not valid JSON");
        std::string tok;
        JsString* one = str_substring(f_, pos, pos + 1);
        str_to_utf8(one, tok);
        // The one-unit substring is released at once; sub does the same with its substring.
        if (--one->rc == 0) js_free_cell(one);
        const uint32_t kCtx = 10;
        std::string ctx;
        auto sub = [&](uint32_t a, uint32_t b) {
            std::string out;
            JsString* s = str_substring(f_, a, b);
            str_to_utf8(s, out);
            if (--s->rc == 0) js_free_cell(s);
            return out;
        };
        // The context quotes the whole source when it is at most 20 units long. Otherwise it shows
        // up to 10 units each side of pos, marked with ... where cut. With n_ = 50, pos = 3 gives
        // units 0-12 then ...; pos = 45 gives ... then units 35-49.
        if (n_ <= 2 * kCtx) {
            ctx = "\"" + src + "\"";
        } else if (pos < kCtx) {
            ctx = "\"" + sub(0, pos + kCtx) + "\"...";
        } else if (pos < n_ - kCtx) {
            ctx = "...\"" + sub(pos - kCtx, pos + kCtx) + "\"...";
        } else {
            ctx = "...\"" + sub(pos - kCtx, n_) + "\"";
        }
        fail("Unexpected token '" + tok + "', " + ctx + " is not valid JSON");
    }

    void skip_ws() {
        while (p_ < n_) {
            uint16_t c = ch(p_);
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                ++p_;
            else
                break;
        }
    }

    // Matches word unit by unit. Running out of input gives the end-of-input error; a wrong unit
    // gives the unexpected-token error at that unit, so "trux" reports 'x'.
    void literal(const char* word) {
        for (uint32_t i = 0; word[i]; ++i) {
            if (p_ + i >= n_) unexpected_end();
            if (ch(p_ + i) != (uint16_t)word[i]) unexpected_token(p_ + i);
        }
        p_ += (uint32_t)std::strlen(word);
    }

    JsValue value() {
        if (p_ >= n_) unexpected_end();
        uint16_t c = ch(p_);
        // The first unit decides the type. Any character that starts no JSON value is an
        // unexpected token.
        switch (c) {
        case '{':
            return object();
        case '[':
            return array();
        case '"':
            return str_value(string());
        case 't':
            literal("true");
            return js_mk_bool(true);
        case 'f':
            literal("false");
            return js_mk_bool(false);
        case 'n':
            literal("null");
            return JS_NULL();
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return number();
            unexpected_token(p_);
        }
    }

    JsValue number() {
        uint32_t start = p_;
        // Checks the number grammar first, with a distinct message per failure. Failures are a
        // minus with no digit, a leading zero followed by a digit ("01" fails at position 1), a
        // '.' with no digits, and an exponent with no digits.
        if (ch(p_) == '-') {
            ++p_;
            if (p_ >= n_ || ch(p_) < '0' || ch(p_) > '9') fail_at("No number after minus sign in JSON at position ", p_);
        }
        if (ch(p_) == '0') {
            ++p_;
            if (p_ < n_ && ch(p_) >= '0' && ch(p_) <= '9') fail_at("Unexpected number in JSON at position ", p_);
        } else {
            while (p_ < n_ && ch(p_) >= '0' && ch(p_) <= '9') ++p_;
        }
        if (p_ < n_ && ch(p_) == '.') {
            ++p_;
            if (p_ >= n_ || ch(p_) < '0' || ch(p_) > '9') fail_at("Unterminated fractional number in JSON at position ", p_);
            while (p_ < n_ && ch(p_) >= '0' && ch(p_) <= '9') ++p_;
        }
        if (p_ < n_ && (ch(p_) == 'e' || ch(p_) == 'E')) {
            ++p_;
            if (p_ < n_ && (ch(p_) == '+' || ch(p_) == '-')) ++p_;
            if (p_ >= n_ || ch(p_) < '0' || ch(p_) > '9') fail_at("Exponent part is missing a number in JSON at position ", p_);
            while (p_ < n_ && ch(p_) >= '0' && ch(p_) <= '9') ++p_;
        }
        char buf[64];
        std::string big;
        const char* text;
        uint32_t len = p_ - start;
        // The checked text is pure ASCII. Up to 63 units go into buf; longer numbers go into big.
        if (len < sizeof buf) {
            for (uint32_t i = 0; i < len; ++i) buf[i] = (char)ch(start + i);
            buf[len] = 0;
            text = buf;
        } else {
            for (uint32_t i = 0; i < len; ++i) big.push_back((char)ch(start + i));
            text = big.c_str();
        }
        bool neg = text[0] == '-';
        double d = 0;
        // The sign is stripped and applied afterwards, so "-0" gives -0.
        auto r = std::from_chars(text + (neg ? 1 : 0), text + len, d);
        // from_chars leaves d unchanged when the value does not fit, so strtod is used then.
        // strtod gives infinity on overflow, so "1e400" becomes Infinity.
        if (r.ec == std::errc::result_out_of_range) d = std::strtod(text + (neg ? 1 : 0), nullptr);
        return js_mk_num(neg ? -d : d);
    }

    JsString* string() {
        ++p_; // opening quote
        // Fast path: if the closing quote comes before any backslash, the result is a substring of
        // the source and no builder is used.
        uint32_t start = p_;
        // fast path: no escapes
        while (p_ < n_) {
            uint16_t c = ch(p_);
            if (c == '"') {
                JsString* s = str_substring(f_, start, p_);
                ++p_;
                return s;
            }
            if (c == '\\') break;
            // Raw control characters below U+0020 are rejected; inside a string they must be
            // escaped.
            if (c < 0x20) fail_at("Bad control character in string literal in JSON at position ", p_);
            ++p_;
        }
        // At the first backslash, the text scanned so far seeds the builder, and the slow loop
        // continues from the backslash.
        StrBuilder b;
        b.str_range(f_, start, p_);
        while (true) {
            // Running out of input before a closing quote reports n_ as the position.
            if (p_ >= n_) fail_at("Unterminated string in JSON at position ", p_);
            uint16_t c = ch(p_);
            if (c == '"') {
                ++p_;
                return b.finish();
            }
            if (c < 0x20) fail_at("Bad control character in string literal in JSON at position ", p_);
            if (c != '\\') {
                b.unit(c);
                ++p_;
                continue;
            }
            ++p_;
            if (p_ >= n_) fail_at("Unterminated string in JSON at position ", p_);
            uint16_t e = ch(p_);
            switch (e) {
            case '"': b.unit('"'); break;
            case '\\': b.unit('\\'); break;
            case '/': b.unit('/'); break;
            case 'b': b.unit('\b'); break;
            case 'f': b.unit('\f'); break;
            case 'n': b.unit('\n'); break;
            case 'r': b.unit('\r'); break;
            case 't': b.unit('\t'); break;
            case 'u': {
                uint16_t v = 0;
                // Reads the four hex digits after 'u' without moving p_, reporting a bad or
                // missing digit at its own position. (h | 0x20) lower-cases ASCII letters, so A-F
                // and a-f both count.
                for (int i = 1; i <= 4; ++i) {
                    if (p_ + (uint32_t)i >= n_) fail_at("Bad Unicode escape in JSON at position ", p_ + (uint32_t)i);
                    uint16_t h = ch(p_ + (uint32_t)i);
                    int d = h >= '0' && h <= '9' ? h - '0' : (h | 0x20) >= 'a' && (h | 0x20) <= 'f' ? (h | 0x20) - 'a' + 10 : -1;
                    if (d < 0) fail_at("Bad Unicode escape in JSON at position ", p_ + (uint32_t)i);
                    v = (uint16_t)(v * 16 + d);
                }
                b.unit(v);
                // Moves to the last hex digit; the ++p_ after the switch then steps past it.
                p_ += 4;
                break;
            }
            default:
                fail_at("Bad escaped character in JSON at position ", p_);
            }
            ++p_;
        }
    }

    JsValue array() {
        // Deep nesting throws RangeError with the stack-overflow message instead of recursing
        // further. After a throw depth_ stays raised, but json_parse builds a fresh parser for
        // each call.
        if (++depth_ > 5000) qor_throw_range_error("Maximum call stack size exceeded");
        ++p_;
        JsArray* a = arr_alloc(0);
        Owned keep(arr_value(a));
        skip_ws();
        if (p_ < n_ && ch(p_) == ']') {
            ++p_;
            --depth_;
            return keep.take();
        }
        while (true) {
            // A trailing comma fails inside value(): "[1,]" reports the ']' as an unexpected
            // token.
            skip_ws();
            arr_push(a, value());
            skip_ws();
            if (p_ < n_ && ch(p_) == ',') {
                ++p_;
                continue;
            }
            if (p_ < n_ && ch(p_) == ']') {
                ++p_;
                break;
            }
            fail_at("Expected ',' or ']' after array element in JSON at position ", p_);
        }
        --depth_;
        return keep.take();
    }

    JsValue object() {
        // Same depth limit and counter as arrays, so mixed nesting is counted together.
        if (++depth_ > 5000) qor_throw_range_error("Maximum call stack size exceeded");
        ++p_;
        JsObject* o = obj_new_plain(proto_obj(QOR_PROTO_OBJECT));
        Owned keep(obj_value(o));
        skip_ws();
        if (p_ < n_ && ch(p_) == '}') {
            ++p_;
            --depth_;
            return keep.take();
        }
        bool first = true;
        while (true) {
            skip_ws();
            // Keys must be double-quoted strings. The message differs for the first key, where '}'
            // would also have been allowed.
            if (p_ >= n_ || ch(p_) != '"')
                fail_at(first ? "Expected property name or '}' in JSON at position " : "Expected double-quoted property name in JSON at position ", p_);
            first = false;
            JsString* k = string();
            // The key is interned as an atom, and the temporary string is released.
            JsAtom key = atom_intern(k);
            if (--k->rc == 0) js_free_cell(k);
            skip_ws();
            if (p_ >= n_ || ch(p_) != ':') fail_at("Expected ':' after property name in JSON at position ", p_);
            ++p_;
            skip_ws();
            JsValue v = value();
            obj_define(o, key, v, QOR_PROP_DEFAULT); // own data property, also for "__proto__"
            skip_ws();
            if (p_ < n_ && ch(p_) == ',') {
                ++p_;
                continue;
            }
            if (p_ < n_ && ch(p_) == '}') {
                ++p_;
                break;
            }
            fail_at("Expected ',' or '}' after property value in JSON at position ", p_);
        }
        --depth_;
        return keep.take();
    }
};

JsValue revive(JsValue holder, JsAtom key, JsValue reviver) {
    // Walks the tree after parsing, children first. Everything below holder[key] is revived before
    // the reviver is called on that value itself, with holder as this and the key and value as
    // arguments.
    Owned val(js_get_atom(holder, key));
    if (is_obj(val.v)) {
        if (qor_is_array(val.v)) {
            // The array length is read once. Indices are revived in order, and an undefined result
            // deletes the element.
            double len = (double)qor_length_of(val.v);
            for (double i = 0; i < len; ++i) {
                JsAtom k = atom_of_value(js_mk_num(i));
                JsValue nv = revive(val.v, k, reviver);
                if (nv.tag == JS_UNDEFINED)
                    obj_delete(val.v.as.obj, k);
                else
                    obj_define(val.v.as.obj, k, nv, QOR_PROP_DEFAULT);
            }
        } else {
            std::vector<JsAtom> keys;
            // Objects use a snapshot of their enumerable own string keys, taken before any reviver
            // call.
            obj_own_keys(val.v.as.obj, keys, QOR_KEYS_STRINGS | QOR_KEYS_ENUMERABLE_ONLY);
            for (JsAtom k : keys) {
                JsValue nv = revive(val.v, k, reviver);
                if (nv.tag == JS_UNDEFINED)
                    obj_delete(val.v.as.obj, k);
                else
                    obj_define(val.v.as.obj, k, nv, QOR_PROP_DEFAULT);
            }
        }
    }
    JsValue args[2] = {atom_to_value(key), val.v};
    // k holds the key value for the duration of the call; the reviver's result goes to the caller.
    Owned k(args[0]);
    return fn_call(reviver, holder, 2, args);
}

JsValue json_parse(int argc, JsValue* argv) {
    JsString* s = to_jsstring(arg(argc, argv, 0));
    // Drop releases the converted string when json_parse's scope ends.
    struct Drop {
        JsString* s;
        ~Drop() {
            if (--s->rc == 0) js_free_cell(s);
        }
    } drop{s};
    JsonParser p(str_flat(s));
    JsValue v = p.parse();
    JsValue reviver = arg(argc, argv, 1);
    // Without a reviver function, the parsed value is returned directly.
    if (reviver.tag != JS_FUNCTION) return v;
    // Otherwise the value is placed in a fresh holder object under ATOM___empty and revived from
    // there, so the reviver's last call is for the root.
    JsObject* root = obj_new_plain(proto_obj(QOR_PROTO_OBJECT));
    Owned r(obj_value(root));
    prop_append(root, ATOM___empty, v, QOR_PROP_DEFAULT);
    return revive(r.v, ATOM___empty, reviver);
}

// ---- stringify ----

class JsonWriter {
public:
    // Set only when the replacer argument is a function; prepare then calls it for every value.
    JsValue replacer_fn;
    // Keys from an array replacer, without repeats, in first-seen order. When has_list is set,
    // they replace each object's own keys.
    std::vector<JsAtom> property_list;
    bool has_list = false;
    // Indent unit of at most 10 characters; empty means compact output.
    std::string gap;
    StrBuilder out;

    // false when the value serialises to nothing (undefined)
    bool write(JsValue holder, JsAtom key, JsValue value_in) {
        // If prepare yields a value with no JSON form, out is left untouched.
        Owned v(prepare(holder, key, value_in));
        if (!serializable(v.v)) return false;
        emit(v.v, key);
        return true;
    }

    // toJSON, the replacer function and unwrapping of Number/String/Boolean objects; fresh result.
    JsValue prepare(JsValue holder, JsAtom key, JsValue value_in) {
        // Works on a clone, so the result is a fresh value the caller owns.
        Owned value(js_clone_value(value_in));
        if (is_obj(value.v)) {
            // toJSON is looked up only on objects and is called with the key; for a Date it yields
            // the ISO string.
            Owned tojson(js_get_atom(value.v, ATOM_toJSON));
            if (tojson.v.tag == JS_FUNCTION) {
                Owned k(atom_to_value(key));
                JsValue r = fn_call(tojson.v, value.v, 1, &k.v);
                js_dispose_value(&value.v);
                value.v = r;
            }
        }
        if (replacer_fn.tag == JS_FUNCTION) {
            JsValue args[2] = {atom_to_value(key), value.v};
            Owned k(args[0]);
            // The replacer sees the value after toJSON, with the holder as this.
            JsValue r = fn_call(replacer_fn, holder, 2, args);
            js_dispose_value(&value.v);
            value.v = r;
        }
        JsValue v = value.v;
        // Number and String wrappers are converted with to_number and to_string, which may run
        // user code; a Boolean wrapper is unwrapped directly.
        if (v.tag == JS_OBJECT) {
            switch (v.as.obj->kind) {
            case K_NUMBER: {
                double d = to_number(v);
                js_dispose_value(&value.v);
                value.v = js_mk_num(d);
                break;
            }
            case K_STRING: {
                JsValue s = to_string(v);
                js_dispose_value(&value.v);
                value.v = s;
                break;
            }
            case K_BOOLEAN: {
                JsValue b = js_clone_value(static_cast<JsWrapper*>(v.as.obj)->prim);
                js_dispose_value(&value.v);
                value.v = b;
                break;
            }
            default:
                break;
            }
        }
        return value.take();
    }

    static bool serializable(JsValue v) {
        // Other tags, such as undefined and functions, have no JSON form. They are omitted in
        // objects, become null in arrays, and make the whole result empty at the top.
        return v.tag == JS_NULL || v.tag == JS_BOOL || v.tag == JS_STRING || v.tag == JS_NUMBER || v.tag == JS_OBJECT;
    }

    void emit(JsValue v, JsAtom key) {
        switch (v.tag) {
        case JS_NULL:
            out.ascii("null");
            return;
        case JS_BOOL:
            out.ascii(v.as.b ? "true" : "false");
            return;
        case JS_STRING:
            quote(v.as.str);
            return;
        case JS_NUMBER:
            // NaN and ±Infinity are written as null.
            if (std::isfinite(v.as.num)) {
                char buf[40];
                int n = number_to_chars(v.as.num, buf);
                out.ascii(buf, (size_t)n);
            } else {
                out.ascii("null");
            }
            return;
        default:
            // Only K_ARRAY objects are written as arrays; every other object kind is written as an
            // object.
            if (v.as.obj->kind == K_ARRAY)
                write_array(v, key);
            else
                write_object(v, key);
        }
    }

private:
    struct Frame {
        JsObject* obj;
        JsAtom key;
    };
    // Objects currently being written, outermost first, each with the key it was reached by. Used
    // for cycle detection and for the path in the error message.
    std::vector<Frame> stack_;
    // Current indent; it grows by one gap per nesting level.
    std::string indent_;

    void quote(JsString* s) {
        // Flattened once so each unit can be read by index.
        JsString* f = str_flat(s);
        static const char hex[] = "0123456789abcdef";
        out.unit('"');
        for (uint32_t i = 0; i < f->len; ++i) {
            uint16_t c = str_at(f, i);
            switch (c) {
            case '"': out.ascii("\\\""); continue;
            case '\\': out.ascii("\\\\"); continue;
            case '\b': out.ascii("\\b"); continue;
            case '\f': out.ascii("\\f"); continue;
            case '\n': out.ascii("\\n"); continue;
            case '\r': out.ascii("\\r"); continue;
            case '\t': out.ascii("\\t"); continue;
            default: break;
            }
            // A high surrogate followed by a low one is copied as a pair; either half on its own
            // is escaped.
            bool lone = false;
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (i + 1 < f->len && str_at(f, i + 1) >= 0xDC00 && str_at(f, i + 1) <= 0xDFFF) {
                    out.unit(c);
                    out.unit(str_at(f, ++i));
                    continue;
                }
                lone = true;
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                lone = true;
            }
            if (c < 0x20 || lone) {
                char buf[7] = {'\\', 'u', hex[c >> 12], hex[(c >> 8) & 15], hex[(c >> 4) & 15], hex[c & 15], 0};
                out.ascii(buf, 6);
                continue;
            }
            out.unit(c);
        }
        out.unit('"');
    }

    std::string ctor_name(JsObject* o) {
        // Used only for the cycle message. Any exception while reading constructor or its name is
        // swallowed; a non-function or unnamed constructor gives "Object".
        try {
            JsValue ov = obj_value(o);
            Owned c(js_get_atom(ov, ATOM_constructor));
            if (c.v.tag == JS_FUNCTION) {
                std::string n = qor_function_name(c.v);
                if (!n.empty()) return n;
            }
        } catch (...) {
        }
        return "Object";
    }

    static std::string key_text(JsObject* parent, JsAtom k) {
        // Array indices print as "index 2"; other keys print as "property 'name'".
        if (parent && parent->kind == K_ARRAY && atom_is_index(k)) return "index " + std::to_string(atom_index(k));
        return "property '" + atom_utf8(k) + "'";
    }

    void check_cycle(JsObject* o, JsAtom key) {
        // Linear search of the open objects. For a = {b: {}} with a.b.c = a, the stack is a, then
        // a.b by key b. Writing c then names 'Object' as the start, adds one line "property 'b' ->
        // object with constructor 'Object'", and ends with "property 'c' closes the circle".
        for (size_t j = 0; j < stack_.size(); ++j) {
            if (stack_[j].obj != o) continue;
            std::string msg = "Converting circular structure to JSON\n    --> starting at object with constructor '" +
                              ctor_name(stack_[j].obj) + "'";
            for (size_t k = j + 1; k < stack_.size(); ++k)
                msg += "\n    |     " + key_text(stack_[k - 1].obj, stack_[k].key) + " -> object with constructor '" +
                       ctor_name(stack_[k].obj) + "'";
            msg += "\n    --- " + key_text(stack_.back().obj, key) + " closes the circle";
            throw_error_str(QOR_TYPE_ERROR, msg);
        }
    }

    void newline_indent() {
        // Each member or element line starts with a newline and the current indent.
        out.unit('\n');
        out.utf8(indent_.data(), indent_.size());
    }

    void write_object(JsValue v, JsAtom key) {
        JsObject* o = v.as.obj;
        check_cycle(o, key);
        stack_.push_back({o, key});
        // The indent grows by one gap for the members and is restored before the closing brace, so
        // the brace lines up with the parent.
        std::string saved = indent_;
        indent_ += gap;
        std::vector<JsAtom> keys;
        // A replacer list applies at every level, and each listed key is looked up on every
        // object, whether or not the object has it.
        if (has_list)
            keys = property_list;
        else
            obj_own_keys(o, keys, QOR_KEYS_STRINGS | QOR_KEYS_ENUMERABLE_ONLY);
        out.unit('{');
        bool any = false;
        for (JsAtom k : keys) {
            Owned raw(js_get_atom(v, k));
            Owned pv(prepare(v, k, raw.v));
            // Members with no JSON form are skipped entirely; the comma goes before each written
            // member after the first.
            if (!serializable(pv.v)) continue;
            if (any) out.unit(',');
            any = true;
            if (!gap.empty()) newline_indent();
            JsValue ks = atom_to_value(k);
            quote(ks.as.str);
            js_dispose_value(&ks);
            out.unit(':');
            if (!gap.empty()) out.unit(' ');
            emit(pv.v, k);
        }
        indent_ = saved;
        // An object with no written members stays "{}" even when a gap is set.
        if (any && !gap.empty()) newline_indent();
        out.unit('}');
        stack_.pop_back();
    }

    void write_array(JsValue v, JsAtom key) {
        JsObject* o = v.as.obj;
        check_cycle(o, key);
        stack_.push_back({o, key});
        std::string saved = indent_;
        indent_ += gap;
        // The length is read once. Each index goes through write, and an index whose value has no
        // JSON form becomes null.
        double len = (double)qor_length_of(v);
        out.unit('[');
        for (double i = 0; i < len; ++i) {
            if (i > 0) out.unit(',');
            if (!gap.empty()) newline_indent();
            JsAtom k = atom_of_value(js_mk_num(i));
            Owned ev(js_get_atom(v, k));
            if (!write(v, k, ev.v)) out.ascii("null");
        }
        indent_ = saved;
        // An empty array stays "[]" even when a gap is set.
        if (len > 0 && !gap.empty()) newline_indent();
        out.unit(']');
        stack_.pop_back();
    }
};

JsValue json_stringify(int argc, JsValue* argv) {
    JsonWriter w;
    JsValue replacer = arg(argc, argv, 1);
    // A function replacer takes precedence, and an array replacer builds property_list. Any other
    // replacer is ignored.
    if (replacer.tag == JS_FUNCTION) {
        w.replacer_fn = replacer;
    } else if (qor_is_array(replacer)) {
        w.has_list = true;
        double len = (double)qor_length_of(replacer);
        for (double i = 0; i < len; ++i) {
            Owned e(qor_get_index(replacer, (uint32_t)i));
            JsValue item = e.v;
            // Strings, numbers and their wrapper objects become keys through atom_of_value. Other
            // entries are skipped, and repeats keep their first position.
            if (item.tag == JS_OBJECT && (item.as.obj->kind == K_STRING || item.as.obj->kind == K_NUMBER)) {
                // wrapper objects count as their primitive
            } else if (item.tag != JS_STRING && item.tag != JS_NUMBER) {
                continue;
            }
            JsAtom k = atom_of_value(item);
            if (std::find(w.property_list.begin(), w.property_list.end(), k) == w.property_list.end())
                w.property_list.push_back(k);
        }
    }
    JsValue space = arg(argc, argv, 2);
    // Number and String wrapper objects stand for their primitive.
    if (space.tag == JS_OBJECT && (space.as.obj->kind == K_NUMBER || space.as.obj->kind == K_STRING)) {
        space = static_cast<JsWrapper*>(space.as.obj)->prim;
    }
    if (space.tag == JS_NUMBER) {
        // Numeric space is capped at 10 spaces; values below 1 give no indentation.
        double n = std::min(10.0, to_integer(space));
        if (n >= 1) w.gap.assign((size_t)n, ' ');
    } else if (space.tag == JS_STRING) {
        JsString* s = space.as.str;
        // A string space is cut to its first 10 UTF-16 units and stored as UTF-8. Any other space
        // gives no indentation.
        JsString* head = str_substring(s, 0, std::min(s->len, 10u));
        str_to_utf8(head, w.gap);
        if (--head->rc == 0) js_free_cell(head);
    }
    // The root is stored in a fresh holder under ATOM___empty, so toJSON and the replacer see a
    // holder and key for it as for any member.
    JsObject* wrapper = obj_new_plain(proto_obj(QOR_PROTO_OBJECT));
    Owned hw(obj_value(wrapper));
    prop_append(wrapper, ATOM___empty, js_clone_value(arg(argc, argv, 0)), QOR_PROP_DEFAULT);
    // A root with no JSON form returns a default-constructed JsValue instead of a string.
    if (!w.write(hw.v, ATOM___empty, arg(argc, argv, 0))) return JsValue();
    return w.out.finish_value();
}

} // namespace

void init_json() {
    JsObject* json = obj_new_plain(proto_obj(QOR_PROTO_OBJECT));
    // The JSON object is immortalized and kept in g_realm.json.
    immortalize(json);
    static const MethodDef fns[] = {
        {"parse", json_parse, 2},
        {"stringify", json_stringify, 3},
        {nullptr, nullptr, 0},
    };
    define_methods(json, fns);
    // Symbol.toStringTag is "JSON", configurable but not writable or enumerable.
    obj_define(json, sym_atom(SYM_toStringTag), str_js("JSON"), QOR_PROP_CONFIGURABLE);
    g_realm.json = json;
}
