// The assert module: assert/ok, equal, notEqual, strictEqual, notStrictEqual, deepEqual, deepStrictEqual,
// notDeepEqual, notDeepStrictEqual, throws, doesNotThrow, match, doesNotMatch, fail, AssertionError and
// assert.strict, with Node's messages (the diff of strictEqual and deepStrictEqual included; colors never).
#include "node_internal.h"

#include <algorithm>
#include <cmath>

namespace {

using Hold = QorHold;

// Maps an operator name to its header line, and returns null for any other name. assertion_message
// relies on that null to tell which operators have an "Unequal" variant.
const char* readable_operator(const std::string& op) {
    if (op == "deepStrictEqual") return "Expected values to be strictly deep-equal:";
    if (op == "strictEqual") return "Expected values to be strictly equal:";
    if (op == "strictEqualObject") return "Expected \"actual\" to be reference-equal to \"expected\":";
    if (op == "deepEqual") return "Expected values to be loosely deep-equal:";
    if (op == "notDeepStrictEqual") return "Expected \"actual\" not to be strictly deep-equal to:";
    if (op == "notStrictEqual") return "Expected \"actual\" to be strictly unequal to:";
    if (op == "notStrictEqualObject") return "Expected \"actual\" not to be reference-equal to \"expected\":";
    if (op == "notDeepEqual") return "Expected \"actual\" not to be loosely deep-equal to:";
    if (op == "notIdentical") return "Values have same structure but are not reference-equal:";
    if (op == "notDeepEqualUnequal") return "Expected values not to be loosely deep-equal:";
    return nullptr;
}

// The inspection behind every message. It puts one value per line, has no practical depth or
// array-length limit, and sorts keys so that the lines of two similar objects line up in the diff.
std::string inspect_value(JsValue v) {
    QorInspectOptions o;
    o.compact = 0;
    o.custom_inspect = false;
    o.depth = 1000;
    o.max_array_length = INFINITY;
    o.show_hidden = false;
    o.sorted = true;
    o.getters = 1;
    return qor_inspect(v, o);
}

// Always returns at least one element, so "a\n" gives "a" and "".
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t k = s.find('\n', start);
        if (k == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, k - start));
        start = k + 1;
    }
}

std::string join_lines(const std::vector<std::string>& v) {
    std::string r;
    for (size_t i = 0; i < v.size(); ++i) r += (i ? "\n" : "") + v[i];
    return r;
}

bool ends_with_comma(const std::string& s) { return !s.empty() && s.back() == ','; }

bool is_obj(JsValue v) { return v.tag == JS_OBJECT; }

// Counts UTF-16 code units of UTF-8 text: one per byte that is not a continuation byte, plus one
// for each lead byte from 0xF0, since those characters need a surrogate pair. A 4-byte character
// therefore counts 2.
size_t u16_len(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;
        if (c >= 0xF0) ++n;
    }
    return n;
}

