/*
 * Implements JSON values, arrays, objects and documents over reference-counted blocks that live
 * either on the heap or in an arena. Copies share a block, and the functions that change items or
 * members call detach() before they write. Short strings sit inside the value itself. Readers see
 * an object's members sorted by key and without duplicates; one filled out of order carries an
 * unsorted tail until the next read puts it in order. Text is read by parse() and written by
 * write(), which the value and document functions here wrap, and the logging operators print that
 * compact text.
 */
#include "platform/json/orvjson.h"
#include "platform/json/orvjson_p.h"
#include "platform/base/orvlogging.h"

#include <climits>
#include <cmath>
#include <mutex>
#include <vector>

using namespace OrvJsonPrivate;

namespace {

// The first whole number past the range of a 32-bit int; exactly representable, so the range test
// against it does not round.
constexpr double twoPower31 = 2147483648.0;
// Up to this size a double holds each integer exactly; 2^53 + 1 already rounds to a neighbour.
constexpr double twoPower53 = 9007199254740992.0;

} // namespace

// ---------------------------------------------------------------------------
// Arena

namespace OrvJsonPrivate {

namespace {

// Chunks of one standard size, below the size from which the C library maps
// fresh pages for each allocation and unmaps them on release; released
// chunks wait in a small cache of the releasing thread for the next parse
// there, so that a large document parsed again and again touches no new
// pages. A block larger than a chunk gets a chunk of its own size.
constexpr size_t standardChunk = size_t(64) << 10;
// The one size of the arenas of short messages, cached the same way: a
// message then costs no heap call of its own.
constexpr size_t smallChunk = 1024;

// Free lists owned by one thread, so taking and giving back needs no lock. Eight chunks of 64 KiB
// and eight of 1 KiB make up the 520 KiB below.
struct ChunkCache
{
    // Up to 520 KiB kept per thread.
    static constexpr int capacity = 8;
    // Used as a stack: the chunk given back last goes out first. Entries from count on are stale.
    struct List
    {
        void *chunks[capacity];
        int count = 0;
    };
    List standard;
    List small;
    // Null for a size that is not cached.
    List *of(size_t size) noexcept { return size == standardChunk ? &standard : size == smallChunk ? &small : nullptr; }
    ~ChunkCache();
};

// The cached chunks are raw memory whose objects are already gone, so freeing them is enough.
ChunkCache::~ChunkCache()
{
    for (const List *list : {&standard, &small}) {
        for (int i = 0; i < list->count; ++i)
            ::operator delete(list->chunks[i]);
    }
}

// Null once the thread's cache is gone (at the thread's end).
ChunkCache *chunkCache() { return OrvPerThread<ChunkCache>::get(); }

// The memory may hold the bytes of an earlier use; the caller constructs its own header in it.
void *takeChunk(size_t size)
{
    if (size == standardChunk || size == smallChunk) {
        ChunkCache *cache = chunkCache();
        if (ChunkCache::List *list = cache ? cache->of(size) : nullptr; list && list->count > 0)
            return list->chunks[--list->count];
    }
    return ::operator new(size);
}

// The size must be the one the chunk was taken with, because it alone picks the list. A full list,
// an uncached size or a thread whose cache is gone sends the chunk back to the heap.
void giveChunk(void *chunk, size_t size) noexcept
{
    if (size == standardChunk || size == smallChunk) {
        ChunkCache *cache = chunkCache();
        if (ChunkCache::List *list = cache ? cache->of(size) : nullptr; list && list->count < ChunkCache::capacity) {
            list->chunks[list->count++] = chunk;
            return;
        }
    }
    ::operator delete(chunk);
}

} // namespace

// Places the arena at the start of its own first chunk. The expected size is only a hint: 100000
// bytes are capped at one 64 KiB chunk, and grow() supplies the rest.
Arena *Arena::create(size_t expectedBytes)
{
    // Rounds up to a multiple of 16: a sum of 2001 becomes 2016, while 2000 stays 2000.
    size_t size = (sizeof(Arena) + expectedBytes + 15) & ~size_t(15);
    size = size <= smallChunk ? smallChunk : std::min(size, standardChunk);
    void *memory = takeChunk(size);
    auto *arena = new (memory) Arena;
    arena->m_cursor = static_cast<char *>(memory) + sizeof(Arena);
    arena->m_limit = static_cast<char *>(memory) + size;
    // Kept because destroy() has to hand the chunk back under the size it was taken with.
    arena->m_firstSize = size;
    return arena;
}

// Makes room for a block of the given size in a new chunk. Whatever was left of the current chunk
// stays unused, since cursor and limit move to the new one. A need of 70000 bytes gets a chunk of
// just that plus the header, which goes back to the heap later instead of into the cache.
void Arena::grow(size_t needed)
{
    const size_t size = std::max(standardChunk, sizeof(Chunk) + needed);
    auto *chunk = static_cast<Chunk *>(takeChunk(size));
    // Only chunks added here are on this list; the first one, which holds the arena itself, is
    // not.
    chunk->next = m_chunks;
    chunk->size = size;
    m_chunks = chunk;
    m_cursor = reinterpret_cast<char *>(chunk + 1);
    m_limit = reinterpret_cast<char *>(chunk) + size;
}

void Arena::destroy() noexcept
{
    for (Chunk *chunk = m_chunks; chunk;) {
        // Read before the chunk is given back, as the link is stored inside it.
        Chunk *const next = chunk->next;
        giveChunk(chunk, chunk->size);
        chunk = next;
    }
    // Copied out before the destructor runs. The first chunk goes last because the arena and its
    // list head live in it.
    const size_t firstSize = m_firstSize;
    this->~Arena();
    giveChunk(this, firstSize);
}

namespace {

// Releases what `v` holds, as its destructor would, except that blocks of
// `arena` it frees are only counted into `freed`. The value is left as it
// is: its slot goes away with the block that holds it.
void releaseWithin(const OrvJsonValue &v, const Arena *arena, std::int64_t &freed) noexcept
{
    // Numbers, inline strings and the like own no block, so there is nothing to count.
    if (!Access::holdsBlock(v))
        return;
    Shared *const shared = Access::block(v);
    switch (v.type()) {
    case OrvJsonValue::String: {
        auto *s = static_cast<StringData *>(shared);
        // A string on the heap or in another arena takes its usual release and is not counted,
        // since freed is later charged to this arena alone.
        if (!s->inArena || Arena::owner(s) != arena)
            s->release();
        else if (dropReference(*s))
            ++freed; // nothing to destroy
        break;
    }
    case OrvJsonValue::Array: {
        auto *d = static_cast<ArrayData *>(shared);
        // A capacity of zero or more marks a block outside any arena, so it is tested before the
        // owner is looked up. Arena blocks carry negative markers there.
        if (d->capacity >= 0 || Arena::owner(d) != arena) {
            d->release();
        } else if (d->capacity == ArrayData::InArenaLeaf) {
            // The items of a leaf block need no release, so they are not visited.
            if (dropReference(*d))
                ++freed;
        } else if (dropReference(*d)) {
            // Reached only when the last reference went; while another owner remains, the items
            // must keep theirs. The recursion goes as deep as the nesting.
            for (const OrvJsonValue &item : *d)
                releaseWithin(item, arena, freed);
            ++freed;
        }
        break;
    }
    case OrvJsonValue::Object: {
        auto *d = static_cast<ObjectData *>(shared);
        if (d->capacity >= 0 || Arena::owner(d) != arena) {
            d->release();
        } else if (d->capacity == ObjectData::InArenaLeaf) {
            if (dropReference(*d))
                ++freed;
        } else if (dropReference(*d)) {
            // A key can hold a text block of its own, so it is released like the value beside it.
            for (OrvJsonObject::Member &member : *d) {
                releaseWithin(Access::text(member.key), arena, freed);
                releaseWithin(member.value, arena, freed);
            }
            ++freed;
        }
        break;
    }
    default:
        break;
    }
}

template<typename T>
void destroyArenaBlockOf(Block<T> *block) noexcept
{
    // No destructor is run on the block itself, which is only right while it has nothing to do.
    static_assert(std::is_trivially_destructible_v<Block<T>>);
    Arena *const arena = Arena::owner(block);
    // Starts at 1 for the block itself. An array holding two strings too long for inline storage,
    // all in this arena and with no other owner, ends at 3, and the arena is told once instead of
    // three times.
    std::int64_t freed = 1;
    for (T &item : *block) {
        if constexpr (std::is_same_v<T, OrvJsonValue>) {
            releaseWithin(item, arena, freed);
        } else {
            releaseWithin(Access::text(item.key), arena, freed);
            releaseWithin(item.value, arena, freed);
        }
    }
    // Comes last: neither the block nor its items may be touched once the arena has been told they
    // are gone.
    arena->releaseBlocks(freed);
}

} // namespace

void destroyArenaBlock(ArrayData *block) noexcept { destroyArenaBlockOf(block); }

void destroyArenaBlock(ObjectData *block) noexcept { destroyArenaBlockOf(block); }

} // namespace OrvJsonPrivate

