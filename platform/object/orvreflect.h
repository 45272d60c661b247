/// \file
/// ORV_REFLECT: the declaration of a class's reflected surface, written once
/// in the class's .cpp file as a chain of compile-time-checked member pointers.
///
///   ORV_REFLECT(Player)
///       .signal<&Player::stateChanged>({"state"})
///       .signal<&Player::error>().access(OrvMetaMethod::Protected)
///       .slot<&Player::stop>()
///       .slot<orvOverload<int>(&Player::seek)>({"position"})
///       .slot<orvOverload<double>(&Player::seek)>({"seconds"})
///       .slot<&Player::open>({"url", "autoplay"}).defaultArguments<1>()   // also open(url)
///       .slot<&Player::convert<int>>("convertInt", {"value"})            // published under another name
///       .method<&Player::duration>()                                      // a plain invokable
///       .constructor<OrvObject *>({"parent"})
///       .property<&Player::state>().notify<&Player::stateChanged>()        // read-only
///       .property<&Player::volume, &Player::setVolume>().notify<&Player::volumeChanged>()
///       .property<nullptr, &Player::setSource>("source")                  // write-only: name it
///       .property<&Player::rate, &Player::setRate>().bindable<&Player::bindableRate>()
///       .property<&Player::version>().constant()
///       .enumeration<Player::State>({{"Stopped", Player::Stopped}, {"Playing", Player::Playing}})
///       .flags<Player::Features>("Features", {{"Seekable", Player::Seekable}});
///
/// Names: a member is published under the name of its pointer ("seek" for
/// &Player::seek, also for an inherited or template member), a property under
/// its getter's, an enumeration under its type's last component ("State").
/// A string before the braces gives another name; a braced list is always
/// the parameter names, even with one element. A member whose name cannot be
/// told (an operator) must be named.
///
/// Members get absolute indices in declaration order after the base class's.
/// Kinds: signal, slot, method (plain invokable), constructor; access is
/// public unless `.access()` says otherwise. Parameter and return types are
/// deduced; parameter names, when given, must not outnumber the parameters.
/// Futures among them (OrvFuture<T>) get their metatypes here, so a method
/// returning one is answered when it finishes without registering anything.
/// `.defaultArguments<K>()` adds K more entries for the member just declared,
/// each with one trailing parameter fewer (for a signal, emitting the C++
/// signal emits them all; a call through one passes default-constructed values
/// for the omitted parameters).
///
/// Properties: readable with a getter, writable with a setter, designable,
/// scriptable and stored unless told otherwise. `.notify<&C::signal>()` names
/// the notify signal by member pointer: a signal of the class itself must be
/// declared with .signal in the same chain, checked when the chain ends; a
/// base class's signal is found when the tables are built. `.notify("name")`
/// names it by plain name or signature, checked only then. `.bindable<&C::m>()`
/// names a member function returning a bindable handle (needs
/// platform/property/orvbindable.h where the chain is written).
///
/// Enumerations get the metatype "Class::Name" (IsEnumeration), flags types
/// (OrvFlags<Enum>) the metatype "Class::Name" (not an enumeration, converting
/// to and from int); both name the class's meta-object. They are registered
/// when the library holding the class is loaded.
///
/// The chain is a constant expression: the declaration is constant-initialised
/// and the meta-object's tables are built from it on first use.
///
/// Misuse fails to compile with a message saying what to do. An overloaded
/// name given without orvOverload fails with the compiler's own "unable to
/// deduce" message. A class with ORV_OBJECT but no ORV_REFLECT fails to link
/// with the one undefined symbol Class::add_ORV_REFLECT_for_this_class_to_a_cpp_file.
///
/// Thread safety: the declaration is a constant and the tables are built once
/// under a lock; both may be used from any thread.
#pragma once

#include "platform/property/orvbindable.h"
#include "platform/base/orvflags.h"
#include "platform/base/orvmembername.h"
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvobject.h"

#include <array>
#include <cstring>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

template<typename T>
class OrvFuture;
template<typename T>
OrvMetaType orvRegisterFutureMetaType();

