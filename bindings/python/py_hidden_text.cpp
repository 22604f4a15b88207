/*
 * Builds the reprs of the hidden-text results. A payload shows its technique name, its start and
 * end and its quoted text, while HiddenText shows only the character count of its visible text and
 * the number of its payloads.
 */
#include "py_hidden_text.h"

#include "text.h"

namespace vardex::py {

std::string Record<HiddenPayload>::repr(const HiddenPayload& p) {
  std::string out = "HiddenPayload(technique='";
  out.append(hidden_technique_name(p.technique)).append("', start=").append(std::to_string(p.start));
  out.append(", end=").append(std::to_string(p.end)).append(", text=").append(debug_quote(p.text)).append(")");
  return out;
}

std::string Record<HiddenText>::repr(const HiddenText& h) {
  return "HiddenText(visible=<" + std::to_string(char_count(h.visible)) + " chars>, payloads=[" +
         std::to_string(h.payloads.size()) + "])";
}

}  // namespace vardex::py
