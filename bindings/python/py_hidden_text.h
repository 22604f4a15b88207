// Python side of hidden text: the HiddenText and HiddenPayload result classes.
#pragma once

#include <string>

#include "classes.h"
#include "hidden_text.h"

namespace vardex::py {

template <>
struct Record<HiddenPayload> {
  static constexpr const char* name = "HiddenPayload";
  // technique is exposed through hidden_technique_name rather than as a bare enum value.
  static constexpr Field fields[] = {
      enum_field<&HiddenPayload::technique, &hidden_technique_name, 5>("technique"),
      field<&HiddenPayload::start>("start"),
      field<&HiddenPayload::end>("end"),
      field<&HiddenPayload::text>("text"),
  };
  static std::string repr(const HiddenPayload& p);
};

template <>
struct Record<HiddenText> {
  static constexpr const char* name = "HiddenText";
  // The full visible text and the payload list are readable here, even though the repr shows only
  // their counts.
  static constexpr Field fields[] = {
      field<&HiddenText::visible>("visible"),
      field<&HiddenText::payloads>("payloads"),
  };
  static std::string repr(const HiddenText& h);
};

}  // namespace vardex::py
