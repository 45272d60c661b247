/// \file
/// OrvObject: the base of every reflected class: an object tree (a parent
/// deletes its children), signals and connections, thread affinity, deferred
/// deletion and events.
///
///   class Counter : public OrvObject {
///       ORV_OBJECT(Counter, OrvObject)
///   public:
///       int count() const;
///       void setCount(int);
///       void countChanged(int count);   // a signal: its body only emits
///   };
///
///   // counter.cpp
///   ORV_REFLECT(Counter)
///       .signal<&Counter::countChanged>({"count"})
///       .property<&Counter::count, &Counter::setCount>().notify<&Counter::countChanged>();
///   void Counter::countChanged(int count) { orvEmit(this, &Counter::countChanged, count); }
///
///   OrvObject::connect(&counter, &Counter::countChanged, &label, &Label::setNumber);
///   OrvObject::connect(&counter, &Counter::countChanged, &label, [](int n) { ... });
///   OrvObject::connect(&counter, "countChanged(int)", &label, "setNumber(int)");
///
/// The reflected surface of OrvObject itself, fixed: methods 0 destroyed(OrvObject*)
/// and 1 destroyed() (signals, emitted together when the object is
/// destroyed), 2 objectNameChanged(OrvString) (signal), 3 deleteLater() (slot);
/// property 0 objectName.
///
/// Destruction: ~OrvObject first clears the weak references (OrvPointer),
/// then emits destroyed(this) (by then the derived destructors have run and
/// metaObject() reports OrvObject's meta-object; the address stays usable as
/// a key), then ends every connection from and to the object, then deletes
/// the children in order, then leaves its parent.
///
/// Thread safety: an object belongs to the thread that created it (thread())
/// until moveToThread(). Its tree functions (setParent, children), its name,
/// moveToThread and deletion are used from that thread. connect(), disconnect()
/// and emission may be used from any thread: each object's connection lists
/// are guarded by a lock that is never held while a slot runs. sender() is
/// per thread. deleteLater() may be called from any thread.
#pragma once

#include "platform/thread/orvevent.h"
#include "platform/base/orvglobal.h"
#include "platform/object/orvmetaobject.h"
#include "platform/base/orvstring.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

class OrvObject;
class OrvObjectPrivate;
class OrvThread;

// ---------------------------------------------------------------------------
// Private-data pattern
//
//   class OrvParlonPrivate : public OrvObjectPrivate { ORV_DECLARE_PUBLIC(OrvParlon) ... };
//   class OrvParlon : public OrvObject { ORV_OBJECT(OrvParlon, OrvObject) ORV_DECLARE_PRIVATE(OrvParlon) ... };
//   OrvParlon::OrvParlon(OrvObject *parent) : OrvObject(*new OrvParlonPrivate, parent) {}
//   void OrvParlon::f() { ORV_D(OrvParlon); d->...; }

/// The raw pointer of a pointer or smart pointer, for d_func().
template<typename T>
inline T *orvGetPtrHelper(T *ptr) noexcept
{
    return ptr;
}
/// The raw pointer of a pointer or smart pointer, for d_func().
template<typename Ptr>
inline auto orvGetPtrHelper(const Ptr &ptr) noexcept -> decltype(ptr.get())
{
    return ptr.get();
}

// [[maybe_unused]] on what these macros and ORV_OBJECT declare: a class local to
// one file need not use all of it.
/// Declares d_func() of a class with a private part `ClassPrivate`.
#define ORV_DECLARE_PRIVATE(Class)                                                                                     \
    [[maybe_unused]] inline Class##Private *d_func() noexcept                                                          \
    {                                                                                                                  \
        return reinterpret_cast<Class##Private *>(orvGetPtrHelper(d_ptr));                                             \
    }                                                                                                                  \
    [[maybe_unused]] inline const Class##Private *d_func() const noexcept                                              \
    {                                                                                                                  \
        return reinterpret_cast<const Class##Private *>(orvGetPtrHelper(d_ptr));                                       \
    }                                                                                                                  \
    friend class Class##Private;

/// Declares q_func() of a private part of `Class`.
#define ORV_DECLARE_PUBLIC(Class)                                                                                      \
    [[maybe_unused]] inline Class *q_func() noexcept { return static_cast<Class *>(q_ptr); }                           \
    [[maybe_unused]] inline const Class *q_func() const noexcept { return static_cast<const Class *>(q_ptr); }         \
    friend class Class;

/// Names the private part (`d`) or the public object (`q`) in a member function.
///@{
#define ORV_D(Class) Class##Private *const d = d_func()
#define ORV_Q(Class) Class *const q = q_func()

