// The built-in types and the conversions between them.
//
// Conversion table (fixed ids; "number" is bool, the char types, the integer
// types, float and double):
//
//   from \ to        number   OrvString   OrvByteArray  JSON types      lists/maps
//   number           yes (1)  yes (2)     yes (2)       OrvJsonValue    -
//   OrvString        yes (3)  -           yes (UTF-8)   OrvJsonValue    -
//   OrvByteArray     yes (3)  yes (UTF-8) -             OrvJsonValue    -
//   OrvJsonValue     (4)      (4)         (4)           (4)             (4)
//   variant list     -        -           -             JsonValue/Array -
//   variant map      -        -           -             JsonValue/Object-
//   OrvJsonArray     -        -           -             OrvJsonValue    variant list
//   OrvJsonObject    -        -           -             OrvJsonValue    variant map
//   std::nullptr_t   -        -           -             OrvJsonValue    OrvObject* (null)
//
//   (1) bool reads non-zero as true and writes 1/0; floating to integer rounds
//       to the nearest and fails when out of range of the target; a finite
//       number beyond the range of float fails for float.
//   (2) decimal text; bool as "true"/"false"; doubles in shortest round-trip form.
//   (3) decimal text (blanks around it allowed) converts; any other text fails.
//       To bool: "", "0" and "false" are false, any other text true.
//   (4) an OrvJsonValue converts to whatever its own value converts to: a
//       number as double, a string as OrvString, bool, an array as variant list
//       or OrvJsonArray, an object as variant map or OrvJsonObject; null only to
//       OrvObject* (a null pointer) and std::nullptr_t; undefined to nothing;
//       a number that is not finite (1e400 reads as one) to no number.
//
// Nothing converts to OrvVariant itself (a variant is never nested by a
// conversion). Enumerations and flags types convert to and from int and
// through int to every number and text. Pointers to reflected classes convert to and from
// OrvObject* (the latter checked against the class).
#include "platform/values/orvmetatype_p.h"
#include "platform/values/orvvariant.h"

#include <cmath>
#include <limits>