// The "+ actual - expected" diff of strictEqual and deepStrictEqual.
std::string create_err_diff(JsValue actual, JsValue expected, std::string op, const std::string& message) {
    std::string other, res, end;
    bool skipped = false;
    const std::string actual_inspected = inspect_value(actual);
    std::vector<std::string> actual_lines = split_lines(actual_inspected);
    std::vector<std::string> expected_lines = split_lines(inspect_value(expected));
    size_t i = 0;
    std::string indicator;
    // strictEqual between two objects or two functions is reported as a reference-equality
    // failure. This changes the header and skips the caret step below.
    if (op == "strictEqual" && ((is_obj(actual) && is_obj(expected)) ||
                                (actual.tag == JS_FUNCTION && expected.tag == JS_FUNCTION)))
        op = "strictEqualObject";
    auto header = [&]() { return message.empty() ? std::string(readable_operator(op)) : message; };
    // Both values print on one line and differ. If the pair is at most 12 code units in total, it
    // gives "actual !== expected", unless either side is an object or both are zero; 1 and 2 give
    // "1 !== 2". Longer pairs under 80 units get a caret when more than 2 leading characters
    // match.
    if (actual_lines.size() == 1 && expected_lines.size() == 1 && actual_lines[0] != expected_lines[0]) {
        const std::string& ar = actual_lines[0];
        const std::string& er = expected_lines[0];
        size_t input_length = u16_len(ar) + u16_len(er);
        if (input_length <= 12) {
            bool both_zero = actual.tag == JS_NUMBER && expected.tag == JS_NUMBER && actual.as.num == 0 && expected.as.num == 0;
            if (!is_obj(actual) && !is_obj(expected) && !both_zero)
                return header() + "\n\n" + ar + " !== " + er + "\n";
        } else if (op != "strictEqualObject") {
            if (input_length < 80) {
                while (i < ar.size() && i < er.size() && ar[i] == er[i]) ++i;
                if (i > 2) {
                    // The caret sits two spaces plus the common prefix length in, so "abcdX"
                    // against "abcdY" puts it under the X.
                    indicator = "\n  " + std::string(i, ' ') + "^";
                    i = 0;
                }
            }
        }
    }
    // Drops the trailing lines both sides share. The first few go into end, to be printed after
    // the diff. Each later one overwrites other, so other keeps the topmost line dropped.
    std::string a = actual_lines.back(), b = expected_lines.back();
    while (a == b) {
        if (i++ < 3) end = "\n  " + a + end;
        else other = a;
        actual_lines.pop_back();
        expected_lines.pop_back();
        if (actual_lines.empty() || expected_lines.empty()) break;
        a = actual_lines.back();
        b = expected_lines.back();
    }
    size_t max_lines = std::max(actual_lines.size(), expected_lines.size());
    // Every line matched, so the values print identically yet differ. The actual inspection is
    // shown under the notIdentical header. Past 50 lines it is cut to 46 lines plus "...".
    if (max_lines == 0) {
        std::vector<std::string> lines = split_lines(actual_inspected);
        if (lines.size() > 50) {
            lines[46] = "...";
            lines.resize(47);
        }
        return std::string(readable_operator("notIdentical")) + "\n\n" + join_lines(lines) + "\n";
    }
    // When five or more shared trailing lines were dropped, a "..." marks the gap above the ones
    // kept.
    if (i >= 5) {
        end = "\n..." + end;
        skipped = true;
    }
    if (!other.empty()) {
        end = "\n  " + other + end;
        other.clear();
    }
    size_t printed = 0;
    size_t identical = 0;
    const std::string msg = header() + "\n+ actual - expected";
    const std::string skipped_msg = " ... Lines skipped";
    // lines points at the longer side. Its lines beyond max_length print with "+" when actual is
    // longer and "-" when expected is.
    std::vector<std::string>* lines = &actual_lines;
    std::string plus_minus = "+";
    size_t max_length = expected_lines.size();
    if (actual_lines.size() < max_lines) {
        lines = &expected_lines;
        plus_minus = "-";
        max_length = actual_lines.size();
    }
    // Walks both sides line by line. Equal lines print with two spaces until more than 2 come in a
    // row, then are held back. When a difference follows, a held run of 3 to 5 lines is printed in
    // full. A longer run shows as "..." and its last two lines.
    for (i = 0; i < max_lines; ++i) {
        if (max_length < i + 1) {
            if (identical > 2) {
                if (identical > 3) {
                    if (identical > 4) {
                        if (identical == 5) {
                            res += "\n  " + (*lines)[i - 3];
                            printed++;
                        } else {
                            res += "\n...";
                            skipped = true;
                        }
                    }
                    res += "\n  " + (*lines)[i - 2];
                    printed++;
                }
                res += "\n  " + (*lines)[i - 1];
                printed++;
            }
            identical = 0;
            if (lines == &actual_lines) res += "\n" + plus_minus + " " + (*lines)[i];
            else other += "\n" + plus_minus + " " + (*lines)[i];
            printed++;
        } else {
            const std::string& expected_line = expected_lines[i];
            std::string actual_line = actual_lines[i];
            // A line differing only by a trailing comma counts as equal, since the last property
            // gains a comma when the other side has more keys. For example, "a: 1," matches "a:
            // 1". When expected has the comma, actual gets it too, so the printed line agrees.
            bool diverging = actual_line != expected_line &&
                             (!ends_with_comma(actual_line) || actual_line.substr(0, actual_line.size() - 1) != expected_line);
            if (diverging && ends_with_comma(expected_line) &&
                expected_line.substr(0, expected_line.size() - 1) == actual_line) {
                diverging = false;
                actual_line += ",";
            }
            if (diverging) {
                if (identical > 2) {
                    if (identical > 3) {
                        if (identical > 4) {
                            if (identical == 5) {
                                res += "\n  " + actual_lines[i - 3];
                                printed++;
                            } else {
                                res += "\n...";
                                skipped = true;
                            }
                        }
                        res += "\n  " + actual_lines[i - 2];
                        printed++;
                    }
                    res += "\n  " + actual_lines[i - 1];
                    printed++;
                }
                identical = 0;
                // Actual lines gather in res and expected lines in other, so a block of
                // differences prints all "+" lines before all "-" lines. other is flushed into res
                // at the next equal line.
                res += "\n+ " + actual_line;
                other += "\n- " + expected_line;
                printed += 2;
            } else {
                res += other;
                other.clear();
                identical++;
                if (identical <= 2) {
                    res += "\n  " + actual_line;
                    printed++;
                }
            }
        }
        // Once more than 50 lines are printed with at least two lines still to come, the diff
        // stops early between "..." markers.
        if (printed > 50 && i < max_lines - 2)
            return msg + skipped_msg + "\n" + res + "\n..." + other + "\n...";
    }
    return msg + (skipped ? skipped_msg : "") + "\n" + res + other + end + indicator;
}

