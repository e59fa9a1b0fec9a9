// Splitting one generated unit into several translation units that the host
// compiler can build in parallel.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The program `text` (as CEmitter::emitModules writes it) as at most `units`
// translation units that link into the same program:
//   - every unit starts with the shared head: the unit's preprocessor lines,
//     every declaration, and extern declarations of the file-scope variables;
//   - the first unit defines the file-scope variables;
//   - the function definitions are dealt out whole, in text order, each to
//     the unit that holds the fewest bytes so far;
// Names that were internal (`static`) and are now shared between units lose
// `static` and become hidden symbols with the same names. Inline definitions
// go into every unit.
// The text comes back unchanged, as the only unit, when `units` is below 2,
// when it holds fewer than two function definitions, or when it holds a
// top-level construct that the split does not know (then it is one unit, as
// before).
std::vector<std::string> splitUnit(const std::string& text, size_t units);
