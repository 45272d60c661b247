/*
 * Keeps the process-wide table of value types and of the conversions between them, and carries out
 * the type-erased operations on values. A registration takes the registry's write lock, completes
 * the description and only then publishes it, so lookups by id and of converters can run without a
 * lock, while lookups by name or C++ type take the shared lock. Construction, destruction,
 * comparison and printing go through the function pointers of the description a metatype points
 * to. A conversion tries a registered function first, then the built-in rules, then text, and last
 * a detour through int.
 */
#include "platform/values/orvmetatype.h"

#include "platform/base/orvlogging.h"
#include "platform/values/orvmetatype_p.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Ids of registered types to their descriptions, read without a lock: chunks
// of slots that, once published, never move or change.
class UserTypeTable
{
public:
    static constexpr size_t ChunkSize = 1024;
    static constexpr size_t ChunkCount = 1024; // room for a million types

    // Null for an index past the table, in a chunk not yet allocated or in a slot not yet filled.
    // Index 1500 is entry 476 of chunk 1.
    const OrvMetaTypeInterface *at(size_t i) const
    {
        if (i >= ChunkSize * ChunkCount)
            return nullptr;
        const Slot *chunk = m_chunks[i / ChunkSize].load(std::memory_order_acquire);
        return chunk ? chunk[i % ChunkSize].load(std::memory_order_acquire) : nullptr;
    }
    // Under the registry's write lock; i below ChunkSize * ChunkCount.
    void publish(size_t i, const OrvMetaTypeInterface *d)
    {
        Slot *chunk = m_chunks[i / ChunkSize].load(std::memory_order_relaxed);
        if (!chunk) {
            chunk = new Slot[ChunkSize](); // lives as long as the process
            m_chunks[i / ChunkSize].store(chunk, std::memory_order_release);
        }
        // The release store pairs with the acquire load in at(): whoever sees the pointer also
        // sees the description behind it, which must therefore be filled in before this call.
        chunk[i % ChunkSize].store(d, std::memory_order_release);
    }

private:
    using Slot = std::atomic<const OrvMetaTypeInterface *>;
    std::atomic<Slot *> m_chunks[ChunkCount] = {};
};

// Converters by (from, to) pair, read without a lock on every conversion:
// an open-addressed table whose entries, once written, only ever get a new
// function. A full table is replaced by a bigger copy; the old one stays
// readable for whoever still holds it, and no function is ever freed.
class ConverterTable
{
public:
    using Function = OrvMetaType::ConverterFunction;

    ConverterTable()
    {
        m_tables.push_back(newTable(64));
        m_table.store(m_tables.back().get(), std::memory_order_release);
    }

    // Probes from the key's home slot until it meets the key or an empty slot. The loop needs no
    // other end because set() keeps at least half of the slots empty. The result stays valid after
    // a later replacement or growth, since functions are kept.
    const Function *find(std::uint64_t key) const
    {
        const Table *t = m_table.load(std::memory_order_acquire);
        for (size_t i = hash(key) & t->mask;; i = (i + 1) & t->mask) {
            const std::uint64_t k = t->entries[i].key.load(std::memory_order_acquire);
            if (k == key)
                return t->entries[i].function.load(std::memory_order_acquire);
            if (k == EmptyKey)
                return nullptr;
        }
    }
    // Under the registry's write lock.
    void set(std::uint64_t key, Function function)
    {
        // A deque does not move its elements when it grows at the end, so pointers already handed
        // out stay good. Replacing a converter keeps the earlier function too, so each call adds
        // one for good.
        const Function *stored = &m_functions.emplace_back(std::move(function)); // kept: readers may hold it
        Table *t = m_table.load(std::memory_order_relaxed);
        if (Entry *e = slotFor(t, key); e->key.load(std::memory_order_relaxed) == key) {
            e->function.store(stored, std::memory_order_release);
            return;
        }
        // Keeps the table at most half full. With 64 slots, 32 keys fit; the 33rd gives 66 > 64,
        // so a table of 128 slots is filled first and then swapped in. Readers see either the old
        // table or the complete new one.
        if ((m_count + 1) * 2 > t->mask + 1) {
            m_tables.push_back(newTable((t->mask + 1) * 2));
            Table *bigger = m_tables.back().get();
            for (size_t i = 0; i <= t->mask; ++i) {
                const std::uint64_t k = t->entries[i].key.load(std::memory_order_relaxed);
                if (k != EmptyKey)
                    fill(slotFor(bigger, k), k, t->entries[i].function.load(std::memory_order_relaxed));
            }
            m_table.store(bigger, std::memory_order_release);
            t = bigger; // the old table stays for readers that still look at it
        }
        fill(slotFor(t, key), key, stored);
        ++m_count;
    }

private:
    // Type ids are never negative, so no pair gives this key.
    static constexpr std::uint64_t EmptyKey = ~std::uint64_t(0);
    // A null function with EmptyKey marks a free slot. The key goes from empty to its final value
    // once and is not cleared afterwards, which keeps the probe chains of concurrent readers
    // intact.
    struct Entry
    {
        std::atomic<std::uint64_t> key{EmptyKey};
        std::atomic<const Function *> function{nullptr};
    };
    struct Table
    {
        // Capacity minus one. Capacities are powers of two (64, doubled on growth), so `& mask`
        // replaces a modulo and wraps the probe around.
        size_t mask;
        std::unique_ptr<Entry[]> entries;
    };

