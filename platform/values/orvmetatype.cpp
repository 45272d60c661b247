#include "platform/values/orvmetatype.h"

#include "platform/base/orvlogging.h"
#include "platform/values/orvmetatype_p.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace {

struct Registry
{
    Registry() { OrvPrivate::describeBuiltinTypes(builtins); for (auto &d : builtins) index(&d); }

    void index(OrvMetaTypeInterface *d)
    {
        if (!d->name)
            return;
        byName.emplace(d->name, d);
        if (d->typeInfo)
            byType.emplace(std::type_index(*d->typeInfo), d);
    }

    const OrvMetaTypeInterface *byId(int id)
    {
        if (id > OrvMetaType::UnknownType && id <= OrvMetaType::LastBuiltinType)
            return builtins[id].name ? &builtins[id] : nullptr;
        if (id < OrvMetaType::User)
            return nullptr;
        std::shared_lock lock(mutex);
        const size_t i = size_t(id - OrvMetaType::User);
        return i < users.size() ? &users[i] : nullptr;
    }

    static std::uint64_t key(int from, int to) { return (std::uint64_t(std::uint32_t(from)) << 32) | std::uint32_t(to); }

    std::shared_mutex mutex;
    OrvMetaTypeInterface builtins[OrvMetaType::LastBuiltinType + 1];
    std::deque<OrvMetaTypeInterface> users; // stable addresses
    std::unordered_map<std::string, OrvMetaTypeInterface *> byName;
    std::unordered_map<std::type_index, OrvMetaTypeInterface *> byType;
    std::unordered_map<std::uint64_t, OrvMetaType::ConverterFunction> converters;
    std::unordered_map<int, std::vector<long long>> enumeratorValues;
};

Registry &registry()
{
    // Never destroyed: metatypes are used by static destructors of other libraries.
    static Registry *r = new Registry;
    return *r;
}

} // namespace

OrvMetaType::OrvMetaType(int typeId) : m_iface(registry().byId(typeId)) {}

OrvMetaType OrvMetaType::fromName(std::string_view name)
{
    Registry &r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.byName.find(std::string(name));
    return it == r.byName.end() ? OrvMetaType() : OrvMetaType(it->second);
}

OrvMetaType OrvMetaType::lookup(const std::type_info &type)
{
    Registry &r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.byType.find(std::type_index(type));
    return it == r.byType.end() ? OrvMetaType() : OrvMetaType(it->second);
}

OrvMetaType OrvMetaType::registerType(const OrvMetaTypeInterface &description)
{
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    if (description.typeInfo) {
        auto it = r.byType.find(std::type_index(*description.typeInfo));
        if (it != r.byType.end())
            return OrvMetaType(it->second);
    }
    if (!description.name || !*description.name)
        return OrvMetaType();
    if (auto it = r.byName.find(description.name); it != r.byName.end())
        return OrvMetaType(it->second);
    OrvMetaTypeInterface &d = r.users.emplace_back(description);
    d.id = OrvMetaType::User + int(r.users.size()) - 1;
    d.name = strdup(description.name); // lives as long as the process
    r.index(&d);
    return OrvMetaType(&d);
}

void OrvMetaType::setMetaObject(int typeId, const OrvMetaObject *metaObject)
{
    Registry &r = registry();
    auto *d = const_cast<OrvMetaTypeInterface *>(r.byId(typeId));
    if (!d)
        return;
    std::unique_lock lock(r.mutex);
    d->metaObject = metaObject;
}

void OrvMetaType::addFlags(int typeId, unsigned flags)
{
    Registry &r = registry();
    auto *d = const_cast<OrvMetaTypeInterface *>(r.byId(typeId));
    if (!d)
        return;
    std::unique_lock lock(r.mutex);
    d->flags |= flags;
}

void OrvMetaType::setEnumeratorValues(int typeId, std::vector<long long> values)
{
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    r.enumeratorValues[typeId] = std::move(values);
}

bool OrvMetaType::isEnumeratorValue(int typeId, long long value)
{
    Registry &r = registry();
    std::shared_lock lock(r.mutex);
    const auto it = r.enumeratorValues.find(typeId);
    if (it == r.enumeratorValues.end())
        return true;
    return std::find(it->second.begin(), it->second.end(), value) != it->second.end();
}