namespace OrvPrivate {

namespace {

template<typename T>
void describe(OrvMetaTypeInterface *table, int id, const char *name)
{
    table[id] = describeType<T>(name);
    table[id].id = id;
}

// Reads a number of any built-in numeric type as long double (exact for
// every 64-bit integer) or as a signed/unsigned integer.
struct Number
{
    bool isFloating = false;
    bool isUnsigned = false;
    long double floating = 0;
    orvint64 integer = 0;
    orvuint64 uinteger = 0;
};

Number readNumber(int id, const void *p)
{
    Number n;
    auto sint = [&](orvint64 v) { n.integer = v; };
    auto uint = [&](orvuint64 v) {
        n.isUnsigned = true;
        n.uinteger = v;
    };
    switch (id) {
    case OrvMetaType::Bool:
        sint(*static_cast<const bool *>(p) ? 1 : 0);
        break;
    case OrvMetaType::Char:
        sint(*static_cast<const char *>(p));
        break;
    case OrvMetaType::SChar:
        sint(*static_cast<const signed char *>(p));
        break;
    case OrvMetaType::UChar:
        uint(*static_cast<const unsigned char *>(p));
        break;
    case OrvMetaType::Short:
        sint(*static_cast<const short *>(p));
        break;
    case OrvMetaType::UShort:
        uint(*static_cast<const unsigned short *>(p));
        break;
    case OrvMetaType::Int:
        sint(*static_cast<const int *>(p));
        break;
    case OrvMetaType::UInt:
        uint(*static_cast<const unsigned *>(p));
        break;
    case OrvMetaType::Long:
        sint(*static_cast<const long *>(p));
        break;
    case OrvMetaType::ULong:
        uint(*static_cast<const unsigned long *>(p));
        break;
    case OrvMetaType::LongLong:
        sint(*static_cast<const long long *>(p));
        break;
    case OrvMetaType::ULongLong:
        uint(*static_cast<const unsigned long long *>(p));
        break;
    case OrvMetaType::Float:
        n.isFloating = true;
        n.floating = *static_cast<const float *>(p);
        break;
    case OrvMetaType::Double:
        n.isFloating = true;
        n.floating = *static_cast<const double *>(p);
        break;
    }
    return n;
}

template<typename T>
bool storeInteger(const Number &n, void *to)
{
    using L = std::numeric_limits<T>;
    if (n.isFloating) {
        if (!std::isfinite(n.floating))
            return false;
        // Whole numbers, what a JSON integer reads as, need no rounding call.
        const long double r = n.floating >= -9.2e18L && n.floating <= 9.2e18L
                                      && static_cast<long double>(static_cast<long long>(n.floating)) == n.floating
                                  ? n.floating
                                  : std::roundl(n.floating);
        if (r < static_cast<long double>(L::min()) || r > static_cast<long double>(L::max()))
            return false;
        *static_cast<T *>(to) = static_cast<T>(r);
        return true;
    }
    if (n.isUnsigned) {
        if (n.uinteger > static_cast<orvuint64>(L::max()))
            return false;
        *static_cast<T *>(to) = static_cast<T>(n.uinteger);
        return true;
    }
    if constexpr (std::is_unsigned_v<T>) {
        if (n.integer < 0 || static_cast<orvuint64>(n.integer) > static_cast<orvuint64>(L::max()))
            return false;
    } else {
        if (n.integer < static_cast<orvint64>(L::min()) || n.integer > static_cast<orvint64>(L::max()))
            return false;
    }
    *static_cast<T *>(to) = static_cast<T>(n.integer);
    return true;
}

bool writeNumber(const Number &n, int id, void *to)
{
    switch (id) {
    case OrvMetaType::Bool:
        *static_cast<bool *>(to) = n.isFloating ? n.floating != 0 : (n.isUnsigned ? n.uinteger != 0 : n.integer != 0);
        return true;
    case OrvMetaType::Char:
        return storeInteger<char>(n, to);
    case OrvMetaType::SChar:
        return storeInteger<signed char>(n, to);
    case OrvMetaType::UChar:
        return storeInteger<unsigned char>(n, to);
    case OrvMetaType::Short:
        return storeInteger<short>(n, to);
    case OrvMetaType::UShort:
        return storeInteger<unsigned short>(n, to);
    case OrvMetaType::Int:
        return storeInteger<int>(n, to);
    case OrvMetaType::UInt:
        return storeInteger<unsigned>(n, to);
    case OrvMetaType::Long:
        return storeInteger<long>(n, to);
    case OrvMetaType::ULong:
        return storeInteger<unsigned long>(n, to);
    case OrvMetaType::LongLong:
        return storeInteger<long long>(n, to);
    case OrvMetaType::ULongLong:
        return storeInteger<unsigned long long>(n, to);
    case OrvMetaType::Float:
    case OrvMetaType::Double: {
        const long double v = n.isFloating ? n.floating
                                           : (n.isUnsigned ? static_cast<long double>(n.uinteger)
                                                           : static_cast<long double>(n.integer));
        // A finite number too big for a float would become infinity: refused.
        if (id == OrvMetaType::Float) {
            if (std::isfinite(v) && std::fabs(v) > static_cast<long double>(std::numeric_limits<float>::max()))
                return false;
            *static_cast<float *>(to) = static_cast<float>(v);
        } else
            *static_cast<double *>(to) = static_cast<double>(v);
        return true;
    }
    }
    return false;
}

std::string numberToText(int id, const void *p)
{
    if (id == OrvMetaType::Bool)
        return *static_cast<const bool *>(p) ? "true" : "false";
    const Number n = readNumber(id, p);
    if (n.isFloating) {
        return id == OrvMetaType::Float ? OrvString::number(double(*static_cast<const float *>(p))).toStdString()
                                        : OrvString::number(*static_cast<const double *>(p)).toStdString();
    }
    return n.isUnsigned ? std::to_string(n.uinteger) : std::to_string(n.integer);
}

bool textToNumber(std::string_view text, int id, void *to)
{
    if (id == OrvMetaType::Bool) {
        // Blank-tolerant like the number readings.
        std::string_view t = text;
        while (!t.empty() && t.front() == ' ')
            t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ')
            t.remove_suffix(1);
        *static_cast<bool *>(to) = !(t.empty() || t == "0" || t == "false");
        return true;
    }
    const OrvByteArray bytes(text);
    bool ok = false;
    Number n;
    if (id == OrvMetaType::Float || id == OrvMetaType::Double) {
        n.isFloating = true;
        n.floating = bytes.toDouble(&ok);
    } else {
        n.integer = bytes.toLongLong(&ok);
        if (!ok) {
            // Unsigned values above the signed range, or decimal fractions like "2.0".
            const OrvString s = OrvString::fromUtf8(text);
            const orvuint64 u = s.toULongLong(&ok);
            if (ok) {
                n.isUnsigned = true;
                n.uinteger = u;
            }
        }
    }
    return ok && writeNumber(n, id, to);
}

} // namespace

void describeBuiltinTypes(OrvMetaTypeInterface *table)
{
    describe<bool>(table, OrvMetaType::Bool, "bool");
    describe<char>(table, OrvMetaType::Char, "char");
    describe<signed char>(table, OrvMetaType::SChar, "signed char");
    describe<unsigned char>(table, OrvMetaType::UChar, "unsigned char");
    describe<short>(table, OrvMetaType::Short, "short");
    describe<unsigned short>(table, OrvMetaType::UShort, "unsigned short");
    describe<int>(table, OrvMetaType::Int, "int");
    describe<unsigned>(table, OrvMetaType::UInt, "unsigned int");
    describe<long>(table, OrvMetaType::Long, "long");
    describe<unsigned long>(table, OrvMetaType::ULong, "unsigned long");
    describe<long long>(table, OrvMetaType::LongLong, "long long");
    describe<unsigned long long>(table, OrvMetaType::ULongLong, "unsigned long long");
    describe<float>(table, OrvMetaType::Float, "float");
    describe<double>(table, OrvMetaType::Double, "double");
    describe<OrvString>(table, OrvMetaType::String, "OrvString");
    describe<OrvByteArray>(table, OrvMetaType::ByteArray, "OrvByteArray");
    describe<OrvVariant>(table, OrvMetaType::Variant, "OrvVariant");
    describe<OrvVariantList>(table, OrvMetaType::VariantList, "OrvVariantList");
    describe<OrvVariantMap>(table, OrvMetaType::VariantMap, "OrvVariantMap");
    describe<OrvObject *>(table, OrvMetaType::ObjectStar, "OrvObject*");
    table[OrvMetaType::ObjectStar].flags |= OrvMetaType::PointerToOrvObject;
    describe<std::nullptr_t>(table, OrvMetaType::Nullptr, "std::nullptr_t");
    describeJsonTypes(table);
    // void has a name and an id but no values.
    table[OrvMetaType::Void].id = OrvMetaType::Void;
    table[OrvMetaType::Void].name = "void";
}

bool canConvertBuiltin(int from, int to)
{
    if (from == OrvMetaType::Void || to == OrvMetaType::Void)
        return false;
    if (to == OrvMetaType::Variant || from == OrvMetaType::Variant)
        return false;
    if (canConvertJson(from, to))
        return true;
    const bool fromNumber = isNumericType(from);
    const bool toNumber = isNumericType(to);
    const bool fromText = from == OrvMetaType::String || from == OrvMetaType::ByteArray;
    const bool toText = to == OrvMetaType::String || to == OrvMetaType::ByteArray;
    if ((fromNumber || fromText) && (toNumber || toText))
        return true;
    if (from == OrvMetaType::Nullptr && to == OrvMetaType::ObjectStar)
        return true;
    return false;
}

bool convertBuiltin(int from, const void *src, int to, void *dst)
{
    // The most frequent cases first: a JSON number, whole and in range, for
    // an int parameter, and an int result for JSON. Both are exact; the
    // general path's wide arithmetic would give the same.
    if (from == OrvMetaType::Double && to == OrvMetaType::Int) {
        const double d = *static_cast<const double *>(src);
        if (d >= -2147483648.0 && d <= 2147483647.0 && d == double(int(d))) {
            *static_cast<int *>(dst) = int(d);
            return true;
        }
    } else if (from == OrvMetaType::Int && to == OrvMetaType::Double) {
        *static_cast<double *>(dst) = *static_cast<const int *>(src);
        return true;
    }
    if (isNumericType(from) && isNumericType(to))
        return writeNumber(readNumber(from, src), to, dst);
    if (!canConvertBuiltin(from, to))
        return false;
    if (canConvertJson(from, to))
        return convertJson(from, src, to, dst);
    if (isNumericType(from)) {
        std::string text = numberToText(from, src);
        if (to == OrvMetaType::String)
            *static_cast<OrvString *>(dst) = OrvString::fromValidUtf8(std::move(text));
        else
            *static_cast<OrvByteArray *>(dst) = OrvByteArray(std::move(text));
        return true;
    }
    if (from == OrvMetaType::String || from == OrvMetaType::ByteArray) {
        const std::string_view text = from == OrvMetaType::String ? static_cast<const OrvString *>(src)->utf8View()
                                                                  : static_cast<const OrvByteArray *>(src)->view();
        if (to == OrvMetaType::String) {
            *static_cast<OrvString *>(dst) = OrvString::fromUtf8(text);
            return true;
        }
        if (to == OrvMetaType::ByteArray) {
            *static_cast<OrvByteArray *>(dst) = OrvByteArray(text);
            return true;
        }
        return textToNumber(text, to, dst);
    }
    if (from == OrvMetaType::Nullptr && to == OrvMetaType::ObjectStar) {
        *static_cast<OrvObject **>(dst) = nullptr;
        return true;
    }
    return false;
}

} // namespace OrvPrivate
