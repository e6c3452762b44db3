#ifndef PEAKWEAVER_FORMULA_TEXT_H
#define PEAKWEAVER_FORMULA_TEXT_H

// Molecular formulas as text: reading them as parse_formula() documents
// them (element symbols and isotope labels, "[13C]", with optional counts,
// and round brackets with an optional count after the closing one), and
// writing counts. Plain C++, no R.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace peakweaver {

// The atoms of many formulas, one entry per distinct symbol of a formula
// (in the order the symbols first appear in it), with its count summed over
// the formula and multiplied by the counts of the brackets around each
// occurrence. Symbols are kept as written ("D" stays "D"), numbered from 0
// in order of first appearance over all formulas.
struct FormulaAtoms {
    std::vector<std::size_t> formula;  // which formula
    std::vector<int> symbol;           // index into `symbols`
    std::vector<double> count;
    std::vector<std::string> symbols;
    std::unordered_map<std::string, int> numbers;

    int number_of(const char* text, std::size_t length);
};

// A token of one formula: an atom (its symbol the `length` bytes from
// `start`) with its count, "(", or ")" with its count.
struct FormulaToken {
    enum Kind { atom, open, close } kind;
    std::size_t start, length;
    double count;
};

// Room for reading formulas, kept from one to the next: the tokens of one,
// and per symbol number the last formula that had it and its entry there.
struct FormulaScratch {
    std::vector<FormulaToken> tokens;
    std::vector<double> outer;
    std::vector<std::size_t> marked, entry;
};

// Reads formula number `at`, `length` bytes at `text`, adding its atoms to
// `out`; `scratch` serves one `out`, whose formulas have distinct numbers.
// False, adding nothing, when the text is not a formula: a character
// outside the grammar, or round brackets that do not pair up or hold
// nothing. Counts are read as the decimal digits say, in double precision;
// a count beyond what an R integer holds is left for the caller to refuse.
// Linear in the length of the text.
bool read_formula(const char* text, std::size_t length, std::size_t at, FormulaAtoms& out,
                  FormulaScratch& scratch);

// Appends the decimal digits of n > 0.
inline void append_count(std::string& text, std::uint64_t n) {
    char digits[20];
    int at = 20;
    while (n > 0) {
        digits[--at] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    text.append(digits + at, 20 - at);
}

// Appends the whole number n > 0 as printf's "%.0f" writes it.
void append_count(std::string& text, double n);

}  // namespace peakweaver

#endif
