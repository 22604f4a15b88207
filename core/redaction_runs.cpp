#include "redaction_runs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "cpu.h"

namespace vardex {
namespace {


constexpr std::array<bool, 256> kRunByte = [] {
  std::array<bool, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = t[c + 32] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (char c : std::string_view("_+/=.-")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// Byte length of the run character at `i`, or 0.
std::size_t run_char_at(std::string_view text, std::size_t i) noexcept {
  const auto c = static_cast<unsigned char>(text[i]);
  if (kRunByte[c]) return 1;
  if (c == 0xC5 && text.substr(i, 2) == "\u017F") return 2;
  if (c == 0xE2 && text.substr(i, 3) == "\u212A") return 3;
  return 0;
}

// Appends the maximal runs of at least kMinRun bytes within [begin, end): a stretch of bytes
// that can all be part of run characters, with none just outside. Stepping over other bytes
// one at a time never lands on a false run character: the run characters are ASCII or begin
// with a lead byte.
void scan_runs(std::string_view text, std::size_t begin, std::size_t end, std::vector<Run>& runs, bool ascii = false) {
  unsigned char high = 0;
  if (!ascii) {
    for (std::size_t i = begin; i < end; ++i) high |= static_cast<unsigned char>(text[i]);
  }
  if (high < 0x80) {  // only ASCII run characters: one run
    if (end - begin >= kMinRun) runs.push_back({begin, end});
    return;
  }
  const std::string_view region = text.substr(0, end);
  std::size_t i = begin;
  while (i < end) {
    std::size_t len = run_char_at(region, i);
    if (len == 0) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    do {
      i += len;
    } while (i < end && (len = run_char_at(region, i)) != 0);
    if (i - start >= kMinRun) runs.push_back({start, i});
  }
}

// Bytes that can be part of a run character: the ASCII ones and every byte of "ſ" and of
// the Kelvin sign.
constexpr std::array<bool, 256> kRunPart = [] {
  std::array<bool, 256> t = kRunByte;
  for (unsigned char b : {0xC5, 0xBF, 0xE2, 0x84, 0xAA}) t[b] = true;
  return t;
}();

// Of 64 bytes of a text from some offset: bit i of `other` is set when byte i cannot be part
// of a run character or lies past the end; bit i of `high` when byte i is not ASCII.
struct BlockMasks {
  std::uint64_t other, high;
};

#if defined(__x86_64__)
// kRunPart by nibbles, for a table lookup 32 bytes at a time: byte b can be part of a run
// character when the classes of its low nibble and of its high nibble share a bit, or when
// it is 0xC5 or 0xE2 (eight bits hold the other classes: "+-./", digits and "=", "A-O"
// and "a-o", "P-Z" and "_", "p-z", and the trailing bytes 0x84, 0xAA and 0xBF).
constexpr std::array<std::uint8_t, 16> kHighClasses = {0, 0, 0x01, 0x02, 0x04, 0x08, 0x04, 0x10,
                                                       0x20, 0, 0x40, 0x80, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 16> kLowClasses = [] {
  std::array<std::uint8_t, 16> t{};
  for (unsigned l = 0; l < 16; ++l) {
    t[l] = static_cast<std::uint8_t>((l == 0xB || l >= 0xD ? 0x01 : 0) | (l <= 9 || l == 0xD ? 0x02 : 0) |
                                     (l >= 1 ? 0x04 : 0) | (l <= 0xA || l == 0xF ? 0x08 : 0) |
                                     (l <= 0xA ? 0x10 : 0) | (l == 4 ? 0x20 : 0) | (l == 0xA ? 0x40 : 0) |
                                     (l == 0xF ? 0x80 : 0));
  }
  return t;
}();
static_assert([] {
  for (unsigned b = 0; b < 256; ++b) {
    const bool part = (kLowClasses[b & 15] & kHighClasses[b >> 4]) != 0 || b == 0xC5 || b == 0xE2;
    if (part != kRunPart[b]) return false;
  }
  return true;
}(), "the nibble classes must give kRunPart exactly");

// The masks of block_masks() for `count` consecutive blocks of 64 bytes from `p`, all in the
// text, 32 bytes at a time.
VARDEX_AVX2 void block_masks_avx2(const char* p, std::size_t count, BlockMasks* out) noexcept {
  const __m256i low_table = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowClasses.data())));
  const __m256i high_table = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kHighClasses.data())));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  for (std::size_t b = 0; b < count; ++b, p += 64) {
    std::uint64_t bits = 0, high = 0;
    for (int half = 0; half < 2; ++half) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
      const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(low_table, _mm256_and_si256(x, nibble)),
                                               _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
      const __m256i extra = _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(0xC5))),
                                            _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(0xE2))));
      const __m256i other = _mm256_andnot_si256(extra, _mm256_cmpeq_epi8(classes, _mm256_setzero_si256()));
      bits |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(other))} << (32 * half);
      high |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(x))} << (32 * half);
    }
    out[b] = {bits, high};
  }
}

