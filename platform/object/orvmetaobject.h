/// \file
/// OrvMetaObject: the reflection data of a class derived from OrvObject, and
/// the views on its members: OrvMetaMethod, OrvMetaProperty, OrvMetaEnum.
///
/// A class declares its reflected surface once, with ORV_OBJECT in its body
/// and ORV_REFLECT in its .cpp (see orvreflect.h). The meta-object itself is a
/// constant; its tables are built from the declaration the first time they are
/// needed, once, under a lock, and never change afterwards.
///
/// Indices are absolute: a class's methods (properties, enumerators) come after
/// those of its base classes, in declaration order; methodOffset() is where a
/// class's own ones begin. An index out of range gives an invalid item.
///
/// Signatures are normalised: "name(type1,type2)" with the registered names of
/// the parameter types, without blanks, const and references: a parameter
/// declared `const OrvJsonObject &` reads "OrvJsonObject". A parameter type
/// without a metatype is named by its C++ name as the compiler spells it
/// (demangled, with the same normalisation), e.g. "MyStruct" or "ns::Point",
/// and reports type id 0.
///
/// Thread safety: every function of OrvMetaObject, OrvMetaMethod,
/// OrvMetaProperty and OrvMetaEnum may be called from any thread. Invocation,
/// property reads and writes act on an object and follow that object's rules.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/base/orvglobal.h"
#include "platform/values/orvmetatype.h"
#include "platform/base/orvstring.h"
#include "platform/values/orvvariant.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>

class OrvObject;
class OrvMetaObject;
class OrvUntypedBindable;

namespace OrvPrivate {
struct ReflectDeclaration;
struct ReflectView;
struct MetaObjectData;
struct MethodData;
struct PropertyData;
struct EnumData;
struct ConnectionRecord;
} // namespace OrvPrivate

// ---------------------------------------------------------------------------
// Connection types

namespace Orv {
/// How a signal reaches a slot: at once on the emitting thread, queued to the receiver's thread, or whichever fits.
enum ConnectionType : int {
    // Direct when the receiver lives in the emitting thread, queued otherwise;
    // decided at each emission.
    AutoConnection = 0,
    // Called at once in the emitting thread.
    DirectConnection = 1,
    // Posted to the receiver's thread with copies of the arguments.
    QueuedConnection = 2,
    // Posted like a queued call; the emitting thread waits until it ran.
    BlockingQueuedConnection = 3,
    // Flag: refuse a connection identical to an existing one (same sender,
    // signal, receiver and method); the refused connect gives a dead handle.
    UniqueConnection = 0x80,
};
/// Combines a connection type with `UniqueConnection`.
constexpr ConnectionType operator|(ConnectionType a, ConnectionType b) { return ConnectionType(int(a) | int(b)); }
} // namespace Orv
/// The connection type.
using OrvConnectionType = Orv::ConnectionType;

// ---------------------------------------------------------------------------
// OrvMetaMethod

/// A method of a reflected class (signal, slot, method or constructor): its signature, parameters and return type, and a way to invoke it.
class OrvMetaMethod
{
public:
    /// The kind of method, and its access level.
    ///@{
    enum MethodType { Method, Signal, Slot, Constructor };
    enum Access { Private, Protected, Public };
    ///@}

    /// Results of invoke(). ParameterMismatch + k: formal parameter k does not
    /// match the type given for it.
    enum InvokeResult : int {
        InvokeSucceeded = 0,
        InvokeFailed = 1, // invalid method, null argument pointer, ...
        InvokeNullObject = 2,
        InvokeWrongArgumentCount = 3, // n is not parameterCount() + 1
        InvokeWrongClass = 4,         // the object is not of the method's class
        InvokeReturnTypeMismatch = 5,
        InvokeReturnValueNotQueueable = 6,
        InvokeArgumentNotQueueable = 7, // a parameter type without a metatype, queued
        InvokeDeadlock = 8,             // blocking call into the calling thread
        ParameterMismatch = 4096,
    };

    constexpr OrvMetaMethod() = default;

    /// Whether it names a method.
    bool isValid() const { return m_mo != nullptr; }
    /// The plain name, without parameters: "resize". Both live as long as
    /// the class's tables, that is for good.
    const OrvByteArray &name() const;
    /// The normalised signature: "resize(int)".
    const OrvByteArray &methodSignature() const;
    /// The kind of method and its access.
    ///@{
    MethodType methodType() const;
    Access access() const;
    ///@}
    /// Absolute index in the enclosing class (constructors: index among constructors).
    int methodIndex() const;
    /// The number of parameters.
    int parameterCount() const;
    /// Type id of parameter `index`; 0 when its type has no metatype (yet).
    int parameterType(int index) const;
    /// The metatype of the parameter at `index` (invalid for an unregistered type).
    OrvMetaType parameterMetaType(int index) const;
    /// The type name used in the signature for parameter `index`.
    OrvByteArray parameterTypeName(int index) const;
    /// Empty names for parameters that were declared without one.
    OrvList<OrvByteArray> parameterNames() const;
    /// The type id of the return value (0 for an unregistered type).
    int returnType() const;
    /// The void metatype for a method returning nothing.
    OrvMetaType returnMetaType() const;
    OrvByteArray typeName() const; ///< of the return type
    /// The meta-object that declares the method.
    const OrvMetaObject *enclosingMetaObject() const { return m_mo; }

