// Runs the pieces of work that libraries with int32_t lengths take, with a small limit in
// place of 2 GiB, so that tests can check the cutting and the refusals on short inputs.
// Input on stdin, one request per line: "<lower|normalize|json> <limit> <text as hex UTF-8>".
// Output, one line each: "ok <result as hex UTF-8>" (for json, the value's compact text, or
// "error: " and the reader's fault) or "limit <message>".
#include <iostream>
#include <string>

#include "error.h"
#include "hex.h"
#include "json.h"
#include "normalize.h"
#include "text.h"

int main() {
  std::string op, hex;
  std::size_t limit = 0;
  while (std::cin >> op >> limit >> hex) {
    const auto bytes = vardex::hex_decode(hex);
    if (!bytes.ok()) return 2;
    const std::string text(bytes.value().begin(), bytes.value().end());
    try {
      std::string out;
      if (op == "lower") {
        out = vardex::to_lower(text, limit);
      } else if (op == "normalize") {
        out = vardex::normalize_for_matching(text, limit);
      } else {
        const auto value = vardex::json::parse(text, limit);
        out = value.ok() ? vardex::json::to_compact(value.value()) : "error: " + value.error();
      }
      std::cout << "ok " << vardex::hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()))
                << "\n";
    } catch (const vardex::LengthLimit& e) {
      std::cout << "limit " << e.what() << "\n";
    }
  }
  return 0;
}