// ---- AssertionError ---------------------------------------------------------------------------------------

JsValue g_assertion_error;       // the constructor
// The prototype that make_assertion_error moves each new error onto.
JsValue g_assertion_error_proto;

JsValue assertion_ctor(int argc, JsValue* argv);

// Builds the AssertionError class once; g_assertion_error stays undefined until then. Its
// prototype inherits the runtime's Error prototype, and the constructor inherits the global Error
// when that is an object.
void ensure_class() {
    if (g_assertion_error.tag != JS_UNDEFINED) return;
    JsValue proto;
    g_assertion_error = qor_node_keep(qor_node_class("AssertionError", assertion_ctor, 1, &proto));
    qor_set_prototype(proto, qor_proto(QOR_PROTO_ERROR));
    Hold error_ctor(qor_get(qor_global_object(), "Error"));
    if (qor_is_object(error_ctor.v)) qor_set_prototype(g_assertion_error, error_ctor.v);
    g_assertion_error_proto = proto;
}

// Only undefined and null count as no message. An empty string or 0 is still a message.
bool message_given(JsValue m) { return m.tag != JS_UNDEFINED && m.tag != JS_NULL; }

// Measures in UTF-16 units but cuts by bytes. A 600-unit ASCII text with max 512 keeps 509
// characters plus "...", 512 in all.
std::string truncated(std::string s, size_t max, size_t keep) {
    if (u16_len(s) > max) s = s.substr(0, keep) + "...";
    return s;
}

// The message AssertionError builds from its options.
std::string assertion_message(JsValue actual, JsValue expected, JsValue message, const std::string& op) {
    // A given message replaces the generated text, except for strictEqual and deepStrictEqual,
    // where it becomes the diff's header.
    if (message_given(message)) {
        if (op == "deepStrictEqual" || op == "strictEqual")
            return create_err_diff(actual, expected, op, qor_to_utf8(message));
        return qor_to_utf8(message);
    }
    if (op == "deepStrictEqual" || op == "strictEqual") return create_err_diff(actual, expected, op, "");
    // These operators show only actual. A single line of at most 5 units shares the header's line;
    // anything longer goes below it. Past 50 lines it is cut to 46 lines plus "...".
    if (op == "notDeepStrictEqual" || op == "notStrictEqual") {
        std::string base = readable_operator(op);
        std::vector<std::string> res = split_lines(inspect_value(actual));
        if (op == "notStrictEqual" && (actual.tag == JS_OBJECT || actual.tag == JS_FUNCTION))
            base = readable_operator("notStrictEqualObject");
        if (res.size() > 50) {
            res[46] = "...";
            res.resize(47);
        }
        if (res.size() == 1) return base + (u16_len(res[0]) > 5 ? "\n\n" : " ") + res[0];
        return base + "\n\n" + join_lines(res) + "\n";
    }
    std::string res = inspect_value(actual);
    std::string other = inspect_value(expected);
    const char* known = readable_operator(op);
    // For notDeepEqual values that inspect identically, one copy is shown and the whole text is
    // capped at 1024 units. Other operators cap each side at 512 units.
    if (op == "notDeepEqual" && res == other) {
        res = std::string(known) + "\n\n" + res;
        return truncated(res, 1024, 1021);
    }
    res = truncated(res, 512, 509);
    other = truncated(other, 512, 509);
    if (op == "deepEqual") {
        res = std::string(known) + "\n\n" + res + "\n\nshould loosely deep-equal\n\n";
    } else if (const char* unequal = readable_operator(op + "Unequal")) {
        res = std::string(unequal) + "\n\n" + res + "\n\nshould not loosely deep-equal\n\n";
    } else {
        other = " " + op + " " + other;
    }
    return res + other;
}