    // Takes the upper half of the product because its low bits depend only on the key's low bits,
    // which hold the target id. Without this, all conversions to one target would start probing at
    // the same slot.
    static size_t hash(std::uint64_t key) { return size_t((key * 0x9E3779B97F4A7C15ull) >> 32); }
    static std::unique_ptr<Table> newTable(size_t capacity)
    {
        return std::make_unique<Table>(Table{capacity - 1, std::make_unique<Entry[]>(capacity)});
    }
    // The slot that holds the key or, failing that, the free one where it belongs; the caller
    // tells them apart by the slot's key. Needs at least one empty slot to end, and the write
    // lock, as its loads are relaxed.
    static Entry *slotFor(Table *t, std::uint64_t key)
    {
        size_t i = hash(key) & t->mask;
        for (;;) {
            const std::uint64_t k = t->entries[i].key.load(std::memory_order_relaxed);
            if (k == key || k == EmptyKey)
                return &t->entries[i];
            i = (i + 1) & t->mask;
        }
    }
    // The function first, so a reader that sees the key sees it too.
    static void fill(Entry *e, std::uint64_t key, const Function *function)
    {
        e->function.store(function, std::memory_order_release);
        e->key.store(key, std::memory_order_release);
    }

    std::atomic<Table *> m_table;
    std::vector<std::unique_ptr<Table>> m_tables; // the current one last
    std::deque<Function> m_functions;             // stable addresses
    // Distinct keys in the current table, the anyTarget markers included; replacing a function
    // does not count.
    size_t m_count = 0;
};

struct Registry
{
    // Runs inside the initialisation of the static in registry(), so describeBuiltinTypes() must
    // not call anything that comes back to registry().
    Registry()
    {
        OrvPrivate::describeBuiltinTypes(builtins);
        for (auto &d : builtins)
            index(&d);
    }

    // Skips unnamed entries, which is how unused built-in slots stay out of the lookups. emplace()
    // keeps an existing entry, so the first type under a name or C++ type wins. Once the registry
    // is in use, call it under the write lock.
    void index(OrvMetaTypeInterface *d)
    {
        if (!d->name)
            return;
        byName.emplace(d->name, d);
        if (d->typeInfo)
            byType.emplace(std::type_index(*d->typeInfo), d);
    }

    // Needs no lock. Built-in ids index their array directly, ids between the last built-in and
    // User belong to no type, and user ids count from User: 1027 is slot 3.
    const OrvMetaTypeInterface *byId(int id) const
    {
        if (id > OrvMetaType::UnknownType && id <= OrvMetaType::LastBuiltinType)
            return builtins[id].name ? &builtins[id] : nullptr;
        if (id < OrvMetaType::User)
            return nullptr;
        return userTable.at(size_t(id - OrvMetaType::User));
    }

