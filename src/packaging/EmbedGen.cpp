// The embedded asset table: every file of the public folder as a byte array
// with its path and MIME type, and qor_embed_lookup to find one by path.
//
//   css/site.css  =>  static const char qor_emb_mime_css_site_css[] = "text/css; charset=utf-8";
//                     static const unsigned char qor_emb_blob_css_site_css[] = { 0x62,... };
//                     { "css/site.css" , qor_emb_blob_css_site_css , (size_t)42 , qor_emb_mime_css_site_css },
#include "packaging/EmbedGen.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qor_embed_gen {

namespace {

const char kOctetStream[] = "application/octet-stream";

const char kRowType[] =
    "typedef struct QORembRow {\n"
    "    const char *path;\n"
    "    const unsigned char *data;\n"
    "    size_t len;\n"
    "    const char *mime;\n"
    "} QORembRow;\n\n";

const char kLookup[] =
    "extern \"C\" int qor_embed_lookup(const char *path_in,\n"
    "    const unsigned char **out_data, size_t *out_len,\n"
    "    const char **out_mime) {\n"
    "  if (!path_in || !out_data || !out_len || !out_mime) return 0;\n"
    "  while (*path_in == '/') ++path_in;\n"
    "  char needle[8192];\n"
    "  strncpy(needle, path_in, sizeof(needle) - 1);\n"
    "  needle[sizeof(needle) - 1] = 0;\n"
    "  const size_t nrow = sizeof(qor_emb_rows) / sizeof(qor_emb_rows[0]);\n"
    "  for (size_t i = 0; i < nrow; ++i) {\n"
    "    const QORembRow *row = &qor_emb_rows[i];\n"
    "    if (strcmp(row->path, needle) == 0) {\n"
    "      *out_len = row->len;\n"
    "      *out_data = (row->len == 0 || !row->data) ? (const unsigned char *)\"\" : row->data;\n"
    "      *out_mime = row->mime;\n"
    "      return 1;\n"
    "    }\n"
    "  }\n"
    "  return 0;\n"
    "}\n";

// One row of the table, recorded while the per-file definitions are written.
struct RowParts {
    std::string path;
    std::string mimeVar;
    std::string blobVar;
    uint64_t len;
};

// Letters and digits kept, every other byte '_', and '_' in front of an
// empty result or a leading digit: 404.html => _404_html.
std::string assetIdentifier(const std::string& relPath) {
    std::string id;
    for (char c : relPath) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        id += keep ? c : '_';
    }
    if (id.empty() || (id[0] >= '0' && id[0] <= '9')) id.insert(0, 1, '_');
    return id;
}

// The identifier of `relPath`, told apart from those already `used` by "_2",
// "_3" and so on (a-b.js and a_b.js share a_b_js).
std::string distinctIdentifier(const std::string& relPath, std::set<std::string>& used) {
    const std::string base = assetIdentifier(relPath);
    std::string id = base;
    for (int n = 2; used.count(id) != 0; ++n) id = base + "_" + std::to_string(n);
    used.insert(id);
    return id;
}

// A backslash before '"' and '\\', a line feed as \n; other bytes unchanged.
std::string escapeCString(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// "{", then 0x.. entries sixteen to a line, then "\n};\n\n".
void writeByteArray(std::ofstream& out, const std::string& blobVar, const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text = "static const unsigned char " + blobVar + "[] = {";
    text.reserve(text.size() + bytes.size() * 5 + bytes.size() / 16 * 3 + 8);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) text += "\n  ";
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        const char entry[4] = {'0', 'x', kHex[b >> 4], kHex[b & 15]};
        text.append(entry, 4);
        if (i + 1 < bytes.size()) text += ',';
    }
    text += "\n};\n\n";
    out << text;
}

}  // namespace

std::vector<EmbedFile> listPublicRecursive(const fs::path& publicDir) {
    // Only subfolders may be skipped for lack of permission: a public folder
    // that cannot be read is an error.
    (void)fs::directory_iterator(publicDir);
    std::vector<EmbedFile> files;
    for (fs::recursive_directory_iterator it(publicDir, fs::directory_options::skip_permission_denied), end;
         it != end; ++it) {
        // A link counts as what it points to; links to folders are not entered.
        if (!it->is_regular_file()) continue;
        // Canonical forms on both sides: a link to a file outside the folder
        // gets a path that climbs out, and is left out below.
        const std::string relPath = fs::relative(it->path(), publicDir).generic_u8string();
        if (relPath.find("..") != std::string::npos) continue;
        files.push_back(EmbedFile{relPath, it->path()});
    }
    std::sort(files.begin(), files.end(),
              [](const EmbedFile& a, const EmbedFile& b) { return a.relPath < b.relPath; });
    return files;
}

std::string mimeForExtension(const fs::path& p) {
    static const std::map<std::string, std::string> m = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
    };
    std::string ext = p.filename().extension().u8string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto found = m.find(ext);
    return found != m.end() ? found->second : kOctetStream;
}

void emitCpp(const std::vector<EmbedFile>& files, const fs::path& outPath) {
    std::ofstream out(outPath);
    if (!out) throw std::runtime_error("emitCpp: cannot write " + outPath.u8string());
    out << "#include \"runtime/qor_embed.h\"\n"
        << "#include <string.h>\n\n";

    std::vector<RowParts> rows;
    std::set<std::string> used;
    for (const EmbedFile& file : files) {
        std::ifstream in(file.fullPath, std::ios::in | std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + file.fullPath.u8string());
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

        const std::string id = distinctIdentifier(file.relPath, used);
        RowParts row{file.relPath, "qor_emb_mime_" + id, "qor_emb_blob_" + id, bytes.size()};
        out << "static const char " << row.mimeVar << "[] = \"" << escapeCString(mimeForExtension(file.fullPath))
            << "\";\n";
        if (!bytes.empty()) writeByteArray(out, row.blobVar, bytes);
        rows.push_back(std::move(row));
    }

    out << kRowType;
    out << "static const QORembRow qor_emb_rows[] = {\n";
    for (const RowParts& row : rows) {
        out << "    { \"" << escapeCString(row.path) << "\" , " << (row.len > 0 ? row.blobVar : "NULL")
            << " , (size_t)" << row.len << " , " << row.mimeVar << " },\n";
    }
    out << "};\n\n";
    out << kLookup;
    // A table cut short (a full disk) would fail later in the host compiler, far from its cause.
    out.close();
    if (!out) throw std::runtime_error("emitCpp: cannot write " + outPath.u8string());
}

}  // namespace qor_embed_gen