// Makes a plain Error from the text and moves it onto AssertionError's prototype. The stack's
// leading "Error" becomes "AssertionError [ERR_ASSERTION]", and name and stack become hidden own
// properties. The remaining fields are set as ordinary properties.
JsValue make_assertion_error(JsValue actual, JsValue expected, JsValue message, const std::string& op,
                             bool generated) {
    ensure_class();
    std::string text = assertion_message(actual, expected, message, op);
    JsValue err = qor_error_new(QOR_ERROR, text);
    qor_set_prototype(err, g_assertion_error_proto);
    Hold stack(qor_get(err, "stack"));  // read before the name changes, so that it starts "Error"
    qor_define_cstr(err, "name", qor_str_utf8("AssertionError"), QOR_PROP_HIDDEN);
    // Without a string stack, one is rebuilt from the message text.
    std::string s = stack.v.tag == JS_STRING ? qor_str_to_utf8(stack.v) : "Error: " + text;
    const std::string head = "Error";
    if (s.compare(0, head.size(), head) == 0) s = "AssertionError [ERR_ASSERTION]" + s.substr(head.size());
    qor_define_cstr(err, "stack", qor_str_utf8(s), QOR_PROP_HIDDEN);
    qor_node_set(err, "generatedMessage", JS_BOOL(generated));
    qor_node_set_str(err, "code", "ERR_ASSERTION");
    qor_node_set(err, "actual", js_clone_value(actual));
    qor_node_set(err, "expected", js_clone_value(expected));
    qor_node_set_str(err, "operator", op);
    return err;
}

// Reads actual, expected, message and operator from the options object. A missing operator becomes
// the text "undefined". generatedMessage is true only when no message was given.
JsValue assertion_ctor(int argc, JsValue* argv) {
    JsValue options = qor_node_arg(argc, argv, 0);
    if (!qor_is_object(options)) qor_node_throw_arg_type("options", "of type object", options);
    Hold actual(qor_get(options, "actual"));
    Hold expected(qor_get(options, "expected"));
    Hold message(qor_get(options, "message"));
    Hold op(qor_get(options, "operator"));
    std::string ops = op.v.tag == JS_UNDEFINED ? "undefined" : qor_to_utf8(op.v);
    return make_assertion_error(actual.v, expected.v, message.v, ops, !message_given(message.v));
}

// innerFail: a message that is an Error is thrown as it is.
[[noreturn]] void fail_with(JsValue actual, JsValue expected, JsValue message, const std::string& op) {
    if (qor_is_object(message) && qor_is_error(message)) qor_throw(js_clone_value(message));
    qor_throw(make_assertion_error(actual, expected, message, op, !message_given(message)));
}

// argc counts the arguments passed, so an explicit undefined counts: equal(undefined, undefined)
// passes this check.
void require_two(int argc) {
    if (argc < 2)
        qor_node_throw(QOR_TYPE_ERROR, "ERR_MISSING_ARGS", "The \"actual\" and \"expected\" arguments must be specified");
}

// Object.is rules: NaN equals NaN and 0 differs from -0, so strictEqual(0, -0) fails. All other
// values use strict equality.
bool same_value(JsValue a, JsValue b) {
    if (a.tag == JS_NUMBER && b.tag == JS_NUMBER) {
        if (std::isnan(a.as.num)) return std::isnan(b.as.num);
        if (a.as.num == 0 && b.as.num == 0) return std::signbit(a.as.num) == std::signbit(b.as.num);
    }
    return js_strict_equals(a, b);
}

// Lets equal(NaN, NaN) pass and notEqual(NaN, NaN) fail, which loose equality alone would not do.
bool both_nan(JsValue a, JsValue b) {
    return a.tag == JS_NUMBER && b.tag == JS_NUMBER && std::isnan(a.as.num) && std::isnan(b.as.num);
}

JsValue arg(int argc, JsValue* argv, int i) { return qor_node_arg(argc, argv, i); }