namespace OrvPrivate {

enum class MemberKind : unsigned char { Method, Signal, Slot, Constructor, Property, Enumeration, Flags };

enum PropertyFlag : unsigned {
    PropertyReadable = 0x1,
    PropertyWritable = 0x2,
    PropertyConstant = 0x4,
    PropertyDesignable = 0x8,
    PropertyScriptable = 0x10,
    PropertyStored = 0x20,
};

using MetaTypeFunction = OrvMetaType (*)();
using TypeInfoFunction = const std::type_info &(*)();

template<typename T>
struct FutureTraits
{
    static constexpr bool isFuture = false;
};
template<typename T>
struct FutureTraits<OrvFuture<T>>
{
    static constexpr bool isFuture = true;
    using Value = T;
};

// A future is registered the first time its member's types are asked for,
// so that a method returning one is answered when it finishes.
template<typename T>
OrvMetaType metaTypeOf()
{
    if constexpr (FutureTraits<T>::isFuture) {
        static const OrvMetaType type = orvRegisterFutureMetaType<typename FutureTraits<T>::Value>();
        return type;
    } else {
        return OrvMetaType::fromType<T>();
    }
}
template<typename T>
const std::type_info &typeInfoOf()
{
    return typeid(T);
}

// A std::unique_ptr result hands its object over: it is published as the
// raw pointer is, an object without owner that a client may delete.
template<typename T>
struct ResultTraits
{
    using Stored = T;
    static constexpr bool handsOver = false;
};
template<typename C>
struct ResultTraits<std::unique_ptr<C>>
{
    using Stored = C *;
    static constexpr bool handsOver = requires { C::staticMetaObject(); };
};
template<typename T>
using StoredResult = typename ResultTraits<std::remove_cvref_t<T>>::Stored;

template<typename T>
decltype(auto) storedResult(T &&value)
{
    if constexpr (ResultTraits<std::remove_cvref_t<T>>::handsOver)
        return value.release();
    else
        return std::forward<T>(value);
}

// --- what a result or property can be: a type whose values reach a client

// `Seen` are the described structs being looked into further up: a struct
// met again inside itself (a tree's children) crosses if the rest does.
template<typename T, typename... Seen>
constexpr bool crossesTheWire();

template<typename T, typename... Seen>
struct WireTraits : std::false_type
{
};
template<typename T, typename A, typename... Seen>
struct WireTraits<std::vector<T, A>, Seen...> : std::bool_constant<crossesTheWire<T, Seen...>()>
{
};
template<typename T, std::size_t N, typename... Seen>
struct WireTraits<std::array<T, N>, Seen...> : std::bool_constant<crossesTheWire<T, Seen...>()>
{
};
template<typename T, typename... Seen>
struct WireTraits<std::optional<T>, Seen...> : std::bool_constant<crossesTheWire<T, Seen...>()>
{
};
template<typename K, typename V, typename Cmp, typename A, typename... Seen>
struct WireTraits<std::map<K, V, Cmp, A>, Seen...> : std::bool_constant<TextKey<K> && crossesTheWire<V, Seen...>()>
{
};
template<typename K, typename V, typename H, typename E, typename A, typename... Seen>
struct WireTraits<std::unordered_map<K, V, H, E, A>, Seen...>
    : std::bool_constant<TextKey<K> && crossesTheWire<V, Seen...>()>
{
};
template<typename A, typename B, typename... Seen>
struct WireTraits<std::pair<A, B>, Seen...>
    : std::bool_constant<crossesTheWire<A, Seen...>() && crossesTheWire<B, Seen...>()>
{
};
template<typename R, typename P, typename... Seen>
struct WireTraits<std::chrono::duration<R, P>, Seen...> : std::bool_constant<std::is_arithmetic_v<R>>
{
};
template<typename C, typename... Seen>
    struct WireTraits<std::shared_ptr<C>, Seen...> : std::bool_constant < requires
{
    C::staticMetaObject();
} > {};
template<typename C, typename... Seen>
    struct WireTraits<std::unique_ptr<C>, Seen...> : std::bool_constant < requires
{
    C::staticMetaObject();
} > {};
template<typename T, typename... Seen>
struct WireTraits<OrvFuture<T>, Seen...> : std::bool_constant<std::is_void_v<T> || crossesTheWire<T, Seen...>()>
{
};

template<typename Tuple, typename SeenList>
struct TupleCrosses : std::false_type
{
};
template<typename... A, typename... Seen>
struct TupleCrosses<std::tuple<A...>, SeenTypes<Seen...>>
    : std::bool_constant<(sizeof...(A) > 0) && (crossesTheWire<A, Seen...>() && ...)>
{
};

template<typename S, typename Builder, typename SeenList>
struct FieldsCross : std::false_type
{
};
template<typename S, auto... Fields, typename... Seen>
struct FieldsCross<S, DescribeBuilder<S, Fields...>, SeenTypes<Seen...>>
    : std::bool_constant<(crossesTheWire<FieldType<S, Fields>, Seen...>() && ...)>
{
};

template<typename T, typename... Seen>
constexpr bool crossesTheWire()
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_void_v<U> || OrvMetaTypeTraits<U>::builtinId != 0 || OrvRuntimeConversion<U>::value)
        return true;
    else if constexpr (ObjectPointer<U> || std::is_enum_v<U> || IsOrvFlags<U>::value)
        return true;
    else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>)
        return true;
    else if constexpr (std::is_class_v<U> && Described<U>) {
        if constexpr ((std::is_same_v<U, Seen> || ...))
            return true;
        else
            return FieldsCross<U, std::remove_cvref_t<decltype(orvDescription<U>)>, SeenTypes<U, Seen...>>::value;
    } else if constexpr (IsTuple<U>::value)
        return TupleCrosses<U, SeenTypes<Seen...>>::value;
    else
        return WireTraits<U, Seen...>::value;
}

