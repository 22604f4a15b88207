#include "redaction.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <utility>

#include "error.h"
#include "redaction_decode.h"
#include "text.h"

namespace vardex {
namespace {

constexpr std::size_t npos = Span::npos;
// Encoded runs are decoded this deep: the decoded text of a run, and the runs inside it.
constexpr int kDecodeDepth = 2;

std::size_t char_start_at_or_before(std::string_view t, std::size_t pos) {
  while (pos > 0 && pos < t.size() && (static_cast<unsigned char>(t[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

// A prefilter hit of one rule: where the expression's match ends, and which window plan.
struct Hit {
  std::size_t end;
  std::uint32_t plan;
};

void add_hits(const RuleSet& set, const std::vector<Candidates::Hit>& found, std::size_t first_rule,
              std::size_t after, std::vector<std::vector<Hit>>& hits, std::vector<bool>* touched) {
  for (const Candidates::Hit& h : found) {
    const std::uint32_t r = set.expression_rule(h.expression);
    if (r == RuleSet::kNoRule || r < first_rule || h.end <= after) continue;
    hits[r].push_back({h.end, set.expression_plan(h.expression)});
    if (touched != nullptr) (*touched)[r] = true;
  }
}

// The hits of the rules that match within runs, from one scan of the runs (those reaching
// past `begin`) laid end to end with a line feed between them, which no run holds; added to
// `found` in the order of their ends.
void scan_runs_for_hits(const RuleSet& set, std::string_view text, std::size_t begin, std::span<const Run> runs,
                        std::vector<Candidates::Hit>& found) {
  if (set.run_candidates().empty()) return;
  const auto first = std::upper_bound(runs.begin(), runs.end(), begin, [](std::size_t pos, const Run& r) { return pos < r.end; });
  runs = runs.subspan(static_cast<std::size_t>(first - runs.begin()));
  std::size_t total = 0;
  for (const Run& r : runs) total += r.end - r.begin + 1;
  // Most runs are short words: they are copied as one fixed block of kBlock bytes where the
  // text goes on that far (whatever follows the run is overwritten next), the rest by length.
  constexpr std::size_t kBlock = 32;
  std::string joined(total + kBlock, '\n');
  std::vector<std::size_t> starts;  // offset in `joined` of each run
  starts.reserve(runs.size());
  std::size_t at = 0;
  for (const Run& r : runs) {
    starts.push_back(at);
    const std::size_t n = r.end - r.begin;
    char* to = joined.data() + at;
    if (n <= kBlock && r.begin + kBlock <= text.size()) {
      std::memcpy(to, text.data() + r.begin, kBlock);
    } else {
      std::memcpy(to, text.data() + r.begin, n);
    }
    to[n] = '\n';
    at += n + 1;
  }
  std::vector<Candidates::Hit> in_runs;
  set.run_candidates().scan(std::string_view(joined).substr(0, total), 0, total, in_runs);
  const std::size_t middle = found.size();
  std::size_t k = 0;
  for (const Candidates::Hit& h : in_runs) {
    while (k + 1 < starts.size() && starts[k + 1] < h.end) ++k;
    found.push_back({h.expression, runs[k].begin + (h.end - starts[k])});
  }
  std::inplace_merge(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(middle), found.end(),
                     [](const Candidates::Hit& a, const Candidates::Hit& b) { return a.end < b.end; });
}

// One rule's pass over a working text.
struct RuleRun {
  const Rule& rule;
  std::string_view text;  ///< the working text as far as it is known
  bool at_end;
  std::size_t start;      ///< no match starts before
  const Runs& runs;
  TextFacts& facts;
  const std::vector<Hit>& hits;
};

struct RuleOutcome {
  Matches matches;
  std::size_t undecided = npos;  ///< npos when every start is decided
};

// The windows of start positions in which the rule's matches must start, from its
// prefilter hits, limited to starts below `bound`; `searched_to` gets the last start they
// cover.
Windows windows_of(const RuleRun& run, std::size_t bound) {
  std::vector<Run> spans;
  std::vector<std::size_t> reached(run.rule.plans.size(), 0);  ///< by plan: one past its last window
  for (const Hit& h : run.hits) {
    if (h.end > run.text.size()) break;
    const WindowPlan& plan = run.rule.plans[h.plan];
    if (h.end < plan.width_min + plan.offset_min) continue;
    if (plan.follow_required && (h.end < run.text.size() ? !plan.follow[static_cast<unsigned char>(run.text[h.end])] : run.at_end)) {
      continue;
    }
    const std::size_t hi = std::min(h.end - plan.width_min - plan.offset_min, bound == npos ? npos : bound - 1);
    std::size_t lo = run.start;
    if (plan.offset_max != kUnbounded && h.end > plan.width_max + plan.offset_max) {
      lo = std::max(lo, h.end - plan.width_max - plan.offset_max);
      // Counted in characters the distance is shorter; it holds in bytes where the text
      // before the hit is ASCII.
      const std::size_t chars = plan.width_max_chars + plan.offset_max_chars;
      if (chars < plan.width_max + plan.offset_max && h.end > chars && h.end - chars > lo) {
        const std::string_view span = run.text.substr(h.end - chars, chars);
        if (ascii_prefix_length(span) == span.size()) lo = h.end - chars;
      }
    }
    // Between the match's start and the prefilter match stand only lead characters. The
    // scan stops where this plan's last window ended: the window then reaches back to `lo`,
    // wider than needed at most over starts that window already holds.
    if (h.end > plan.width_max) {
      std::size_t back = h.end - plan.width_max;
      const std::size_t floor = std::max(lo, reached[h.plan]);
      while (back > floor && plan.lead[static_cast<unsigned char>(run.text[back - 1])]) --back;
      if (back > floor) lo = back;
    }
    if (bound != npos && lo >= bound) continue;
    if (hi < lo) continue;
    spans.push_back({lo, hi});
    reached[h.plan] = hi + 1;
  }
  if (run.rule.plans.size() > 1) {
    std::sort(spans.begin(), spans.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
  }
  Windows w;
  for (const Run& s : spans) w.add(s.begin, s.end);
  return w;
}

Result<RuleOutcome, MatchError> run_rule(const RuleRun& run, std::function<bool(const Match&)> enough) {
  RuleOutcome out;
  out.matches.resume = run.start;
  out.matches.enough = std::move(enough);
  Pass p{run.rule.regex, run.text, run.at_end, run.runs, run.facts, out.matches};
  SearchStatus status;
  if (run.rule.strategy != Strategy::Windows) {
    status = run_hand_strategy(run.rule.strategy, p);
  } else if (run.rule.plans.empty()) {
    Windows everywhere;
    everywhere.add(run.start, run.text.size());
    status = search_windows(p, everywhere);
  } else {
    // A hit that ends past the known text is not seen yet: the starts it could give are
    // not decided. With an unbounded distance those are the starts from which only lead
    // characters stand up to where such a hit can begin.
    std::size_t bound = npos;
    if (!run.at_end) {
      const std::size_t size = run.text.size();
      for (const WindowPlan& plan : run.rule.plans) {
        if (plan.offset_max == kUnbounded) {
          std::size_t back = size - std::min(size, plan.width_max);
          while (back > run.start && plan.lead[static_cast<unsigned char>(run.text[back - 1])]) --back;
          bound = std::min(bound, back);
        } else {
          bound = std::min(bound, size - std::min(size, plan.width_max + plan.offset_max));
        }
      }
    }
    const Windows windows = windows_of(run, bound);
    status = search_windows(p, windows);
    if (status && !run.at_end && !p.stopped()) p.needs_more(std::max(bound == npos ? run.text.size() : bound, run.start));
  }
  if (!status) return std::move(status).error();
  if (!run.at_end) {
    std::size_t u = p.undecided == npos ? run.text.size() : p.undecided;
    out.undecided = char_start_at_or_before(run.text, std::max(u, out.matches.resume));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The passes of a redaction

class Engine {
 public:
  Engine(const RuleSet& set, std::string_view text, std::size_t begin, bool at_end, bool decode, int depth,
         bool collect)
      : set_(set), current_(text), begin_(begin), at_end_(at_end), decode_(decode), depth_(depth), collect_(collect) {
    pieces_.push_back({0, 0, text.size(), false});
    valid_ = text.size();
    decided_ = text.size();
  }

  Result<void, SearchAborted> run() {
    const std::vector<Rule>& rules = set_.rules();
    if (set_.uses_runs()) {
      find_runs(current_, 0, current_.size(), runs_.all);
      runs_.select_long();
    }
    hits_.assign(rules.size(), {});
    std::vector<Candidates::Hit> found;
    set_.text_candidates().scan(current_, begin_, current_.size(), found);
    if (!set_.literal_candidates().empty()) {
      std::vector<Candidates::Hit> literal;
      set_.literal_candidates().scan(current_, begin_, current_.size(), literal);
      const std::size_t middle = found.size();
      found.insert(found.end(), literal.begin(), literal.end());
      std::inplace_merge(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(middle), found.end(),
                         [](const Candidates::Hit& a, const Candidates::Hit& b) { return a.end < b.end; });
    }
    scan_runs_for_hits(set_, current_, begin_, runs_.all, found);  // runs_ lists the whole text here
    add_hits(set_, found, 0, 0, hits_, nullptr);
    marker_runs_.assign(rules.size(), {});
    marker_runs_ready_.assign(rules.size(), false);
    if (decode_ && depth_ < kDecodeDepth) {
      if (auto s = decode_stage(); !s) return s;
    }
    for (std::size_t k = 0; k < rules.size(); ++k) {
      if (auto s = pass(k); !s) return s;
    }
    return {};
  }

  std::string_view text() const { return current_; }
  // The redacted text, taken from the engine's buffer when a pass replaced something.
  std::string take_text(std::size_t from) {
    if (current_.data() != storage_.data() || from != 0) return std::string(current_.substr(from));
    storage_.resize(current_.size());
    return std::move(storage_);
  }
  std::vector<Finding>& found() { return found_; }
  const std::vector<Piece>& pieces() const { return pieces_; }
  std::vector<Span>& matches() { return matches_; }
  std::size_t decided() const { return decided_; }

 private:
  const RuleSet& set_;
  std::string storage_, next_;
  std::string_view current_;
  std::size_t begin_;
  bool at_end_, decode_;
  int depth_;
  bool collect_;
  std::vector<Piece> pieces_;
  Runs runs_;
  std::vector<Run> spare_runs_;  ///< the other buffer of runs_.all, kept for its storage
  TextFacts facts_;
  std::vector<std::vector<Hit>> hits_;
  std::vector<std::vector<Run>> marker_runs_;
  std::vector<bool> marker_runs_ready_;
  std::size_t valid_;    ///< the working text is known up to here (the end, unless a pass left starts undecided)
  std::size_t decided_;  ///< input bytes before this are final
  std::vector<Finding> found_;
  std::vector<Span> matches_;

  // Input offsets of working-text positions: a position inside a marker maps to the start
  // of what it replaced (as a begin) or to its end (as an end).
  std::size_t piece_at(std::size_t pos) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), pos,
                               [](std::size_t p, const Piece& piece) { return p < piece.out_begin; });
    return static_cast<std::size_t>(it - pieces_.begin()) - 1;
  }
  std::size_t input_begin(std::size_t pos) const {
    if (pos >= current_.size()) return pieces_.back().in_end;
    const Piece& p = pieces_[piece_at(pos)];
    return p.marker ? p.in_begin : p.in_begin + (pos - p.out_begin);
  }
  std::size_t input_end(std::size_t pos) const {
    if (pos == 0) return pieces_.front().in_begin;
    const Piece& p = pieces_[piece_at(pos - 1)];
    return p.marker ? p.in_end : p.in_begin + (pos - p.out_begin);
  }

  const std::vector<Run>& marker_runs(std::size_t rule) {
    if (!marker_runs_ready_[rule]) {
      const std::string& m = set_.rules()[rule].marker;
      find_runs(m, 0, m.size(), marker_runs_[rule]);
      marker_runs_ready_[rule] = true;
    }
    return marker_runs_[rule];
  }

  void record(std::size_t rule, std::size_t begin, std::size_t end) {
    found_.push_back({rule, utf16_length(current_.substr(begin, end - begin)), input_begin(begin), input_end(end)});
  }

  void note_undecided(std::size_t undecided) {
    if (undecided == npos) return;
    decided_ = std::min(decided_, input_begin(undecided));
    if (undecided < valid_) {
      valid_ = undecided;
      facts_ = {};  // they were found for a longer known text
    }
  }

  Result<void, SearchAborted> decode_stage() {
    std::size_t undecided = npos;
    const std::string_view known = current_.substr(0, valid_);
    const bool at_end = at_end_ && valid_ == current_.size();
    std::vector<EncodedRun> runs = find_encoded_runs(known, begin_, at_end, undecided);
    std::vector<Edit> edits;
    for (const EncodedRun& run : runs) {
      if (collect_) matches_.push_back({run.begin, run.end});
      const std::optional<std::string> decoded = decode_run(current_, run);
      if (!decoded || decoded->empty()) continue;
      Engine inner(set_, *decoded, 0, true, true, depth_ + 1, false);
      if (auto s = inner.run(); !s) return s;
      if (inner.found_.empty()) continue;
      const std::size_t rule = inner.found_.front().rule;
      edits.push_back({run.begin, run.end, set_.rules()[rule].marker, &marker_runs(rule), rule});
      record(rule, run.begin, run.end);
    }
    if (!at_end) note_undecided(undecided);
    apply(edits, 0);
    return {};
  }

  Result<void, SearchAborted> pass(std::size_t k) {
    const Rule& rule = set_.rules()[k];
    const bool at_end = at_end_ && valid_ == current_.size();
    const std::string_view known = current_.substr(0, valid_);
    const RuleRun run{rule, known, at_end, begin_, runs_, facts_, hits_[k]};
    auto outcome = run_rule(run, nullptr);
    if (!outcome) return SearchAborted{k, outcome.error().message};
    RuleOutcome& o = outcome.value();
    std::size_t undecided = o.undecided;
    std::vector<Edit> edits;
    RegionCache regions(known, begin_, at_end, set_.region_gates());
    for (const Match& m : o.matches.found) {
      const Span whole = m.whole();
      if (undecided != npos && whole.begin >= undecided) break;
      const Judged j = judge(rule, known, m, at_end, regions);
      if (j.verdict == Verdict::NeedMore) {
        undecided = whole.begin;
        break;
      }
      if (collect_) matches_.push_back({input_begin(whole.begin), input_end(whole.end)});
      if (j.verdict != Verdict::Finding) continue;
      edits.push_back({j.secret.begin, j.secret.end, rule.marker, nullptr, k});
      record(k, j.secret.begin, j.secret.end);
    }
    // A cut inside an allowing region would let a later part of the text be judged
    // without it.
    if (collect_) {
      for (const AllowEntry& a : rule.allow) {
        if (a.target == AllowTarget::Region) undecided = std::min(undecided, regions.of(a).undecided);
      }
      regions.each_span([&](const Span& s) { matches_.push_back({input_begin(s.begin), input_end(s.end)}); });
    }
    if (!at_end) note_undecided(undecided);
    if (!edits.empty()) {
      const std::vector<Run>& mr = marker_runs(k);
      for (Edit& e : edits) e.marker_runs = &mr;
      apply(edits, k + 1);
    }
    return {};
  }

  // Replaces `edits` (in order, disjoint) by their markers; the runs, the pieces, the
  // facts and the hits of rules from `next_rule` on follow.
  void apply(const std::vector<Edit>& edits, std::size_t next_rule) {
    if (edits.empty()) return;
    std::size_t added = 0;
    for (const Edit& e : edits) added += e.marker.size();
    next_.clear();
    // Both buffers trade places from pass to pass: room for a few more markers keeps them
    // from growing at every pass.
    if (next_.capacity() < current_.size() + added) next_.reserve(current_.size() + added + (current_.size() >> 6) + 64);
    std::vector<Piece> pieces;
    std::size_t pos = 0;
    std::size_t pi = 0;  // the old piece that holds `pos`
    // Copies current_[pos, to) and the pieces that cover it.
    auto copy_to = [&](std::size_t to) {
      while (pos < to) {
        while (pi + 1 < pieces_.size() && pieces_[pi + 1].out_begin <= pos) ++pi;
        const Piece& old = pieces_[pi];
        const std::size_t old_end = pi + 1 < pieces_.size() ? pieces_[pi + 1].out_begin : current_.size();
        const std::size_t stop = std::min(to, old_end);
        Piece piece{next_.size(), 0, 0, old.marker};
        if (!old.marker) {
          piece.in_begin = old.in_begin + (pos - old.out_begin);
          piece.in_end = old.in_begin + (stop - old.out_begin);
        } else if (pos == old.out_begin && stop == old_end) {
          piece.in_begin = old.in_begin;  // a whole marker keeps what it replaced
          piece.in_end = old.in_end;
        } else {
          // A part of a marker whose rest another match took stands for nothing; that
          // match's replacement covers what the marker replaced.
          piece.in_begin = piece.in_end = pos == old.out_begin ? old.in_begin : old.in_end;
        }
        pieces.push_back(piece);
        next_.append(current_.substr(pos, stop - pos));
        pos = stop;
      }
    };
    for (const Edit& e : edits) {
      copy_to(e.begin);
      pieces.push_back({next_.size(), input_begin(e.begin), input_end(e.end), true});
      next_ += e.marker;
      pos = e.end;
    }
    copy_to(current_.size());
    if (pieces.empty()) pieces.push_back({0, pieces_.back().in_end, pieces_.back().in_end, false});

    // Positions after the edits move by what the edits before them added or removed.
    auto moved = [&](std::size_t p) {
      std::ptrdiff_t shift = 0;
      for (const Edit& e : edits) {
        if (e.begin >= p) break;
        if (e.end > p) return e.begin + static_cast<std::size_t>(shift);  // inside an edit: its marker's start
        shift += static_cast<std::ptrdiff_t>(e.marker.size()) - static_cast<std::ptrdiff_t>(e.end - e.begin);
      }
      return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(p) + shift);
    };
    const bool valid_is_end = valid_ == current_.size();
    const std::size_t valid = moved(valid_);

    if (next_rule < set_.run_rules_end()) {
      runs_after_edits(runs_.all, edits, spare_runs_);
      runs_.all.swap(spare_runs_);
      runs_.select_long();
    }
    remap_hits(edits, next_rule);

    storage_.swap(next_);
    current_ = storage_;
    pieces_ = std::move(pieces);
    valid_ = valid_is_end ? current_.size() : valid;
    facts_ = {};
    rescan_markers(edits, next_rule);
  }

  // Hits of later rules move with the text; those whose match an edit surely touched go.
  // A match's start is known only within its expression's widths: a hit that an edit
  // may have touched stays (a needless candidate costs one search; a lost one, a match).
  void remap_hits(const std::vector<Edit>& edits, std::size_t next_rule) {
    std::vector<std::ptrdiff_t> shift_before(edits.size() + 1, 0);  // total shift of edits [0, i)
    for (std::size_t i = 0; i < edits.size(); ++i) {
      shift_before[i + 1] = shift_before[i] + static_cast<std::ptrdiff_t>(edits[i].marker.size()) -
                            static_cast<std::ptrdiff_t>(edits[i].end - edits[i].begin);
    }
    const std::vector<Rule>& rules = set_.rules();
    for (std::size_t r = next_rule; r < rules.size(); ++r) {
      std::vector<Hit>& hits = hits_[r];
      if (hits.empty()) continue;
      const std::vector<WindowPlan>& plans = rules[r].plans;
      std::size_t kept = 0;
      std::size_t after = 0;  // the first edit that ends after the hit (hits come in order of their ends)
      for (const Hit& h : hits) {
        while (after < edits.size() && edits[after].end <= h.end) ++after;
        // The first edit that ends after the part of the match that is sure: edits are far
        // apart beside a match's width, so this rarely steps back at all.
        const std::size_t surely_from = h.end - std::min(h.end, plans[h.plan].width_min);
        std::size_t first = after;
        while (first > 0 && edits[first - 1].end > surely_from) --first;
        if (first < edits.size() && edits[first].begin < h.end) continue;
        hits[kept++] = {static_cast<std::size_t>(static_cast<std::ptrdiff_t>(h.end) + shift_before[first]), h.plan};
      }
      hits.resize(kept);
    }
  }

  // Prefilter matches that a new marker creates: those inside it, known for each marker,
  // and those across its edges, which only the expressions that can match "[" or "]" give.
  void rescan_markers(const std::vector<Edit>& edits, std::size_t next_rule) {
    if (!set_.has_candidates() || next_rule >= set_.rules().size()) return;
    const std::size_t reach = set_.max_prefilter_bytes();
    std::vector<Candidates::Hit> inside, across;
    std::vector<Run> regions;
    std::ptrdiff_t delta = 0;
    for (const Edit& e : edits) {
      const std::size_t m_begin = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(e.begin) + delta);
      const std::size_t m_end = m_begin + e.marker.size();
      delta += static_cast<std::ptrdiff_t>(e.marker.size()) - static_cast<std::ptrdiff_t>(e.end - e.begin);
      for (const Candidates::Hit& h : set_.marker_hits(e.tag)) inside.push_back({h.expression, m_begin + h.end});
      const std::size_t lo = std::max(begin_, m_begin > reach ? m_begin - reach : 0);
      const std::size_t hi = std::min(current_.size(), m_end + reach);
      if (!regions.empty() && lo <= regions.back().end) {
        regions.back().end = std::max(regions.back().end, hi);
      } else {
        regions.push_back({lo, hi});
      }
    }
    if (!set_.edge_candidates().empty()) {
      for (const Run& region : regions) set_.edge_candidates().scan(current_, region.begin, region.end, across);
      inside.insert(inside.end(), across.begin(), across.end());
    }
    if (inside.empty()) return;
    std::vector<std::vector<Hit>> added(set_.rules().size());
    for (const Candidates::Hit& h : inside) {
      const std::uint32_t r = set_.expression_rule(h.expression);
      if (r == RuleSet::kNoRule || r < next_rule) continue;
      added[r].push_back({h.end, set_.expression_plan(h.expression)});
    }
    auto before = [](const Hit& a, const Hit& b) { return a.end < b.end || (a.end == b.end && a.plan < b.plan); };
    auto same = [](const Hit& a, const Hit& b) { return a.end == b.end && a.plan == b.plan; };
    for (std::size_t r = next_rule; r < added.size(); ++r) {
      if (added[r].empty()) continue;
      std::sort(added[r].begin(), added[r].end(), before);
      std::vector<Hit>& hits = hits_[r];
      const std::size_t middle = hits.size();
      hits.insert(hits.end(), added[r].begin(), added[r].end());
      std::inplace_merge(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(middle), hits.end(), before);
      hits.erase(std::unique(hits.begin(), hits.end(), same), hits.end());
    }
  }
};

// ---------------------------------------------------------------------------------------
// Detection: the rules over a growing prefix of the input, each rule carrying its place,
// so that a secret near the start is answered without scanning the rest.

class Detector {
 public:
  Detector(const RuleSet& set, std::string_view text, bool decode, int depth)
      : set_(set), text_(text), decode_(decode), depth_(depth) {
    const std::size_t n = set.rules().size();
    hits_.assign(n, {});
    start_.assign(n, 0);
    done_.assign(n, false);
  }

  // Whether a secret shows in text[0, to); `to` is a character boundary.
  Result<bool, SearchAborted> advance(std::size_t to) {
    const bool at_end = to == text_.size();
    const std::string_view known = text_.substr(0, to);
    if (set_.uses_runs()) extend_runs(to);
    std::vector<Candidates::Hit> found;
    const std::size_t reach = set_.max_prefilter_bytes();
    set_.text_candidates().scan(known, scanned_ > reach ? scanned_ - reach : 0, to, found);
    set_.literal_candidates().scan(known, scanned_ > reach ? scanned_ - reach : 0, to, found);
    std::stable_sort(found.begin(), found.end(), [](const Candidates::Hit& a, const Candidates::Hit& b) { return a.end < b.end; });
    if (set_.uses_runs()) {
      // The runs that this chunk completed (a chunk ends where no run is cut).
      const std::span<const Run> all(runs_.all);
      const auto fresh = std::lower_bound(all.begin(), all.end(), scanned_, [](const Run& r, std::size_t pos) { return r.begin < pos; });
      scan_runs_for_hits(set_, known, scanned_, all.subspan(static_cast<std::size_t>(fresh - all.begin())), found);
    } else {
      set_.run_candidates().scan(known, scanned_ > reach ? scanned_ - reach : 0, to, found);
      std::sort(found.begin(), found.end(), [](const Candidates::Hit& a, const Candidates::Hit& b) { return a.end < b.end; });
    }
    add_hits(set_, found, 0, scanned_, hits_, nullptr);
    scanned_ = to;
    facts_.hex_tail = npos;
    const std::vector<Rule>& rules = set_.rules();
    for (std::size_t k = 0; k < rules.size(); ++k) {
      if (done_[k]) continue;
      const Rule& rule = rules[k];
      bool secret = false;
      std::size_t need_more = npos;
      RegionCache regions(known, 0, at_end, set_.region_gates());
      auto enough = [&](const Match& m) {
        const Judged j = judge(rule, known, m, at_end, regions);
        if (j.verdict == Verdict::NeedMore) need_more = std::min(need_more, m.whole().begin);
        secret = need_more == npos && j.verdict == Verdict::Finding;
        return secret || need_more != npos;
      };
      const RuleRun run{rule, known, at_end, start_[k], runs_, facts_, hits_[k]};
      auto outcome = run_rule(run, enough);
      if (!outcome) return SearchAborted{k, outcome.error().message};
      if (secret) return true;
      if (at_end) {
        done_[k] = true;
        continue;
      }
      start_[k] = std::min(outcome.value().undecided, need_more);
      if (start_[k] == npos) start_[k] = to;
    }
    if (decode_ && depth_ < kDecodeDepth) {
      std::size_t undecided = npos;
      for (const EncodedRun& run : find_encoded_runs(known, decoded_to_, at_end, undecided)) {
        const std::optional<std::string> decoded = decode_run(text_, run);
        if (!decoded || decoded->empty()) continue;
        Detector inner(set_, *decoded, true, depth_ + 1);
        auto r = inner.advance(decoded->size());
        if (!r || r.value()) return true;
      }
      decoded_to_ = at_end ? to : std::min(undecided, to);
    }
    return false;
  }

 private:
  const RuleSet& set_;
  std::string_view text_;
  bool decode_;
  int depth_;
  std::vector<std::vector<Hit>> hits_;
  std::vector<std::size_t> start_;  ///< per rule: no start before this is left to decide
  std::vector<bool> done_;
  std::size_t scanned_ = 0;
  std::size_t decoded_to_ = 0;
  Runs runs_;
  std::size_t runs_to_ = 0;  ///< runs are final up to here
  TextFacts facts_;

  // Runs of text[0, to): the last run may have grown, so the listing resumes where it began.
  void extend_runs(std::size_t to) {
    std::size_t from = runs_to_;
    while (from > 0 && can_be_in_run(static_cast<unsigned char>(text_[from - 1]))) --from;
    while (!runs_.all.empty() && runs_.all.back().end > from) runs_.all.pop_back();
    while (!runs_.long_ones.empty() && runs_.long_ones.back().end > from) runs_.long_ones.pop_back();
    const std::size_t first_new = runs_.all.size();
    find_runs(text_.substr(0, to), from, to, runs_.all);
    for (std::size_t i = first_new; i < runs_.all.size(); ++i) {
      if (runs_.all[i].end - runs_.all[i].begin >= Runs::kLong) runs_.long_ones.push_back(runs_.all[i]);
    }
    runs_to_ = to;
  }
};

std::shared_ptr<const RuleSet> spec() {
  std::shared_ptr<const RuleSet> set = RuleSet::builtin("spec");
  if (set == nullptr) throw InternalFault("the built-in rule set is missing");
  return set;
}

// The passes over a whole text; the redacted text is taken only when `keep_text`.
Result<Redaction, SearchAborted> run_passes(const RuleSet& rules, std::string_view text, bool decode, bool keep_text) {
  Redaction out;
  if (text.empty()) return out;
  Engine engine(rules, text, 0, true, decode, 0, false);
  if (auto s = engine.run(); !s) return std::move(s).error();
  if (keep_text) out.redacted = engine.take_text(0);
  out.found = std::move(engine.found());
  return out;
}

}  // namespace

Result<Redaction, SearchAborted> redact(const RuleSet& rules, std::string_view text, bool decode) {
  return run_passes(rules, text, decode, true);
}

Result<std::vector<SecretFinding>, SearchAborted> find_secrets(const RuleSet& rules, std::string_view text,
                                                              bool decode) {
  auto r = run_passes(rules, text, decode, false);
  if (!r) return std::move(r).error();
  const std::vector<Finding>& found = r.value().found;
  // Byte offsets to code point offsets, in one walk over the text.
  std::vector<std::size_t> offsets;
  for (const Finding& f : found) {
    offsets.push_back(f.begin);
    offsets.push_back(f.end);
  }
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  std::vector<std::uint64_t> points(offsets.size());
  std::uint64_t count = 0;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    for (; pos < offsets[i]; ++pos) count += (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
    points[i] = count;
  }
  auto point = [&](std::size_t offset) {
    return points[static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), offset) - offsets.begin())];
  };
  std::vector<SecretFinding> out;
  for (const Finding& f : found) {
    const Rule& rule = rules.rules()[f.rule];
    out.push_back({rule.kind, point(f.begin), point(f.end), rule.id});
  }
  return out;
}

Result<PartialRedaction, SearchAborted> redact_prefix(const RuleSet& rules, std::string_view text, std::size_t begin,
                                                      bool at_end, bool decode) {
  PartialRedaction out;
  Engine engine(rules, text, begin, at_end, decode, 0, true);
  if (auto s = engine.run(); !s) return std::move(s).error();
  out.redaction.redacted = std::string(engine.text().substr(begin));
  out.redaction.found = std::move(engine.found());
  // The context before `begin` is never replaced: its bytes lead the first pieces.
  const std::vector<Piece>& pieces = engine.pieces();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Piece p = pieces[i];
    const std::size_t out_end = i + 1 < pieces.size() ? pieces[i + 1].out_begin : engine.text().size();
    if (out_end <= begin && !(out_end == begin && p.marker)) continue;
    if (p.out_begin < begin) {
      p.in_begin += begin - p.out_begin;
      p.out_begin = begin;
    }
    p.out_begin -= begin;
    out.pieces.push_back(p);
  }
  out.decided = at_end ? text.size() : engine.decided();
  out.matches = std::move(engine.matches());
  return out;
}