// Calling with no arguments is told apart from an explicit falsy value. Only the former gets the
// "No value argument passed" message.
JsValue a_ok(int argc, JsValue* argv) {
    if (argc > 0 && js_truthy(argv[0])) return JsValue();
    JsValue message = arg(argc, argv, 1);
    if (argc == 0) {
        Hold m(qor_str_utf8("No value argument passed to `assert.ok()`"));
        JsValue err = make_assertion_error(JsValue(), JS_BOOL(true), m.v, "==", true);
        qor_throw(err);
    }
    if (qor_is_object(message) && qor_is_error(message)) qor_throw(js_clone_value(message));
    // Without the program's source the failed expression cannot be quoted: the message shows the values.
    qor_throw(make_assertion_error(argv[0], JS_BOOL(true), message, "==", !message_given(message)));
}

// Loose equality with one exception added by both_nan; a failure reports the operator as "==".
JsValue a_equal(int argc, JsValue* argv) {
    require_two(argc);
    if (!js_loose_equals(argv[0], argv[1]) && !both_nan(argv[0], argv[1])) fail_with(argv[0], argv[1], arg(argc, argv, 2), "==");
    return JsValue();
}

JsValue a_not_equal(int argc, JsValue* argv) {
    require_two(argc);
    if (js_loose_equals(argv[0], argv[1]) || both_nan(argv[0], argv[1])) fail_with(argv[0], argv[1], arg(argc, argv, 2), "!=");
    return JsValue();
}

JsValue a_strict_equal(int argc, JsValue* argv) {
    require_two(argc);
    if (!same_value(argv[0], argv[1])) fail_with(argv[0], argv[1], arg(argc, argv, 2), "strictEqual");
    return JsValue();
}

JsValue a_not_strict_equal(int argc, JsValue* argv) {
    require_two(argc);
    if (same_value(argv[0], argv[1])) fail_with(argv[0], argv[1], arg(argc, argv, 2), "notStrictEqual");
    return JsValue();
}

JsValue a_deep_equal(int argc, JsValue* argv) {
    require_two(argc);
    if (!qor_deep_equal(argv[0], argv[1], false)) fail_with(argv[0], argv[1], arg(argc, argv, 2), "deepEqual");
    return JsValue();
}

JsValue a_not_deep_equal(int argc, JsValue* argv) {
    require_two(argc);
    if (qor_deep_equal(argv[0], argv[1], false)) fail_with(argv[0], argv[1], arg(argc, argv, 2), "notDeepEqual");
    return JsValue();
}

JsValue a_deep_strict_equal(int argc, JsValue* argv) {
    require_two(argc);
    if (!qor_deep_equal(argv[0], argv[1], true)) fail_with(argv[0], argv[1], arg(argc, argv, 2), "deepStrictEqual");
    return JsValue();
}

JsValue a_not_deep_strict_equal(int argc, JsValue* argv) {
    require_two(argc);
    if (qor_deep_equal(argv[0], argv[1], true)) fail_with(argv[0], argv[1], arg(argc, argv, 2), "notDeepStrictEqual");
    return JsValue();
}

// An Error message is thrown as it is. Without a message the text is "Failed" and generatedMessage
// is true.
JsValue a_fail(int argc, JsValue* argv) {
    JsValue message = arg(argc, argv, 0);
    if (qor_is_object(message) && qor_is_error(message)) qor_throw(js_clone_value(message));
    Hold m(message_given(message) ? js_clone_value(message) : qor_str_utf8("Failed"));
    qor_throw(make_assertion_error(JsValue(), JsValue(), m.v, "fail", !message_given(message)));
}

JsValue comparison_ctor(int, JsValue*) { return JsValue(); }

// The Comparison class is created on first use and its prototype kept in the static. It is the
// prototype of the two objects that expected_exception builds to compare only the checked keys.
JsValue comparison_proto() {
    static JsValue proto;
    if (proto.tag == JS_UNDEFINED) qor_node_keep(qor_node_class("Comparison", comparison_ctor, 0, &proto));
    return proto;
}

// Symbols go through inspection instead of string conversion, as in Symbol(x).
std::string text_of(JsValue v) { return v.tag == JS_SYMBOL ? qor_inspect(v, QorInspectOptions()) : qor_to_utf8(v); }

// Runs fn and answers the thrown value (fresh), or nothing when it did not throw.
bool run_catching(JsValue fn, JsValue* thrown) {
    // A non-function fn is reported as an argument type error before anything runs. A normal
    // return value is discarded.
    if (!qor_is_callable(fn)) qor_node_throw_arg_type("fn", "of type function", fn);
    try {
        Hold r(qor_call(fn, JsValue(), 0, nullptr));
    } catch (const std::exception& e) {
        *thrown = qor_catch_value(e);
        return true;
    }
    return false;
}