// Checked for each result and property; the failing instantiation names the member and the type.
template<auto Member, typename Type>
struct ResultCheck
{
    static_assert(crossesTheWire<Type>(),
                  "this result or property type has no conversion a client can read, so it would arrive as null: "
                  "describe the struct with ORV_DESCRIBE, register a conversion and declare it with "
                  "ORV_DECLARE_RUNTIME_CONVERSION(Type), or return an OrvVariant (the member and the type are "
                  "named in the instantiation of ResultCheck above)");
    static constexpr bool checked = true;
};

// The types of a callable (entry 0 the return type, entry k + 1 parameter k)
// or of a property (entry 0), looked up when asked.
struct ReflectTypes
{
    int parameterCount;
    const MetaTypeFunction *metaTypes;
    const TypeInfoFunction *typeInfos;
};

template<typename R, typename... A>
struct TypesOf
{
    static constexpr MetaTypeFunction metaTypes[] = {&metaTypeOf<StoredResult<R>>,
                                                     &metaTypeOf<std::remove_cvref_t<A>>...};
    static constexpr TypeInfoFunction typeInfos[] = {&typeInfoOf<std::remove_cvref_t<R>>,
                                                     &typeInfoOf<std::remove_cvref_t<A>>...};
    static constexpr ReflectTypes value{int(sizeof...(A)), metaTypes, typeInfos};
};
template<typename R, typename List>
struct TypesOfList;
template<typename R, typename... A>
struct TypesOfList<R, TypeList<A...>> : TypesOf<R, A...>
{
};

template<auto M>
struct MemberConstant
{
    static constexpr decltype(M) value = M;
};

// Names deduced from member pointers and types: platform/base/orvmembername.h.

// A name given by hand: a string, never a braced list (which means parameter names).
template<typename N>
concept ExplicitName = std::is_convertible_v<const N &, const char *>;

struct ReflectKey
{
    const char *name;
    long long value;
};

// One declared member. Plain data so that the whole chain is a constant.
struct ReflectMember
{
    MemberKind kind = MemberKind::Method;
    unsigned char access = 2; // OrvMetaMethod::Public
    bool isClone = false;     // an entry made by defaultArguments
    int parameterCount = -1;  // a clone's: fewer than its types list
    const char *name = nullptr;
    int firstString = 0; // parameter names in the string pool
    int stringCount = 0;
    const ReflectTypes *types = nullptr;
    void (*call)(OrvObject *, void **) = nullptr;
    const void *memberBytes = nullptr; // the member function pointer, for lookups by member
    unsigned memberSize = 0;
    TypeInfoFunction memberType = nullptr;
    // Properties
    void (*read)(const OrvObject *, void *) = nullptr;
    void (*write)(OrvObject *, const void *) = nullptr;
    OrvUntypedBindable (*bindable)(OrvObject *) = nullptr;
    const char *notify = nullptr;
    const void *notifyBytes = nullptr;
    unsigned notifySize = 0;
    TypeInfoFunction notifyType = nullptr;
    unsigned propertyFlags = 0;
    // Enumerations and flags
    int firstKey = 0;
    int keyCount = 0;
    OrvMetaType (*registerType)(const char *name, const OrvMetaObject *scope) = nullptr;
    TypeInfoFunction enumType = nullptr;
    bool scoped = false;
};

struct ReflectView
{
    const ReflectMember *members;
    int memberCount;
    const char *const *strings;
    const ReflectKey *keys;
};

struct ReflectDeclaration
{
    constexpr virtual ReflectView view() const = 0;

protected:
    constexpr ReflectDeclaration() = default;
    constexpr ReflectDeclaration(const ReflectDeclaration &) = default;
    ~ReflectDeclaration() = default;
};

// --- invokers, one instantiation per declared member

template<typename A, int I, int Given>
decltype(auto) passArgument(void **arguments)
{
    if constexpr (I < Given)
        return argumentAt<A>(arguments[I + 1]);
    else
        return std::remove_cvref_t<A>{};
}

template<typename C, auto M, int Given, typename Arguments, typename = std::make_index_sequence<Arguments::size>>
struct Invoker;
template<typename C, auto M, int Given, typename... A, size_t... I>
struct Invoker<C, M, Given, TypeList<A...>, std::index_sequence<I...>>
{
    static void call(OrvObject *object, void **arguments)
    {
        using Traits = CallableTraits<decltype(M)>;
        using R = typename Traits::Return;
        C *self = static_cast<C *>(object);
        if constexpr (std::is_void_v<R>) {
            Traits::call(M, self, passArgument<A, int(I), Given>(arguments)...);
        } else {
            if (arguments[0])
                *static_cast<StoredResult<R> *>(arguments[0]) = storedResult(
                    Traits::call(M, self, passArgument<A, int(I), Given>(arguments)...));
            else
                (void)Traits::call(M, self, passArgument<A, int(I), Given>(arguments)...);
        }
    }
};