// ---------------------------------------------------------------------------
// OrvJsonValue

OrvJsonValue::OrvJsonValue(const char *utf8) : OrvJsonValue(std::string_view(utf8 ? utf8 : "")) {}

OrvJsonValue::OrvJsonValue(std::string_view utf8)
{
    setPlain(Null);
    // setText() takes its input as valid UTF-8, so raw bytes pass through OrvString first. The
    // overload for OrvString skips this step.
    const OrvString repaired = OrvString::fromUtf8(utf8);
    setText(repaired.utf8View());
}

OrvJsonValue::OrvJsonValue(const OrvString &text)
{
    setPlain(Null);
    setText(text.utf8View());
}

// Value and array share one block afterwards, hence the extra reference. The overload for an
// rvalue takes over the array's own reference and adds none.
OrvJsonValue::OrvJsonValue(const OrvJsonArray &array) noexcept
{
    setShared(Array, Access::data(array));
    retain();
}

OrvJsonValue::OrvJsonValue(OrvJsonArray &&array) noexcept { setShared(Array, Access::takeData(array)); }

OrvJsonValue::OrvJsonValue(const OrvJsonObject &object) noexcept
{
    setShared(Object, Access::data(object));
    retain();
}

OrvJsonValue::OrvJsonValue(OrvJsonObject &&object) noexcept { setShared(Object, Access::takeData(object)); }