// Calls the regexp's own exec property, so a replaced exec is used. Any result other than null or
// undefined counts as a match.
bool regexp_matches(JsValue re, JsValue str) {
    Hold exec(qor_get(re, "exec"));
    JsValue a = str;
    Hold r(qor_call(exec.v, re, 1, &a));
    return r.v.tag != JS_NULL && r.v.tag != JS_UNDEFINED;
}

// Returning means the check passed. Otherwise it throws an AssertionError whose operator is
// fn_name. A RegExp expectation tests the thrown value's string form. An object needs the thrown
// value's matching properties. A class needs an instance. Any other function must return true.
void expected_exception(JsValue actual, JsValue expected, JsValue message, const char* fn_name) {
    bool generated = false;
    std::string msg = message_given(message) ? qor_to_utf8(message) : "";
    if (!qor_is_callable(expected)) {
        if (qor_kind(expected) == QOR_KIND_REGEXP) {
            Hold str(qor_to_string(actual));
            if (regexp_matches(expected, str.v)) return;
            if (msg.empty()) {
                generated = true;
                msg = "The input did not match the regular expression " + qor_inspect(expected, QorInspectOptions()) +
                      ". Input:\n\n" + qor_inspect(str.v, QorInspectOptions()) + "\n";
            }
        } else if (!qor_is_object(actual)) {
            JsValue err = make_assertion_error(actual, expected, message, "deepStrictEqual", !message_given(message));
            qor_node_set_str(err, "operator", fn_name);
            qor_throw(err);
        } else {
            std::vector<JsAtom> keys;
            qor_own_keys(expected, keys, QOR_KEYS_STRINGS | QOR_KEYS_ENUMERABLE_ONLY);
            // For an Error used as the expectation, name and message are compared as well, even
            // when they are not among its enumerable own keys.
            if (qor_is_error(expected)) {
                keys.push_back(qor_atom("name"));
                keys.push_back(qor_atom("message"));
            } else if (keys.empty()) {
                qor_node_throw(QOR_TYPE_ERROR, "ERR_INVALID_ARG_VALUE",
                               "The argument 'error' may not be an empty object. Received {}");
            }
            for (JsAtom k : keys) {
                Hold av(qor_get_atom(actual, k));
                Hold ev(qor_get_atom(expected, k));
                // A string property passes when a RegExp in expected matches it. For example,
                // {message: /bad/} accepts the message "bad input".
                if (av.v.tag == JS_STRING && qor_kind(ev.v) == QOR_KIND_REGEXP && regexp_matches(ev.v, av.v)) continue;
                if (!qor_has(actual, k) || !qor_deep_equal(av.v, ev.v, true)) {
                    // compare the two objects restricted to the keys that were checked, as Node's Comparison
                    Hold a(qor_obj_new_proto(comparison_proto())), e(qor_obj_new_proto(comparison_proto()));
                    // Only keys the thrown value has are copied to its side, so a missing key
                    // appears absent in the diff. The error still reports the full actual and
                    // expected values.
                    for (JsAtom key : keys) {
                        if (qor_has(actual, key)) qor_set_atom(a.v, key, qor_get_atom(actual, key));
                        qor_set_atom(e.v, key, qor_get_atom(expected, key));
                    }
                    JsValue err = make_assertion_error(a.v, e.v, message, "deepStrictEqual", !message_given(message));
                    qor_node_set(err, "actual", js_clone_value(actual));
                    qor_node_set(err, "expected", js_clone_value(expected));
                    qor_node_set_str(err, "operator", fn_name);
                    qor_throw(err);
                }
            }
            return;
        }
    } else {
        Hold proto(qor_get(expected, "prototype"));
        // A function without a prototype property, such as an arrow function, skips the instanceof
        // test.
        if (proto.v.tag != JS_UNDEFINED && qor_is_object(actual) && qor_instanceof(actual, expected)) return;
        Hold error_ctor(qor_get(qor_global_object(), "Error"));
        bool error_class = js_strict_equals(expected, error_ctor.v) || qor_instanceof(expected, error_ctor.v) ||
                           (qor_is_object(proto.v) && qor_is_object(error_ctor.v) && [&]() {
                               Hold ep(qor_get(error_ctor.v, "prototype"));
                               Hold pp(qor_get_prototype(proto.v));
                               while (qor_is_object(pp.v)) {
                                   if (js_strict_equals(pp.v, ep.v)) return true;
                                   JsValue next = qor_get_prototype(pp.v);
                                   // The current link is disposed before the next one replaces it
                                   // in the Hold.
                                   js_dispose_value(&pp.v);
                                   pp.v = next;
                               }
                               return false;
                           }());
        if (error_class) {
            if (msg.empty()) {
                generated = true;
                Hold en(qor_get(expected, "name"));
                msg = "The error is expected to be an instance of \"" + text_of(en.v) + "\". Received ";
                if (qor_is_object(actual) && qor_is_error(actual)) {
                    std::string name;
                    Hold ctor(qor_get(actual, "constructor"));
                    if (qor_is_object(ctor.v)) {
                        Hold cn(qor_get(ctor.v, "name"));
                        if (js_truthy(cn.v)) name = text_of(cn.v);
                    }
                    if (name.empty()) {
                        Hold an(qor_get(actual, "name"));
                        name = text_of(an.v);
                    }
                    // The same name with a failed instanceof means a different class that shares
                    // the name.
                    if (name == text_of(en.v)) msg += "an error with identical name but a different prototype.";
                    else msg += "\"" + name + "\"";
                    Hold am(qor_get(actual, "message"));
                    if (js_truthy(am.v)) msg += "\n\nError message:\n\n" + text_of(am.v);
                } else {
                    QorInspectOptions o;
                    o.depth = -1;
                    msg += "\"" + qor_inspect(actual, o) + "\"";
                }
            }
        } else {
            // The validation function is called with a fresh empty object as this and the thrown
            // value as its argument. Only the boolean true passes, so a truthy 1 still fails.
            JsValue a = actual;
            Hold self(qor_obj_new());
            Hold res(qor_call(expected, self.v, 1, &a));
            if (res.v.tag == JS_BOOL && res.v.as.b) return;
            if (msg.empty()) {
                generated = true;
                std::string name = qor_function_name(expected);
                msg = "The " + (name.empty() ? std::string() : "\"" + name + "\" ") +
                      "validation function is expected to return \"true\". Received " +
                      qor_inspect(res.v, QorInspectOptions());
                if (qor_is_object(actual) && qor_is_error(actual)) msg += "\n\nCaught error:\n\n" + qor_to_utf8(actual);
            }
        }
    }
    // Reached only when a RegExp, class or validation check fails. msg is the caller's message or
    // the generated text.
    Hold m(qor_str_utf8(msg));
    qor_throw(make_assertion_error(actual, expected, m.v, fn_name, generated));
}