#endif

BlockMasks block_masks(std::string_view text, std::size_t at) noexcept {
  const std::size_t n = std::min<std::size_t>(64, text.size() - at);
  std::uint64_t bits = n == 64 ? 0 : ~std::uint64_t{0} << n;
  std::uint64_t high = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + i));
    auto in_range = [](__m128i v, char low, int count) {  // low <= v < low + count, unsigned
      const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low + 128)));
      return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + count)));
    };
    auto eq = [&](int b) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(b))); };
    __m128i part = _mm_or_si128(in_range(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 26), in_range(x, '0', 10));
    part = _mm_or_si128(part, _mm_or_si128(in_range(x, '-', 3), _mm_or_si128(eq('+'), eq('='))));
    part = _mm_or_si128(part, _mm_or_si128(eq('_'), _mm_or_si128(eq(0xC5), eq(0xBF))));
    part = _mm_or_si128(part, _mm_or_si128(eq(0xE2), _mm_or_si128(eq(0x84), eq(0xAA))));
    bits |= std::uint64_t{static_cast<std::uint16_t>(~_mm_movemask_epi8(part))} << i;
    high |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(x))} << i;
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[at + i]);
    if (!kRunPart[c]) bits |= std::uint64_t{1} << i;
    if (c >= 0x80) high |= std::uint64_t{1} << i;
  }
  return {bits, high};
}

// Masks of whole blocks, worked out this many at a time: one call into the AVX2 code serves
// 4 KB instead of 64 bytes.
constexpr std::size_t kBatchBlocks = 64;
using BlockBatch = std::array<BlockMasks, kBatchBlocks>;

// The masks of the whole blocks of 64 bytes from `at` before `end`, up to a batch of them,
// into `out`; returns how many.
std::size_t whole_block_masks(std::string_view text, std::size_t at, std::size_t end, BlockBatch& out) noexcept {
  const std::size_t count = std::min(kBatchBlocks, (end - at) / 64);
#if defined(__x86_64__)
  if (kHasAvx2) {
    block_masks_avx2(text.data() + at, count, out.data());
    return count;
  }
#endif
  for (std::size_t b = 0; b < count; ++b) out[b] = block_masks(text, at + 64 * b);
  return count;
}

// Stretches of bytes that can be part of run characters are
// found 64 bytes at a time; only those of at least kMinRun bytes (in prose: few) are scanned
// character by character.

}  // namespace

bool can_be_in_run(unsigned char b) noexcept { return kRunPart[b]; }

