// Unicode tables generated at build time (cmake/gen_unicode_tables.cpp) from ICU's spoof
// checker and Unicode's variation-sequence files.
#pragma once

#include <span>

namespace vardex::unicode_data {

struct ConfusableFold {
  char32_t from;  ///< a non-ASCII code point
  char to;        ///< the ASCII letter or digit it looks like
};

struct VariationSequence {
  char32_t base;      ///< the character the selector follows
  char32_t selector;  ///< U+FE00..U+FE0F
};

// Sorted by code point.
std::span<const ConfusableFold> confusable_folds() noexcept;
// Sorted by base, then selector.
std::span<const VariationSequence> variation_sequences() noexcept;

}  // namespace vardex::unicode_data