    // Source id in the upper 32 bits, target id in the lower. The casts to 32 bits matter for
    // anyTarget: -1 sign-extended to 64 bits would overwrite the source id, whereas key(1, -1) is
    // 0x1FFFFFFFF.
    static std::uint64_t key(int from, int to)
    {
        return (std::uint64_t(std::uint32_t(from)) << 32) | std::uint32_t(to);
    }
    // Stands for every target of a type's conversions: no type has this id.
    static constexpr int anyTarget = -1;

    // Guards the name and type indices and every registration; lookups by
    // id and of converters do without it.
    std::shared_mutex mutex;
    // Indexed by type id; entry 0 is UnknownType, which byId() does not return.
    OrvMetaTypeInterface builtins[OrvMetaType::LastBuiltinType + 1];
    std::deque<OrvMetaTypeInterface> users; // stable addresses
    UserTypeTable userTable;
    std::unordered_map<std::string, OrvMetaTypeInterface *> byName;
    std::unordered_map<std::type_index, OrvMetaTypeInterface *> byType;
    ConverterTable converters;
    // Enumerations without an entry here accept every value.
    std::unordered_map<int, std::vector<long long>> enumeratorValues;
};

// The first call builds the registry with its built-in types; initialisation of a local static
// happens once even when several threads arrive together.
Registry &registry()
{
    // Never destroyed: metatypes are used by static destructors of other libraries.
    static Registry *r = new Registry;
    return *r;
}

} // namespace

// Takes no lock, so it may also be used while the registry's mutex is held.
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

// The C++ type is checked before the name, so registering a known type under a second name returns
// the first metatype and does not add the new name. Both checks and the insertion share one write
// lock; otherwise two threads could each give the same type an id.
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
    const size_t slot = r.users.size();
    if (slot >= UserTypeTable::ChunkSize * UserTypeTable::ChunkCount)
        return OrvMetaType(); // a million types: no id is left
    // Copies the description, so the caller's may be a temporary, as in orvRegisterMetaType().
    // What its other pointers refer to, such as the shape or the meta-object, is not copied and
    // must outlive the registry's use of it.
    OrvMetaTypeInterface &d = r.users.emplace_back(description);
    d.id = OrvMetaType::User + int(slot);
    d.name = strdup(description.name); // lives as long as the process
    r.index(&d);
    // Last step: from here on lock-free readers can find the type by id, so id and name must
    // already be set.
    r.userTable.publish(slot, &d);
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

bool OrvPrivate::isTextShape(OrvMetaType type) { return type.shape() && type.shape()->kind == OrvValueShape::Text; }

