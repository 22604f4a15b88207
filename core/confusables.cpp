/*
 * Folds single characters to the ASCII letter or digit they imitate and turns upside-down text
 * upright. fold_look_alike searches the generated confusable data first and falls back to the
 * upside-down table. turn_right_side_up collects each line's code points, then writes them in
 * reverse, mapping each through the upside-down table, then the turned-pair table, else keeping
 * it. Both local tables are searched with lower_bound, so they must stay sorted by code point,
 * which the static_asserts check at compile time.
 */
#include "confusables.h"

#include <algorithm>
#include <utility>

#include "text.h"
#include "unicode_data.h"

namespace vardex {
namespace {

// Letters as upside-down text generators print them, with the letter they show upright.
// Only characters that ordinary text does not use as themselves: ASCII letters that turn
// into other ASCII letters are in kTurnedOther instead. Sorted by code point.
constexpr std::pair<char32_t, char> kUpsideDown[] = {
    {0x0183, 'g'}, {0x0186, 'C'}, {0x018E, 'E'}, {0x01DD, 'e'}, {0x0250, 'a'}, {0x0254, 'c'},
    {0x025F, 'f'}, {0x0265, 'h'}, {0x026F, 'm'}, {0x0279, 'r'}, {0x027E, 'j'}, {0x0287, 't'}, {0x028C, 'v'},
    {0x028D, 'w'}, {0x028E, 'y'}, {0x029E, 'k'}, {0x02E5, 'L'}, {0x039B, 'V'}, {0x0500, 'P'},
    {0x15E1, 'D'}, {0x1D09, 'i'}, {0x1D1A, 'R'}, {0x2132, 'F'}, {0x2141, 'G'}, {0x2142, 'L'},
    {0x2144, 'Y'}, {0x2200, 'A'}, {0x2229, 'U'}, {0x22A5, 'T'}, {0x2534, 'T'}, {0xA781, 'l'},
    {0x10412, 'B'},
};

// Characters that turn into another character when the text is turned over.
constexpr std::pair<char32_t, char32_t> kTurnedOther[] = {
    {'\'', ','}, {',', '\''}, {'6', '9'}, {'9', '6'}, {'M', 'W'}, {'W', 'M'}, {'b', 'q'}, {'d', 'p'},
    {'n', 'u'}, {'p', 'd'}, {'q', 'b'}, {'u', 'n'}, {0x00A1, '!'}, {0x00BF, '?'}, {0x017F, 'J'},
    {0x02D9, '.'},
};

// Returns the row whose first member equals `c`, or the table's end; the binary search gives wrong
// answers unless rows are sorted by first.
template <class Table>
auto find(const Table& table, char32_t c) {
  const auto it = std::lower_bound(std::begin(table), std::end(table), c,
                                   [](const auto& row, char32_t key) { return row.first < key; });
  return it != std::end(table) && it->first == c ? it : std::end(table);
}

constexpr auto kByFirst = [](const auto& a, const auto& b) { return a.first < b.first; };
// A new row added out of order fails the build here, instead of making lookups silently miss it.
static_assert(std::is_sorted(std::begin(kUpsideDown), std::end(kUpsideDown), kByFirst));
static_assert(std::is_sorted(std::begin(kTurnedOther), std::end(kTurnedOther), kByFirst));

char upside_down_fold(char32_t c) noexcept {
  const auto it = find(kUpsideDown, c);
  return it != std::end(kUpsideDown) ? it->second : 0;
}

}  // namespace

char fold_look_alike(char32_t c) noexcept {
  // ASCII never folds, so plain letters and digits always stay themselves.
  if (c < 0x80) return 0;
  const auto folds = unicode_data::confusable_folds();
  // The binary search needs the generated folds sorted by `from`.
  const auto it = std::lower_bound(folds.begin(), folds.end(), c,
                                   [](const unicode_data::ConfusableFold& f, char32_t key) { return f.from < key; });
  // The generated data takes precedence: a code point listed there never reaches the upside-down
  // table.
  if (it != folds.end() && it->from == c) return it->to;
  return upside_down_fold(c);
}

bool is_upside_down_letter(char32_t c) noexcept { return upside_down_fold(c) != 0; }

std::string turn_right_side_up(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::u32string line;
  // Writes the pending line backwards, then clears it. For example, the line "ɐq" is read as q
  // then ɐ: q turns into b and ɐ folds to a, giving "ba".
  const auto flush = [&] {
    for (auto it = line.rbegin(); it != line.rend(); ++it) {
      const char32_t c = *it;
      // A nonzero char means the upside-down table matched, so it is checked before the turned
      // pairs.
      if (const char upright = upside_down_fold(c)) {
        out += upright;
      } else if (const auto turned = find(kTurnedOther, c); turned != std::end(kTurnedOther)) {
        append_utf8(out, turned->second);
      } else {
        append_utf8(out, c);
      }
    }
    line.clear();
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    // A newline ends a line; lines keep their order, and only characters within each line are
    // reversed.
    if (c == '\n') {
      flush();
      out += '\n';
    } else {
      line += c;
    }
  }
  // Emits the last line, which has no trailing newline, or nothing when the text is empty.
  flush();
  return out;
}

}  // namespace vardex