// Stores short text in the value, with its length in the tag, and longer text in a new block.
// Nothing held before is released, so the value must not own a block when this is called.
void OrvJsonValue::setText(std::string_view validUtf8)
{
    if (validUtf8.size() <= InlineCapacity) {
        m_rep.inl.type = String;
        m_rep.inl.tag = std::uint8_t(validUtf8.size());
        std::memcpy(m_rep.inl.chars, validUtf8.data(), validUtf8.size());
    } else {
        setShared(String, StringData::create(validUtf8));
    }
}

// Drops this value's reference. The stored type alone tells which kind of block the pointer leads
// to, so the two must agree. The value still holds the old pointer afterwards, and the caller has
// to overwrite or abandon it.
void OrvJsonValue::releaseShared() noexcept
{
    Shared *block = m_rep.payload.shared;
    switch (type()) {
    case String:
        static_cast<StringData *>(block)->release();
        break;
    case Array:
        static_cast<ArrayData *>(block)->release();
        break;
    case Object:
        static_cast<ObjectData *>(block)->release();
        break;
    default:
        break;
    }
}

bool OrvJsonValue::toBool(bool defaultValue) const noexcept { return isBool() ? m_rep.payload.boolean : defaultValue; }

double OrvJsonValue::toDouble(double defaultValue) const noexcept
{
    return isDouble() ? m_rep.payload.number : defaultValue;
}

// Converts only whole numbers that fit, and does not round or clamp: 2147483647.0 is returned,
// while 2147483648.0 and 1.5 give the default. The range is tested before the cast because casting
// a double outside it is undefined.
int OrvJsonValue::toInt(int defaultValue) const noexcept
{
    if (!isDouble())
        return defaultValue;
    const double d = m_rep.payload.number;
    // The comparisons are false for NaN as well.
    if (d >= -twoPower31 && d < twoPower31 && std::trunc(d) == d)
        return int(d);
    return defaultValue;
}

// Accepts whole numbers from -2^53 to 2^53, both included. Beyond that a double may stand for
// several neighbouring integers, so 1e16 gives the default although it would fit into 64 bits.
orvint64 OrvJsonValue::toInteger(orvint64 defaultValue) const noexcept
{
    if (!isDouble())
        return defaultValue;
    const double d = m_rep.payload.number;
    if (d >= -twoPower53 && d <= twoPower53 && std::trunc(d) == d)
        return orvint64(d);
    return defaultValue;
}

// Requires a string held in a block; neither the type nor the inline case is checked here. The
// view lasts only as long as the block.
std::string_view OrvJsonValue::sharedText() const noexcept
{
    return static_cast<const StringData *>(m_rep.payload.shared)->view();
}

// Text was made valid UTF-8 when it was stored, so it is not checked again.
OrvString OrvJsonValue::toString() const { return OrvString::fromValidUtf8(std::string(toStringView())); }

OrvString OrvJsonValue::toString(const OrvString &defaultValue) const { return isString() ? toString() : defaultValue; }

OrvJsonArray OrvJsonValue::toArray() const noexcept { return Access::shareArray(Access::arrayData(*this)); }

OrvJsonObject OrvJsonValue::toObject() const noexcept { return Access::shareObject(Access::objectData(*this)); }

OrvJsonValue OrvJsonValue::operator[](std::string_view key) const
{
    if (!isObject())
        return OrvJsonValue(Undefined);
    return toObject().value(key);
}

