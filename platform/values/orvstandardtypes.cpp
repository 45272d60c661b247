/*
 * Turns JSON into typed values by walking a type's shape: a container or struct is split into its
 * parts, the parts are converted recursively into a row of variants, and the shape assembles the
 * target from that row. Values without a shape go to a leaf rule passed in by the caller; the
 * converters registered here use the platform's conversion table for it. Registration ties a shape
 * to a metatype and installs a converter in each direction, using the shape's direct functions
 * where it has them and wire variants or the walk otherwise. Text to and from OrvString takes a
 * separate path.
 */
#include "platform/values/orvstandardtypes.h"

#include "platform/json/orvjson.h"
#include "platform/values/orvmetatype_p.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace {

// Element values, kept in place for the few a small value has.
class Elements
{
public:
    explicit Elements(std::size_t count) : m_count(count)
    {
        // Up to four elements live in m_inline; a fifth puts the whole row on the heap, so data()
        // is one contiguous array either way, as fromElements needs. Slots that are not filled
        // stay invalid variants.
        if (count > Inline)
            m_heap = std::make_unique<OrvVariant[]>(count);
    }
    OrvVariant *data() { return m_heap ? m_heap.get() : m_inline; }
    OrvVariant &operator[](std::size_t i) { return data()[i]; }
    int count() const { return int(m_count); }

private:
    static constexpr std::size_t Inline = 4;
    std::size_t m_count;
    OrvVariant m_inline[Inline];
    std::unique_ptr<OrvVariant[]> m_heap;
};

// Starts from a default value of the type and lets the shape fill it, moving out of the elements.
// Only a Map passes keys, one per element in the same order.
bool build(OrvMetaType type, const OrvValueShape &shape, Elements &elements, const OrvString *keys, OrvVariant &out)
{
    out = OrvVariant(type);
    return out.isValid() && shape.fromElements(out.data(), elements.data(), keys, elements.count());
}

// The platform's own leaf rule: the conversion table, from the JSON value itself.
bool convertLeaf(const OrvJsonValue &value, OrvMetaType type, OrvVariant &out, const void *)
{
    if (type.id() == OrvMetaType::Variant) {
        // The result must hold a Variant, not the value inside it, or a container's check on its
        // element type would refuse it.
        const OrvVariant inner = value.toVariant();
        out = OrvVariant(type, &inner);
        return true;
    }
    out = OrvVariant(value);
    return out.convert(type);
}

} // namespace

bool orvConvertStructured(const OrvJsonValue &value, OrvMetaType type, OrvVariant &out, OrvLeafConversion leaf,
                          const void *context)
{
    const OrvValueShape *shape = type.shape();
    if (!shape)
        return leaf(value, type, out, context);
    switch (shape->kind) {
    case OrvValueShape::Text:
    case OrvValueShape::Duration:
    case OrvValueShape::ObjectHandle: {
        // These three kinds are built from a single element: an OrvString, a double of
        // milliseconds or an object pointer.
        OrvVariant element;
        // A JSON string is the text itself, whatever else the leaf rule does.
        if (shape->kind == OrvValueShape::Text && value.isString())
            element = OrvVariant(value.toString());
        else if (!orvConvertStructured(value, shape->elementType(0), element, leaf, context))
            return false;
        out = OrvVariant(type);
        return out.isValid() && shape->fromElements(out.data(), &element, nullptr, 1);
    }
    case OrvValueShape::Optional: {
        if (value.isNull() || value.isUndefined()) {
            // A count of zero makes the optional empty, so null is accepted here even where the
            // element type's own conversion would refuse it.
            Elements none(0);
            return build(type, *shape, none, nullptr, out);
        }
        Elements elements(1);
        return orvConvertStructured(value, shape->elementType(0), elements[0], leaf, context)
               && build(type, *shape, elements, nullptr, out);
    }
    case OrvValueShape::Sequence:
    case OrvValueShape::Tuple: {
        if (!value.isArray())
            return false;
        const OrvJsonArray array = value.toArray();
        // A negative size takes any length. A std::array<T, 3> has size 3, so [1, 2] fails here
        // before an element is converted.
        if (shape->size >= 0 && array.size() != orvsizetype(shape->size))
            return false;
        Elements elements(std::size_t(array.size()));
        const OrvMetaType sequenceElement = shape->kind == OrvValueShape::Sequence ? shape->elementType(0)
                                                                                   : OrvMetaType();
        for (int i = 0; i < elements.count(); ++i) {
            const OrvMetaType elementType = shape->kind == OrvValueShape::Sequence ? sequenceElement
                                                                                   : shape->elementType(i);
            if (!orvConvertStructured(array.at(orvsizetype(i)), elementType, elements[std::size_t(i)], leaf, context))
                return false;
        }
        return build(type, *shape, elements, nullptr, out);
    }
    case OrvValueShape::Map: {
        if (!value.isObject())
            return false;
        const OrvJsonObject object = value.toObject();
        Elements elements(std::size_t(object.size()));
        std::vector<OrvString> keys;
        keys.reserve(std::size_t(object.size()));
        const OrvMetaType elementType = shape->elementType(0);
        std::size_t i = 0;
        for (auto it = object.begin(); it != object.end(); ++it, ++i) {
            keys.push_back(it.key());
            if (!orvConvertStructured(it.value(), elementType, elements[i], leaf, context))
                return false;
        }
        return build(type, *shape, elements, keys.data(), out);
    }
    case OrvValueShape::Record: {
        if (!value.isObject())
            return false;
        const OrvJsonObject object = value.toObject();
        // One slot per field, in field order: a skipped member leaves its slot invalid and the
        // later ones keep their index.
        Elements elements(std::size_t(shape->size));
        for (int i = 0; i < shape->size; ++i) {
            const OrvJsonValue member = object.value(OrvString(shape->fieldName(i)));
            // A missing member leaves the field at its default.
            if (member.isUndefined())
                continue;
            if (!orvConvertStructured(member, shape->elementType(i), elements[std::size_t(i)], leaf, context))
                return false;
        }
        return build(type, *shape, elements, nullptr, out);
    }
    }
    return false;
}