    /// Calls the method on `object` with n = parameterCount() + 1 entries:
    /// entry 0 is the return slot (arguments[0] null, or pointing at a
    /// constructed value of the return type, which is assigned; for a method
    /// returning OrvVariant it points at an OrvVariant), entry k + 1 is
    /// parameter k (arguments[k + 1] points at a value of the declared type).
    ///
    /// typeNames and metaTypes describe each entry and are checked against the
    /// declaration: an entry matches when its metatype has the declared id or,
    /// with an invalid metatype, when its type name equals the declared type's
    /// name (the name in the signature, also for a type without a metatype). A
    /// null type name with an invalid metatype, or a null argument pointer,
    /// matches nothing. When both arrays are null nothing is checked (the
    /// caller vouches for the types).
    ///
    /// Returns 0 on success, ParameterMismatch + k for parameter k, or another
    /// InvokeResult. Auto calls directly when the object lives in the calling
    /// thread and queues otherwise; a queued call copies the arguments through
    /// their metatypes and cannot give a return value; a blocking queued call
    /// can.
    int invoke(OrvObject *object, OrvConnectionType type, int n, void *const *arguments, const char *const *typeNames,
               const OrvMetaType *metaTypes) const;

    /// Convenience form: converts each argument to its parameter's type
    /// (OrvVariant::convert; an OrvVariant parameter takes the value as it is),
    /// fills missing trailing arguments with default values, and gives the
    /// return value (invalid for void or on failure). `result`, when given,
    /// receives the InvokeResult.
    OrvVariant invoke(OrvObject *object, const OrvVariantList &arguments, OrvConnectionType type = Orv::AutoConnection,
                      int *result = nullptr) const;
    /// Calls the method on `object` with the arguments converted to its parameters, and gives its result.
    OrvVariant invoke(OrvObject *object, std::initializer_list<OrvVariant> arguments = {},
                      OrvConnectionType type = Orv::AutoConnection, int *result = nullptr) const
    {
        return invoke(object, OrvVariantList(arguments), type, result);
    }

    friend bool operator==(const OrvMetaMethod &a, const OrvMetaMethod &b)
    {
        return a.m_mo == b.m_mo && a.m_index == b.m_index && a.m_constructor == b.m_constructor;
    }

private:
    friend class OrvMetaObject;
    friend class OrvMetaProperty;
    OrvMetaMethod(const OrvMetaObject *mo, int localIndex, bool constructor = false)
        : m_mo(mo), m_index(localIndex), m_constructor(constructor)
    {
    }
    const OrvPrivate::MethodData &data() const;

    const OrvMetaObject *m_mo = nullptr;
    int m_index = -1; // local to m_mo
    bool m_constructor = false;
};

// ---------------------------------------------------------------------------
// OrvMetaEnum

/// An enumeration of a reflected class: its keys and values.
class OrvMetaEnum
{
public:
    constexpr OrvMetaEnum() = default;

    /// Whether it names an enumeration.
    bool isValid() const { return m_mo != nullptr; }
    /// The name the class declared: "Mode", or for a flags type "Options".
    const char *name() const;
    /// The name of the enumeration type itself: "Mode", or for flags "Option".
    const char *enumName() const;
    /// Whether it is a flag set, whether it is scoped, and how many keys it has.
    ///@{
    bool isFlag() const;
    bool isScoped() const;
    int keyCount() const;
    ///@}
    const char *key(int index) const; ///< null out of range
    int value(int index) const;       ///< -1 out of range
    /// The class that declares the enumeration.
    const char *scope() const;
    /// The enumeration's metatype, and the meta-object that declares it.
    ///@{
    OrvMetaType metaType() const;
    const OrvMetaObject *enclosingMetaObject() const { return m_mo; }
    ///@}

    /// -1 (and *ok false) for an unknown key; accepts "Scope::Key" too.
    int keyToValue(const char *key, bool *ok = nullptr) const;
    /// Null when no key has the value.
    const char *valueToKey(int value) const;
    /// Flags: "A|B" to a value and back.
    int keysToValue(const char *keys, bool *ok = nullptr) const;
    /// The keys of the flags set in `value`.
    OrvByteArray valueToKeys(int value) const;

private:
    friend class OrvMetaObject;
    OrvMetaEnum(const OrvMetaObject *mo, int localIndex) : m_mo(mo), m_index(localIndex) {}
    const OrvPrivate::EnumData &data() const;

