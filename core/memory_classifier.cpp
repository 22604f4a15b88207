/*
 * Decides, from the JSON values of a host's tool-call event and context, whether the call writes
 * or reads the agent's memory files. Both classifiers take the same path: extract_tool_name finds
 * the name, it is lower-cased and looked up with tool_name_in, pick_args finds the argument
 * container, first_string takes a path argument, and matches_memory_path tests it against the path
 * patterns. A write then needs a non-empty text from pick_content and becomes a MemoryEntry.
 * Wherever the caller's options give no list, the default lists are used as strings built once by
 * texts_of.
 */
#include "memory_classifier.h"

#include <algorithm>
#include <array>
#include <utility>

#include "built_once.h"
#include "text.h"

namespace vardex {
namespace {

// The order decides which key wins: the first that holds a string that is not all whitespace, so
// "file_path" is tried before "path".
constexpr std::array<std::string_view, 5> kWritePathKeys = {"file_path", "path", "filename", "target", "file"};
constexpr std::array<std::string_view, 5> kEditContentKeys = {"newText", "new_string", "new_str", "newStr",
                                                              "replacement"};
// "content" comes first, so a tool outside edit, write and multiedit whose arguments hold both
// "content" and "newText" writes the "content" text.
constexpr std::array<std::string_view, 8> kFallbackContentKeys = {
    "content", "newText", "new_string", "new_str", "newStr", "replacement", "value", "text"};
constexpr std::array<std::string_view, 1> kContentKey = {"content"};
// Read calls try "path" before "file_path" and also accept "filePath", which writes do not.
constexpr std::array<std::string_view, 5> kReadPathKeys = {"path", "file_path", "filePath", "target", "file"};

// General file-reading tools: a read of one counts only for a memory path.
constexpr std::array<std::string_view, 2> kDefaultGenericReadToolNames = {"read", "read_file"};

// The texts of a constant list, built once: the caller's lists and the defaults meet the
// same matching functions.
template <const auto& kList>
const std::vector<std::string>& texts_of() {
  // Each list instantiates its own template, so each list gets its own vector, built on first call
  // and shared by later calls.
  return built_once<[] { return std::vector<std::string>(kList.begin(), kList.end()); }>();
}

// Backslashes as slashes, then the full Unicode lower-case mapping.
std::string normalize_path(std::string_view path) {
  // Slashes are unified first so that, for example, "C:\Users\X\Memory.MD" becomes
  // "c:/users/x/memory.md" and compares equal to the normalized patterns.
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return to_lower(slashed);
}

// Whether `pattern` occurs in `path` at the start or right after a "/". Every occurrence
// counts, overlapping ones included.
bool occurs_at_segment_start(std::string_view path, std::string_view pattern) {
  // Searching again from pos + 1 also finds overlapping hits. For example, with path
  // "a/xmemory/memory/" and pattern "memory/", the hit at 3 follows 'x' and fails, and the hit at
  // 10 follows '/' and matches.
  for (std::size_t pos = path.find(pattern); pos != std::string_view::npos; pos = path.find(pattern, pos + 1)) {
    if (pos == 0 || path[pos - 1] == '/') return true;
  }
  return false;
}

// This is the filter for write paths, so a path of only whitespace is skipped and the next key is
// tried.
bool has_non_white_space(std::string_view text) { return !trim(text).empty(); }

bool is_non_empty(std::string_view text) { return !text.empty(); }

}  // namespace

std::span<const std::string> default_memory_path_patterns() { return texts_of<kDefaultMemoryPathPatterns>(); }

// A key that is missing or holds a non-string, or whose string `accept` rejects, does not stop the
// search. The next key is tried.
const std::string* first_string(const json::Value& object, std::span<const std::string_view> keys,
                                bool (*accept)(std::string_view)) {
  for (std::string_view key : keys) {
    const json::Value* v = object.find(key);
    const std::string* text = v != nullptr ? v->as_string() : nullptr;
    if (text != nullptr && (accept == nullptr || accept(*text))) return text;
  }
  return nullptr;
}

bool tool_name_in(std::string_view lower_tool_name, std::span<const std::string> names) {
  // Caller names are lower-cased on each call, so lists may be written in any case. The probe must
  // already be lower-cased.
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return to_lower(n) == lower_tool_name; });
}

std::string extract_tool_name(const json::Value& event, const json::Value& ctx) {
  constexpr std::array<std::string_view, 1> kEventKeys = {"toolName"};
  constexpr std::array<std::string_view, 1> kToolKeys = {"name"};
  constexpr std::array<std::string_view, 2> kContextKeys = {"toolName", "name"};
  // An empty "toolName" string still ends the search here, and the classifiers then treat the call
  // as unnamed.
  if (const std::string* name = first_string(event, kEventKeys)) return *name;
  if (const json::Value* tool = ctx.find("tool")) {
    if (const std::string* name = first_string(*tool, kToolKeys)) return *name;
  }
  if (const std::string* name = first_string(ctx, kContextKeys)) return *name;
  return {};
}