void find_runs(std::string_view text, std::size_t begin, std::size_t end, std::vector<Run>& runs) {
  const std::string_view region = text.substr(0, end);
  auto below = [](std::size_t bit) { return bit >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bit) - 1; };
  std::size_t stretch = begin;  // start of the stretch that reaches the current block
  std::size_t block = begin;
  BlockBatch batch;
  std::size_t next = 0, batched = 0;  // the batch's next entry and how many it holds
  for (; block + 64 <= end; block += 64) {
    if (next == batched) {
      batched = whole_block_masks(region, block, end, batch);
      next = 0;
    }
    const auto [other, high] = batch[next++];
    if (other == 0) continue;
    const std::size_t first = block + static_cast<std::size_t>(std::countr_zero(other));
    if (first >= stretch + kMinRun) scan_runs(text, stretch, first, runs);
    // Bit i of `twelve`: bytes i to i + 11 of the block can all be part of run characters.
    // Each such stretch after the first separator is visited once, from separator to separator.
    static_assert(kMinRun == 12);
    const std::uint64_t part = ~other;
    const std::uint64_t two = part & (part >> 1), four = two & (two >> 2), eight = four & (four >> 4);
    std::uint64_t twelve = eight & (four >> 8) & ~below(first - block + 1);
    while (twelve != 0) {
      const auto i = static_cast<std::size_t>(std::countr_zero(twelve));
      const std::uint64_t after = other >> i;
      if (after == 0) break;  // it runs on into the next block
      const std::size_t start = 64 - static_cast<std::size_t>(std::countl_zero(other & below(i)));
      const std::size_t stop = i + static_cast<std::size_t>(std::countr_zero(after));
      scan_runs(text, block + start, block + stop, runs, (high & below(stop) & ~below(start)) == 0);
      twelve &= ~below(stop);
    }
    stretch = block + 64 - static_cast<std::size_t>(std::countl_zero(other));  // after the last separator
  }
  for (std::uint64_t other = block < end ? block_masks(region, block).other : 0; other != 0; other &= other - 1) {
    const std::size_t pos = block + static_cast<std::size_t>(std::countr_zero(other));
    if (pos >= end) break;
    if (pos >= stretch + kMinRun) scan_runs(text, stretch, pos, runs);
    stretch = pos + 1;
  }
  if (end >= stretch + kMinRun) scan_runs(text, stretch, end, runs);
}

void runs_after_edits(const std::vector<Run>& runs, const std::vector<Edit>& edits, std::vector<Run>& out) {
  out.clear();
  out.reserve(runs.size() + edits.size());
  std::size_t shift_up = 0, shift_down = 0;  // new position = old position + shift_up - shift_down
  std::size_t k = 0;
  std::size_t cut = 0;  // end of the last edit handled
  auto emit = [&](std::size_t b, std::size_t e) {
    if (e >= b + kMinRun) out.push_back({b + shift_up - shift_down, e + shift_up - shift_down});
  };
  auto handle_edit = [&] {
    const std::size_t at = edits[k].begin + shift_up - shift_down;
    for (const Run& r : *edits[k].marker_runs) out.push_back({at + r.begin, at + r.end});
    shift_up += edits[k].marker.size();
    shift_down += edits[k].end - edits[k].begin;
    cut = edits[k].end;
    ++k;
  };
  for (std::size_t i = 0; i < runs.size();) {
    // The runs between the last edit and the next one all move by the same amount: in
    // prose they are nearly all of them, so they go over in one tight loop.
    if (runs[i].begin >= cut) {
      const std::size_t limit = k < edits.size() ? edits[k].begin : static_cast<std::size_t>(-1);
      const auto stop = std::partition_point(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.end(),
                                             [&](const Run& r) { return r.end <= limit; });
      const auto j = static_cast<std::size_t>(stop - runs.begin());
      if (j > i) {
        const std::size_t delta = shift_up - shift_down;  // modulo 2^64: adding it moves back too
        const std::size_t at = out.size();
        out.resize(at + (j - i));
        for (std::size_t t = 0; t < j - i; ++t) out[at + t] = {runs[i + t].begin + delta, runs[i + t].end + delta};
        i = j;
        continue;
      }
    }
    const Run& r = runs[i++];
    std::size_t pos = std::max(r.begin, cut);
    while (k < edits.size() && edits[k].begin < r.end) {
      if (edits[k].begin > pos) emit(pos, edits[k].begin);
      handle_edit();
      pos = std::max(pos, cut);
    }
    if (pos < r.end) emit(pos, r.end);
  }
  while (k < edits.size()) handle_edit();
}

}  // namespace vardex
