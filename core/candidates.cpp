#include "candidates.h"

#include <hs/hs.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <unordered_map>

namespace vardex {
namespace {

std::atomic<std::uint64_t> next_serial{1};

}  // namespace

struct Candidates::Database {
  hs_database_t* db = nullptr;
  std::uint64_t serial = 0;  ///< tells databases apart for the per-thread scratch
  // Each pattern of the database reports the ids owners[first[p]], ..., owners[first[p + 1] - 1].
  std::vector<std::uint32_t> first, owners;

  Database(hs_database_t* compiled, const std::vector<std::vector<std::uint32_t>>& ids) : db(compiled), serial(next_serial++) {
    first.push_back(0);
    for (const auto& of_pattern : ids) {
      owners.insert(owners.end(), of_pattern.begin(), of_pattern.end());
      first.push_back(static_cast<std::uint32_t>(owners.size()));
    }
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { hs_free_database(db); }
};

namespace {

// The scratch space of this thread, made large enough for `db`. Every database this thread
// has scanned with fits it afterwards.
hs_scratch_t* thread_scratch(const hs_database_t* db, std::uint64_t serial) {
  struct Holder {
    hs_scratch_t* scratch = nullptr;
    std::vector<std::uint64_t> fitted;  ///< serials of the databases the scratch was grown for
    ~Holder() { hs_free_scratch(scratch); }
  };
  thread_local Holder holder;
  if (std::find(holder.fitted.begin(), holder.fitted.end(), serial) == holder.fitted.end()) {
    if (hs_alloc_scratch(db, &holder.scratch) != HS_SUCCESS) throw std::bad_alloc();
    if (holder.fitted.size() >= 64) holder.fitted.erase(holder.fitted.begin());
    holder.fitted.push_back(serial);
  }
  return holder.scratch;
}

struct Sink {
  std::vector<Candidates::Hit>* hits;
  std::size_t offset;  ///< of the scanned piece in the text
  const std::vector<std::uint32_t>* first;
  const std::vector<std::uint32_t>* owners;
};

int on_match(unsigned int pattern, unsigned long long, unsigned long long to, unsigned int, void* context) {
  const auto& sink = *static_cast<const Sink*>(context);
  const std::size_t end = sink.offset + static_cast<std::size_t>(to);
  // Two alternatives of one expression that end at the same place give the same hit twice,
  // as two literals of one set do: a repeated hit only repeats a window.
  for (std::uint32_t k = (*sink.first)[pattern]; k < (*sink.first)[pattern + 1]; ++k) {
    sink.hits->push_back({(*sink.owners)[k], end});
  }
  return 0;
}

// The top-level alternatives of a Vectorscan expression (the expression itself when it has
// one, or when an alternative is empty), looking inside one group that wraps it whole.
std::vector<std::string_view> alternatives(std::string_view e) {
  // Where the group or class opening at `i` closes (e.size() when it does not).
  auto skip = [&](std::size_t i, auto& self) -> std::size_t {
    const char close = e[i] == '[' ? ']' : ')';
    std::size_t j = i + 1;
    if (close == ']' && j < e.size() && e[j] == '^') ++j;
    if (close == ']' && j < e.size() && e[j] == ']') ++j;
    while (j < e.size() && e[j] != close) {
      if (e[j] == '\\') {
        j += 2;
      } else if (close == ')' && (e[j] == '(' || e[j] == '[')) {
        j = self(j, self) + 1;
      } else {
        ++j;
      }
    }
    return std::min(j, e.size());
  };
  if (e.starts_with("(?:") && skip(0, skip) == e.size() - 1) e = e.substr(3, e.size() - 4);
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (std::size_t j = 0; j <= e.size();) {
    if (j == e.size() || e[j] == '|') {
      if (j == from) return {e};
      parts.push_back(e.substr(from, j - from));
      from = ++j;
    } else if (e[j] == '\\') {
      j = std::min(j + 2, e.size());
    } else if (e[j] == '(' || e[j] == '[') {
      j = std::min(skip(j, skip) + 1, e.size());
    } else {
      ++j;
    }
  }
  return parts;
}

// The distinct patterns of a database and the ids each reports, in the order first met.
struct Patterns {
  std::vector<std::string> texts;
  std::vector<std::vector<std::uint32_t>> ids;
  std::vector<std::vector<std::size_t>> callers;  ///< positions in the caller's list

  std::unordered_map<std::string, std::size_t> index;

