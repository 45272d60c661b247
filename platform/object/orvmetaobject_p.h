// The tables of a meta-object, built once from the class's declaration
// (orvreflect.h) and never changed afterwards; and the helpers that build,
// search and call through them.
//
// Thread safety: a built table is read-only, except the metatype caches,
// which are atomic and only ever go from "not found" to a found type.
#pragma once

#include "platform/object/orvmetaobject.h"
#include "platform/object/orvreflect.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace OrvPrivate {

// Metatypes of a callable's or property's entries, looked up until found.
class TypeCache
{
public:
    void reset(const ReflectTypes *types, int entries);
    // Entry 0 the return (or property) type, entry k + 1 parameter k.
    OrvMetaType at(int entry) const;

private:
    const ReflectTypes *m_types = nullptr;
    int m_entries = 0;
    std::unique_ptr<std::atomic<const OrvMetaTypeInterface *>[]> m_cache;
};

struct MethodData
{
    const ReflectMember *member = nullptr;
    OrvMetaMethod::MethodType methodType = OrvMetaMethod::Method;
    OrvMetaMethod::Access access = OrvMetaMethod::Public;
    OrvByteArray name;
    OrvByteArray signature;
    int parameterCount = 0;
    int absoluteIndex = -1;
    OrvList<OrvByteArray> parameterNames;
    OrvList<OrvByteArray> typeNames; // entry 0 the return type, entry k + 1 parameter k
    void (*call)(OrvObject *, void **) = nullptr;
    TypeCache types;
    // Signals: the absolute indices of the entries that defaultArguments made
    // of it (emitted together with it), and the mask bits of it and them.
    std::vector<int> clones;
    std::uint64_t emissionMask = 0;
    // The member function pointer's bytes and type, for lookups by member
    // (emission, connect) without calls through the declaration.
    std::uint64_t memberWords[2] = {0, 0};
    unsigned memberSize = 0;
    const std::type_info *memberType = nullptr;

    OrvMetaType metaType(int entry) const { return types.at(entry); }
    bool isMember(const MemberKey &key) const;
};

struct PropertyData
{
    const ReflectMember *member = nullptr;
    OrvByteArray name;
    OrvByteArray typeName;
    unsigned flags = 0;
    int absoluteIndex = -1;
    int notifySignalIndex = -1;
    void (*read)(const OrvObject *, void *) = nullptr;
    void (*write)(OrvObject *, const void *) = nullptr;
    OrvUntypedBindable (*bindable)(OrvObject *) = nullptr;
    TypeCache types;
};

struct EnumData
{
    OrvByteArray name;
    OrvByteArray enumName;
    bool isFlag = false;
    bool isScoped = false;
    std::vector<std::pair<OrvByteArray, int>> keys;
    OrvMetaType metaType;
};

struct MetaObjectData
{
    int methodOffset = 0;
    int propertyOffset = 0;
    int enumeratorOffset = 0;
    std::vector<MethodData> methods;
    std::vector<MethodData> constructors;
    std::vector<PropertyData> properties;
    std::vector<EnumData> enums;
    // Absolute indices of the methods of each name, the base classes'
    // included, ascending; the names view the method tables.
    std::unordered_map<std::string_view, std::vector<int>> methodsByName;
};

inline std::uint64_t signalBit(int absoluteIndex) { return std::uint64_t(1) << (unsigned(absoluteIndex) & 63u); }

inline bool MethodData::isMember(const MemberKey &key) const
{
    if (!memberType || key.size != memberSize || !key.bytes)
        return false;
    if (memberSize == sizeof memberWords) {
        std::uint64_t words[2];
        std::memcpy(words, key.bytes, sizeof words);
        if (words[0] != memberWords[0] || words[1] != memberWords[1])
            return false;
    } else if (std::memcmp(member->memberBytes, key.bytes, memberSize) != 0) {
        return false;
    }
    return key.type == memberType || (key.type && *key.type == *memberType);
}

// The C++ name of a type, demangled and normalised ("ns::Point").
OrvByteArray demangledTypeName(const std::type_info &type);

// The method of absolute index `index` of `metaObject` (or a base), null when none.
const MethodData *methodAt(const OrvMetaObject &metaObject, int index);

} // namespace OrvPrivate
