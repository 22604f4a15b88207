#include "candidates.h"

#include <hs/hs.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>

namespace vardex {

struct Candidates::Database {
  hs_database_t* db = nullptr;
  std::uint64_t serial = 0;  ///< tells databases apart for the per-thread scratch
  ~Database() { hs_free_database(db); }
};

namespace {

std::atomic<std::uint64_t> next_serial{1};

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

int on_match(unsigned int id, unsigned long long, unsigned long long to, unsigned int, void* context) {
  auto* sink = static_cast<std::pair<std::vector<Candidates::Hit>*, std::size_t>*>(context);
  sink->first->push_back({id, sink->second + static_cast<std::size_t>(to)});
  return 0;
}

}  // namespace

Candidates Candidates::build(const std::vector<std::string>& expressions, const std::vector<std::uint32_t>& ids_of,
                             std::vector<std::size_t>& refused) {
  refused.clear();
  Candidates out;
  std::vector<std::size_t> kept(expressions.size());
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
  while (!kept.empty()) {
    std::vector<const char*> texts;
    std::vector<unsigned int> flags, ids;
    for (std::size_t i : kept) {
      texts.push_back(expressions[i].c_str());
      flags.push_back(HS_FLAG_UTF8);
      ids.push_back(ids_of[i]);
    }
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    const hs_error_t rc = hs_compile_multi(texts.data(), flags.data(), ids.data(), static_cast<unsigned int>(texts.size()),
                                           HS_MODE_BLOCK, nullptr, &db, &error);
    if (rc == HS_SUCCESS) {
      auto holder = std::make_shared<Database>();
      holder->db = db;
      holder->serial = next_serial++;
      out.db_ = std::move(holder);
      break;
    }
    const int which = error == nullptr ? -1 : error->expression;
    hs_free_compile_error(error);
    if (which < 0 || static_cast<std::size_t>(which) >= kept.size()) {
      // A failure of the whole set (memory): no prefilter at all.
      refused.insert(refused.end(), kept.begin(), kept.end());
      break;
    }
    refused.push_back(kept[static_cast<std::size_t>(which)]);
    kept.erase(kept.begin() + which);
  }
  std::sort(refused.begin(), refused.end());
  return out;
}

Candidates Candidates::build_caseless_literals(const std::vector<std::string>& literals,
                                               const std::vector<std::uint32_t>& ids) {
  Candidates out;
  if (literals.empty()) return out;
  std::vector<const char*> texts;
  std::vector<std::size_t> lengths;
  std::vector<unsigned int> flags, id_list;
  for (std::size_t i = 0; i < literals.size(); ++i) {
    texts.push_back(literals[i].data());
    lengths.push_back(literals[i].size());
    flags.push_back(HS_FLAG_CASELESS);
    id_list.push_back(ids[i]);
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_lit_multi(texts.data(), flags.data(), id_list.data(), lengths.data(), static_cast<unsigned int>(texts.size()),
                           HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    throw InternalFault("prefilter: literals do not compile");
  }
  auto holder = std::make_shared<Database>();
  holder->db = db;
  holder->serial = next_serial++;
  out.db_ = std::move(holder);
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
    std::pair<std::vector<Hit>*, std::size_t> sink{&hits, at};
    if (hs_scan(db_->db, text.data() + at, static_cast<unsigned int>(end - at), 0, scratch, on_match, &sink) !=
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
