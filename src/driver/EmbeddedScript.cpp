/*
 * Turns script bytes into C++ source text. byteArrayText writes the array and its length line.
 * controlPlaneUnit wraps that in a whole unit whose main runs the embedded bundle and then the
 * event loop. islandByteArray puts only a banner in front of it.
 */
#include "driver/EmbeddedScript.h"

std::string byteArrayText(const std::string& name, const std::string& lengthLineStart,
                          const std::string& lengthLineEnd, const std::vector<unsigned char>& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text = "static const unsigned char " + name + "[] = {";
    // Each item takes at most five characters ("0x", two hex digits, a comma), plus one newline
    // per 20 items.
    text.reserve(text.size() + bytes.size() * 5 + bytes.size() / 20 + 128);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += ',';
        // Items 0, 20, 40, … each start a new line, so the first item stands on the line after
        // "{".
        if (i % 20 == 0) text += '\n';
        text += "0x";
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0f];
    }
    // An empty script gives just the 0x00 item with length 0; {0xab} gives "0xab,0x00" with length
    // 1.
    if (!bytes.empty()) text += ',';
    text += "0x00\n};\n";
    text += lengthLineStart + std::to_string(bytes.size()) + lengthLineEnd;
    return text;
}

std::string controlPlaneUnit(const std::vector<unsigned char>& script) {
    // The script travels as hexadecimal items only, so nothing in it can
    // read as a feature marker of the unit.
    return "/* zelm generated: control plane (QuickJS + native I/O) */\n"
           "#define QOR_RUNTIME_QUICKJS 1\n"
           "#define QOR_RUNTIME_UV 1\n"
           "#define QOR_HAVE_UV 1\n"
           "#define QOR_RUNTIME_NODE_IO 1\n"
           "#define QOR_QJS_CONTROL_PLANE 1\n"
           "#include \"runtime/qor_runtime.h\"\n"
           "#include <stddef.h>\n" +
           byteArrayText("qor_control_bundle", "static const size_t qor_control_bundle_len = ", ";\n", script) +
           "int main() {\n"
           "  qor_control_plane_run_embedded(qor_control_bundle, qor_control_bundle_len);\n"
           "  qor_uv_run_loop_forever();\n"
           "  return 0;\n}\n";
}

std::string islandByteArray(const std::vector<unsigned char>& island) {
    return "/* zelm generated: embedded QuickJS npm island (true hybrid) */\n" +
           byteArrayText("qor_hybrid_island_bundle", "static const unsigned long long qor_hybrid_island_bundle_len = ",
                         "ULL;\n", island);
}
