// Applies the rules of a rule set the plain way (redaction_plain.h) for the differential test
// of the redaction passes. Usage: redaction_probe [set], where set is a built-in set name
// (default "spec") or "@" followed by the path of a rules document. Input on stdin: records
// "<byte length>\n<text>". Output: one JSON object per record, {"redacted": ..., "found":
// [[kind, length], ...], "contains": bool}, or {"aborted": rule id} when the engine gives up
// a search.
#include <fstream>
#include <iostream>
#include <sstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_plain.h"
#include "text.h"

namespace {

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string plain(const vardex::RuleSet& set, std::string_view input) {
  const vardex::plain::Redaction r = vardex::plain::redact(set, input);
  if (r.aborted) return "{\"aborted\": " + json_string(*r.aborted) + "}";
  std::string found;
  for (const vardex::plain::Replacement& m : r.found) {
    found += std::string(found.empty() ? "" : ", ") + "[" + json_string(m.kind) + ", " +
             std::to_string(vardex::utf16_length(m.secret)) + "]";
  }
  return "{\"redacted\": " + json_string(r.redacted) + ", \"found\": [" + found +
         "], \"contains\": " + (r.contains ? "true" : "false") + "}";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "spec";
  std::shared_ptr<const vardex::RuleSet> set;
  if (name.starts_with("@")) {
    std::ifstream file(name.substr(1));
    std::stringstream document;
    document << file.rdbuf();
    auto compiled = vardex::RuleSet::compile(document.str());
    if (!compiled) {
      std::cerr << compiled.error().message() << "\n";
      return 2;
    }
    set = compiled.value();
  } else {
    set = vardex::RuleSet::builtin(name);
    if (set == nullptr) {
      std::cerr << "no built-in rule set " << name << "\n";
      return 2;
    }
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string text(std::stoul(line), '\0');
    std::cin.read(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout << plain(*set, text) << '\n';
  }
}
