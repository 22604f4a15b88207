/*
 * Turns a broken embedded document into an InternalFault that starts with the document's name, and
 * parses documents whose root must be a JSON object.
 */
#include "shipped.h"

#include <utility>

namespace vardex::shipped {

void fault(const embedded::Document& document, std::string_view what) {
  throw InternalFault(std::string(document.name) + ": " + std::string(what));
}

json::Value parse(const embedded::Document& document) {
  auto parsed = json::parse(document.text);
  if (!parsed) fault(document, "parse failed: " + parsed.error());
  if (parsed.value().as_object() == nullptr) fault(document, "parse failed: the document is not an object");
  return std::move(parsed).value();
}

}  // namespace vardex::shipped