// A string second argument is the message, not an expectation, as in throws(fn, "boom"). When
// nothing is thrown and expected has a truthy name, the text reads like "Missing expected
// exception (TypeError).".
JsValue a_throws(int argc, JsValue* argv) {
    JsValue thrown;
    JsValue expected = arg(argc, argv, 1);
    JsValue message = arg(argc, argv, 2);
    if (expected.tag == JS_STRING) {
        message = expected;
        expected = JsValue();
    }
    if (!run_catching(arg(argc, argv, 0), &thrown)) {
        std::string details;
        if (qor_is_object(expected)) {
            Hold n(qor_get(expected, "name"));
            if (js_truthy(n.v)) details += " (" + text_of(n.v) + ")";
        }
        details += message_given(message) ? ": " + qor_to_utf8(message) : ".";
        Hold m(qor_str_utf8("Missing expected exception" + details));
        qor_throw(make_assertion_error(JsValue(), expected, m.v, "throws", !message_given(message)));
    }
    Hold t(thrown);
    // With no expectation, any thrown value passes.
    if (expected.tag != JS_UNDEFINED) expected_exception(t.v, expected, message, "throws");
    return JsValue();
}

JsValue a_does_not_throw(int argc, JsValue* argv) {
    JsValue thrown;
    if (!run_catching(arg(argc, argv, 0), &thrown)) return JsValue();
    Hold t(thrown);
    // The message is the second argument when it is a string and the third otherwise, so
    // doesNotThrow(fn, TypeError, "m") uses "m".
    JsValue message = arg(argc, argv, 1).tag == JS_STRING ? arg(argc, argv, 1) : arg(argc, argv, 2);
    std::string details = message_given(message) ? ": " + qor_to_utf8(message) : ".";
    std::string actual_message;
    if (qor_is_object(t.v)) {
        Hold m(qor_get(t.v, "message"));
        actual_message = text_of(m.v);
    } else {
        actual_message = text_of(t.v);
    }
    Hold m(qor_str_utf8("Got unwanted exception" + details + "\nActual message: \"" + actual_message + "\""));
    qor_throw(make_assertion_error(t.v, JsValue(), m.v, "doesNotThrow", !message_given(message)));
}