// Reads the block directly, without a temporary array. For two items, the indexes -1 and 2 both
// give Undefined, as does a value that is not an array.
OrvJsonValue OrvJsonValue::elementAt(orvsizetype index) const
{
    const ArrayData *data = Access::arrayData(*this);
    if (!data || index < 0 || index >= data->size)
        return OrvJsonValue(Undefined);
    return data->items()[index];
}

OrvJsonValue OrvJsonValue::fromJson(std::string_view text, OrvJsonParseError *error) { return parse(text, error); }

// Values of different types are unequal, so Null does not equal Undefined. Arrays and objects
// compare their contents recursively.
bool operator==(const OrvJsonValue &a, const OrvJsonValue &b) noexcept
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case OrvJsonValue::Null:
    case OrvJsonValue::Undefined:
        return true;
    case OrvJsonValue::Bool:
        return Access::boolean(a) == Access::boolean(b);
    // Plain double comparison: 0.0 equals -0.0, and NaN does not equal itself.
    case OrvJsonValue::Double:
        return Access::number(a) == Access::number(b);
    case OrvJsonValue::String:
        return a.toStringView() == b.toStringView();
    case OrvJsonValue::Array:
        return a.toArray() == b.toArray();
    case OrvJsonValue::Object:
        return a.toObject() == b.toObject();
    }
    return false;
}

// ---------------------------------------------------------------------------
// OrvJsonArray

OrvJsonArray::OrvJsonArray(std::initializer_list<OrvJsonValue> values)
{
    // An empty list allocates no block; a null d stands for an empty array throughout.
    if (values.size() == 0)
        return;
    d = Data::allocate(orvsizetype(values.size()));
    std::uninitialized_copy(values.begin(), values.end(), d->items());
    // Set after the copies are made, so the size covers constructed items only.
    d->size = orvsizetype(values.size());
}

// Relaxed is enough to add a reference: the other array already keeps the block alive, and nothing
// is published by the count.
OrvJsonArray::OrvJsonArray(const OrvJsonArray &other) noexcept : d(other.d)
{
    if (d)
        d->ref.fetch_add(1, std::memory_order_relaxed);
}

// Takes the new reference before the old one is dropped, which also makes self-assignment
// harmless. The old block is released when the local copy goes out of scope.
OrvJsonArray &OrvJsonArray::operator=(const OrvJsonArray &other) noexcept
{
    OrvJsonArray copy(other);
    swap(copy);
    return *this;
}

// Going through a local releases the old block here instead of leaving it with the other array.
OrvJsonArray &OrvJsonArray::operator=(OrvJsonArray &&other) noexcept
{
    OrvJsonArray moved(std::move(other));
    swap(moved);
    return *this;
}

OrvJsonArray::~OrvJsonArray()
{
    if (d)
        d->release();
}

orvsizetype OrvJsonArray::size() const noexcept { return d ? d->size : 0; }

OrvJsonValue OrvJsonArray::at(orvsizetype i) const
{
    if (!d || i < 0 || i >= d->size)
        return OrvJsonValue(OrvJsonValue::Undefined);
    return d->items()[i];
}

bool OrvJsonArray::contains(const OrvJsonValue &value) const noexcept
{
    return std::find(begin(), end(), value) != end();
}

// The functions that change items call this first and then write through d. Afterwards d must be
// non-null, owned by this array alone and have room for the given number of items.
void OrvJsonArray::detach(orvsizetype minimumCapacity) { Data::detach(d, minimumCapacity); }

// The value arrives as a separate object, so an item of this same array can be passed even if
// detach() moves the items to another block.
void OrvJsonArray::append(OrvJsonValue value)
{
    detach(size() + 1);
    d->pushBack(std::move(value));
}

void OrvJsonArray::insert(orvsizetype i, OrvJsonValue value)
{
    const orvsizetype n = size();
    // An index outside the array goes to the nearest end: with three items, -1 inserts at the
    // front and 10 appends.
    i = std::clamp<orvsizetype>(i, 0, n);
    detach(n + 1);
    d->insertAt(i, std::move(value));
}

void OrvJsonArray::replace(orvsizetype i, OrvJsonValue value)
{
    // Tested before detach(), so a call with a bad index does not copy a shared block.
    if (i < 0 || i >= size())
        return;
    detach(size());
    d->items()[i] = std::move(value);
}

void OrvJsonArray::removeAt(orvsizetype i)
{
    if (i < 0 || i >= size())
        return;
    detach(size());
    d->eraseAt(i);
}

OrvJsonValue OrvJsonArray::takeAt(orvsizetype i)
{
    if (i < 0 || i >= size())
        return OrvJsonValue(OrvJsonValue::Undefined);
    detach(size());
    // Moved out only after detach(); otherwise the other owners of a shared block would see the
    // item emptied. eraseAt() then closes the gap.
    OrvJsonValue taken = std::move(d->items()[i]);
    d->eraseAt(i);
    return taken;
}

