// Candidates for many patterns in one scan: a Vectorscan database of prefilter expressions
// (one or more per rule) and the scan that reports where each expression's matches end.
// Compiled once per rule set; scanning uses a scratch space of the calling thread, so one
// database serves several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace vardex {

class Candidates {
 public:
  struct Hit {
    std::uint32_t expression;  ///< the id given to build() for the expression
    std::size_t end;           ///< byte offset just past the expression's match
  };

  Candidates() = default;

  // Compiles `expressions` (Vectorscan syntax, matched as UTF-8), whose hits report `ids`.
  // Expressions that Vectorscan refuses are left out and their positions listed in
  // `refused`; the rest still build.
  static Candidates build(const std::vector<std::string>& expressions, const std::vector<std::uint32_t>& ids,
                          std::vector<std::size_t>& refused);

  // Compiles plain byte strings matched without regard to ASCII case, whose hits report
  // `ids` (Vectorscan compiles these much faster than the same as expressions).
  static Candidates build_caseless_literals(const std::vector<std::string>& literals,
                                            const std::vector<std::uint32_t>& ids);

  bool empty() const { return db_ == nullptr; }

  // Appends the hits whose matches lie within text[from, to) (valid UTF-8 there), ordered by
  // end offset; offsets count from the start of `text`.
  void scan(std::string_view text, std::size_t from, std::size_t to, std::vector<Hit>& hits) const;

 private:
  struct Database;
  std::shared_ptr<const Database> db_;
};

}  // namespace vardex