    const OrvMetaObject *m_mo = nullptr;
    int m_index = -1;
};

// ---------------------------------------------------------------------------
// OrvMetaProperty

/// A property of a reflected class: its name, type, accessors, notify signal and flags.
class OrvMetaProperty
{
public:
    constexpr OrvMetaProperty() = default;

    /// Whether it names a property; its name, metatype and type.
    ///@{
    bool isValid() const { return m_mo != nullptr; }
    const char *name() const;
    OrvMetaType metaType() const;
    int typeId() const { return metaType().id(); }
    const char *typeName() const;
    ///@}
    /// Absolute index in the enclosing class.
    int propertyIndex() const;
    /// The meta-object that declares the property.
    const OrvMetaObject *enclosingMetaObject() const { return m_mo; }

    /// A write-only property (declared without a getter) is not readable.
    bool isReadable() const;
    /// What the property allows and is.
    ///@{
    bool isWritable() const;
    bool isConstant() const;
    bool isDesignable() const;
    bool isScriptable() const;
    bool isStored() const;
    bool isBindable() const;
    bool isEnumType() const;
    bool isFlagType() const;
    OrvMetaEnum enumerator() const;
    ///@}

    /// The notify signal, if the property has one.
    ///@{
    bool hasNotifySignal() const;
    OrvMetaMethod notifySignal() const;
    ///@}
    int notifySignalIndex() const; ///< -1 without notify signal

    /// The current value; an invalid variant when the property is not readable
    /// or its type has no metatype.
    OrvVariant read(const OrvObject *object) const;
    /// Writes `value`, converted to the property's type when it is of another
    /// type. False (nothing written) when the property is not writable, the
    /// object is null, or the value cannot be converted.
    bool write(OrvObject *object, const OrvVariant &value) const;

    /// The property's bindable handle on `object`; invalid when the property
    /// is not bindable. Defined with orvbindable.h.
    OrvUntypedBindable bindable(OrvObject *object) const;

private:
    friend class OrvMetaObject;
    OrvMetaProperty(const OrvMetaObject *mo, int localIndex) : m_mo(mo), m_index(localIndex) {}
    const OrvPrivate::PropertyData &data() const;

    const OrvMetaObject *m_mo = nullptr;
    int m_index = -1;
};

// ---------------------------------------------------------------------------
// OrvMetaObject

/// The reflection of a class: its name, base, methods, properties and enumerations, and connections between objects.
class OrvMetaObject
{
public:
    /// What orv_metacall() is asked to do. For methods the index is a method
    /// index, for properties a property index, for CreateInstance a
    /// constructor index.
    enum Call { InvokeMetaMethod = 0, ReadProperty, WriteProperty, CreateInstance };

    /// A handle on one connection. Live (true) from connect until it is
    /// disconnected, or its sender or receiver is destroyed. Copies refer to
    /// the same connection; the handle keeps no object alive.
    class Connection
    {
    public:
        Connection() = default;
        /// Copies refer to the same connection.
        ///@{
        Connection(const Connection &other);
        Connection(Connection &&other) noexcept : d(other.d) { other.d = nullptr; }
        Connection &operator=(const Connection &other);
        Connection &operator=(Connection &&other) noexcept;
        ///@}
        ~Connection();
        /// Whether the connection was made.
        explicit operator bool() const;
        friend bool operator==(const Connection &a, const Connection &b) { return a.d == b.d; }

        /// Internal: adopts one reference on the record.
        explicit Connection(OrvPrivate::ConnectionRecord *record) : d(record) {}

    private:
        friend class OrvObject;
        OrvPrivate::ConnectionRecord *d = nullptr;
    };

    /// Made by ORV_REFLECT; constant-initialised, so a meta-object can be used
    /// from any static initialiser.
    constexpr OrvMetaObject(const char *className, const OrvMetaObject *superClass,
                            const OrvPrivate::ReflectDeclaration &(*declaration)())
        : m_className(className), m_superClass(superClass), m_declaration(declaration)
    {
    }
    ORV_DISABLE_COPY_MOVE(OrvMetaObject)

    /// The class's name and its base class's meta-object.
    ///@{
    const char *className() const { return m_className; }
    const OrvMetaObject *superClass() const { return m_superClass; }
    ///@}
    /// True when this is `metaObject` or derives from it.
    bool inherits(const OrvMetaObject *metaObject) const;

