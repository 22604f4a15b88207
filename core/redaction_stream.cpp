#include "redaction_stream.h"

#include <algorithm>
#include <utility>

namespace vardex {

RedactStream::RedactStream(std::shared_ptr<const RuleSet> rules, bool decode) : rules_(std::move(rules)), decode_(decode) {}

Result<std::string, SearchAborted> RedactStream::feed(std::string_view chunk) {
  buffer_.append(chunk);
  added_ += chunk.size();
  // Each run goes over all that is held: running again only once the new text is half as
  // long as what was held keeps the work per input byte bounded.
  if (added_ == 0 || (2 * added_ < held_after_run_ && held() <= kMaxHeld)) return std::string();
  return run(false);
}

Result<std::string, SearchAborted> RedactStream::finish() { return run(true); }

Result<std::string, SearchAborted> RedactStream::run(bool at_end) {
  added_ = 0;
  auto partial = redact_prefix(*rules_, buffer_, context_, at_end, decode_);
  if (!partial) return std::move(partial).error();
  const PartialRedaction& p = partial.value();
  const std::size_t end = buffer_.size();
  const std::size_t context_bytes = rules_->context_bytes();

  // Where the cut may not fall: strictly inside a match or an encoded run, or within the
  // context after a replacement (the text there differs from the input).
  std::vector<Span> blocked;
  for (const Span& m : p.matches) {
    if (m.end > m.begin + 1) blocked.push_back({m.begin, m.end});
  }
  for (const Finding& f : p.redaction.found) blocked.push_back({f.begin, f.end + context_bytes});
  std::sort(blocked.begin(), blocked.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& b : blocked) {
    if (!merged.empty() && b.begin < merged.back().end) {
      merged.back().end = std::max(merged.back().end, b.end);
    } else {
      merged.push_back(b);
    }
  }
  auto boundary = [&](std::size_t pos) {
    return pos <= context_ || pos >= end || (static_cast<unsigned char>(buffer_[pos]) & 0xC0) != 0x80;
  };
  // The interval that holds `pos` strictly inside, if any.
  auto blocking = [&](std::size_t pos) -> const Span* {
    const auto it = std::upper_bound(merged.begin(), merged.end(), pos, [](std::size_t c, const Span& s) { return c < s.begin; });
    if (it == merged.begin()) return nullptr;
    const Span& s = *std::prev(it);
    return pos > s.begin && pos < s.end ? &s : nullptr;
  };
  // The latest allowed cut at or before `target`.
  auto cut_at_or_before = [&](std::size_t pos) {
    while (pos > context_) {
      if (!boundary(pos)) {
        --pos;
      } else if (const Span* s = blocking(pos)) {
        pos = s->begin;
      } else {
        break;
      }
    }
    return pos;
  };
  // The earliest allowed cut at or after `target`.
  auto cut_at_or_after = [&](std::size_t pos) {
    while (pos < end) {
      if (!boundary(pos)) {
        ++pos;
      } else if (const Span* s = blocking(pos)) {
        pos = std::min(end, s->end);
      } else {
        break;
      }
    }
    return pos;
  };
  std::size_t cut = at_end ? end : cut_at_or_before(std::max(p.decided, context_));
  if (!at_end && cut <= context_ && end - context_ > kMaxHeld) {
    // Too much held back: commit the older half as it stands.
    cut = cut_at_or_after(end - kMaxHeld / 2);
  }

  // The output up to the cut: every piece that begins before it (a cut never falls inside
  // what a marker replaced), the last copied one only up to the cut; at the end, every piece,
  // including the rest of a marker that a later match cut, which stands for no input and
  // may lie at the text's very end.
  std::size_t out_end = 0;
  for (std::size_t i = 0; i < p.pieces.size(); ++i) {
    const Piece& piece = p.pieces[i];
    if (!at_end && piece.in_begin >= cut) break;
    const std::size_t piece_out_end = i + 1 < p.pieces.size() ? p.pieces[i + 1].out_begin : p.redaction.redacted.size();
    out_end = piece.marker ? piece_out_end : piece.out_begin + (std::min(cut, piece.in_end) - piece.in_begin);
  }
  std::string out = p.redaction.redacted.substr(0, out_end);
  for (const Finding& f : p.redaction.found) {
    if (f.begin < cut) found_.push_back({static_cast<std::uint32_t>(f.rule), f.length});
  }

  // Keep the context for the look-behinds after the cut, and what is held back.
  const std::size_t keep_from = cut - std::min(cut, context_bytes);
  buffer_.erase(0, keep_from);
  context_ = cut - keep_from;
  held_after_run_ = buffer_.size() - context_;
  return out;
}

std::vector<SecretMatch> RedactStream::found() const {
  std::vector<SecretMatch> out;
  out.reserve(found_.size());
  for (const Given& g : found_) out.push_back({rules_->rules()[g.rule].kind, g.length});
  return out;
}

}  // namespace vardex
