// Helpers of the publisher's implementation, shared by its source files.
#pragma once

// True for a flags type: a set of flags of an enumeration declared in a
// class, stored as an int and recognised by that enumeration.
bool isFlagsTypeId(int typeId);
