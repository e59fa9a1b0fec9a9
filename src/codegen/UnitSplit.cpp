// Splits a generated unit along its top-level items. The generator writes
// every top-level item from column 0: preprocessor lines, the banner comment,
// one-line declarations, and definitions whose first line ends in ") {" and
// whose last line is a lone "}"; everything inside a definition is indented.
#include "codegen/UnitSplit.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool isIdentifier(const std::string& word) {
    if (word.empty() || std::isdigit(static_cast<unsigned char>(word[0]))) return false;
    for (char c : word)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// "static <Type> <name>;" or "static <Type> <name>[<digits>];": the type and
// the declarator, else false.
bool fileScopeVariable(const std::string& line, std::string& type, std::string& declarator) {
    if (!startsWith(line, "static ") || !endsWith(line, ";")) return false;
    const std::string rest = line.substr(7, line.size() - 8);
    const size_t space = rest.find(' ');
    if (space == std::string::npos) return false;
    type = rest.substr(0, space);
    declarator = rest.substr(space + 1);
    std::string name = declarator;
    const size_t bracket = name.find('[');
    if (bracket != std::string::npos) {
        if (!endsWith(name, "]") || bracket + 2 >= name.size()) return false;
        for (size_t i = bracket + 1; i + 1 < name.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
        name.resize(bracket);
    }
    return isIdentifier(type) && isIdentifier(name);
}

// A function declaration or a definition's first line, without `static`.
std::string shared(const std::string& line) {
    return startsWith(line, "static ") && !startsWith(line, "static inline ") ? line.substr(7) : line;
}

// A declaration that stays as it is: the `this` slot, a macro that declares a runtime function.
bool keptDeclaration(const std::string& line) {
    return line.find("__attribute__") != std::string::npos;
}

}  // namespace

std::vector<std::string> splitUnit(const std::string& text, size_t units) {
    const std::vector<std::string> whole{text};
    if (units < 2) return whole;

    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) return whole; // the generator ends every line
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }

    // The head (in order), the variable definitions of the first unit and
    // the definitions to deal out.
    std::string head;
    std::string variables;
    std::vector<std::string> definitions;
    std::unordered_set<std::string> declared; // function declarations of the head
    size_t lastInclude = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string type, declarator;
        if (line.empty()) {
            // Blank lines of the head stay, single; those between definitions go.
            if (definitions.empty() && !head.empty() && !endsWith(head, "\n\n")) head += "\n";
        } else if (line[0] == '#' || (startsWith(line, "/*") && endsWith(line, "*/"))) {
            if (startsWith(line, "#include")) lastInclude = head.size() + line.size() + 1;
            head += line + "\n";
        } else if (endsWith(line, ") {")) {
            size_t close = i + 1;
            while (close < lines.size() && lines[close] != "}") {
                if (!lines[close].empty() && lines[close][0] != ' ') return whole;
                ++close;
            }
            if (close == lines.size()) return whole;
            std::string body = startsWith(line, "static inline ") || startsWith(line, "inline ") ? line : shared(line);
            body += "\n";
            for (size_t k = i + 1; k <= close; ++k) body += lines[k] + "\n";
            // Inline definitions must be seen in every unit that uses them.
            if (startsWith(line, "static inline ") || startsWith(line, "inline ")) {
                head += body;
            } else {
                // Declared in every unit, as not every definition is declared before it.
                const std::string header = shared(line);
                const std::string declaration = header.substr(0, header.size() - 2) + ";";
                if (declared.insert(declaration).second) head += declaration + "\n";
                definitions.push_back(std::move(body));
            }
            i = close;
        } else if (fileScopeVariable(line, type, declarator)) {
            head += "extern " + type + " " + declarator + ";\n";
            variables += type + " " + declarator + ";\n";
        } else if (endsWith(line, ");") && line.find('(') != std::string::npos) {
            const std::string declaration = keptDeclaration(line) ? line : shared(line); // a function declaration
            if (declared.insert(declaration).second) head += declaration + "\n";
        } else {
            return whole;
        }
    }
    if (definitions.size() < 2 || lastInclude == std::string::npos) return whole;
    if (units > definitions.size()) units = definitions.size();

    // Everything after the runtime headers names symbols of this program: hidden, shared by the units.
    head.insert(lastInclude, "#pragma GCC visibility push(hidden)\n");

    // Each definition, in text order, goes to the unit that holds the fewest
    // bytes so far: kinds of definition that cost the host compiler more or
    // less per byte (compiled functions, native functions) come in long runs,
    // and dealing them out spreads each kind over every unit.
    std::vector<std::string> result(units, head);
    result[0] += variables;
    std::vector<size_t> load(units, 0);
    for (const std::string& d : definitions) {
        const size_t k = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        result[k] += "\n" + d;
        load[k] += d.size();
    }
    return result;
}
