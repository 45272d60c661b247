// Internals of the JSON types: the shared blocks behind strings, arrays and
// objects, and the door through which the parser builds values directly.
#pragma once

#include "platform/base/orvperthread_p.h"
#include "platform/json/orvjson.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OrvJsonPrivate {

// The memory of one parsed document. The parser carves the blocks of its
// containers and longer strings out of a few large chunks instead of one
// heap allocation each; every such block stays individually refcounted and
// shareable, and the chunks go back together when the last block of the
// document is released, from whichever thread that happens on. Each block
// is preceded by a pointer to its arena. Only the parsing thread allocates.
class Arena
{
public:
    static Arena *create(size_t expectedBytes);
    // 8-aligned room for `bytes`, preceded by the owner pointer.
    void *allocate(size_t bytes)
    {
        const size_t needed = sizeof(Arena *) + ((bytes + 7) & ~size_t(7));
        if (size_t(m_limit - m_cursor) < needed)
            grow(needed);
        char *memory = m_cursor;
        m_cursor += needed;
        *reinterpret_cast<Arena **>(memory) = this;
        ++m_allocated;
        return memory + sizeof(Arena *);
    }
    static Arena *owner(const void *block) noexcept { return static_cast<Arena *const *>(block)[-1]; }
    void releaseBlocks(std::int64_t count) noexcept
    {
        // The holder of all the counts left skips the atomic write, which
        // would wait for every store before it: no one else can release
        // meanwhile.
        if (m_users.load(std::memory_order_acquire) == count
            || m_users.fetch_sub(count, std::memory_order_acq_rel) == count)
            destroy();
    }
    void releaseBlock() noexcept { releaseBlocks(1); }
    // A failed parse: no block outlives it, the arena goes at once.
    void abandon() noexcept { destroy(); }
    std::int64_t blocksMade() const noexcept { return m_allocated; }
    // The parser's own hold ends: from here on the blocks alive keep the
    // arena. Until the parse hands its result out, no other thread holds a
    // block, so a plain write does.
    void finish() noexcept
    {
        const std::int64_t users = m_users.load(std::memory_order_relaxed) - (ParserHold - m_allocated);
        if (users == 0)
            destroy();
        else
            m_users.store(users, std::memory_order_relaxed);
    }

private:
    // Blocks released while the parse still runs must not bring the count
    // to zero: the parser holds this much until it knows how many it made.
    static constexpr std::int64_t ParserHold = std::int64_t(1) << 40;
    struct Chunk
    {
        Chunk *next;
        size_t size;
    };

    void grow(size_t needed);
    void destroy() noexcept;

    std::atomic<std::int64_t> m_users{ParserHold};
    std::int64_t m_allocated = 0;
    char *m_cursor = nullptr;
    char *m_limit = nullptr;
    Chunk *m_chunks = nullptr; // those after the first, which holds the arena itself
    size_t m_firstSize = 0;
};

