// Helpers of the publisher's implementation, shared by its source files.
#pragma once

#include <string_view>

class OrvJsonValue;

// True for a flags type: a set of flags of an enumeration declared in a
// class, stored as an int and recognised by that enumeration.
bool isFlagsTypeId(int typeId);

// The warning for an argument that could not be converted to `typeName`
// (empty when the type is unknown).
void warnNotConverted(const OrvJsonValue &value, std::string_view typeName);