    /// The index of the class's first own method (the base's come first).
    int methodOffset() const;
    int methodCount() const; ///< including the base classes' methods
    /// The method at the absolute `index`.
    OrvMetaMethod method(int index) const;
    /// Absolute indices of all methods (signals and slots included) of this
    /// name, the base classes' too, ascending: one hash lookup.
    std::span<const int> indicesOfMethodsNamed(std::string_view name) const;
    /// Index of the method with this signature (normalised here when needed),
    /// searching the most derived class first; -1 when none.
    int indexOfMethod(const char *signature) const;
    /// The index of the signal or slot with the normalised `signature`, or -1.
    ///@{
    int indexOfSignal(const char *signature) const;
    int indexOfSlot(const char *signature) const;
    ///@}

    /// The constructors.
    ///@{
    int constructorCount() const;
    OrvMetaMethod constructor(int index) const;
    int indexOfConstructor(const char *signature) const;
    ///@}
    /// Creates an object with the constructor whose parameters take the given
    /// arguments (converted as OrvMetaMethod::invoke does); null when none fits.
    OrvObject *newInstance(const OrvVariantList &arguments = {}) const;

    /// The properties, with absolute indices.
    ///@{
    int propertyOffset() const;
    int propertyCount() const;
    OrvMetaProperty property(int index) const;
    int indexOfProperty(const char *name) const;
    ///@}

    /// The enumerations, with absolute indices.
    ///@{
    int enumeratorOffset() const;
    int enumeratorCount() const;
    OrvMetaEnum enumerator(int index) const;
    int indexOfEnumerator(const char *name) const;
    ///@}

    /// "name(type1,type2)" without blanks, const and references.
    static OrvByteArray normalizedSignature(const char *signature);
    /// A type name in the normal form signatures use.
    static OrvByteArray normalizedType(const char *type);
    /// True when the method's parameters are the first parameters of the signal.
    static bool checkConnectArgs(const OrvMetaMethod &signal, const OrvMetaMethod &method);
    /// Whether a slot with `methodSignature` can take the arguments of `signalSignature`.
    static bool checkConnectArgs(const char *signalSignature, const char *methodSignature);

    /// Connects signal `signalIndex` of `sender` to member `methodIndex` of
    /// `receiver`. The signal index must name a signal of the sender's class.
    /// Each emission reaches `receiver->orv_metacall(InvokeMetaMethod,
    /// methodIndex, arguments)`; a method index past the receiver's methods is
    /// accepted, so that a class overriding orv_metacall can take emissions of
    /// arbitrary signals (it then receives all the signal's arguments).
    /// `types`, when given, are the metatype ids used to copy the arguments of
    /// queued emissions (one per signal parameter). Refused (a dead handle,
    /// no warning) for null objects, a bad signal index, incompatible
    /// parameters, or a duplicate under UniqueConnection.
    static Connection connect(const OrvObject *sender, int signalIndex, const OrvObject *receiver, int methodIndex,
                              int type = 0, int *types = nullptr);
    /// Removes the connections from signal `signalIndex` (-1: any) of `sender`
    /// to member `methodIndex` (-1: any) of `receiver` (null: any receiver).
    /// True when at least one was removed.
    static bool disconnect(const OrvObject *sender, int signalIndex, const OrvObject *receiver, int methodIndex);

    /// Runs `function` in the context of `context`: at once when the context
    /// lives in the calling thread (Auto) or with DirectConnection, posted to
    /// its thread otherwise (dropped if the context is destroyed before it
    /// runs). False for a null context or function.
    static bool invokeMethod(OrvObject *context, std::function<void()> function,
                             OrvConnectionType type = Orv::AutoConnection);
    /// Calls the public method or slot named `member` (a plain name or a
    /// signature) that takes as many arguments as given; the first one found
    /// in index order. Invalid variant (and *ok false) when none was found or
    /// the call failed.
    static OrvVariant invokeMethod(OrvObject *object, const char *member, const OrvVariantList &arguments = {},
                                   OrvConnectionType type = Orv::AutoConnection, bool *ok = nullptr);

    /// Internal: the built tables, and the declaration they are built from.
    const OrvPrivate::MetaObjectData &d() const;
    /// The declared members, as ORV_REFLECT wrote them.
    OrvPrivate::ReflectView declarationView() const;

private:
    const OrvPrivate::MetaObjectData &build() const;

    const char *m_className;
    const OrvMetaObject *m_superClass;
    const OrvPrivate::ReflectDeclaration &(*m_declaration)();
    mutable std::atomic<const OrvPrivate::MetaObjectData *> m_d{nullptr};
};

inline const OrvPrivate::MetaObjectData &OrvMetaObject::d() const
{
    if (const OrvPrivate::MetaObjectData *data = m_d.load(std::memory_order_acquire))
        return *data;
    return build();
}