// Drops one reference and tells whether it was the last. The sole owner
// skips the atomic write: no one else can take a reference meanwhile.
inline bool dropReference(const Shared &block) noexcept
{
    return block.ref.load(std::memory_order_acquire) == 1 || block.ref.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// A string too long to live inside its value: the bytes follow the head.
struct StringData : Shared
{
    bool inArena = false; // in the head's padding
    size_t size = 0;

    const char *chars() const noexcept { return reinterpret_cast<const char *>(this + 1); }
    std::string_view view() const noexcept { return {chars(), size}; }

    static StringData *create(std::string_view bytes)
    {
        void *memory = ::operator new(sizeof(StringData) + bytes.size());
        auto *s = new (memory) StringData;
        s->size = bytes.size();
        std::memcpy(reinterpret_cast<char *>(s + 1), bytes.data(), bytes.size());
        return s;
    }
    static StringData *create(std::string_view bytes, Arena &arena)
    {
        auto *s = new (arena.allocate(sizeof(StringData) + bytes.size())) StringData;
        s->inArena = true;
        s->size = bytes.size();
        std::memcpy(reinterpret_cast<char *>(s + 1), bytes.data(), bytes.size());
        return s;
    }
    void release() noexcept
    {
        if (dropReference(*this)) {
            const bool arena = inArena;
            this->~StringData();
            if (arena)
                Arena::owner(this)->releaseBlock();
            else
                ::operator delete(this);
        }
    }
};

// Frees an unreferenced block of an arena together with what it alone
// holds in the same arena, and gives the arena back all their counts at once.
void destroyArenaBlock(Block<OrvJsonValue> *block) noexcept;
void destroyArenaBlock(Block<OrvJsonObject::Member> *block) noexcept;

// The elements of an array or the members of an object, stored right after
// the head: one allocation per container.
template<typename T>
struct Block : Shared
{
    // Objects only. A large object takes members in any order and sorts them
    // when it is next read, so that building one of n members is linear
    // rather than quadratic. Until then this is the number of members at
    // the front known to be sorted and unique; the rest may repeat keys (the
    // last one wins). It sits in the head's padding, so no block grows.
    static constexpr std::uint32_t AllSorted = 0xFFFFFFFF;
    std::atomic<std::uint32_t> sortedPrefix{AllSorted};
    orvsizetype size = 0;
    // InArena: a block of a parsed document, exactly as large as its items,
    // which a write first moves to a heap block of its own.
    orvsizetype capacity = 0;
    static constexpr orvsizetype InArena = -1;
    // An arena block none of whose items holds a block: when it goes, there
    // is nothing to look at inside.
    static constexpr orvsizetype InArenaLeaf = -2;

    static_assert(alignof(T) <= alignof(std::max_align_t));
    static constexpr size_t headSize() noexcept { return (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T); }

    T *items() noexcept { return reinterpret_cast<T *>(reinterpret_cast<char *>(this) + headSize()); }
    const T *items() const noexcept
    {
        return reinterpret_cast<const T *>(reinterpret_cast<const char *>(this) + headSize());
    }
    T *begin() noexcept { return items(); }
    T *end() noexcept { return items() + size; }
    const T *begin() const noexcept { return items(); }
    const T *end() const noexcept { return items() + size; }

    static Block *allocate(orvsizetype capacity)
    {
        void *memory = ::operator new(headSize() + size_t(capacity) * sizeof(T));
        auto *b = new (memory) Block;
        b->capacity = capacity;
        return b;
    }
    static Block *allocate(orvsizetype count, Arena &arena)
    {
        auto *b = new (arena.allocate(headSize() + size_t(count) * sizeof(T))) Block;
        b->capacity = InArena;
        return b;
    }
    void release() noexcept
    {
        if (dropReference(*this)) {
            if (capacity == InArenaLeaf) {
                Arena::owner(this)->releaseBlock();
                return;
            }
            if (capacity == InArena) {
                destroyArenaBlock(this);
                return;
            }
            std::destroy_n(items(), size);
            this->~Block();
            ::operator delete(this);
        }
    }
    bool isShared() const noexcept { return ref.load(std::memory_order_acquire) != 1; }

    // Makes *block private to the caller with room for minimumCapacity items.
    // A block still shared is copied (its other owners keep it unchanged); an
    // unshared one that is too small is moved into a bigger one.
    static void detach(Block *&block, orvsizetype minimumCapacity)
    {
        Block *old = block;
        if (old && !old->isShared() && old->capacity >= minimumCapacity)
            return;
        orvsizetype capacity = std::max<orvsizetype>(minimumCapacity, old ? old->size : 0);
        if (old && minimumCapacity > old->capacity)
            capacity = std::max(capacity, old->capacity * 2); // amortised growth
        // Room for a few from the start: a message object gets its members one by one.
        capacity = std::max<orvsizetype>(capacity, old ? 1 : 4);
        Block *fresh = allocate(capacity);
        if (old) {
            // A shared block is normalized before it is copied (see OrvJsonObject::detach).
            fresh->sortedPrefix.store(old->sortedPrefix.load(std::memory_order_relaxed), std::memory_order_relaxed);
            if (old->isShared()) {
                std::uninitialized_copy_n(old->items(), old->size, fresh->items());
                fresh->size = old->size;
                old->release();
            } else {
                std::uninitialized_move_n(old->items(), old->size, fresh->items());
                fresh->size = old->size;
                old->release(); // destroys the moved-from items
            }
        }
        block = fresh;
    }

    // Appends by moving; the caller has made room.
    void pushBack(T &&item) noexcept
    {
        new (items() + size) T(std::move(item));
        ++size;
    }
    void insertAt(orvsizetype i, T &&item) noexcept
    {
        if (i == size) {
            pushBack(std::move(item));
            return;
        }
        new (items() + size) T(std::move(items()[size - 1]));
        std::move_backward(items() + i, items() + size - 1, items() + size);
        items()[i] = std::move(item);
        ++size;
    }
    void eraseAt(orvsizetype i) noexcept
    {
        std::move(items() + i + 1, items() + size, items() + i);
        --size;
        std::destroy_at(items() + size);
    }
};

using ArrayData = Block<OrvJsonValue>;
using ObjectData = Block<OrvJsonObject::Member>;
// The sorting state fits into the head's padding: blocks stay in the small size classes of the allocator.
static_assert(sizeof(ArrayData) == sizeof(Shared) + 4 + 2 * sizeof(orvsizetype));

// Byte order of keys, inline: keys are short and differ early, where a
// call to memcmp costs more than the comparison.
inline bool keyLess(std::string_view a, std::string_view b) noexcept
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

// Fills `order` with the indices of the members to keep, sorted by key; of
// equal keys only the last one stays. Returns how many are kept. Sorting
// indices rather than members moves no strings around. `less` and `equal`
// compare the keys of two members by index.
template<typename Less, typename Equal>
orvsizetype memberOrder(orvsizetype count, Less less, Equal equal, std::uint32_t *order)
{
    bool ascending = true;
    for (orvsizetype i = 0; i < count; ++i) {
        order[i] = std::uint32_t(i);
        if (i > 0 && ascending && !less(std::uint32_t(i - 1), std::uint32_t(i)))
            ascending = false;
    }
    if (ascending)
        return count; // the usual case for text we wrote ourselves
    // Stable, so that of equal keys the last one written stays last.
    if (count <= 16) {
        for (orvsizetype i = 1; i < count; ++i) {
            const std::uint32_t moving = order[i];
            orvsizetype j = i;
            for (; j > 0 && less(moving, order[j - 1]); --j)
                order[j] = order[j - 1];
            order[j] = moving;
        }
    } else {
        std::stable_sort(order, order + count, less);
    }
    orvsizetype kept = 0;
    for (orvsizetype i = 0; i < count; ++i) {
        if (i + 1 < count && equal(order[i], order[i + 1]))
            continue;
        order[kept++] = order[i];
    }
    return kept;
}

template<typename KeyOf>
orvsizetype memberOrder(orvsizetype count, KeyOf key, std::uint32_t *order)
{
    return memberOrder(
        count, [&key](std::uint32_t a, std::uint32_t b) { return keyLess(key(a), key(b)); },
        [&key](std::uint32_t a, std::uint32_t b) { return key(a) == key(b); }, order);
}

// Sorts the members of a block that took them out of order, once, also
// when several threads read copies sharing it at the same time.
void normalizeShared(const ObjectData *data) noexcept;
inline const ObjectData *normalized(const ObjectData *data) noexcept
{
    if (data && data->sortedPrefix.load(std::memory_order_acquire) != ObjectData::AllSorted)
        normalizeShared(data);
    return data;
}

// Construction of values from parts the caller guarantees to be valid.
struct Access
{
    // Setters in place, for a target that holds no block (null, say): the
    // parser writes each value straight into its final slot.
    static void setText(OrvJsonValue &target, std::string_view validUtf8) { target.setText(validUtf8); }
    // Text that fits inline, from where 16 bytes may be read: the value is
    // put together in a register and stored at once (a value stored in
    // pieces and soon read whole stalls the read).
    static void setShortText(OrvJsonValue &target, std::string_view validUtf8) noexcept
    {
        const int head = OrvJsonValue::String | int(validUtf8.size()) << 8;
#if defined(__SSE2__)
        __m128i rep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(validUtf8.data()));
        rep = _mm_insert_epi16(_mm_slli_si128(rep, 2), head, 0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&target.m_rep), rep);
#else
        std::uint64_t low;
        std::uint64_t high;
        std::memcpy(&low, validUtf8.data(), 8);
        std::memcpy(&high, validUtf8.data() + 6, 8);
        if constexpr (std::endian::native == std::endian::little)
            low = low << 16 | std::uint64_t(head);
        else
            low = low >> 16 | std::uint64_t(head & 0xFF) << 56 | std::uint64_t(head >> 8) << 48;
        std::memcpy(reinterpret_cast<char *>(&target.m_rep), &low, 8);
        std::memcpy(reinterpret_cast<char *>(&target.m_rep) + 8, &high, 8);
#endif
    }
    // How many bytes setShortText reads.
    static constexpr size_t shortTextRead() noexcept { return 16; }
    static OrvJsonValue &text(OrvJsonKey &key) noexcept { return key.m_text; }
    static const OrvJsonValue &text(const OrvJsonKey &key) noexcept { return key.m_text; }
    // A string held inline: its length, and where its bytes start in the value.
    static unsigned inlineSize(const OrvJsonValue &v) noexcept { return v.m_rep.inl.tag; }
    static constexpr int inlineOffset() noexcept { return offsetof(OrvJsonValue::InlineRep, chars); }
    static bool holdsBlock(const OrvJsonValue &v) noexcept { return v.m_rep.inl.tag == OrvJsonValue::SharedTag; }
    static Shared *block(const OrvJsonValue &v) noexcept { return v.m_rep.payload.shared; }
    static bool fitsInline(std::string_view text) noexcept { return text.size() <= OrvJsonValue::InlineCapacity; }
    // A string that does not fit inline, its block carved from the arena.
    static void setText(OrvJsonValue &target, std::string_view validUtf8, Arena &arena)
    {
        store(target, OrvJsonValue::String, OrvJsonValue::SharedTag, StringData::create(validUtf8, arena));
    }
    static void setArray(OrvJsonValue &target, ArrayData *adopted) noexcept
    {
        store(target, OrvJsonValue::Array, adopted ? OrvJsonValue::SharedTag : 0, adopted);
    }
    static void setObject(OrvJsonValue &target, ObjectData *adopted) noexcept
    {
        store(target, OrvJsonValue::Object, adopted ? OrvJsonValue::SharedTag : 0, adopted);
    }
    static void setNull(OrvJsonValue &target) noexcept { store(target, OrvJsonValue::Null, 0, 0); }
    static void setBool(OrvJsonValue &target, bool b) noexcept { store(target, OrvJsonValue::Bool, 0, b); }
    static void setNumber(OrvJsonValue &target, double d) noexcept { store(target, OrvJsonValue::Double, 0, d); }
    // The whole value in one store, for the reason given at setShortText.
    template<typename Payload>
    static void store(OrvJsonValue &target, std::uint8_t type, std::uint8_t tag, Payload payload) noexcept
    {
        static_assert(sizeof(Payload) <= 8 && std::is_trivially_copyable_v<Payload>);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &payload, sizeof payload); // the union's first bytes, as a member write puts them
        target.store(type, tag, bits);
    }

    static const ArrayData *arrayData(const OrvJsonValue &v) noexcept
    {
        return v.isArray() ? static_cast<const ArrayData *>(
                   v.m_rep.payload.tag == OrvJsonValue::SharedTag ? v.m_rep.payload.shared : nullptr)
                           : nullptr;
    }
    // Sorted: a read of the members.
    static const ObjectData *objectData(const OrvJsonValue &v) noexcept
    {
        return normalized(v.isObject() ? static_cast<const ObjectData *>(
                              v.m_rep.payload.tag == OrvJsonValue::SharedTag ? v.m_rep.payload.shared : nullptr)
                                       : nullptr);
    }
    static double number(const OrvJsonValue &v) noexcept { return v.m_rep.payload.number; }
    static bool boolean(const OrvJsonValue &v) noexcept { return v.m_rep.payload.boolean; }

    static ArrayData *data(const OrvJsonArray &a) noexcept { return a.d; }
    static ObjectData *data(const OrvJsonObject &o) noexcept { return o.d; }
    static ArrayData *takeData(OrvJsonArray &a) noexcept { return std::exchange(a.d, nullptr); }
    static ObjectData *takeData(OrvJsonObject &o) noexcept { return std::exchange(o.d, nullptr); }
    // Shares a block that another owner keeps.
    static OrvJsonArray shareArray(const ArrayData *data) noexcept
    {
        OrvJsonArray a;
        if (data) {
            data->ref.fetch_add(1, std::memory_order_relaxed);
            a.d = const_cast<ArrayData *>(data);
        }
        return a;
    }
    static OrvJsonObject shareObject(const ObjectData *data) noexcept
    {
        OrvJsonObject o;
        if (data) {
            data->ref.fetch_add(1, std::memory_order_relaxed);
            o.d = const_cast<ObjectData *>(data);
        }
        return o;
    }
};