// Gives up the reference instead of detaching, so other owners keep their items and nothing is
// copied. Reserved capacity is lost as well.
void OrvJsonArray::clear() noexcept
{
    if (d) {
        d->release();
        d = nullptr;
    }
}

// Does not shrink, and a request that the present size already meets leaves a shared block shared.
void OrvJsonArray::reserve(orvsizetype capacity)
{
    if (capacity > size())
        detach(capacity);
}

// Both ends are null for an array without a block, which makes an equal pair and so an empty
// range.
OrvJsonArray::const_iterator OrvJsonArray::begin() const noexcept { return d ? d->items() : nullptr; }

OrvJsonArray::const_iterator OrvJsonArray::end() const noexcept { return d ? d->items() + d->size : nullptr; }

// Arrays on the same block are equal without a look at the items, even if one of them is NaN. An
// array without a block equals one whose block is empty.
bool operator==(const OrvJsonArray &a, const OrvJsonArray &b) noexcept
{
    if (a.d == b.d)
        return true;
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// ---------------------------------------------------------------------------
// OrvJsonObject

namespace OrvJsonPrivate {
namespace {

using Member = OrvJsonObject::Member;

template<typename SourceMember>
ObjectData *buildObjectFrom(SourceMember *members, orvsizetype count)
{
    // Up to 64 members are ordered without a heap allocation; the indexes take 256 bytes of stack.
    constexpr orvsizetype onStack = 64;
    std::uint32_t stackOrder[onStack];
    std::vector<std::uint32_t> heapOrder;
    std::uint32_t *order = stackOrder;
    if (count > onStack) {
        heapOrder.resize(size_t(count));
        order = heapOrder.data();
    }
    // Orders indexes, not members, so each kept member is moved or copied just once, straight to
    // its final place. The result is the number of members kept, and the block is allocated for
    // exactly that many.
    const orvsizetype kept = memberOrder(
        count, [members](std::uint32_t i) { return members[i].key.utf8View(); }, order);
    ObjectData *data = ObjectData::allocate(kept);
    for (orvsizetype i = 0; i < kept; ++i)
        new (data->items() + i) Member(std::move(members[order[i]])); // a copy from const members
    data->size = kept;
    return data;
}

} // namespace

// Moves the kept members out of the caller's array. The overload below, for const members, copies
// them and leaves the source as it was.
ObjectData *buildObject(Member *members, orvsizetype count) { return buildObjectFrom(members, count); }

ObjectData *buildObject(const Member *members, orvsizetype count) { return buildObjectFrom(members, count); }

} // namespace OrvJsonPrivate

OrvJsonObject::OrvJsonObject(std::initializer_list<Member> members)
{
    // An initializer list gives access to const members only, so this picks the copying overload.
    if (members.size() != 0)
        d = buildObject(members.begin(), orvsizetype(members.size()));
}

OrvJsonObject::OrvJsonObject(const OrvJsonObject &other) noexcept : d(other.d)
{
    if (d)
        d->ref.fetch_add(1, std::memory_order_relaxed);
}

OrvJsonObject &OrvJsonObject::operator=(const OrvJsonObject &other) noexcept
{
    OrvJsonObject copy(other);
    swap(copy);
    return *this;
}

OrvJsonObject &OrvJsonObject::operator=(OrvJsonObject &&other) noexcept
{
    OrvJsonObject moved(std::move(other));
    swap(moved);
    return *this;
}

OrvJsonObject::~OrvJsonObject()
{
    if (d)
        d->release();
}

// Counts after normalizing, because an unsorted tail may still repeat keys that will be dropped.
orvsizetype OrvJsonObject::size() const noexcept { return d ? normalized(d)->size : 0; }

// The keys come in sorted order, not in the order they were inserted, since iterating normalizes
// the block.
OrvList<OrvString> OrvJsonObject::keys() const
{
    OrvList<OrvString> keys;
    keys.reserve(size_t(size()));
    for (const Member &m : *this)
        keys.push_back(m.key);
    return keys;
}

namespace {

bool memberBefore(const OrvJsonObject::Member &m, std::string_view k) noexcept { return keyLess(m.key.utf8View(), k); }

// Members of an object up to this size are kept sorted as they come: the
// move of a few members costs less than a sort on the next read.
constexpr orvsizetype eagerlySorted = 16;

} // namespace

namespace OrvJsonPrivate {

namespace {

// Sorts the members of a block no one else changes meanwhile: the unsorted
// tail in insertion order, merged into the sorted head, then of equal keys
// only the last inserted kept.
void normalizeOwned(ObjectData *data) noexcept
{
    const auto less = [](const Member &a, const Member &b) { return keyLess(a.key.utf8View(), b.key.utf8View()); };
    Member *const first = data->items();
    Member *const middle = first + data->sortedPrefix.load(std::memory_order_relaxed);
    Member *const last = first + data->size;
    // Take b:1 d:2 as the sorted head and c:3 b:4 as the tail. The sort gives b:4 c:3, the merge
    // b:1 b:4 c:3 d:2, and the loop below drops b:1 and keeps three members. Stability keeps the
    // later insertion last among equal keys.
    std::stable_sort(middle, last, less);
    std::inplace_merge(first, middle, last, less); // stable: the head's members come first among equals
    orvsizetype kept = 0;
    for (orvsizetype i = 0; i < data->size; ++i) {
        // An equal neighbour follows, which was inserted later, so this member is skipped.
        if (i + 1 < data->size && first[i].key.utf8View() == first[i + 1].key.utf8View())
            continue;
        // kept does not run ahead of i, so only members already dealt with are overwritten. The
        // test avoids moving a member onto itself.
        if (kept != i)
            first[kept] = std::move(first[i]);
        ++kept;
    }
    // The leftovers are moved-from or dropped members and must be destroyed before the size stops
    // covering them.
    std::destroy(first + kept, last);
    data->size = kept;
}

} // namespace

// Sorts in place behind a const pointer, because several readers sharing the block may find it
// unsorted at the same moment. The first one to get the lock sorts; the others wait and then find
// the work done.
void normalizeShared(const ObjectData *data) noexcept
{
    // Rare (the first read after a build out of order), so one lock for all.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Looked at again under the lock, since another thread may have sorted the block meanwhile.
    // The mutex gives the ordering, so a relaxed load will do.
    if (data->sortedPrefix.load(std::memory_order_relaxed) == ObjectData::AllSorted)
        return;
    auto *owned = const_cast<ObjectData *>(data);
    normalizeOwned(owned);
    // Stored last and with release order: a thread that reads AllSorted with an acquire load, as
    // insert() does, also sees the members in their final places.
    owned->sortedPrefix.store(ObjectData::AllSorted, std::memory_order_release);
}

} // namespace OrvJsonPrivate

// Gives the index of the first key not less than the one sought. With the keys a, c and e, c gives
// 1, d gives 2 and f gives 3, which is the size, so callers must check the bound before they read
// the member.
orvsizetype OrvJsonObject::lowerBound(std::string_view key) const noexcept
{
    if (!d)
        return 0;
    const Data *data = normalized(d);
    return std::lower_bound(data->begin(), data->end(), key, memberBefore) - data->begin();
}

OrvJsonObject::const_iterator OrvJsonObject::find(std::string_view key) const noexcept
{
    if (!d)
        return end();
    const Data *data = normalized(d);
    // The size is taken after normalizing, so repeated keys are gone and the first match is the
    // only one.
    if (data->size <= 8) {
        // A message's few members: equal sizes first, then bytes, beats ordering compares.
        for (const Member &m : *data) {
            const std::string_view k = m.key.utf8View();
            if (k.size() != key.size())
                continue;
            size_t i = 0;
            while (i < k.size() && k[i] == key[i])
                ++i;
            if (i == k.size())
                return const_iterator(&m);
        }
        return end();
    }
    const orvsizetype i = lowerBound(key);
    // lowerBound() also stops at a larger key when the sought one is absent, so the key itself is
    // compared too.
    if (i < size() && d->items()[i].key.utf8View() == key)
        return const_iterator(d->items() + i);
    return end();
}

bool OrvJsonObject::contains(std::string_view key) const noexcept { return find(key) != end(); }

OrvJsonValue OrvJsonObject::value(std::string_view key) const
{
    const const_iterator it = find(key);
    return it == end() ? OrvJsonValue(OrvJsonValue::Undefined) : it.value();
}

// A block with no other owner keeps its unsorted tail here, so a run of insertions is not sorted
// at each step.
void OrvJsonObject::detach(orvsizetype minimumCapacity)
{
    // Other owners may be reading the block: it is sorted for them first,
    // never while it is copied.
    if (d && d->isShared())
        normalized(d);
    Data::detach(d, minimumCapacity);
}

// size() puts a pending tail in order first, so the request is compared with the number of
// distinct keys.
void OrvJsonObject::reserve(orvsizetype capacity)
{
    if (capacity > size())
        detach(capacity);
}

// Inserts or replaces. An object with an unsorted tail just gets one more member at its end; a
// sorted one is appended to if the key is the largest, has the value replaced if the key exists,
// and otherwise takes the member in place or starts a tail, depending on its size.
void OrvJsonObject::insert(OrvString key, OrvJsonValue value)
{
    const std::string_view k = key.utf8View();
    if (d && d->sortedPrefix.load(std::memory_order_acquire) != Data::AllSorted) {
        // Uses the raw size, as size() would sort the tail that this path means to leave alone.
        detach(d->size + 1);
        // Tested again because detach() sorts a block that has other owners. In that case the
        // sorted path below goes on.
        if (d->sortedPrefix.load(std::memory_order_relaxed) != Data::AllSorted) {
            d->pushBack(Member{std::move(key), std::move(value)}); // a repeated key is dropped when sorting
            return;
        }
    }
    // Sorted from here on.
    const orvsizetype n = d ? d->size : 0;
    // Keys that arrive in ascending order end here after one comparison, with no search, and the
    // block stays sorted.
    if (n == 0 || keyLess(d->items()[n - 1].key.utf8View(), k)) {
        detach(n + 1);
        d->pushBack(Member{std::move(key), std::move(value)});
        return;
    }
    // The last key is not less than k at this point, so i is below n and the member at i can be
    // read without a bound check.
    const orvsizetype i = lowerBound(k);
    if (d->items()[i].key.utf8View() == k) {
        detach(n);
        d->items()[i].value = std::move(value);
        return;
    }
    detach(n + 1);
    // With 15 members the new one is moved into its place; with 16 or more it starts a tail. A
    // count that reaches AllSorted could not be told from that marker, so such large objects are
    // kept sorted too.
    if (n < eagerlySorted || n >= orvsizetype(Data::AllSorted)) {
        d->insertAt(i, Member{std::move(key), std::move(value)});
    } else {
        // For 20 sorted members the prefix becomes 20 and the new member goes to index 20,
        // whatever its key. Relaxed is enough, as detach() has left the block to this object
        // alone.
        d->sortedPrefix.store(std::uint32_t(n), std::memory_order_relaxed);
        d->pushBack(Member{std::move(key), std::move(value)});
    }
}

void OrvJsonObject::remove(std::string_view key)
{
    // The search also sorts a pending tail, so the index still fits after detach(). An object
    // without a block gives 0, which is not below its size, and returns before d is used.
    const orvsizetype i = lowerBound(key);
    if (i >= size() || d->items()[i].key.utf8View() != key)
        return;
    detach(size());
    d->eraseAt(i);
}

OrvJsonValue OrvJsonObject::take(std::string_view key)
{
    const orvsizetype i = lowerBound(key);
    if (i >= size() || d->items()[i].key.utf8View() != key)
        return OrvJsonValue(OrvJsonValue::Undefined);
    detach(size());
    // Only the value is moved out, and only once the block is unshared; eraseAt() then removes the
    // member with its key.
    OrvJsonValue taken = std::move(d->items()[i].value);
    d->eraseAt(i);
    return taken;
}

void OrvJsonObject::clear() noexcept
{
    if (d) {
        d->release();
        d = nullptr;
    }
}

OrvJsonObject::const_iterator OrvJsonObject::begin() const noexcept
{
    return const_iterator(d ? normalized(d)->items() : nullptr);
}

// Normalizes just as begin() does, so the two belong to the same range whichever is called first.
// Without it, the end could lie past members that sorting drops.
OrvJsonObject::const_iterator OrvJsonObject::end() const noexcept
{
    if (!d)
        return const_iterator(nullptr);
    const Data *data = normalized(d);
    return const_iterator(data->items() + data->size);
}

// Both sides are walked in key order without duplicates, so the order of insertion plays no part.
// Two objects on the same block are equal without a look at their members.
bool operator==(const OrvJsonObject &a, const OrvJsonObject &b) noexcept
{
    if (a.d == b.d)
        return true;
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const OrvJsonObject::Member &x, const OrvJsonObject::Member &y) {
                          return x.key == y.key && x.value == y.value;
                      });
}