// ---------------------------------------------------------------------------
// Internals the templates below need

namespace OrvPrivate {

struct ReflectDeclaration;

// Identity of a member function pointer, compared by value and type.
struct MemberKey
{
    const void *bytes = nullptr;
    unsigned size = 0;
    const std::type_info *type = nullptr;
};
template<typename M>
MemberKey memberKey(const M &member)
{
    return MemberKey{&member, unsigned(sizeof(M)), &typeid(M)};
}

template<typename... T>
struct TypeList
{
    static constexpr int size = int(sizeof...(T));
};
template<int I, typename List>
struct TypeAt;
template<int I, typename Head, typename... Tail>
struct TypeAt<I, TypeList<Head, Tail...>> : TypeAt<I - 1, TypeList<Tail...>>
{
};
template<typename Head, typename... Tail>
struct TypeAt<0, TypeList<Head, Tail...>>
{
    using type = Head;
};

// What a pointer to a member function (or a free function taking the object
// pointer first) can be called with.
template<typename F>
struct CallableTraits
{
    static constexpr bool isCallable = false;
    static constexpr bool isMember = false;
    static constexpr int arity = 0;
};

/// The traits of member functions with the given qualifiers.
#define ORV_MEMBER_TRAITS(QUALIFIERS)                                                                                  \
    template<typename R, typename K, typename... A>                                                                    \
    struct CallableTraits<R (K::*)(A...) QUALIFIERS>                                                                   \
    {                                                                                                                  \
        static constexpr bool isCallable = true;                                                                       \
        static constexpr bool isMember = true;                                                                         \
        static constexpr int arity = int(sizeof...(A));                                                                \
        using Return = R;                                                                                              \
        using Class = K;                                                                                               \
        using Arguments = TypeList<A...>;                                                                              \
        template<typename M, typename Self, typename... P>                                                             \
        static decltype(auto) call(M member, Self *self, P &&...p)                                                     \
        {                                                                                                              \
            return (static_cast<K *>(self)->*member)(std::forward<P>(p)...);                                           \
        }                                                                                                              \
    };
ORV_MEMBER_TRAITS()
ORV_MEMBER_TRAITS(const)
ORV_MEMBER_TRAITS(noexcept)
ORV_MEMBER_TRAITS(const noexcept)
#undef ORV_MEMBER_TRAITS

/// The traits of free functions with the given qualifiers.
#define ORV_FREE_TRAITS(QUALIFIERS)                                                                                    \
    template<typename R, typename K, typename... A>                                                                    \
    struct CallableTraits<R (*)(K *, A...) QUALIFIERS>                                                                 \
    {                                                                                                                  \
        static constexpr bool isCallable = true;                                                                       \
        static constexpr bool isMember = false;                                                                        \
        static constexpr int arity = int(sizeof...(A));                                                                \
        using Return = R;                                                                                              \
        using Class = std::remove_cv_t<K>;                                                                             \
        using Arguments = TypeList<A...>;                                                                              \
        template<typename M, typename Self, typename... P>                                                             \
        static decltype(auto) call(M function, Self *self, P &&...p)                                                   \
        {                                                                                                              \
            return function(static_cast<K *>(self), std::forward<P>(p)...);                                            \
        }                                                                                                              \
    };
ORV_FREE_TRAITS()
ORV_FREE_TRAITS(noexcept)
#undef ORV_FREE_TRAITS

// Argument k of an emission, as the callee's parameter type A wants it.
template<typename A>
decltype(auto) argumentAt(void *p)
{
    using D = std::remove_cvref_t<A>;
    if constexpr (std::is_rvalue_reference_v<A>)
        return std::move(*static_cast<D *>(p));
    else
        return *static_cast<D *>(p);
}

// Arguments of a queued call: copies, and the pointer array pointing at them.
class QueuedArguments
{
public:
    virtual ~QueuedArguments() = default;
    void **pointers() { return m_pointers; }

protected:
    void **m_pointers = nullptr;
};

template<typename... T>
class TypedQueuedArguments final : public QueuedArguments
{
public:
    explicit TypedQueuedArguments(void **arguments)
        : TypedQueuedArguments(arguments, std::make_index_sequence<sizeof...(T)>())
    {
    }

private:
    template<size_t... I>
    TypedQueuedArguments(void **arguments, std::index_sequence<I...>)
        : m_values(*static_cast<const T *>(arguments[I + 1])...)
    {
        m_array[0] = nullptr;
        ((m_array[I + 1] = static_cast<void *>(&std::get<I>(m_values))), ...);
        m_pointers = m_array;
    }
    std::tuple<T...> m_values;
    void *m_array[sizeof...(T) + 1];
};

// The callable of a connection to a functor or a member function pointer.
class SlotObject
{
public:
    explicit SlotObject(int argumentCount) : m_argumentCount(argumentCount) {}
    virtual ~SlotObject() = default;
    ORV_DISABLE_COPY_MOVE(SlotObject)