template<typename C, typename... A>
struct Constructor
{
    template<size_t... I>
    static void create(void **arguments, std::index_sequence<I...>)
    {
        OrvObject *object = new C(argumentAt<A>(arguments[I + 1])...);
        if (arguments[0])
            *static_cast<OrvObject **>(arguments[0]) = object;
    }
    static void call(OrvObject *, void **arguments) { create(arguments, std::index_sequence_for<A...>()); }
};

template<typename C, auto Getter>
void readProperty(const OrvObject *object, void *value)
{
    using Traits = CallableTraits<decltype(Getter)>;
    C *self = const_cast<C *>(static_cast<const C *>(object));
    *static_cast<StoredResult<typename Traits::Return> *>(value) = storedResult(Traits::call(Getter, self));
}

template<typename C, auto Setter>
void writeProperty(OrvObject *object, const void *value)
{
    using Traits = CallableTraits<decltype(Setter)>;
    using A = typename TypeAt<0, typename Traits::Arguments>::type;
    using D = std::remove_cvref_t<A>;
    C *self = static_cast<C *>(object);
    if constexpr (std::is_rvalue_reference_v<A> || (!std::is_reference_v<A> && !std::is_copy_constructible_v<D>))
        Traits::call(Setter, self, D(*static_cast<const D *>(value)));
    else
        Traits::call(Setter, self, *static_cast<const D *>(value));
}

// The handle type is a parameter so that this header compiles without orvbindable.h.
template<typename C, auto Bindable, typename Handle = OrvUntypedBindable>
Handle bindableOf(OrvObject *object)
{
    using Traits = CallableTraits<decltype(Bindable)>;
    return Traits::call(Bindable, static_cast<C *>(object));
}

template<typename E>
OrvMetaType registerEnumeration(const char *name, const OrvMetaObject *scope)
{
    OrvMetaType type = orvRegisterMetaType<E>(name, 0, scope);
    if (!type.metaObject())
        OrvMetaType::setMetaObject(type.id(), scope);
    return type;
}

template<typename F>
OrvMetaType registerFlags(const char *name, const OrvMetaObject *scope)
{
    OrvMetaType type = orvRegisterMetaType<F>(name, 0, scope);
    if (!type.metaObject())
        OrvMetaType::setMetaObject(type.id(), scope);
    OrvMetaType::registerConverterFunction(type.id(), OrvMetaType::Int, [](const void *from, void *to) {
        *static_cast<int *>(to) = static_cast<const F *>(from)->toInt();
        return true;
    });
    OrvMetaType::registerConverterFunction(OrvMetaType::Int, type.id(), [](const void *from, void *to) {
        *static_cast<F *>(to) = F::fromInt(*static_cast<const int *>(from));
        return true;
    });
    return type;
}

template<typename E>
struct ReflectEnumKey
{
    const char *name;
    E value;
};

// Registers the metatypes of the class's enumerations and flags (ORV_REFLECT
// does it at load time, so fromType<Class::Enum>() finds them at once).
bool registerEnumerations(const OrvMetaObject &metaObject);

enum class LastEntry { None, Callable, Constructor, Property };

// Appends T to a TypeList.
template<typename List, typename T>
struct Appended;
template<typename... A, typename T>
struct Appended<TypeList<A...>, T>
{
    using type = TypeList<A..., T>;
};

template<typename T, typename List>
struct Contains;
template<typename T, typename... A>
struct Contains<T, TypeList<A...>> : std::bool_constant<(std::is_same_v<T, A> || ...)>
{
};

template<typename C, int NM = 0, int NS = 0, int NK = 0, LastEntry Last = LastEntry::None, auto LastMember = nullptr,
         typename Signals = TypeList<>, typename Notifies = TypeList<>>
struct ReflectBuilder final : ReflectDeclaration
{
    std::array<ReflectMember, NM> members{};
    std::array<const char *, NS> strings{};
    std::array<ReflectKey, NK> keys{};

    // The signals declared so far and the signals named by .notify<&C::s>(),
    // as MemberConstant types, for the check at the end of the chain.
    using DeclaredSignals = Signals;
    using NotifySignals = Notifies;

    constexpr ReflectBuilder() = default;
    constexpr ReflectView view() const override { return {members.data(), NM, strings.data(), keys.data()}; }

    // --- callables
    //
    // .signal<&C::m>() publishes m under its own name, .signal<&C::m>({"a", "b"})
    // with parameter names, .signal<&C::m>("name") and .signal<&C::m>("name",
    // {"a"}) under another name. A braced list always means parameter names.

    template<auto M>
    constexpr auto signal() const
    {
        return callable<M, MemberKind::Signal, 0>(deducedName<M>(), nullptr);
    }
    template<auto M, int K>
    constexpr auto signal(const char *const (&names)[K]) const
    {
        return callable<M, MemberKind::Signal, K>(deducedName<M>(), names);
    }
    template<auto M, ExplicitName N>
    constexpr auto signal(const N &name) const
    {
        return callable<M, MemberKind::Signal, 0>(name, nullptr);
    }
    template<auto M, ExplicitName N, int K>
    constexpr auto signal(const N &name, const char *const (&names)[K]) const
    {
        return callable<M, MemberKind::Signal, K>(name, names);
    }