// ---------------------------------------------------------------------------
// OrvJsonParseError

OrvString OrvJsonParseError::errorString() const
{
    // Indexed by ParseError.
    static constexpr const char *texts[] = {
        "no error occurred",
        "no value in the text",
        "illegal value",
        "illegal number",
        "unterminated string",
        "illegal escape sequence",
        "unescaped control character in a string",
        "missing member name",
        "missing ':' after a member name",
        "missing ',' or closing bracket",
        "trailing comma",
        "unterminated array",
        "unterminated object",
        "too deeply nested",
        "garbage at the end of the document",
        "the document is neither an object nor an array",
        "document too large",
    };
    // Catches an error code added without its text. The order of the texts is not checked and has
    // to follow the enumeration.
    static_assert(std::size(texts) == DocumentTooLarge + 1);
    const int i = int(error);
    return OrvString(i >= 0 && i <= DocumentTooLarge ? texts[i] : "unknown error");
}

// ---------------------------------------------------------------------------
// OrvJsonDocument

OrvByteArray OrvJsonDocument::toJson(JsonFormat format) const
{
    if (isNull())
        return {};
    return serialize(m_root, format);
}

// Parses any value, then accepts only an object or an array at the top. The error is collected in
// a local, so the check works whether or not the caller wants the details.
OrvJsonDocument OrvJsonDocument::fromJson(std::string_view text, OrvJsonParseError *error)
{
    OrvJsonParseError parseError;
    OrvJsonValue value = parse(text, &parseError);
    if (parseError.error == OrvJsonParseError::NoError && !value.isObject() && !value.isArray()) {
        parseError.error = OrvJsonParseError::MissingObject;
        size_t start = 0;
        // Moves the offset past leading white space to the value itself: two spaces followed by 42
        // report MissingObject at offset 2.
        while (start < text.size()
               && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' || text[start] == '\r'))
            ++start;
        parseError.offset = int(start);
        value = OrvJsonValue();
    }
    if (error)
        *error = parseError;
    // Built from the value, not assigned to a null root: the root's parts
    // would just have been written when the assignment reads it whole.
    return OrvJsonDocument(std::move(value));
}

OrvByteArray OrvJsonDocument::serialize(const OrvJsonValue &value, JsonFormat format)
{
    // Written into a buffer the thread keeps and copied out once at its final
    // size: a large text would otherwise grow by doubling, each step in fresh
    // memory, every time it is written.
    constexpr std::size_t keptCapacity = std::size_t(8) << 20;
    thread_local std::string scratch;
    // Empties the text but keeps the capacity, which is the point of the buffer.
    scratch.clear();
    write(value, format, scratch);
    OrvByteArray text(scratch);
    // Clearing would keep the memory, so a buffer that has grown past 8 MiB is swapped with an
    // empty string and freed, and one huge text does not stay with the thread.
    if (scratch.capacity() > keptCapacity)
        std::string().swap(scratch);
    return text;
}

// Writes into a string of its own and passes the limit on to write(), whose result tells whether
// the text was cut. The mark is added on top of what was written.
std::string OrvJsonDocument::serialize(const OrvJsonValue &value, JsonFormat format, std::size_t limit)
{
    std::string out;
    if (write(value, format, out, limit))
        out += orvCutMark;
    return out;
}

// ---------------------------------------------------------------------------
// The logger's JSON forms

const char *orvJsonTypeName(OrvJsonValue::Type type)
{
    // Without a default label, compilers can warn when a new type is not handled. The return at
    // the end serves values outside the enumeration.
    switch (type) {
    case OrvJsonValue::Null:
        return "null";
    case OrvJsonValue::Bool:
        return "bool";
    case OrvJsonValue::Double:
        return "number";
    case OrvJsonValue::String:
        return "string";
    case OrvJsonValue::Array:
        return "array";
    case OrvJsonValue::Object:
        return "object";
    case OrvJsonValue::Undefined:
        return "undefined";
    }
    return "undefined";
}

// Gives OrvJsonValue(bool, true) for true and OrvJsonValue(null) for null. The limit applies to
// the value's text only, not to the type name and brackets around it.
std::string orvDebugForm(const OrvJsonValue &value, std::size_t limit)
{
    std::string out = "OrvJsonValue(";
    out += orvJsonTypeName(value.type());
    if (!value.isNull() && !value.isUndefined()) {
        out += ", ";
        out += OrvJsonDocument::serialize(value, OrvJsonDocument::Compact, limit);
    }
    out += ")";
    return out;
}

// Uses the limit for client input, so a large value sent by a client does not fill the log.
OrvDebug &operator<<(OrvDebug &debug, OrvClientJsonInput input)
{
    return debug << std::string_view(orvDebugForm(input.value, orvClientInputLimit));
}

OrvDebug &operator<<(OrvDebug &debug, const OrvJsonKey &key) { return debug << key.toString(); }

OrvDebug &operator<<(OrvDebug &debug, const OrvJsonValue &value)
{
    return debug << std::string_view(orvDebugForm(value));
}

// Writes the whole object, with no limit. The joined string is a temporary that lives until the
// end of the full expression, so the view stays valid during the call.
OrvDebug &operator<<(OrvDebug &debug, const OrvJsonObject &object)
{
    return debug << std::string_view("OrvJsonObject("
                                     + OrvJsonDocument(object).toJson(OrvJsonDocument::Compact).toStdString() + ")");
}

OrvDebug &operator<<(OrvDebug &debug, const OrvJsonArray &array)
{
    return debug << std::string_view("OrvJsonArray("
                                     + OrvJsonDocument(array).toJson(OrvJsonDocument::Compact).toStdString() + ")");
}