namespace OrvPrivate {

std::string typeNameOf(OrvMetaType type, const std::type_info &info)
{
    if (type.isValid())
        return type.name();
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(info.name(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(info.name());
}

OrvMetaType registerShapedType(const OrvMetaTypeInterface &description, const OrvValueShape *shape)
{
    OrvMetaTypeInterface d = description;
    d.shape = shape;
    const OrvMetaType type = OrvMetaType::registerType(d);
    // An entry for a different C++ type, or one without type information to compare, gets neither
    // shape nor converters: they would cast its storage to the wrong type.
    if (!type.isValid() || !type.iface()->typeInfo || *type.iface()->typeInfo != *description.typeInfo)
        return type;
    if (!type.shape())
        attachShape(type.id(), shape);
    if (type.shape() != shape)
        return type;
    const int id = type.id();
    // The lambda keeps only the pointer, so a shape must live as long as the registration; the
    // codecs' shapes are static members.
    OrvMetaType::registerConverterFunction(id, OrvMetaType::JsonValue, [shape](const void *from, void *to) {
        if (shape->toJson) {
            shape->toJson(from, *static_cast<OrvJsonValue *>(to));
            return true;
        }
        OrvVariant wire;
        shape->toWire(from, wire);
        *static_cast<OrvJsonValue *>(to) = OrvJsonValue::fromVariant(wire);
        return true;
    });
    OrvMetaType::registerConverterFunction(OrvMetaType::JsonValue, id, [id](const void *from, void *to) {
        OrvVariant converted;
        const OrvMetaType target(id);
        // The direct reader fills a separate value, since it can fail halfway. Its refusal is not
        // final: 2.5 for an int is turned down by readNumber and then left to the walk below.
        if (const OrvValueShape *shape = target.shape(); shape->fromJson) {
            converted = OrvVariant(target);
            if (shape->fromJson(*static_cast<const OrvJsonValue *>(from), converted.data())) {
                target.destruct(to);
                target.construct(to, converted.data());
                return true;
            }
        }
        if (!orvConvertStructured(*static_cast<const OrvJsonValue *>(from), target, converted, &convertLeaf, nullptr))
            return false;
        // `to` must hold a live value on entry. It is replaced only once the conversion has
        // succeeded, so a failure leaves it as it was.
        target.destruct(to);
        target.construct(to, converted.data());
        return true;
    });
    return type;
}

bool convertText(OrvMetaType fromType, const void *from, OrvMetaType toType, void *to)
{
    const OrvValueShape *fromShape = fromType.shape();
    if (fromShape && fromShape->kind == OrvValueShape::Text && toType.id() == OrvMetaType::String) {
        OrvVariant wire;
        fromShape->toWire(from, wire);
        *static_cast<OrvString *>(to) = *static_cast<const OrvString *>(wire.data());
        return true;
    }
    const OrvValueShape *toShape = toType.shape();
    if (toShape && toShape->kind == OrvValueShape::Text && fromType.id() == OrvMetaType::String) {
        // A std::string_view target ends in false here, because its fromElements accepts nothing.
        OrvVariant text(fromType, from);
        return toShape->fromElements(to, &text, nullptr, 1);
    }
    return false;
}

} // namespace OrvPrivate