    // `arguments[k + 1]` points at signal argument k; `receiver` is the
    // connection's receiver or context.
    virtual void call(OrvObject *receiver, void **arguments) = 0;
    // Copies of the arguments the call needs, for a queued call.
    virtual QueuedArguments *copyArguments(void **arguments) const = 0;
    // Same member function (for unique connections and disconnect).
    virtual bool equals(const SlotObject &) const { return false; }
    virtual bool isMember(const MemberKey &) const { return false; }
    int argumentCount() const { return m_argumentCount; }

    void ref() { m_ref.fetch_add(1, std::memory_order_relaxed); }
    void deref()
    {
        if (m_ref.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy();
    }

    // For the connection code: the room that makeSlotObject left in front of
    // the slot for its connection's record, null when there is none. Taken
    // once: the record, made there, frees the block.
    void *takeRecordRoom();

private:
    template<typename T, typename... A>
    friend T *makeSlotObject(A &&...arguments);
    enum class Storage : unsigned char {
        OwnBlock,   // made by new
        RecordRoom, // by makeSlotObject, its room still free
        WithRecord  // by makeSlotObject, the record made in its room
    };
    void destroy();

    std::atomic<int> m_ref{1};
    int m_argumentCount;
    Storage m_storage = Storage::OwnBlock;
};

// Where makeSlotObject puts a slot of `size` bytes, after room for its
// connection's record; and the block's release when no record was made.
void *allocateWithRecordRoom(std::size_t size);
void freeWithRecordRoom(void *slot);

// A slot object in one block with its connection's record, so that a
// connection costs one allocation, not two.
template<typename T, typename... A>
T *makeSlotObject(A &&...arguments)
{
    if constexpr (alignof(T) > alignof(std::max_align_t)) {
        return new T(std::forward<A>(arguments)...);
    } else {
        void *place = allocateWithRecordRoom(sizeof(T));
        T *slot;
        try {
            slot = new (place) T(std::forward<A>(arguments)...);
        } catch (...) {
            freeWithRecordRoom(place);
            throw;
        }
        slot->m_storage = SlotObject::Storage::RecordRoom;
        return slot;
    }
}

template<typename SignalArguments, int N, typename = std::make_index_sequence<N>>
struct FirstArguments;
template<typename... SP, int N, size_t... I>
struct FirstArguments<TypeList<SP...>, N, std::index_sequence<I...>>
{
    template<int K>
    using At = std::remove_cvref_t<typename TypeAt<K, TypeList<SP...>>::type>;
    using Queued = TypedQueuedArguments<At<int(I)>...>;

    template<typename F>
    static constexpr bool invocable = std::is_invocable_v<F &, At<int(I)> &...>;