    template<auto M>
    constexpr auto slot() const
    {
        return callable<M, MemberKind::Slot, 0>(deducedName<M>(), nullptr);
    }
    template<auto M, int K>
    constexpr auto slot(const char *const (&names)[K]) const
    {
        return callable<M, MemberKind::Slot, K>(deducedName<M>(), names);
    }
    template<auto M, ExplicitName N>
    constexpr auto slot(const N &name) const
    {
        return callable<M, MemberKind::Slot, 0>(name, nullptr);
    }
    template<auto M, ExplicitName N, int K>
    constexpr auto slot(const N &name, const char *const (&names)[K]) const
    {
        return callable<M, MemberKind::Slot, K>(name, names);
    }

    template<auto M>
    constexpr auto method() const
    {
        return callable<M, MemberKind::Method, 0>(deducedName<M>(), nullptr);
    }
    template<auto M, int K>
    constexpr auto method(const char *const (&names)[K]) const
    {
        return callable<M, MemberKind::Method, K>(deducedName<M>(), names);
    }
    template<auto M, ExplicitName N>
    constexpr auto method(const N &name) const
    {
        return callable<M, MemberKind::Method, 0>(name, nullptr);
    }
    template<auto M, ExplicitName N, int K>
    constexpr auto method(const N &name, const char *const (&names)[K]) const
    {
        return callable<M, MemberKind::Method, K>(name, names);
    }

    template<typename... A>
    constexpr auto constructor() const
    {
        return makeConstructor<0, A...>(nullptr);
    }
    template<typename... A, int K>
    constexpr auto constructor(const char *const (&names)[K]) const
    {
        return makeConstructor<K, A...>(names);
    }

    // Access of the member just declared (and of the entries its defaultArguments add later).
    constexpr ReflectBuilder access(OrvMetaMethod::Access level) const
    {
        static_assert(Last == LastEntry::Callable, ".access() must follow a .signal, .slot or .method entry");
        ReflectBuilder b = *this;
        b.members[NM - 1].access = static_cast<unsigned char>(level);
        return b;
    }

    template<int K>
    constexpr auto defaultArguments() const
    {
        static_assert(Last == LastEntry::Callable,
                      ".defaultArguments<K>() must follow a .signal, .slot or .method entry");
        using Traits = CallableTraits<decltype(LastMember)>;
        static_assert(K >= 1 && K <= Traits::arity,
                      ".defaultArguments<K>(): K must be between 1 and the number of parameters");
        return clones<K, Traits::arity - 1>();
    }

    // --- properties

    // .property<&C::count, &C::setCount>() takes the getter's name; a
    // write-only property needs its name given.
    template<auto Getter, auto Setter = nullptr>
    constexpr auto property() const
    {
        static_assert(!std::is_same_v<decltype(Getter), std::nullptr_t>,
                      ".property<nullptr, &Class::setter>(): a write-only property needs its name, "
                      "as in .property<nullptr, &Class::setX>(\"x\")");
        if constexpr (!std::is_same_v<decltype(Getter), std::nullptr_t>)
            return property<Getter, Setter>(deducedName<Getter>());
    }
    template<auto Getter, auto Setter = nullptr>
    constexpr auto property(const char *name) const
    {
        constexpr bool hasGetter = !std::is_same_v<decltype(Getter), std::nullptr_t>;
        constexpr bool hasSetter = !std::is_same_v<decltype(Setter), std::nullptr_t>;
        static_assert(hasGetter || hasSetter, ".property<Getter, Setter>: give a getter, a setter or both");
        using Type = typename PropertyTypeOf<Getter, Setter>::type;
        static_assert(!std::is_void_v<Type>, ".property: the getter must return the property's value");
        ReflectMember m;
        m.kind = MemberKind::Property;
        m.name = name;
        if constexpr (hasGetter)
            static_assert(ResultCheck<Getter, Type>::checked);
        m.types = &TypesOf<Type>::value;
        m.propertyFlags = PropertyDesignable | PropertyScriptable | PropertyStored;
        if constexpr (hasGetter) {
            m.read = &readProperty<C, Getter>;
            m.propertyFlags |= PropertyReadable;
        }
        if constexpr (hasSetter) {
            m.write = &writeProperty<C, Setter>;
            m.propertyFlags |= PropertyWritable;
        }
        return append<LastEntry::Property, nullptr, 0, 0>(m, nullptr, nullptr);
    }
    template<auto Setter>
    constexpr auto writeOnlyProperty(const char *name) const
    {
        return property<nullptr, Setter>(name);
    }