bool contains(const RuleSet& rules, std::string_view text, bool decode) {
  // Chunks end where no run of token characters is cut. The first is small, so that most
  // texts with a secret near their start are answered after it; each next one is twice as
  // long, so that a clean text pays each rule's start-up a few times, not once per chunk.
  std::size_t chunk = 64 * 1024;
  if (text.empty()) return false;
  Detector detector(rules, text, decode, 0);
  for (std::size_t to = 0; to < text.size(); chunk *= 2) {
    to = text.size() - to <= chunk ? text.size() : to + chunk;
    while (to < text.size() && (can_be_in_run(static_cast<unsigned char>(text[to])) ||
                                (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80)) {
      ++to;
    }
    auto r = detector.advance(to);
    if (!r || r.value()) return true;
  }
  return false;
}

RedactResult redact_secrets(std::string_view text) {
  RedactResult result;
  if (text.empty()) return result;
  const std::shared_ptr<const RuleSet> set = spec();
  auto r = redact(*set, text, false);
  if (!r) {
    throw InternalFault("redaction search aborted for kind " + set->rules()[r.error().rule].kind + ": " +
                        r.error().message);
  }
  result.redacted = std::move(r.value().redacted);
  result.found.reserve(r.value().found.size());
  for (const Finding& f : r.value().found) result.found.push_back({set->rules()[f.rule].kind, f.length});
  return result;
}

bool contains_secret(std::string_view text) {
  if (text.empty()) return false;
  return contains(*spec(), text, false);
}

}  // namespace vardex
