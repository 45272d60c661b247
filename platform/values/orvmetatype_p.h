// Registry internals shared by the metatype, variant and conversion modules.
#pragma once

#include "platform/values/orvmetatype.h"

namespace OrvPrivate {

// Built-in conversions between fixed ids, without the user table; see
// orvconversions.cpp, which is the one place where they are written down.
bool canConvertBuiltin(int fromId, int toId);
bool convertBuiltin(int fromId, const void *from, int toId, void *to);

// Descriptions of the built-in types, by id (index LastBuiltinType + 1 long).
void describeBuiltinTypes(OrvMetaTypeInterface *table);

// JSON parts of the built-in table, defined beside the JSON/variant bridge.
void describeJsonTypes(OrvMetaTypeInterface *table);
bool canConvertJson(int fromId, int toId);
bool convertJson(int fromId, const void *from, int toId, void *to);

// Gives a type registered by hand before its first use as a standard type
// (orvRegisterMetaType<std::string>) the shape it would have had.
void attachShape(int typeId, const OrvValueShape *shape);

// Standard texts to and from OrvString, without an entry in the converter
// table: the table's "any conversion from OrvString" mark stays unset, which
// keeps the plain-text paths of result wrapping short.
bool isTextShape(OrvMetaType type);
bool convertText(OrvMetaType fromType, const void *from, OrvMetaType toType, void *to);

inline bool isNumericType(int id) { return id >= OrvMetaType::Bool && id <= OrvMetaType::Double; }

} // namespace OrvPrivate