void OrvMetaType::construct(void *where, const void *copy) const
{
    if (!m_iface)
        return;
    if (copy)
        m_iface->copyConstruct(where, copy);
    else
        m_iface->defaultConstruct(where);
}

void OrvMetaType::destruct(void *where) const
{
    if (m_iface && where)
        m_iface->destruct(where);
}

void *OrvMetaType::create(const void *copy) const
{
    if (!m_iface)
        return nullptr;
    void *p = ::operator new(m_iface->size ? m_iface->size : 1, std::align_val_t(m_iface->alignment ? m_iface->alignment : 1));
    construct(p, copy);
    return p;
}

void OrvMetaType::destroy(void *data) const
{
    if (!m_iface || !data)
        return;
    m_iface->destruct(data);
    ::operator delete(data, std::align_val_t(m_iface->alignment ? m_iface->alignment : 1));
}

bool OrvMetaType::equals(const void *a, const void *b) const
{
    return m_iface && m_iface->equals && m_iface->equals(a, b);
}

void OrvMetaType::debugStream(OrvDebug &debug, const void *value) const
{
    if (m_iface && m_iface->debugStream)
        m_iface->debugStream(debug, value);
    else
        debug << (m_iface ? m_iface->name : "Invalid");
}

void OrvMetaType::registerConverterFunction(int fromTypeId, int toTypeId, ConverterFunction converter)
{
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    r.converters[Registry::key(fromTypeId, toTypeId)] = std::move(converter);
}

namespace {

const OrvMetaType::ConverterFunction *findConverter(int from, int to)
{
    Registry &r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.converters.find(Registry::key(from, to));
    // Entries are never removed, so the address stays valid after unlocking.
    return it == r.converters.end() ? nullptr : &it->second;
}

// Enumerations and flags types (user types with a registered int
// conversion) reach every other type through int.
bool goesThroughInt(OrvMetaType t, bool from)
{
    if (t.flags() & OrvMetaType::IsEnumeration)
        return true;
    return t.id() >= OrvMetaType::User
           && (from ? findConverter(t.id(), OrvMetaType::Int) : findConverter(OrvMetaType::Int, t.id())) != nullptr;
}

} // namespace

bool OrvMetaType::canConvert(OrvMetaType fromType, OrvMetaType toType)
{
    if (!fromType.isValid() || !toType.isValid())
        return false;
    const int from = fromType.id();
    const int to = toType.id();
    if (from == to)
        return true;
    if (findConverter(from, to))
        return true;
    if (from <= LastBuiltinType && to <= LastBuiltinType)
        return OrvPrivate::canConvertBuiltin(from, to);
    if (goesThroughInt(fromType, true) && findConverter(from, Int))
        return to == Int || canConvert(OrvMetaType(int(Int)), toType);
    if (goesThroughInt(toType, false) && findConverter(Int, to))
        return from == Int || canConvert(fromType, OrvMetaType(int(Int)));
    return false;
}

bool OrvMetaType::convert(OrvMetaType fromType, const void *from, OrvMetaType toType, void *to)
{
    if (!fromType.isValid() || !toType.isValid() || !from || !to)
        return false;
    const int fromId = fromType.id();
    const int toId = toType.id();
    if (fromId == toId) {
        toType.destruct(to);
        toType.construct(to, from);
        return true;
    }
    if (const ConverterFunction *f = findConverter(fromId, toId))
        return (*f)(from, to);
    if (fromId <= LastBuiltinType && toId <= LastBuiltinType)
        return OrvPrivate::convertBuiltin(fromId, from, toId, to);
    if (goesThroughInt(fromType, true)) {
        if (const ConverterFunction *f = findConverter(fromId, Int)) {
            int n = 0;
            return (*f)(from, &n) && convert(OrvMetaType(int(Int)), &n, toType, to);
        }
    }
    if (goesThroughInt(toType, false)) {
        if (const ConverterFunction *f = findConverter(Int, toId)) {
            int n = 0;
            return convert(fromType, from, OrvMetaType(int(Int)), &n) && (*f)(&n, to);
        }
    }
    return false;
}