// The first shape attached stays; later calls for the same type change nothing. An unknown id is
// ignored.
void OrvPrivate::attachShape(int typeId, const OrvValueShape *shape)
{
    Registry &r = registry();
    auto *d = const_cast<OrvMetaTypeInterface *>(r.byId(typeId));
    if (!d)
        return;
    std::unique_lock lock(r.mutex);
    if (!d->shape)
        d->shape = shape;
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

// Replaces the whole earlier list. An empty list is not the same as none: it makes
// isEnumeratorValue() refuse every number.
void OrvMetaType::setEnumeratorValues(int typeId, std::vector<long long> values)
{
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    r.enumeratorValues[typeId] = std::move(values);
}

// Takes the shared lock, and the int-to-enumeration converters call it, so such a converter must
// not run while the registry's write lock is held.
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

// Release the result with destroy() on the same type: the aligned delete must be given the
// alignment used here, and both replace an alignment of 0 by 1.
void *OrvMetaType::create(const void *copy) const
{
    if (!m_iface)
        return nullptr;
    const auto alignment = std::align_val_t(m_iface->alignment ? m_iface->alignment : 1);
    void *p = ::operator new(m_iface->size ? m_iface->size : 1, alignment);
    try {
        construct(p, copy);
    } catch (...) {
        // A copy constructor that throws leaves no memory behind.
        ::operator delete(p, alignment);
        throw;
    }
    return p;
}

void OrvMetaType::destroy(void *data) const
{
    if (!m_iface || !data)
        return;
    m_iface->destruct(data);
    ::operator delete(data, std::align_val_t(m_iface->alignment ? m_iface->alignment : 1));
}

// False also for an invalid type or one without a comparison, so a value of such a type does not
// even equal itself.
bool OrvMetaType::equals(const void *a, const void *b) const
{
    return m_iface && m_iface->equals && m_iface->equals(a, b);
}

// Falls back to the type's name when its values cannot be printed.
void OrvMetaType::debugStream(OrvDebug &debug, const void *value) const
{
    if (m_iface && m_iface->debugStream)
        m_iface->debugStream(debug, value);
    else
        debug << (m_iface ? m_iface->name : "Invalid");
}

// Also records under anyTarget that the source type has some conversion, which lets
// hasRegisteredConverterFrom() answer with one lookup. The marker's function just fails; it is
// there to be found, not called.
void OrvMetaType::registerConverterFunction(int fromTypeId, int toTypeId, ConverterFunction converter)
{
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    // The marker first: a reader that finds the conversion finds it too.
    if (!r.converters.find(Registry::key(fromTypeId, Registry::anyTarget)))
        r.converters.set(Registry::key(fromTypeId, Registry::anyTarget), [](const void *, void *) { return false; });
    r.converters.set(Registry::key(fromTypeId, toTypeId), std::move(converter));
}

namespace {

const OrvMetaType::ConverterFunction *findConverter(int from, int to)
{
    return registry().converters.find(Registry::key(from, to));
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

bool OrvMetaType::hasRegisteredConverter(int fromTypeId, int toTypeId)
{
    // Refuses anyTarget so that the marker is not reported as a conversion.
    return toTypeId != Registry::anyTarget && findConverter(fromTypeId, toTypeId) != nullptr;
}

bool OrvMetaType::hasRegisteredConverterFrom(int fromTypeId)
{
    return findConverter(fromTypeId, Registry::anyTarget) != nullptr;
}

// Tells whether a route exists, not that a given value will convert: convert() can still fail on
// the value.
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
    if ((from == String && OrvPrivate::isTextShape(toType)) || (to == String && OrvPrivate::isTextShape(fromType)))
        return true;
    // The recursion is short: int is neither an enumeration nor a user type, so the second call
    // cannot come back here. From one enumeration to another it finds the registered
    // int-to-enumeration function at once.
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
    // Rebuilds the target by destroying and copy-constructing, as descriptions hold no assignment
    // function. `from` and `to` must be different objects, because the old target is gone before
    // the copy is made.
    if (fromId == toId) {
        toType.destruct(to);
        toType.construct(to, from);
        return true;
    }
    // A registered function takes precedence even between two built-in types, and its result is
    // final: when it returns false no other route is tried.
    if (const ConverterFunction *f = findConverter(fromId, toId))
        return (*f)(from, to);
    if (fromId <= LastBuiltinType && toId <= LastBuiltinType)
        return OrvPrivate::convertBuiltin(fromId, from, toId, to);
    // A false result here is not final: an enumeration going to or from OrvString can still take
    // the route through int below.
    if (fromId == String || toId == String) {
        if (OrvPrivate::convertText(fromType, from, toType, to))
            return true;
    }
    if (goesThroughInt(fromType, true)) {
        if (const ConverterFunction *f = findConverter(fromId, Int)) {
            int n = 0;
            // The target is touched only if the step to int succeeded.
            return (*f)(from, &n) && convert(OrvMetaType(int(Int)), &n, toType, to);
        }
    }
    if (goesThroughInt(toType, false)) {
        if (const ConverterFunction *f = findConverter(Int, toId)) {
            int n = 0;
            // Both steps must succeed. If the registered values of an enumeration are 0, 1 and 2
            // and the source gives n = 7, the function from registerEnumConversions() returns
            // false and leaves `to` as it was.
            return convert(fromType, from, OrvMetaType(int(Int)), &n) && (*f)(&n, to);
        }
    }
    return false;
}