  void add(std::string_view text, std::uint32_t id, std::size_t caller) {
    const auto [at, added] = index.try_emplace(std::string(text), texts.size());
    if (added) {
      texts.emplace_back(text);
      ids.emplace_back();
      callers.emplace_back();
    }
    const std::size_t p = at->second;
    if (std::find(ids[p].begin(), ids[p].end(), id) == ids[p].end()) ids[p].push_back(id);
    callers[p].push_back(caller);
  }
};

}  // namespace

Candidates Candidates::build(const std::vector<std::string>& expressions, const std::vector<std::uint32_t>& ids_of,
                             std::vector<std::size_t>& refused) {
  // Identical expressions, and identical alternatives of expressions, compile once: a text
  // where many rules' words stand close together then costs one report per place, not one
  // per rule.
  refused.clear();
  std::vector<bool> out_of(expressions.size(), false);
  Candidates out;
  while (true) {
    Patterns patterns;
    for (std::size_t i = 0; i < expressions.size(); ++i) {
      if (out_of[i]) continue;
      for (std::string_view part : alternatives(expressions[i])) patterns.add(part, ids_of[i], i);
    }
    if (patterns.texts.empty()) break;
    std::vector<const char*> texts;
    std::vector<unsigned int> flags, ids;
    for (std::size_t p = 0; p < patterns.texts.size(); ++p) {
      texts.push_back(patterns.texts[p].c_str());
      flags.push_back(HS_FLAG_UTF8);
      ids.push_back(static_cast<unsigned int>(p));
    }
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    const hs_error_t rc = hs_compile_multi(texts.data(), flags.data(), ids.data(), static_cast<unsigned int>(texts.size()),
                                           HS_MODE_BLOCK, nullptr, &db, &error);
    if (rc == HS_SUCCESS) {
      out.db_ = std::make_shared<const Database>(db, patterns.ids);
      break;
    }
    const int which = error == nullptr ? -1 : error->expression;
    hs_free_compile_error(error);
    if (which < 0 || static_cast<std::size_t>(which) >= patterns.texts.size()) {
      // A failure of the whole set (memory): no prefilter at all.
      for (std::size_t i = 0; i < expressions.size(); ++i) {
        if (!out_of[i]) refused.push_back(i);
      }
      break;
    }
    // Every expression with the refused part is left out whole.
    for (std::size_t i : patterns.callers[static_cast<std::size_t>(which)]) {
      if (!out_of[i]) refused.push_back(i);
      out_of[i] = true;
    }
  }
  std::sort(refused.begin(), refused.end());
  return out;
}

Candidates Candidates::build_caseless_literals(const std::vector<std::string>& literals,
                                               const std::vector<std::uint32_t>& ids) {
  Candidates out;
  if (literals.empty()) return out;
  Patterns patterns;
  for (std::size_t i = 0; i < literals.size(); ++i) patterns.add(literals[i], ids[i], i);
  std::vector<const char*> texts;
  std::vector<std::size_t> lengths;
  std::vector<unsigned int> flags, id_list;
  for (std::size_t p = 0; p < patterns.texts.size(); ++p) {
    texts.push_back(patterns.texts[p].data());
    lengths.push_back(patterns.texts[p].size());
    flags.push_back(HS_FLAG_CASELESS);
    id_list.push_back(static_cast<unsigned int>(p));
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_lit_multi(texts.data(), flags.data(), id_list.data(), lengths.data(), static_cast<unsigned int>(texts.size()),
                           HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    throw InternalFault("prefilter: literals do not compile");
  }
  out.db_ = std::make_shared<const Database>(db, patterns.ids);
  return out;
}

void Candidates::scan(std::string_view text, std::size_t from, std::size_t to, std::vector<Hit>& hits) const {
  // Vectorscan needs valid UTF-8: the region moves to character boundaries (no match
  // starts or ends inside a character).
  auto continuation = [&](std::size_t i) { return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  while (continuation(from)) ++from;
  while (to > from && continuation(to)) --to;
  if (db_ == nullptr || to <= from) return;
  hs_scratch_t* scratch = thread_scratch(db_->db, db_->serial);
  // Vectorscan takes 32-bit lengths: longer texts go in pieces that overlap by the widest
  // expression's reach, which the callers bound far below the piece size.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  const std::size_t first = hits.size();
  for (std::size_t at = from; at < to;) {
    std::size_t end = std::min(to, at + kPiece);
    while (end < to && continuation(end)) --end;
    const Sink sink{&hits, at, &db_->first, &db_->owners};
    if (hs_scan(db_->db, text.data() + at, static_cast<unsigned int>(end - at), 0, scratch, on_match, const_cast<Sink*>(&sink)) !=
        HS_SUCCESS) {
      throw InternalFault("prefilter scan failed");
    }
    if (end == to) break;
    at = end - 4096;
    while (continuation(at)) ++at;
  }
  if (!std::is_sorted(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end(),
                      [](const Hit& a, const Hit& b) { return a.end < b.end; })) {
    std::stable_sort(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.end < b.end; });
  }
}

}  // namespace vardex