    // The notify signal, by plain name or signature.
    constexpr ReflectBuilder notify(const char *signal) const
    {
        static_assert(Last == LastEntry::Property, ".notify() must follow a .property entry");
        ReflectBuilder b = *this;
        b.members[NM - 1].notify = signal;
        return b;
    }
    // The notify signal, by member function pointer. A signal of this class
    // must be declared with .signal in the same chain (checked at compile
    // time); a base class's signal is looked up when the tables are built.
    template<auto Signal>
    constexpr auto notify() const
    {
        static_assert(Last == LastEntry::Property, ".notify<&Class::signal>() must follow a .property entry");
        using Traits = CallableTraits<decltype(Signal)>;
        static_assert(Traits::isMember && std::is_void_v<typename Traits::Return>,
                      ".notify<&Class::signal>(): give a pointer to a signal's member function");
        ReflectBuilder<C, NM, NS, NK, Last, LastMember, Signals,
                       typename Appended<Notifies, MemberConstant<Signal>>::type>
            b;
        b.members = members;
        b.strings = strings;
        b.keys = keys;
        b.members[NM - 1].notifyBytes = &MemberConstant<Signal>::value;
        b.members[NM - 1].notifySize = sizeof(Signal);
        b.members[NM - 1].notifyType = &typeInfoOf<decltype(Signal)>;
        return b;
    }
    constexpr ReflectBuilder constant() const { return withFlag(PropertyConstant, true); }
    constexpr ReflectBuilder designable(bool on) const { return withFlag(PropertyDesignable, on); }
    constexpr ReflectBuilder scriptable(bool on) const { return withFlag(PropertyScriptable, on); }
    constexpr ReflectBuilder stored(bool on) const { return withFlag(PropertyStored, on); }

    template<auto Bindable>
    constexpr ReflectBuilder bindable() const
    {
        static_assert(Last == LastEntry::Property, ".bindable<&Class::bindableX>() must follow a .property entry");
        using Traits = CallableTraits<decltype(Bindable)>;
        static_assert(Traits::isMember && Traits::arity == 0,
                      ".bindable<&Class::bindableX>(): give a member function without parameters that returns a "
                      "bindable handle (OrvBindable<T>)");
        ReflectBuilder b = *this;
        b.members[NM - 1].bindable = &bindableOf<C, Bindable>;
        return b;
    }

    // --- enumerations

    // .enumeration<C::Mode>({{"Slow", C::Slow}}) takes the type's own name ("Mode").
    template<typename E>
    constexpr auto enumeration() const
    {
        return enumeration<E>(deducedTypeName<E>());
    }
    template<typename E, int K>
    constexpr auto enumeration(const ReflectEnumKey<E> (&keys)[K]) const
    {
        return enumeration<E, K>(deducedTypeName<E>(), keys);
    }
    template<typename E>
    constexpr auto enumeration(const char *name) const
    {
        static_assert(std::is_enum_v<E>, ".enumeration<E>: E must be an enumeration type");
        return enumerationEntry<E, 0>(name, nullptr);
    }
    template<typename E, int K>
    constexpr auto enumeration(const char *name, const ReflectEnumKey<E> (&keys)[K]) const
    {
        static_assert(std::is_enum_v<E>, ".enumeration<E>: E must be an enumeration type");
        return enumerationEntry<E, K>(name, keys);
    }
    template<typename F, int K>
    constexpr auto flags(const char *name, const ReflectEnumKey<typename F::enum_type> (&keys)[K]) const
    {
        static_assert(IsOrvFlags<F>::value, ".flags<F>: F must be an OrvFlags<Enum> type");
        return flagsEntry<F, K>(name, keys);
    }
    template<typename F>
    constexpr auto flags(const char *name) const
    {
        static_assert(IsOrvFlags<F>::value, ".flags<F>: F must be an OrvFlags<Enum> type");
        return flagsEntry<F, 0>(name, nullptr);
    }

    // --- implementation

    template<auto M>
    static constexpr const char *deducedName()
    {
        static_assert(MemberName<M>::found,
                      "cannot tell this member's name from its pointer; give it, as in .slot<&Class::m>(\"name\")");
        return MemberName<M>::value;
    }
    template<typename E>
    static constexpr const char *deducedTypeName()
    {
        static_assert(TypeName<E>::found,
                      "cannot tell this type's name; give it, as in .enumeration<E>(\"Name\", {...})");
        return TypeName<E>::value;
    }

