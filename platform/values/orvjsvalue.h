/// \file
/// OrvJSValue: a script value (undefined, null, boolean, number, string,
/// array or object of script values), as scripts hand values to the host.
///
/// Value semantics: a copy is independent of the original. Arrays and objects
/// share their elements between copies until one of them is written
/// (copy-on-write), so copying is cheap.
///
/// Variants: toVariant() gives an invalid variant for undefined, a variant
/// holding std::nullptr_t for null, bool, double, OrvString, a variant list
/// for an array and a variant map for an object; fromVariant() goes back.
///
/// Metatypes: "OrvJSValue" and "OrvJSValueList" (OrvList<OrvJSValue>) are
/// registered when the library loads. Conversions are registered from
/// OrvJSValue to bool, int, double, OrvString, the variant list and map and
/// OrvJsonValue, and from OrvJSValueList to OrvJSValue. Deliberately none from
/// plain strings, numbers, lists or maps to OrvJSValue: code that asks
/// "does this type convert to OrvJSValue?" before it asks about text or
/// lists (result wrapping does) would otherwise route every plain value
/// through the script type. Use fromVariant() to make a script value from any
/// variant.
///
/// Thread safety: like a value type; distinct values (also copies of one
/// another) may be used from different threads at once.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/values/orvmetatype.h"
#include "platform/base/orvstring.h"

#include <memory>
#include <type_traits>
#include <variant>

class OrvVariant;
class OrvDebug;

/// A JavaScript value (undefined, null, boolean, number, string, array, object), as methods that take or give JavaScript values see it.
class OrvJSValue
{
public:
    /// Undefined or null, and the kinds of value.
    ///@{
    enum SpecialValue { UndefinedValue, NullValue };
    enum Type { Undefined, Null, Bool, Number, String, Array, Object };
    ///@}

    OrvJSValue() = default; // undefined
    /// Undefined, null or a boolean.
    ///@{
    OrvJSValue(SpecialValue value);
    OrvJSValue(bool value) : m_value(value) {}
    ///@}
    /// A number.
    template<typename Number>
    requires(std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>) OrvJSValue(Number value)
        : m_value(double(value))
    {
    }
    /// A string.
    ///@{
    OrvJSValue(const OrvString &value) : m_value(value) {}
    OrvJSValue(const char *utf8) : m_value(OrvString(utf8)) {}
    ///@}
    // Without this a pointer would silently become a boolean.
    OrvJSValue(const void *) = delete;

    /// An empty array (of `length` undefined elements) or object.
    ///@{
    static OrvJSValue newArray(int length = 0);
    static OrvJSValue newObject();
    ///@}

    /// The kind of value.
    ///@{
    Type type() const { return Type(m_value.index()); }
    bool isUndefined() const { return type() == Undefined; }
    bool isNull() const { return type() == Null; }
    bool isBool() const { return type() == Bool; }
    bool isNumber() const { return type() == Number; }
    bool isString() const { return type() == String; }
    bool isArray() const { return type() == Array; }
    bool isObject() const { return type() == Object; }
    ///@}

    /// Script readings: truthiness; a number (NaN when there is none); text.
    bool toBool() const;
    /// The value as a number.
    double toNumber() const;
    /// toNumber() truncated towards zero; 0 for NaN and out-of-range values.
    int toInt() const;
    /// "undefined", "null", "true", shortest number text, the string itself,
    /// elements joined by commas for an array, "[object Object]" for an object.
    OrvString toString() const;

    /// Arrays: the number of elements (0 for anything else), element reads
    /// (undefined past the end) and writes (growing the array with undefined).
    int length() const;
    /// The element at `index` of an array.
    ///@{
    OrvJSValue property(int index) const;
    void setProperty(int index, const OrvJSValue &value);
    void append(const OrvJSValue &value) { setProperty(length(), value); }
    ///@}

    /// Objects: named properties (undefined when absent); writes to anything
    /// but an object are ignored.
    OrvJSValue property(const OrvString &name) const;
    /// The property `name` of an object.
    ///@{
    void setProperty(const OrvString &name, const OrvJSValue &value);
    bool hasProperty(const OrvString &name) const;
    bool deleteProperty(const OrvString &name);
    ///@}
    /// In ascending order.
    OrvList<OrvString> propertyNames() const;

    /// The value as a variant.
    OrvVariant toVariant() const;
    /// Numbers of every type and enumerations become numbers, OrvByteArray and
    /// OrvString strings, lists arrays, maps objects, JSON values their script
    /// counterparts; a value that is none of these becomes undefined.
    static OrvJSValue fromVariant(const OrvVariant &value);

    // Same type and equal contents (arrays and objects compared deeply); NaN
    // equals nothing, as in scripts.
    friend bool operator==(const OrvJSValue &a, const OrvJSValue &b);

private:
    using ArrayData = OrvList<OrvJSValue>;
    using ObjectData = OrvMap<OrvString, OrvJSValue>;
    ArrayData *mutableArray();
    ObjectData *mutableObject();

    // Alternatives in the order of Type.
    std::variant<std::monostate, std::nullptr_t, bool, double, OrvString, std::shared_ptr<ArrayData>,
                 std::shared_ptr<ObjectData>>
        m_value;
};

/// A list of JavaScript values.
using OrvJSValueList = OrvList<OrvJSValue>;

/// Prints OrvJSValue(<type>, <value>) in the logger's JSON forms, e.g.
/// OrvJSValue(undefined), OrvJSValue(number, 7.5), OrvJSValue(array, [1,2]).
OrvDebug &operator<<(OrvDebug &debug, const OrvJSValue &value);
/// Prints the value.
inline OrvDebug &operator<<(OrvDebug &&debug, const OrvJSValue &value) { return debug << value; }

ORV_DECLARE_METATYPE(OrvJSValue, "OrvJSValue")
ORV_DECLARE_METATYPE(OrvJSValueList, "OrvJSValueList")
// Script values reach clients through the conversions registered when the library loads.
ORV_DECLARE_RUNTIME_CONVERSION(OrvJSValue)
ORV_DECLARE_RUNTIME_CONVERSION(OrvJSValueList)

/// Registers both metatypes and their conversions; runs when the library
/// loads, and may be called again harmlessly.
void orvRegisterJSValueMetaTypes();