    template<typename F>
    static void call(F &f, void **arguments)
    {
        f(*static_cast<At<int(I)> *>(arguments[I + 1])...);
    }
    template<typename Traits, typename M, typename Self>
    static void callMember(M member, Self *self, void **arguments)
    {
        Traits::call(member, self, *static_cast<At<int(I)> *>(arguments[I + 1])...);
    }
};

// The largest N such that F can be called with the first N signal arguments; -1 when none.
template<typename F, typename SignalArguments, int N = SignalArguments::size>
constexpr int functorArity()
{
    if constexpr (N < 0)
        return -1;
    else if constexpr (FirstArguments<SignalArguments, N>::template invocable<F>)
        return N;
    else
        return functorArity<F, SignalArguments, N - 1>();
}

template<typename F, typename SignalArguments, int N>
class FunctorSlot final : public SlotObject
{
    using First = FirstArguments<SignalArguments, N>;

public:
    template<typename G>
    explicit FunctorSlot(G &&f) : SlotObject(N), m_function(std::forward<G>(f))
    {
    }
    void call(OrvObject *, void **arguments) override { First::call(m_function, arguments); }
    QueuedArguments *copyArguments(void **arguments) const override { return new typename First::Queued(arguments); }

private:
    F m_function;
};

template<typename M, typename SignalArguments>
class MemberSlot final : public SlotObject
{
    using Traits = CallableTraits<M>;
    using First = FirstArguments<SignalArguments, Traits::arity>;

public:
    explicit MemberSlot(M member) : SlotObject(Traits::arity), m_member(member) {}
    void call(OrvObject *receiver, void **arguments) override
    {
        First::template callMember<Traits>(m_member, static_cast<typename Traits::Class *>(receiver), arguments);
    }
    QueuedArguments *copyArguments(void **arguments) const override { return new typename First::Queued(arguments); }
    bool equals(const SlotObject &other) const override
    {
        auto *o = dynamic_cast<const MemberSlot *>(&other);
        return o && o->m_member == m_member;
    }
    bool isMember(const MemberKey &key) const override
    {
        return key.type && *key.type == typeid(M) && *static_cast<const M *>(key.bytes) == m_member;
    }

private:
    M m_member;
};

template<typename M, typename SignalArguments, int N = CallableTraits<M>::arity, typename = std::make_index_sequence<N>>
struct SlotAccepts;
template<typename M, typename SignalArguments, int N, size_t... I>
struct SlotAccepts<M, SignalArguments, N, std::index_sequence<I...>>
{
    static constexpr bool value =
        (std::is_convertible_v<std::remove_cvref_t<typename TypeAt<int(I), SignalArguments>::type> &,
                               typename TypeAt<int(I), typename CallableTraits<M>::Arguments>::type> && ...);
};

// Emission and connection entry points (orvconnection.cpp).
void activate(OrvObject *sender, const OrvMetaObject &signalClass, int localSignalIndex, void **arguments);
void activateMember(OrvObject *sender, const OrvMetaObject &signalClass, const MemberKey &signal, void **arguments);
// Local index in `metaObject` (not its bases) of the method with this member; -1 when none.
int localIndexOfMember(const OrvMetaObject &metaObject, const MemberKey &member, bool signalsOnly);
// Absolute index, searching `metaObject` and its bases; -1 when none.
int indexOfMember(const OrvMetaObject &metaObject, const MemberKey &member, bool signalsOnly);
OrvMetaObject::Connection connectSlotObject(const OrvObject *sender, const OrvMetaObject &signalClass,
                                            const MemberKey &signal, const OrvObject *receiver,
                                            const OrvMetaObject *slotClass, const MemberKey *slot,
                                            SlotObject *slotObject, int type);
bool disconnectMember(const OrvObject *sender, const OrvMetaObject &signalClass, const MemberKey *signal,
                      const OrvObject *receiver, const OrvMetaObject *slotClass, const MemberKey *slot);

template<typename... P>
void emitSignal(OrvObject *sender, const OrvMetaObject &signalClass, const MemberKey &signal,
                const std::remove_cvref_t<P> &...values)
{
    void *arguments[] = {nullptr, const_cast<void *>(static_cast<const void *>(std::addressof(values)))...};
    activateMember(sender, signalClass, signal, arguments);
}

template<typename... P>
void emitSignalAt(OrvObject *sender, const OrvMetaObject &signalClass, int localIndex,
                  const std::remove_cvref_t<P> &...values)
{
    void *arguments[] = {nullptr, const_cast<void *>(static_cast<const void *>(std::addressof(values)))...};
    activate(sender, signalClass, localIndex, arguments);
}

// The work of a class level's orv_metacall (orvmetaobject.cpp).
int reflectMetacall(const OrvMetaObject &metaObject, OrvObject *object, OrvMetaObject::Call call, int id,
                    void **arguments);

// Registers "ClassName*" for a pointer to a reflected class (orvobject.cpp).
OrvMetaType registerObjectPointerType(OrvMetaTypeInterface description, const OrvMetaObject &metaObject,
                                      bool (*fromObject)(const OrvObject *object, void *to),
                                      OrvObject *(*toObject)(const void *from));

template<typename Class>
constexpr const OrvMetaObject *superMetaObject()
{
    if constexpr (std::is_void_v<Class>)
        return nullptr;
    else
        return &Class::orv_staticMetaObject;
}

} // namespace OrvPrivate
///@}

// ---------------------------------------------------------------------------
// ORV_OBJECT: put it first in the body of every reflected class; the class's
// reflected surface is then declared with ORV_REFLECT (orvreflect.h) in its
// .cpp file. The access level after the macro is private. The virtual
// functions are inline, so a forgotten ORV_REFLECT shows as one undefined
// symbol, Class::add_ORV_REFLECT_for_this_class_to_a_cpp_file.

/// Makes a class a reflected object: put it first in a class derived from OrvObject; ORV_REFLECT(Class) in one .cpp file declares its members.
#define ORV_OBJECT(Class, Base)                                                                                        \
public:                                                                                                                \
    using OrvThisClass = Class;                                                                                        \
    using OrvSuperClass = Base;                                                                                        \
    /* Defined by ORV_REFLECT(Class): when the linker reports this name, the class's .cpp file  */                     \
    /* lacks it. Every use of the meta-object goes through it, so no other symbol is reported.  */                     \
    static const OrvMetaObject add_ORV_REFLECT_for_this_class_to_a_cpp_file;                                           \
    static constexpr const OrvMetaObject &orv_staticMetaObject = add_ORV_REFLECT_for_this_class_to_a_cpp_file;         \
    [[maybe_unused]] static const OrvMetaObject &staticMetaObject() noexcept { return orv_staticMetaObject; }          \
    const OrvMetaObject *metaObject() const override { return &orv_staticMetaObject; }                                 \
    int orv_metacall(OrvMetaObject::Call orv_call, int orv_id, void **orv_arguments) override                          \
    {                                                                                                                  \
        orv_id = OrvSuperClass::orv_metacall(orv_call, orv_id, orv_arguments);                                         \
        if (orv_id < 0)                                                                                                \
            return orv_id;                                                                                             \
        return OrvPrivate::reflectMetacall(orv_staticMetaObject, this, orv_call, orv_id, orv_arguments);               \
    }                                                                                                                  \
    void *orv_metacast(const char *orv_className) override                                                             \
    {                                                                                                                  \
        if (orv_className && std::strcmp(orv_className, orv_staticMetaObject.className()) == 0)                        \
            return static_cast<void *>(this);                                                                          \
        return OrvSuperClass::orv_metacast(orv_className);                                                             \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    static const OrvPrivate::ReflectDeclaration &orv_declaration();                                                    \
    static const OrvPrivate::ReflectDeclaration &orv_reflection;

// ---------------------------------------------------------------------------
// OrvObject

/// The base of reflected objects: a name, a parent that owns its children, a thread whose event loop runs its queued calls, and signal connections.
class OrvObject
{
public:
    /// The reflection of OrvObject itself.
    ///@{
    using OrvThisClass = OrvObject;
    using OrvSuperClass = void;
    static const OrvMetaObject &staticMetaObject() noexcept { return orv_staticMetaObject; }
    static const OrvMetaObject orv_staticMetaObject;
    ///@}

    /// An object owned by `parent` (none when null).
    explicit OrvObject(OrvObject *parent = nullptr);
    virtual ~OrvObject();
    ORV_DISABLE_COPY_MOVE(OrvObject)

    /// The meta-object of the object's class; that of OrvObject while ~OrvObject runs.
    virtual const OrvMetaObject *metaObject() const;
    /// Entry point of reflected calls: invokes method `id` (or reads/writes
    /// property `id`) when it belongs to this class level and returns a
    /// negative value; otherwise returns `id` less this level's count, for the
    /// next level. Each class consumes its base's indices first.
    virtual int orv_metacall(OrvMetaObject::Call call, int id, void **arguments);
    /// `this` when the object is of class `className` or derives from it, else null.
    virtual void *orv_metacast(const char *className);

    /// Whether the class or one of its bases is named `className`.
    bool inherits(const char *className) const;

    /// The object's name (the `objectName` property).
    ///@{
    OrvString objectName() const;
    void setObjectName(const OrvString &name);
    ///@}

    // --- object tree
    /// The parent, which deletes this object when it goes.
    OrvObject *parent() const;
    /// Leaves the old parent and appends this object to the new parent's
    /// children. Refused with a warning when the new parent lives in another
    /// thread or is this object or one of its descendants.
    void setParent(OrvObject *parent);
    /// The objects this one owns.
    const OrvList<OrvObject *> &children() const;

    // --- threads
    /// The thread whose event loop runs the object's queued calls.
    OrvThread *thread() const;
    /// Moves this object and its children to `target`; only from the object's
    /// current thread and only for an object without parent. Later queued calls
    /// and deferred deletion run on the new thread.
    void moveToThread(OrvThread *target);

    // --- events
    /// Handles an event sent or posted to the object; true if it was handled.
    virtual bool event(OrvEvent *event);

    // --- connections
    /// Connects a signal to a slot by their signatures.
    static OrvMetaObject::Connection connect(const OrvObject *sender, const char *signal, const OrvObject *receiver,
                                             const char *method, OrvConnectionType type = Orv::AutoConnection);

    /// Connects a signal to a member function of `receiver`.
    template<typename S, typename... SP, typename Slot>
    requires std::is_member_function_pointer_v<Slot>
    static OrvMetaObject::Connection connect(const std::type_identity_t<S> *sender, void (S::*signal)(SP...),
                                             const typename OrvPrivate::CallableTraits<Slot>::Class *receiver,
                                             Slot slot, OrvConnectionType type = Orv::AutoConnection)
    {
        using Traits = OrvPrivate::CallableTraits<Slot>;
        using SignalArguments = OrvPrivate::TypeList<SP...>;
        static_assert(std::is_base_of_v<OrvObject, typename Traits::Class>,
                      "OrvObject::connect: the slot must be a member function of a class derived from OrvObject");
        static_assert(Traits::arity <= int(sizeof...(SP)),
                      "OrvObject::connect: the slot takes more arguments than the signal gives");
        static_assert(OrvPrivate::SlotAccepts<Slot, SignalArguments>::value,
                      "OrvObject::connect: the slot's parameters must accept the signal's first arguments");
        const OrvPrivate::MemberKey signalKey = OrvPrivate::memberKey(signal);
        const OrvPrivate::MemberKey slotKey = OrvPrivate::memberKey(slot);
        return OrvPrivate::connectSlotObject(
            sender, S::staticMetaObject(), signalKey, receiver, &Traits::Class::staticMetaObject(), &slotKey,
            OrvPrivate::makeSlotObject<OrvPrivate::MemberSlot<Slot, SignalArguments>>(slot), int(type));
    }

    /// A functor called with the first arguments of the signal (as many as it
    /// takes), in the thread of `context`; the connection ends with the context.
    template<typename S, typename... SP, typename F>
    requires(!std::is_member_function_pointer_v<
                 std::decay_t<F>> && !std::is_convertible_v<F, const char *>) static OrvMetaObject::Connection
        connect(const std::type_identity_t<S> *sender, void (S::*signal)(SP...), const OrvObject *context, F &&functor,
                OrvConnectionType type = Orv::AutoConnection)
    {
        using SignalArguments = OrvPrivate::TypeList<SP...>;
        constexpr int arity = OrvPrivate::functorArity<std::decay_t<F>, SignalArguments>();
        static_assert(arity >= 0, "OrvObject::connect: the functor must be callable with the signal's first arguments");
        const OrvPrivate::MemberKey signalKey = OrvPrivate::memberKey(signal);
        auto *slot = OrvPrivate::makeSlotObject<
            OrvPrivate::FunctorSlot<std::decay_t<F>, SignalArguments, (arity < 0 ? 0 : arity)>>(
            std::forward<F>(functor));
        return OrvPrivate::connectSlotObject(sender, S::staticMetaObject(), signalKey, context, nullptr, nullptr, slot,
                                             int(type));
    }
    /// The same with the sender as context, always called directly in the emitting thread.
    template<typename S, typename... SP, typename F>
    requires(!std::is_member_function_pointer_v<
                 std::decay_t<F>> && !std::is_convertible_v<F, const OrvObject *>) static OrvMetaObject::Connection
        connect(const std::type_identity_t<S> *sender, void (S::*signal)(SP...), F &&functor)
    {
        return connect<S>(sender, signal, sender, std::forward<F>(functor), Orv::DirectConnection);
    }

    /// A slot object on the signal with absolute index `signalIndex`, for
    /// receivers that choose their signals at run time. The connection ends
    /// with `context`; the slot object lives while an emission still uses it,
    /// also after the connection ended. Takes the slot object over (released
    /// at once when the connection cannot be made: null objects, no such signal).
    static OrvMetaObject::Connection connect(const OrvObject *sender, int signalIndex, const OrvObject *context,
                                             OrvPrivate::SlotObject *slot, OrvConnectionType type);

    /// Removes a connection.
    static bool disconnect(const OrvMetaObject::Connection &connection);
    /// Null signal: every signal; null receiver: every receiver; null method:
    /// every method of the receiver. disconnect(sender, nullptr, receiver,
    /// nullptr) ends every connection between the two. True when at least
    /// one connection was removed.
    static bool disconnect(const OrvObject *sender, const char *signal, const OrvObject *receiver, const char *method);
    /// Removes the connections of a signal to a receiver's member function.
    template<typename S, typename... SP, typename Slot>
    requires std::is_member_function_pointer_v<Slot>
    static bool disconnect(const std::type_identity_t<S> *sender, void (S::*signal)(SP...),
                           const typename OrvPrivate::CallableTraits<Slot>::Class *receiver, Slot slot)
    {
        using Traits = OrvPrivate::CallableTraits<Slot>;
        const OrvPrivate::MemberKey signalKey = OrvPrivate::memberKey(signal);
        const OrvPrivate::MemberKey slotKey = OrvPrivate::memberKey(slot);
        return OrvPrivate::disconnectMember(sender, S::staticMetaObject(), &signalKey, receiver,
                                            &Traits::Class::staticMetaObject(), &slotKey);
    }
    /// Every connection of the signal to `receiver` (null: to every receiver).
    template<typename S, typename... SP>
    static bool disconnect(const std::type_identity_t<S> *sender, void (S::*signal)(SP...),
                           const OrvObject *receiver = nullptr)
    {
        const OrvPrivate::MemberKey signalKey = OrvPrivate::memberKey(signal);
        return OrvPrivate::disconnectMember(sender, S::staticMetaObject(), &signalKey, receiver, nullptr, nullptr);
    }

    // --- signals
    /// Signals: the object is being destroyed; its name changed.
    ///@{
    void destroyed(OrvObject *object = nullptr);
    void objectNameChanged(const OrvString &objectName);
    ///@}

    // --- slots
    // Deletes the object later, from its thread's event loop; several calls
    // delete it once; nothing happens if the object is deleted before. May be
    // called from any thread while the object is certain to live.
    /// Deletes the object from its thread's event loop, once control returns to it.
    void deleteLater();

    /// The object whose signal is being delivered to this object in the
    /// calling thread (directly or queued); null outside a delivery. For a
    /// queued call the sender may already be destroyed: use it as a key only.
    OrvObject *sender() const;
    /// The sender's signal index during a delivery, -1 otherwise.
    int senderSignalIndex() const;

protected:
    /// For a subclass with its own private part.
    OrvObject(OrvObjectPrivate &dd, OrvObject *parent);

    /// Called at each expiry of a timer the object started.
    virtual void timerEvent(OrvTimerEvent *event);

    /// The object's private part.
    std::unique_ptr<OrvObjectPrivate> d_ptr;

private:
    ORV_DECLARE_PRIVATE(OrvObject)
    static const OrvPrivate::ReflectDeclaration &orv_declaration();
    static const OrvPrivate::ReflectDeclaration &orv_reflection;
};

/// The object as T when it is a T (by reflection), else null.
template<typename T>
T orvobject_cast(OrvObject *object)
{
    using C = std::remove_cv_t<std::remove_pointer_t<T>>;
    static_assert(std::is_pointer_v<T>, "orvobject_cast<T*>: T must be a pointer type");
    if (object && object->metaObject()->inherits(&C::staticMetaObject()))
        return static_cast<T>(object);
    return nullptr;
}
/// The object as a `T` if its class is or derives from `T`, else null.
template<typename T>
T orvobject_cast(const OrvObject *object)
{
    using C = std::remove_cv_t<std::remove_pointer_t<T>>;
    if (object && object->metaObject()->inherits(&C::staticMetaObject()))
        return static_cast<T>(object);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Overload selection: orvOverload<int>(&C::resize) is the overload of resize
// taking an int; orvOverload<>(&C::load) the one without parameters. A type
// may be given as the value type: orvOverload<OrvString>(&C::setText) also
// finds setText(const OrvString &), and orvOverload<int> finds f(const int &).

namespace OrvPrivate {
// How a parameter of type T is usually declared: scalars by value, others by const reference.
template<typename T>
using UsualParameter =
    std::conditional_t<std::is_reference_v<T> || std::is_scalar_v<T>, T, const std::remove_cv_t<T> &>;
template<typename T>
using ConstRefParameter = const std::remove_cvref_t<T> &;
} // namespace OrvPrivate

/// The overload of a member function with the given qualifiers.
#define ORV_OVERLOAD_SELECT(QUALIFIERS)                                                                                \
    template<typename R, typename K>                                                                                   \
    constexpr auto operator()(R (K::*member)(Args...) QUALIFIERS) const noexcept                                       \
    {                                                                                                                  \
        return member;                                                                                                 \
    }                                                                                                                  \
    template<typename R, typename K>                                                                                   \
    requires(!usualIsExact) constexpr auto operator()(R (K::*member)(OrvPrivate::UsualParameter<Args>...) QUALIFIERS)  \
        const noexcept                                                                                                 \
    {                                                                                                                  \
        return member;                                                                                                 \
    }                                                                                                                  \
    template<typename R, typename K>                                                                                   \
    requires(!constRefIsExact && !constRefIsUsual) constexpr auto operator()(                                          \
        R (K::*member)(OrvPrivate::ConstRefParameter<Args>...) QUALIFIERS) const noexcept                              \
    {                                                                                                                  \
        return member;                                                                                                 \
    }

/// Picks an overload by its parameter types: `orvOverload<int, const OrvString &>(&Class::function)`.
template<typename... Args>
struct OrvOverloadSelector
{
    /// Whether the parameters match exactly as given, or as const references.
    static constexpr bool usualIsExact =
        std::is_same_v<OrvPrivate::TypeList<Args...>, OrvPrivate::TypeList<OrvPrivate::UsualParameter<Args>...>>;
    /// Whether the parameters match exactly as given, or as const references.
    static constexpr bool constRefIsExact =
        std::is_same_v<OrvPrivate::TypeList<Args...>, OrvPrivate::TypeList<OrvPrivate::ConstRefParameter<Args>...>>;
    /// Whether the parameters match exactly as given, or as const references.
    static constexpr bool constRefIsUsual =
        std::is_same_v<OrvPrivate::TypeList<OrvPrivate::UsualParameter<Args>...>,
                       OrvPrivate::TypeList<OrvPrivate::ConstRefParameter<Args>...>>;

    ORV_OVERLOAD_SELECT()
    ORV_OVERLOAD_SELECT(const)
    ORV_OVERLOAD_SELECT(noexcept)
    ORV_OVERLOAD_SELECT(const noexcept)
};
#undef ORV_OVERLOAD_SELECT
/// Picks an overload by its parameter types.
template<typename... Args>
inline constexpr OrvOverloadSelector<Args...> orvOverload{};

// ---------------------------------------------------------------------------
// Emission. In a signal's body:
//   void Counter::countChanged(int count) { orvEmit(this, &Counter::countChanged, count); }
// or, a little faster when connected (the index is looked up once):
//   void Counter::countChanged(int count) { orvEmit<&Counter::countChanged>(this, count); }
// Both cost one atomic load when nothing is connected to the object.

/// Emits `signal` of `sender` with the arguments: the body of every signal.
template<typename C, typename... P, typename... A>
inline void orvEmit(std::type_identity_t<C> *sender, void (C::*signal)(P...), A &&...arguments)
{
    static_assert(sizeof...(A) == sizeof...(P), "orvEmit: give one argument per parameter of the signal");
    OrvPrivate::emitSignal<P...>(sender, C::staticMetaObject(), OrvPrivate::memberKey(signal),
                                 std::forward<A>(arguments)...);
}

/// Emits `Signal` of `sender` with the arguments.
template<auto Signal, typename... A>
inline void orvEmit(typename OrvPrivate::CallableTraits<decltype(Signal)>::Class *sender, A &&...arguments)
{
    using Traits = OrvPrivate::CallableTraits<decltype(Signal)>;
    static_assert(Traits::isMember && std::is_void_v<typename Traits::Return>,
                  "orvEmit<&Class::signal>: give a pointer to the signal's member function");
    static_assert(sizeof...(A) == Traits::arity, "orvEmit: give one argument per parameter of the signal");
    using C = typename Traits::Class;
    static const int localIndex = OrvPrivate::localIndexOfMember(C::staticMetaObject(), OrvPrivate::memberKey(Signal),
                                                                 true);
    [&]<typename... P>(OrvPrivate::TypeList<P...>) {
        OrvPrivate::emitSignalAt<P...>(sender, C::staticMetaObject(), localIndex, std::forward<A>(arguments)...);
    }(typename Traits::Arguments());
}

// ---------------------------------------------------------------------------
// Metatypes of pointers to reflected classes: found by OrvMetaType::fromType<T*>()
// through argument-dependent lookup. "ClassName*", flagged PointerToOrvObject,
// with the class's meta-object; converts to OrvObject* always, and from
// OrvObject* when the object is of the class (or null); a pointer to an
// object of another class does not convert (the conversion fails).

/// The metatype of a pointer to a reflected class.
template<typename T>
OrvMetaType orvObjectPointerMetaType(T *)
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, OrvObject>) {
        return OrvMetaType(int(OrvMetaType::ObjectStar));
    } else {
        static const OrvMetaType type = OrvPrivate::registerObjectPointerType(
            OrvPrivate::describeType<U *>(nullptr, OrvMetaType::PointerToOrvObject), U::staticMetaObject(),
            [](const OrvObject *object, void *to) -> bool {
                if (object && !object->metaObject()->inherits(&U::staticMetaObject()))
                    return false;
                *static_cast<U **>(to) = static_cast<U *>(const_cast<OrvObject *>(object));
                return true;
            },
            [](const void *from) -> OrvObject * { return *static_cast<U *const *>(from); });
        return type;
    }
}

// The logger's form of an object pointer (documented in orvlogging.h).
class OrvDebug;
/// The printed form of an object pointer: class, name and address.
///@{
std::string orvDebugForm(const OrvObject *object);
OrvDebug &operator<<(OrvDebug &debug, const OrvObject *object);
///@}