    template<auto Getter, auto Setter>
    struct PropertyTypeOf
    {
        static constexpr auto pick()
        {
            if constexpr (!std::is_same_v<decltype(Getter), std::nullptr_t>) {
                using G = CallableTraits<decltype(Getter)>;
                static_assert(G::isCallable && G::arity == 0,
                              ".property<Getter, Setter>: the getter must be a member function without parameters");
                using T = std::remove_cvref_t<typename G::Return>;
                if constexpr (!std::is_same_v<decltype(Setter), std::nullptr_t>) {
                    using S = CallableTraits<decltype(Setter)>;
                    static_assert(S::isCallable && S::arity == 1,
                                  ".property<Getter, Setter>: the setter must be a member function of one parameter");
                    static_assert(
                        std::is_same_v<T, std::remove_cvref_t<typename TypeAt<0, typename S::Arguments>::type>>,
                        ".property<Getter, Setter>: the getter's return type and the setter's parameter type "
                        "must be the same type");
                }
                return std::type_identity<T>();
            } else {
                using S = CallableTraits<decltype(Setter)>;
                static_assert(S::isCallable && S::arity == 1,
                              ".property<Getter, Setter>: the setter must be a member function of one parameter");
                return std::type_identity<std::remove_cvref_t<typename TypeAt<0, typename S::Arguments>::type>>();
            }
        }
        using type = typename decltype(pick())::type;
    };

    template<auto M, MemberKind Kind, int K>
    constexpr auto callable(const char *name, const char *const *names) const
    {
        using Traits = CallableTraits<decltype(M)>;
        static_assert(Traits::isCallable,
                      "pass a pointer to a member function of the class, like &Class::name; for an overloaded name "
                      "pick one with orvOverload<ParameterTypes...>(&Class::name)");
        if constexpr (Traits::isCallable) {
            static_assert(std::is_base_of_v<typename Traits::Class, C>,
                          "the member function must belong to the reflected class or one of its bases");
            static_assert(K <= Traits::arity, "more parameter names than parameters");
            if constexpr (Kind == MemberKind::Signal)
                static_assert(std::is_void_v<typename Traits::Return>, "a signal returns void");
            else
                static_assert(ResultCheck<M, std::remove_cvref_t<typename Traits::Return>>::checked);
            ReflectMember m;
            m.kind = Kind;
            m.name = name;
            m.types = &TypesOfList<typename Traits::Return, typename Traits::Arguments>::value;
            m.call = &Invoker<C, M, Traits::arity, typename Traits::Arguments>::call;
            m.memberBytes = &MemberConstant<M>::value;
            m.memberSize = sizeof(M);
            m.memberType = &typeInfoOf<decltype(M)>;
            if constexpr (Kind == MemberKind::Signal)
                return append<LastEntry::Callable, M, K, 0, typename Appended<Signals, MemberConstant<M>>::type>(
                    m, names, nullptr);
            else
                return append<LastEntry::Callable, M, K, 0>(m, names, nullptr);
        }
    }

    template<int Remaining, int Given>
    constexpr auto clones() const
    {
        using Traits = CallableTraits<decltype(LastMember)>;
        ReflectMember m = members[NM - 1];
        m.isClone = true;
        m.parameterCount = Given;
        m.call = &Invoker<C, LastMember, Given, typename Traits::Arguments>::call;
        m.stringCount = m.stringCount < Given ? m.stringCount : Given;
        auto next = append<LastEntry::Callable, LastMember, 0, 0>(m, nullptr, nullptr);
        if constexpr (Remaining > 1)
            return next.template clones<Remaining - 1, Given - 1>();
        else
            return next;
    }

    template<int K, typename... A>
    constexpr auto makeConstructor(const char *const *names) const
    {
        static_assert(std::is_constructible_v<C, A...>, ".constructor<Args...>: the class has no such constructor");
        static_assert(K <= int(sizeof...(A)), "more parameter names than parameters");
        ReflectMember m;
        m.kind = MemberKind::Constructor;
        m.name = nullptr; // the class name, filled in when the table is built
        m.types = &TypesOf<void, A...>::value;
        m.call = &Constructor<C, A...>::call;
        return append<LastEntry::Constructor, nullptr, K, 0>(m, names, nullptr);
    }

    template<typename E, int K>
    constexpr auto enumerationEntry(const char *name, const ReflectEnumKey<E> *keys) const
    {
        ReflectMember m;
        m.kind = MemberKind::Enumeration;
        m.name = name;
        m.registerType = &registerEnumeration<E>;
        m.enumType = &typeInfoOf<E>;
        m.scoped = !std::is_convertible_v<E, int>;
        ReflectKey converted[K > 0 ? K : 1] = {};
        for (int i = 0; i < K; ++i)
            converted[i] = ReflectKey{keys[i].name, static_cast<long long>(keys[i].value)};
        return append<LastEntry::None, nullptr, 0, K>(m, nullptr, converted);
    }

    template<typename F, int K>
    constexpr auto flagsEntry(const char *name, const ReflectEnumKey<typename F::enum_type> *keys) const
    {
        using E = typename F::enum_type;
        ReflectMember m;
        m.kind = MemberKind::Flags;
        m.name = name;
        m.registerType = &registerFlags<F>;
        m.enumType = &typeInfoOf<E>;
        m.scoped = !std::is_convertible_v<E, int>;
        ReflectKey converted[K > 0 ? K : 1] = {};
        for (int i = 0; i < K; ++i)
            converted[i] = ReflectKey{keys[i].name, static_cast<long long>(keys[i].value)};
        return append<LastEntry::None, nullptr, 0, K>(m, nullptr, converted);
    }

