#pragma once

#include "addon/src/class_frame.h"
#include "addon/src/value_convert.h"

namespace korvane::addon {

// Native object of a JavaScript Document: field values by name, names in
// byte order, values in the order added. Knows no schema.
struct DocumentObject {
  static constexpr ClassInfo kClass{"Document", "node_korvane::document::Document",
                                    {0x6b6f7276616e6501, 0x646f63756d6e0004}};
  FieldValues fields;
};

ClassSpec document_class();

// "Document(title=[The Old Ma],year=[1952])".
std::string document_text(const FieldValues& fields);

}  // namespace korvane::addon