JsValue match_impl(int argc, JsValue* argv, bool want) {
    JsValue str = arg(argc, argv, 0), re = arg(argc, argv, 1), message = arg(argc, argv, 2);
    if (qor_kind(re) != QOR_KIND_REGEXP) qor_node_throw_arg_type("regexp", "an instance of RegExp", re);
    const char* fn = want ? "match" : "doesNotMatch";
    // A non-string input fails both match and doesNotMatch. An Error message is thrown as it is.
    if (str.tag != JS_STRING || regexp_matches(re, str) != want) {
        if (qor_is_object(message) && qor_is_error(message)) qor_throw(js_clone_value(message));
        std::string msg;
        if (message_given(message)) {
            msg = qor_to_utf8(message);
        } else if (str.tag != JS_STRING) {
            msg = std::string("The \"string\" argument must be of type string. Received type ") +
                  qor_node_describe_received(str).substr(5);
        } else {
            msg = std::string(want ? "The input did not match the regular expression "
                                   : "The input was expected to not match the regular expression ") +
                  qor_inspect(re, QorInspectOptions()) + ". Input:\n\n" + qor_inspect(str, QorInspectOptions()) + "\n";
        }
        Hold m(qor_str_utf8(msg));
        qor_throw(make_assertion_error(str, re, m.v, fn, !message_given(message)));
    }
    return JsValue();
}

JsValue a_match(int argc, JsValue* argv) { return match_impl(argc, argv, true); }
JsValue a_does_not_match(int argc, JsValue* argv) { return match_impl(argc, argv, false); }

// Any value but undefined or null is thrown as it is, not wrapped in an AssertionError.
JsValue a_if_error(int argc, JsValue* argv) {
    JsValue v = arg(argc, argv, 0);
    if (v.tag == JS_UNDEFINED || v.tag == JS_NULL) return JsValue();
    qor_throw(js_clone_value(v));
}

// With strict set, the loose names map to the strict checks, so strict.equal is strictEqual. The
// strict names are the same on both objects.
void add_members(JsValue a, bool strict) {
    qor_node_method(a, "ok", a_ok, 0);
    qor_node_method(a, "fail", a_fail, 1);
    qor_node_method(a, "equal", strict ? a_strict_equal : a_equal, 3);
    qor_node_method(a, "notEqual", strict ? a_not_strict_equal : a_not_equal, 3);
    qor_node_method(a, "deepEqual", strict ? a_deep_strict_equal : a_deep_equal, 3);
    qor_node_method(a, "notDeepEqual", strict ? a_not_deep_strict_equal : a_not_deep_equal, 3);
    qor_node_method(a, "deepStrictEqual", a_deep_strict_equal, 3);
    qor_node_method(a, "notDeepStrictEqual", a_not_deep_strict_equal, 3);
    qor_node_method(a, "strictEqual", a_strict_equal, 3);
    qor_node_method(a, "notStrictEqual", a_not_strict_equal, 3);
    qor_node_method(a, "throws", a_throws, 3);
    qor_node_method(a, "doesNotThrow", a_does_not_throw, 3);
    qor_node_method(a, "match", a_match, 3);
    qor_node_method(a, "doesNotMatch", a_does_not_match, 3);
    qor_node_method(a, "ifError", a_if_error, 1);
    qor_node_set(a, "AssertionError", js_clone_value(g_assertion_error));
}

} // namespace

// assert itself is the ok function. assert.strict is a second ok function with strict members, and
// strict.strict refers back to it.
JsValue qor_node_module_assert() {
    ensure_class();
    JsValue a = js_native_fn(a_ok, "ok", 0);
    add_members(a, false);
    JsValue strict = js_native_fn(a_ok, "strict", 0);
    add_members(strict, true);
    qor_node_set(strict, "strict", js_clone_value(strict));
    qor_node_set(a, "strict", strict);
    return a;
}