    constexpr ReflectBuilder withFlag(unsigned flag, bool on) const
    {
        static_assert(Last == LastEntry::Property,
                      ".constant(), .designable(), .scriptable() and .stored() must follow a .property entry");
        ReflectBuilder b = *this;
        if (on)
            b.members[NM - 1].propertyFlags |= flag;
        else
            b.members[NM - 1].propertyFlags &= ~flag;
        return b;
    }

    template<LastEntry NewLast, auto NewMember, int AddStrings, int AddKeys, typename NewSignals = Signals>
    constexpr ReflectBuilder<C, NM + 1, NS + AddStrings, NK + AddKeys, NewLast, NewMember, NewSignals, Notifies> append(
        const ReflectMember &member, const char *const *newStrings, const ReflectKey *newKeys) const
    {
        ReflectBuilder<C, NM + 1, NS + AddStrings, NK + AddKeys, NewLast, NewMember, NewSignals, Notifies> b;
        for (int i = 0; i < NM; ++i)
            b.members[i] = members[i];
        for (int i = 0; i < NS; ++i)
            b.strings[i] = strings[i];
        for (int i = 0; i < NK; ++i)
            b.keys[i] = keys[i];
        b.members[NM] = member;
        if constexpr (AddStrings > 0) {
            b.members[NM].firstString = NS;
            b.members[NM].stringCount = AddStrings;
            for (int i = 0; i < AddStrings; ++i)
                b.strings[NS + i] = newStrings[i];
        }
        if constexpr (AddKeys > 0) {
            b.members[NM].firstKey = NK;
            b.members[NM].keyCount = AddKeys;
            for (int i = 0; i < AddKeys; ++i)
                b.keys[NK + i] = newKeys[i];
        } else if (member.kind == MemberKind::Enumeration || member.kind == MemberKind::Flags) {
            b.members[NM].firstKey = NK;
        }
        return b;
    }
};

// Every .notify<&C::s>() naming a signal of C itself names one declared with .signal.
template<typename C, typename Notifies, typename Signals>
struct NotifiesDeclared;
template<typename C, typename... N, typename Signals>
struct NotifiesDeclared<C, TypeList<N...>, Signals>
{
    static constexpr bool value =
        ((!std::is_same_v<typename CallableTraits<std::remove_cv_t<decltype(N::value)>>::Class,
                          C> || Contains<N, Signals>::value)
         && ...);
};

// The end of an ORV_REFLECT chain: checks what needs the whole chain.
struct ReflectEnd
{
};
template<typename C, int NM, int NS, int NK, LastEntry Last, auto LastMember, typename Signals, typename Notifies>
constexpr auto operator|(ReflectEnd, const ReflectBuilder<C, NM, NS, NK, Last, LastMember, Signals, Notifies> &builder)
{
    static_assert(NotifiesDeclared<C, Notifies, Signals>::value,
                  ".notify<&Class::signal>(): that member is not declared with .signal in this ORV_REFLECT");
    return builder;
}

template<typename C>
constexpr bool isReflectable()
{
    return std::is_base_of_v<OrvObject, C> && std::is_same_v<typename C::OrvThisClass, C>;
}

} // namespace OrvPrivate

// ---------------------------------------------------------------------------
// ORV_REFLECT(Class): defines what ORV_OBJECT declared; follow it with the
// declaration chain and a semicolon.

/// Joins two tokens after expanding them.
///@{
#define ORV_REFLECT_CONCAT_(a, b) a##b
#define ORV_REFLECT_CONCAT(a, b) ORV_REFLECT_CONCAT_(a, b)
///@}

/// Declares the reflected members of `Class`, in one .cpp file: `ORV_REFLECT(Counter).slot<&Counter::add>({"a", "b"});`.
#define ORV_REFLECT(Class)                                                                                             \
    static_assert(OrvPrivate::isReflectable<Class>(),                                                                  \
                  "ORV_REFLECT(" #Class "): the class must derive from OrvObject and have "                            \
                  "ORV_OBJECT(" #Class ", Base) first in its body");                                                   \
    constinit const OrvMetaObject Class::add_ORV_REFLECT_for_this_class_to_a_cpp_file{                                 \
        #Class, OrvPrivate::superMetaObject<Class::OrvSuperClass>(), &Class::orv_declaration};                         \
    const OrvPrivate::ReflectDeclaration &Class::orv_declaration() { return orv_reflection; }                          \
    [[maybe_unused]] static const bool ORV_REFLECT_CONCAT(                                                             \
        orv_enumerationsRegistered_, __COUNTER__) = OrvPrivate::registerEnumerations(Class::orv_staticMetaObject);     \
    constinit const OrvPrivate::ReflectDeclaration &Class::orv_reflection = OrvPrivate::ReflectEnd()                   \
                                                                            | OrvPrivate::ReflectBuilder<Class>()
