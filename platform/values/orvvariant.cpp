#include "platform/values/orvvariant.h"

#include "platform/json/orvjson.h"
#include "platform/base/orvlogging.h"
#include "platform/values/orvmetatype_p.h"

#include <cstring>
#include <new>

// An invalid metatype has size 0, which counts as inline, so without the validity check this would
// hand out the uninitialised buffer.
void *OrvVariant::data() { return isValid() ? storage() : nullptr; }

void OrvVariant::constructFrom(OrvMetaType type, const void *copy)
{
    // void and unknown types hold no value.
    if (!type.isValid() || type.id() == OrvMetaType::Void || !type.iface()->defaultConstruct) {
        m_type = OrvMetaType();
        return;
    }
    m_type = type;
    const bool inlined = isInline();
    // The type is taken once the value is made: a copy that throws leaves
    // the variant empty.
    m_type = OrvMetaType();
    if (!inlined)
        m_heap = type.create(copy);
    else if (copy && (type.flags() & OrvMetaType::IsTriviallyCopyable))
        std::memcpy(m_inline, copy, type.sizeOf()); // numbers and pointers: no call through the table
    else
        type.construct(m_inline, copy);
    m_type = type;
}

OrvVariant::OrvVariant(OrvMetaType type, const void *copy) { constructFrom(type, copy); }

OrvVariant::OrvVariant(const OrvVariant &other) { constructFrom(other.m_type, other.data()); }

OrvVariant::OrvVariant(OrvVariant &&other) noexcept
{
    if (!other.isValid())
        return;
    m_type = other.m_type;
    if (isInline()) {
        if (m_type.flags() & OrvMetaType::IsTriviallyCopyable) {
            std::memcpy(m_inline, other.m_inline, m_type.sizeOf());
        } else {
            // The moved-from value still has to be destroyed here, because resetting other.m_type
            // below makes the source's own destructor skip it.
            m_type.iface()->moveConstruct(m_inline, other.m_inline);
            other.m_type.destruct(other.m_inline);
        }
    } else {
        // Only the pointer changes hands; the value stays at its address and this variant now owns
        // it.
        m_heap = other.m_heap;
    }
    other.m_type = OrvMetaType();
}

