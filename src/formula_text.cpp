// Molecular formulas as text: see formula_text.h.

#include "formula_text.h"
#include <cstdio>

namespace peakweaver {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The count written from position i (1 when there are no digits), and i
// moved past its digits.
double read_count(const char* text, std::size_t length, std::size_t& i) {
    if (i >= length || !is_digit(text[i])) return 1;
    double count = 0;
    for (; i < length && is_digit(text[i]); ++i) count = count * 10 + (text[i] - '0');
    return count;
}

}  // namespace

void append_count(std::string& text, double n) {
    // Below 2^63 a whole double converts exactly; "%.0f" writes the same.
    if (n < 9223372036854775808.0) {
        append_count(text, static_cast<std::uint64_t>(n));
        return;
    }
    char digits[400];
    const int size = std::snprintf(digits, sizeof digits, "%.0f", n);
    if (size > 0) text.append(digits, static_cast<std::size_t>(size));
}

int FormulaAtoms::number_of(const char* text, std::size_t length) {
    std::string key(text, length);
    const auto found = numbers.find(key);
    if (found != numbers.end()) return found->second;
    const int number = static_cast<int>(symbols.size());
    symbols.push_back(key);
    numbers.emplace(std::move(key), number);
    return number;
}

bool read_formula(const char* text, std::size_t length, std::size_t at, FormulaAtoms& out,
                  FormulaScratch& scratch) {
    std::vector<FormulaToken>& tokens = scratch.tokens;
    tokens.clear();
    int depth = 0;
    std::size_t i = 0;
    while (i < length) {
        const char c = text[i];
        if (is_upper(c) || c == '[') {
            // a symbol, or a label such as "[13C]": "[", a mass number, a
            // symbol and "]"
            const std::size_t start = i++;
            if (c == '[') {
                if (i >= length || !is_digit(text[i])) return false;
                while (i < length && is_digit(text[i])) ++i;
                if (i >= length || !is_upper(text[i])) return false;
                ++i;
            }
            while (i < length && is_lower(text[i])) ++i;
            if (c == '[') {
                if (i >= length || text[i] != ']') return false;
                ++i;
            }
            const std::size_t end = i;
            tokens.push_back({FormulaToken::atom, start, end - start, read_count(text, length, i)});
        } else if (c == '(') {
            ++depth;
            ++i;
            tokens.push_back({FormulaToken::open, i - 1, 1, 1});
        } else if (c == ')') {
            // a bracket closing none, or closing right after it opened
            if (depth == 0 || tokens.back().kind == FormulaToken::open) return false;
            --depth;
            const std::size_t start = i++;
            tokens.push_back({FormulaToken::close, start, 1, read_count(text, length, i)});
        } else {
            return false;
        }
    }
    if (depth != 0) return false;

    // Each atom's count times those of the brackets around it, from the
    // outermost in, found walking backwards; then summed per symbol (a
    // formula's symbols are numbered once it is known to be one).
    std::vector<double>& outer = scratch.outer;
    outer.clear();
    double factor = 1;
    for (std::size_t k = tokens.size(); k-- > 0;) {
        FormulaToken& token = tokens[k];
        if (token.kind == FormulaToken::close) {
            outer.push_back(factor);
            factor *= token.count;
        } else if (token.kind == FormulaToken::open) {
            factor = outer.back();
            outer.pop_back();
        } else {
            token.count *= factor;
        }
    }
    // Each symbol's entry of this formula, marked with the formula's
    // number plus 1, so that the marks of earlier formulas need no clearing.
    std::vector<std::size_t>& marked = scratch.marked;
    std::vector<std::size_t>& entry = scratch.entry;
    for (const FormulaToken& token : tokens) {
        if (token.kind != FormulaToken::atom) continue;
        const std::size_t symbol =
            static_cast<std::size_t>(out.number_of(text + token.start, token.length));
        if (symbol >= marked.size()) {
            marked.resize(symbol + 1, 0);
            entry.resize(symbol + 1, 0);
        }
        if (marked[symbol] == at + 1) {
            out.count[entry[symbol]] += token.count;
            continue;
        }
        marked[symbol] = at + 1;
        entry[symbol] = out.symbol.size();
        out.formula.push_back(at);
        out.symbol.push_back(static_cast<int>(symbol));
        out.count.push_back(token.count);
    }
    return true;
}

}  // namespace peakweaver