const json::Value& pick_args(const json::Value& event, const json::Value& ctx) {
  // The static null keeps the returned reference valid after return. Any non-null value is
  // returned, even a non-object, and the callers then reject it.
  static const json::Value null;
  for (const json::Value* source : {&event, &ctx}) {
    for (std::string_view key : {"params", "args", "arguments"}) {
      const json::Value* v = source->find(key);
      if (v != nullptr && !v->is_null()) return *v;
    }
  }
  return null;
}

bool matches_memory_path(std::string_view path, std::span<const std::string> patterns) {
  const std::string norm = normalize_path(path);
  // For example, "/home/u/.claude/CLAUDE.md" gives the base "claude.md", which equals the
  // normalized pattern "CLAUDE.md".
  const std::size_t slash = norm.rfind('/');
  const std::string_view base = slash == std::string::npos ? std::string_view(norm) : std::string_view(norm).substr(slash + 1);
  for (const std::string& raw : patterns) {
    if (raw.empty()) continue;
    // Each pattern is normalized on each call, so patterns match regardless of case and slash
    // direction.
    const std::string pattern = normalize_path(raw);
    if (pattern.find('/') == std::string::npos) {
      if (pattern == base) return true;
    } else if (pattern.front() == '/') {
      // A leading slash already anchors the pattern at a segment boundary. "/memory/" finds
      // "x/memory/a" but not "memory/a", which the "memory/" pattern covers.
      if (norm.find(pattern) != std::string::npos) return true;
    } else if (occurs_at_segment_start(norm, pattern)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> pick_content(const json::Value& args, std::string_view lower_tool_name) {
  // A present "edits" array takes priority for every tool. Edits without a replacement string are
  // skipped and the others are joined with newlines. If none has a string, the result is an empty
  // string, and no fallback key is tried.
  if (const json::Value* edits = args.find("edits"); edits != nullptr && edits->as_array() != nullptr) {
    std::string joined;
    bool first = true;
    for (const json::Value& edit : *edits->as_array()) {
      const std::string* text = first_string(edit, kEditContentKeys);
      if (text == nullptr) continue;
      if (!first) joined.push_back('\n');
      joined += *text;
      first = false;
    }
    return joined;
  }
  const std::string* text = nullptr;
  // The tool-specific key is tried first. The fallback list is used for any other tool, and also
  // when the tool's own key is absent.
  if (lower_tool_name == "edit") {
    text = first_string(args, kEditContentKeys);
  } else if (lower_tool_name == "write" || lower_tool_name == "multiedit") {
    text = first_string(args, kContentKey);
  }
  if (text == nullptr) text = first_string(args, kFallbackContentKeys);
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::optional<MemoryEntry> classify_memory_write(const json::Value& event, const json::Value& ctx,
                                                 const MemoryWriteOptions& options) {
  // A caller's list replaces the defaults entirely for writes.
  const std::span<const std::string> patterns =
      options.patterns != nullptr ? std::span<const std::string>(*options.patterns) : default_memory_path_patterns();
  const std::vector<std::string>& tool_names =
      options.tool_names != nullptr ? *options.tool_names : texts_of<kDefaultMemoryWriteToolNames>();

  std::string tool_name = extract_tool_name(event, ctx);
  if (tool_name.empty()) return std::nullopt;
  const std::string lower = to_lower(tool_name);
  if (!tool_name_in(lower, tool_names)) return std::nullopt;
  const json::Value& args = pick_args(event, ctx);
  // The path and content lookups need an object. Any other argument value means the call is not
  // treated as a write.
  if (args.as_object() == nullptr) return std::nullopt;
  const std::string* path = first_string(args, kWritePathKeys, &has_non_white_space);
  if (path == nullptr || !matches_memory_path(*path, patterns)) return std::nullopt;
  std::optional<std::string> content = pick_content(args, lower);
  // A write with empty text produces no entry.
  if (!content || content->empty()) return std::nullopt;
  // The key keeps the path exactly as given, not normalized. The source keeps the tool name's
  // original case.
  return MemoryEntry{*path, std::move(*content), "plugin:" + std::move(tool_name), std::nullopt};
}

bool classify_memory_read(const json::Value& event, const json::Value& ctx, const MemoryReadOptions& options) {
  const std::string tool_name = extract_tool_name(event, ctx);
  if (tool_name.empty()) return false;
  const std::string lower = to_lower(tool_name);
  // A dedicated memory read tool counts as a memory read whatever its arguments are.
  if (tool_name_in(lower, options.read_tool_names != nullptr ? *options.read_tool_names : texts_of<kDefaultMemoryReadToolNames>())) {
    return true;
  }
  if (!tool_name_in(lower, options.generic_read_tool_names != nullptr ? *options.generic_read_tool_names
                                                                      : texts_of<kDefaultGenericReadToolNames>())) {
    return false;
  }
  const json::Value& args = pick_args(event, ctx);
  // Here only an empty path is skipped, so a whitespace-only path is accepted, unlike for writes.
  const std::string* path = first_string(args, kReadPathKeys, &is_non_empty);
  if (path == nullptr) return false;
  // For reads, the caller's patterns are added to the defaults; the defaults are always checked.
  return matches_memory_path(*path, default_memory_path_patterns()) ||
         (options.patterns != nullptr && matches_memory_path(*path, *options.patterns));
}

}  // namespace vardex