OrvVariant &OrvVariant::operator=(const OrvVariant &other)
{
    if (this != &other) {
        // The copy is finished before the old value is destroyed, so other may be an element of
        // the list this variant holds, and a copy that throws leaves this variant unchanged.
        OrvVariant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

OrvVariant &OrvVariant::operator=(OrvVariant &&other) noexcept
{
    if (this != &other) {
        clear();
        // After clear() nothing is owned, so constructing over the object without running its
        // destructor leaks nothing.
        new (this) OrvVariant(std::move(other));
    }
    return *this;
}

OrvVariant::~OrvVariant() { clear(); }

void OrvVariant::clear()
{
    if (!isValid())
        return;
    if (!isInline())
        m_type.destroy(m_heap);
    else if (m_type.flags() & OrvMetaType::NeedsDestruction)
        m_type.destruct(m_inline);
    // Makes a repeated clear(), and the destructor after it, do nothing.
    m_type = OrvMetaType();
}

OrvVariant::OrvVariant(const char *utf8) : OrvVariant(OrvString(utf8)) {}
OrvVariant::OrvVariant(const OrvString &s) : OrvVariant(OrvMetaType(int(OrvMetaType::String)), &s) {}
OrvVariant::OrvVariant(const OrvByteArray &b) : OrvVariant(OrvMetaType(int(OrvMetaType::ByteArray)), &b) {}
OrvVariant::OrvVariant(const OrvVariantList &list) : OrvVariant(OrvMetaType(int(OrvMetaType::VariantList)), &list) {}
OrvVariant::OrvVariant(const OrvVariantMap &map) : OrvVariant(OrvMetaType(int(OrvMetaType::VariantMap)), &map) {}
OrvVariant::OrvVariant(OrvVariantList &&list) : OrvVariant(OrvMetaType(int(OrvMetaType::VariantList)))
{
    // The delegated constructor made an empty list in place; the swap fills it and leaves the
    // caller's list empty.
    static_cast<OrvVariantList *>(storage())->swap(list);
}
OrvVariant::OrvVariant(OrvVariantMap &&map) : OrvVariant(OrvMetaType(int(OrvMetaType::VariantMap)))
{
    static_cast<OrvVariantMap *>(storage())->swap(map);
}
OrvVariant::OrvVariant(const OrvJsonValue &value) : OrvVariant(OrvMetaType(int(OrvMetaType::JsonValue)), &value) {}
OrvVariant::OrvVariant(const OrvJsonObject &object) : OrvVariant(OrvMetaType(int(OrvMetaType::JsonObject)), &object) {}
OrvVariant::OrvVariant(const OrvJsonArray &array) : OrvVariant(OrvMetaType(int(OrvMetaType::JsonArray)), &array) {}

bool OrvVariant::isNull() const
{
    if (!isValid())
        return true;
    switch (m_type.id()) {
    case OrvMetaType::Nullptr:
        return true;
    case OrvMetaType::JsonValue:
        return static_cast<const OrvJsonValue *>(storage())->isNull();
    default:
        break;
    }
    // Pointer types hold the raw pointer itself in storage, so it can be read as void * whatever
    // the pointee. Other types, such as an empty string, are not null.
    if (m_type.flags() & (OrvMetaType::PointerToOrvObject | OrvMetaType::IsPointer))
        return *static_cast<void *const *>(storage()) == nullptr;
    return false;
}

bool OrvVariant::convert(OrvMetaType target)
{
    if (m_type == target)
        return true;
    // Built apart from this variant, since the old value is the source and must live until the
    // conversion ends. An invalid target makes ok false and leaves this variant invalid.
    OrvVariant converted(target);
    const bool ok = isValid() && converted.isValid()
                    && OrvMetaType::convert(m_type, storage(), target, converted.storage());
    if (!ok)
        converted = OrvVariant(target); // a default value of the target type
    *this = std::move(converted);
    return ok;
}

namespace {

template<typename T>
T convertedValue(const OrvVariant &v, bool *ok)
{
    const OrvMetaType target = OrvMetaType::fromType<T>();
    T result{};
    bool good = false;
    if (v.isValid()) {
        if (v.metaType() == target) {
            result = *static_cast<const T *>(v.data());
            good = true;
        } else {
            good = OrvMetaType::convert(v.metaType(), v.data(), target, &result);
            // A failed converter may have written part of a value, so the result is reset to the
            // default.
            if (!good)
                result = T{};
        }
    }
    if (ok)
        *ok = good;
    return result;
}

} // namespace

bool OrvVariant::toBool() const { return convertedValue<bool>(*this, nullptr); }
int OrvVariant::toInt(bool *ok) const { return convertedValue<int>(*this, ok); }
orvint64 OrvVariant::toLongLong(bool *ok) const { return convertedValue<long long>(*this, ok); }
double OrvVariant::toDouble(bool *ok) const { return convertedValue<double>(*this, ok); }
OrvString OrvVariant::toString() const { return convertedValue<OrvString>(*this, nullptr); }
OrvByteArray OrvVariant::toByteArray() const { return convertedValue<OrvByteArray>(*this, nullptr); }
OrvVariantList OrvVariant::toList() const { return convertedValue<OrvVariantList>(*this, nullptr); }
OrvVariantMap OrvVariant::toMap() const { return convertedValue<OrvVariantMap>(*this, nullptr); }
OrvJsonValue OrvVariant::toJsonValue() const
{
    bool ok = false;
    OrvJsonValue v = convertedValue<OrvJsonValue>(*this, &ok);
    // Failure, including an invalid variant, gives Undefined instead of the default value that the
    // other accessors return; a held JSON null comes back as it is.
    return ok ? v : OrvJsonValue(OrvJsonValue::Undefined);
}

bool operator==(const OrvVariant &a, const OrvVariant &b)
{
    // Two invalid variants are equal; an invalid one never equals a valid one.
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    if (a.metaType() == b.metaType())
        return a.metaType().equals(a.data(), b.data());
    if (OrvPrivate::isNumericType(a.typeId()) && OrvPrivate::isNumericType(b.typeId())) {
        // Both ids are already known to be numeric, so an id from Float upwards can only be Float
        // or Double. Int 1 against Double 1.5 compares 1.0 with 1.5 and is unequal; Int 1 against
        // Bool true compares 1 with 1 as integers.
        const bool floating = a.typeId() >= OrvMetaType::Float || b.typeId() >= OrvMetaType::Float;
        if (floating)
            return a.toDouble() == b.toDouble();
        return a.toLongLong() == b.toLongLong();
    }
    // Otherwise compare in the type of the left side when the right converts to it.
    OrvVariant converted = b;
    // convert() works in place, hence the copy of b. A failed conversion leaves a default value in
    // it, so the result must be tested before equals, or an empty left side could match by
    // accident.
    return converted.convert(a.metaType()) && a.metaType().equals(a.data(), converted.data());
}

OrvDebug &operator<<(OrvDebug &debug, const OrvVariant &value)
{
    if (!value.isValid())
        return debug << "OrvVariant(Invalid)";
    debug.maybeSpace();
    // The caller's spacing mode is saved so that it can be restored once the pieces are written
    // without spaces between them.
    const bool wasSpace = debug.spacing();
    debug.nospace();
    debug << "OrvVariant(" << value.typeName() << ", ";
    value.metaType().debugStream(debug, value.data());
    debug << ")";
    if (wasSpace)
        debug.space();
    return debug;
}
