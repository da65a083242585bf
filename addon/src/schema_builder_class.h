/*
 * Declares the function that returns the schema builder's class description, a ClassSpec.
 */
#pragma once

#include "addon/src/class_frame.h"

namespace korvane::addon {

ClassSpec schema_builder_class();

}  // namespace korvane::addon