// Text forms. parse() reads any top-level value and gives Undefined on
// failure; write() appends the text of a value to out.
OrvJsonValue parse(std::string_view text, OrvJsonParseError *error);
// Texts up to this size are parsed from a copy with zero bytes behind; the
// longer ones, where a copy would take much memory, in place.
constexpr std::size_t paddedTextLimit = std::size_t(4) << 20;
// Appends the text of `value` to `out`, at most `limit` bytes of it; returns
// whether it was cut (then without the indented form's final line break).
bool write(const OrvJsonValue &value, OrvJsonDocument::JsonFormat format, std::string &out,
           std::size_t limit = std::string::npos);
// Compact text written into a buffer that holds `length` bytes of text and
// room beyond them, for a writer that writes many pieces into one buffer:
// each gives the new length and leaves the room there.
std::size_t writeCompactInto(const OrvJsonValue &value, std::string &buffer, std::size_t length);
// At least n bytes of room beyond `length`.
void makeRoom(std::string &buffer, std::size_t length, std::size_t n);
// `text` as a JSON string, quoted and escaped.
std::size_t writeStringInto(std::string_view text, std::string &buffer, std::size_t length);

// A block with the members sorted by key, of equal keys only the last; the
// first form moves the members out, the second copies them.
ObjectData *buildObject(OrvJsonObject::Member *members, orvsizetype count);
ObjectData *buildObject(const OrvJsonObject::Member *members, orvsizetype count);

} // namespace OrvJsonPrivate
