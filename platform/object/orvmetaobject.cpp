/*
 * Turns the constant member declarations of reflected classes into lookup tables, and answers
 * queries, calls and property access from them. build() makes the table of a class after that of
 * its base, under one lock, and publishes it through an atomic pointer once it is complete.
 * Methods, properties and enumerations carry absolute indices that continue from the base class,
 * so a lookup by index walks from the derived class up to the one whose offset the index reaches.
 * Names and signatures are brought to one spelling before they are compared. Calls pass an array
 * of pointers, the return value first and then the parameters, and run at once, posted with a
 * wait, or posted with copied arguments.
 */
#include "platform/object/orvmetaobject.h"

#include "platform/property/orvbindable.h"
#include "platform/object/orvconnection_p.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvmetaobject_p.h"
#include "platform/object/orvobject_p.h"
#include "platform/object/orvposttoobject_p.h"
#include "platform/thread/orvthread.h"

#include <cxxabi.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

using namespace OrvPrivate;

namespace {

// One lock for building tables: builds are rare, nest (a base first) and
// must not race with each other.
std::recursive_mutex &buildMutex()
{
    // Made on the first call, so a table can be built while static objects of other files are
    // still being initialized.
    static std::recursive_mutex mutex;
    return mutex;
}

bool isIdentifierChar(char c)
{
    // Bytes from 0x80 up count as parts of a word, so a UTF-8 name is kept apart from its
    // neighbour by a blank. The cast is needed because plain char may be signed, which would make
    // these bytes negative.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
           || static_cast<unsigned char>(c) >= 0x80;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Blanks kept only where they separate two words ("unsigned int").
std::string collapseBlanks(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    // A blank is only remembered here and written once the next character shows that it separates
    // two words. "unsigned   int" becomes "unsigned int", "const char *" becomes "const char*",
    // and blanks at either end leave no trace.
    bool pendingBlank = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            pendingBlank = true;
            continue;
        }
        if (pendingBlank && !out.empty() && isIdentifierChar(out.back()) && isIdentifierChar(c))
            out.push_back(' ');
        pendingBlank = false;
        out.push_back(c);
    }
    return out;
}

// Gives the spelling under which a parameter type is compared: references and top-level const are
// dropped, since they do not change which value is passed. " const Text & " goes through "const
// Text&" and "const Text" to "Text", while "const char *" ends as "const char*".
std::string normalizeType(std::string_view type)
{
    std::string t = collapseBlanks(trimmed(type));
    // References go first: only then does the last character show whether the type is a pointer,
    // as in "const T*&", which must keep its const.
    while (!t.empty() && t.back() == '&')
        t.pop_back();
    // Top-level const only: "const T*" points at a constant and keeps it.
    if (t.empty() || t.back() != '*') {
        if (t.starts_with("const "))
            t.erase(0, 6);
        if (t.ends_with(" const"))
            t.erase(t.size() - 6);
    }
    if (t == "unsigned")
        t = "unsigned int";
    return t;
}

// Splits "a,b<c,d>,e" at the top-level commas.
std::vector<std::string_view> splitParameters(std::string_view list)
{
    // The parts are views into `list`, so the text behind it must outlive them; they are not
    // trimmed, which is left to normalizeType().
    std::vector<std::string_view> parts;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        // Brackets of the three kinds share one depth counter, which is enough to tell the commas
        // of template arguments or function types from those between parameters.
        if (c == '<' || c == '(' || c == '[')
            ++depth;
        else if (c == '>' || c == ')' || c == ']')
            --depth;
        else if (c == ',' && depth == 0) {
            parts.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    }
    // A blank list has no parameters, so "f()" and "f( )" give no parts instead of one empty part.
    // Otherwise the text after the last comma is the last part.
    if (!trimmed(list).empty())
        parts.push_back(list.substr(start));
    return parts;
}

// The registered name wins over the C++ one. Entry 0 is the return type of a method or the type of
// a property; entry k + 1 is parameter k.
OrvByteArray entryTypeName(const ReflectTypes *types, int entry)
{
    const OrvMetaType type = types->metaTypes[entry]();
    if (type.isValid())
        return OrvByteArray(type.name());
    return demangledTypeName(types->typeInfos[entry]());
}

// Resolves the notify signal of a property to an absolute index, or -1. It searches the methods
// already collected in `own`, then the bases, so build() must have filled the methods before it
// comes to the properties.
int findSignal(const MetaObjectData &own, const OrvMetaObject *super, const char *notify, const ReflectMember &m)
{
    // A signal given as a member pointer is matched by its bytes, size and type, which tells
    // overloads apart without names. Clones are passed over, so the index is that of the full
    // entry.
    if (m.notifyBytes) {
        const MemberKey key{m.notifyBytes, m.notifySize, &m.notifyType()};
        for (const MethodData &method : own.methods) {
            if (method.methodType == OrvMetaMethod::Signal && method.isMember(key) && !method.member->isClone)
                return method.absoluteIndex;
        }
        return super ? indexOfMember(*super, key, true) : -1;
    }
    if (!notify)
        return -1;
    // With a parenthesis the text is a signature and must match in full. Without one, the first
    // signal of that name counts, in declaration order within a class and with the nearest class
    // first.
    if (std::strchr(notify, '(')) {
        const OrvByteArray signature = OrvMetaObject::normalizedSignature(notify);
        for (const MethodData &method : own.methods) {
            if (method.methodType == OrvMetaMethod::Signal && method.signature == signature)
                return method.absoluteIndex;
        }
        return super ? super->indexOfSignal(signature.constData()) : -1;
    }
    for (const MethodData &method : own.methods) {
        if (method.methodType == OrvMetaMethod::Signal && method.name == notify)
            return method.absoluteIndex;
    }
    for (const OrvMetaObject *mo = super; mo; mo = mo->superClass()) {
        for (const MethodData &method : mo->d().methods) {
            if (method.methodType == OrvMetaMethod::Signal && method.name == notify)
                return method.absoluteIndex;
        }
    }
    return -1;
}

OrvByteArray lastComponent(const OrvByteArray &name)
{
    // "Panel::Mode" has its last colon at 6, so the text from 7 on, "Mode", is returned. A name
    // without a colon comes back whole.
    const orvsizetype colon = name.lastIndexOf(':');
    return colon < 0 ? name : name.mid(colon + 1);
}

} // namespace

// ---------------------------------------------------------------------------
// Type names and signatures

OrvByteArray OrvPrivate::demangledTypeName(const std::type_info &type)
{
    int status = 0;
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // If demangling fails, the raw name of the type stands in. normalizeType() makes its own
    // string, so the buffer, which __cxa_demangle takes from malloc, can be freed right after;
    // free() accepts the null of a failure.
    std::string name = normalizeType(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    // Types local to a file read as their plain name.
    static constexpr std::string_view anonymous = "(anonymous namespace)::";
    // The search is repeated because the prefix can occur more than once, for instance in the
    // arguments of a template.
    for (size_t at = name.find(anonymous); at != std::string::npos; at = name.find(anonymous))
        name.erase(at, anonymous.size());
    return OrvByteArray(std::move(name));
}

OrvByteArray OrvMetaObject::normalizedType(const char *type)
{
    return type ? OrvByteArray(normalizeType(type)) : OrvByteArray();
}

// Both sides of a comparison must go through here. " moved( const Text & , unsigned )" becomes
// "moved(Text,unsigned int)"; a null pointer gives an empty result.
OrvByteArray OrvMetaObject::normalizedSignature(const char *signature)
{
    if (!signature)
        return OrvByteArray();
    const std::string_view s = trimmed(signature);
    const size_t open = s.find('(');
    // Without a parenthesis the text is a bare name, and no empty parameter list is added to it.
    if (open == std::string_view::npos)
        return OrvByteArray(collapseBlanks(s));
    // The last closing parenthesis ends the list, so those inside parameter types stay in it and
    // whatever follows, such as a trailing const, is dropped. If there is none, the rest of the
    // text is taken as the list.
    const size_t close = s.rfind(')');
    const std::string_view list = close == std::string_view::npos || close < open
                                      ? s.substr(open + 1)
                                      : s.substr(open + 1, close - open - 1);
    std::string out = collapseBlanks(trimmed(s.substr(0, open)));
    out.push_back('(');
    bool first = true;
    for (std::string_view parameter : splitParameters(list)) {
        if (!first)
            out.push_back(',');
        first = false;
        out += normalizeType(parameter);
    }
    out.push_back(')');
    return OrvByteArray(std::move(out));
}

// A receiver may take fewer arguments than the signal gives, but those it takes must be the
// leading ones in the same order: "f(int,Text)" fits "g(int)" and "g()", not "g(Text)".
bool OrvMetaObject::checkConnectArgs(const char *signalSignature, const char *methodSignature)
{
    const OrvByteArray signal = normalizedSignature(signalSignature);
    const OrvByteArray method = normalizedSignature(methodSignature);
    const orvsizetype s = signal.indexOf('(');
    const orvsizetype m = method.indexOf('(');
    if (s < 0 || m < 0)
        return false;
    // A normalized signature that has "(" ends in ")", so the list is the size less the name and
    // two parentheses: for "f(int)", s is 1 and the size 6, which leaves 3 characters. The parts
    // are views into `signal` and `method`, which must stay alive through the comparison.
    const std::vector<std::string_view> sp = splitParameters(
        signal.view().substr(size_t(s + 1), size_t(signal.size() - s - 2)));
    const std::vector<std::string_view> mp = splitParameters(
        method.view().substr(size_t(m + 1), size_t(method.size() - m - 2)));
    if (mp.size() > sp.size())
        return false;
    for (size_t i = 0; i < mp.size(); ++i) {
        if (mp[i] != sp[i])
            return false;
    }
    return true;
}

// The same prefix rule for methods already looked up. Names are compared as parameterTypeName()
// reports them now, so a type registered after the tables were built shows the same name on both
// sides.
bool OrvMetaObject::checkConnectArgs(const OrvMetaMethod &signal, const OrvMetaMethod &method)
{
    if (!signal.isValid() || !method.isValid() || method.parameterCount() > signal.parameterCount())
        return false;
    for (int i = 0; i < method.parameterCount(); ++i) {
        if (signal.parameterTypeName(i) != method.parameterTypeName(i))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Building

void TypeCache::reset(const ReflectTypes *types, int entries)
{
    m_types = types;
    m_entries = entries;
    // The array starts without values, so the loop below must clear each entry before at() may
    // read one. Relaxed stores are enough, because other threads see the cache only after build()
    // has published the table around it.
    m_cache.reset(new std::atomic<const OrvMetaTypeInterface *>[size_t(entries)]);
    for (int i = 0; i < entries; ++i)
        m_cache[size_t(i)].store(nullptr, std::memory_order_relaxed);
}

OrvMetaType TypeCache::at(int entry) const
{
    // An entry out of range gives an invalid type, not an access outside the array.
    if (entry < 0 || entry >= m_entries)
        return OrvMetaType();
    if (const OrvMetaTypeInterface *iface = m_cache[size_t(entry)].load(std::memory_order_acquire))
        return OrvMetaType(iface);
    // Not found before: a type registered since then is found now.
    const OrvMetaType type = m_types->metaTypes[entry]();
    // Only a type that was found is remembered, so a missing one is asked for again on the next
    // call. Threads that get here together ask the same function for the same entry, so no lock is
    // taken; release pairs with the acquire above.
    if (type.isValid())
        m_cache[size_t(entry)].store(type.iface(), std::memory_order_release);
    return type;
}

const MetaObjectData &OrvMetaObject::build() const
{
    // The base table is made before the lock is taken, and the offsets below depend on it being
    // complete.
    if (m_superClass)
        m_superClass->d();
    std::lock_guard lock(buildMutex());
    // Another thread may have finished the table while this one waited for the lock; building it
    // again would leave two tables in use.
    if (const MetaObjectData *done = m_d.load(std::memory_order_acquire))
        return *done;

    auto *data = new MetaObjectData;
    const MetaObjectData *super = m_superClass ? &m_superClass->d() : nullptr;
    if (super) {
        // Indices continue where the base ends: with a base offset of 3 and 5 methods in the base,
        // the first method here has index 8. The properties and enumerations are numbered in the
        // same way, separately.
        data->methodOffset = super->methodOffset + int(super->methods.size());
        data->propertyOffset = super->propertyOffset + int(super->properties.size());
        data->enumeratorOffset = super->enumeratorOffset + int(super->enums.size());
    }
    const ReflectView view = declarationView();

    // Enumerations first: the class's own enumeration types must be
    // registered before the signatures that use them are written.
    for (int i = 0; i < view.memberCount; ++i) {
        const ReflectMember &m = view.members[i];
        if (m.kind != MemberKind::Enumeration && m.kind != MemberKind::Flags)
            continue;
        EnumData e;
        e.name = OrvByteArray(m.name);
        e.isFlag = m.kind == MemberKind::Flags;
        e.isScoped = m.scoped;
        for (int k = 0; k < m.keyCount; ++k) {
            const ReflectKey &key = view.keys[m.firstKey + k];
            e.keys.emplace_back(OrvByteArray(key.name), int(key.value));
        }
        // The qualified name must be formed as in registerEnumerations(), since both register the
        // same type. Passing this class along lets OrvMetaProperty::enumerator() find its way back
        // from the type to the class.
        const std::string fullName = std::string(m_className) + "::" + m.name;
        e.metaType = m.registerType(fullName.c_str(), this);
        // A flags type has two names: its own, and that of the enumeration that supplies the
        // single bits, which is taken from the C++ type. For a plain enumeration they are the
        // same.
        e.enumName = e.isFlag ? lastComponent(demangledTypeName(m.enumType())) : e.name;
        data->enums.push_back(std::move(e));
    }

    // Fills what methods, signals, slots and constructors have in common. The caller must set
    // md.name first, because the signature is written from it. The table keeps pointers to the
    // declaration's entries, so these must outlive it.
    auto describeCallable = [&](const ReflectMember &m, MethodData &md) {
        md.member = &m;
        md.access = OrvMetaMethod::Access(m.access);
        // A count that is not negative overrides the one of the type list, so an entry may take
        // fewer parameters than the list describes. The type cache still covers the whole list and
        // the return type.
        md.parameterCount = m.parameterCount >= 0 ? m.parameterCount : m.types->parameterCount;
        md.call = m.call;
        md.types.reset(m.types, m.types->parameterCount + 1);
        if (m.memberBytes && m.memberType) {
            md.memberSize = m.memberSize;
            md.memberType = &m.memberType();
            // The bytes are copied into words only when the member pointer has exactly that size;
            // for another size the words keep the values they had.
            if (m.memberSize == sizeof md.memberWords)
                std::memcpy(md.memberWords, m.memberBytes, sizeof md.memberWords);
        }
        // The declaration may name fewer parameters than there are; the others get an empty name,
        // so the list still has one name per parameter.
        for (int k = 0; k < md.parameterCount; ++k)
            md.parameterNames.push_back(OrvByteArray(k < m.stringCount ? view.strings[m.firstString + k] : ""));
        // One name more than there are parameters, because entry 0 holds the return type. The
        // signature below therefore starts at entry 1 and leaves the return type out.
        for (int k = 0; k <= md.parameterCount; ++k)
            md.typeNames.push_back(entryTypeName(m.types, k));
        std::string signature = md.name.toStdString();
        signature.push_back('(');
        for (int k = 0; k < md.parameterCount; ++k) {
            if (k)
                signature.push_back(',');
            signature += md.typeNames[size_t(k + 1)].view();
        }
        signature.push_back(')');
        md.signature = OrvByteArray(std::move(signature));
    };

    for (int i = 0; i < view.memberCount; ++i) {
        const ReflectMember &m = view.members[i];
        MethodData md;
        switch (m.kind) {
        case MemberKind::Method:
            md.methodType = OrvMetaMethod::Method;
            break;
        case MemberKind::Signal:
            md.methodType = OrvMetaMethod::Signal;
            break;
        case MemberKind::Slot:
            md.methodType = OrvMetaMethod::Slot;
            break;
        case MemberKind::Constructor: {
            const OrvByteArray className(m_className);
            md.methodType = OrvMetaMethod::Constructor;
            // A constructor goes by the last part of the class name, so that of "Ui::Panel" has
            // the signature "Panel(...)". Constructors have a list and indices of their own,
            // starting at 0, and do not take part in the method numbering.
            md.name = lastComponent(className);
            describeCallable(m, md);
            md.absoluteIndex = int(data->constructors.size());
            data->constructors.push_back(std::move(md));
            continue;
        }
        default:
            continue;
        }
        md.name = OrvByteArray(m.name);
        describeCallable(m, md);
        // The index is taken before the entry is appended, so it equals the method's place in the
        // vector plus the offset. Lookups rely on this to turn an index back into a place.
        md.absoluteIndex = data->methodOffset + int(data->methods.size());
        if (m.isClone) {
            // A clone belongs to the nearest entry before it that is not a clone, so the
            // declaration must list the full method first. With full entry 4 followed by clones 5
            // and 6, entry 4 ends up with the clones 5 and 6.
            for (size_t p = data->methods.size(); p-- > 0;) {
                if (!data->methods[p].member->isClone) {
                    data->methods[p].clones.push_back(md.absoluteIndex);
                    break;
                }
            }
        }
        data->methods.push_back(std::move(md));
    }
    // Done only when the clones are all known: the mask joins the bits of a method and its clones,
    // so one test tells whether any of them may have a connection.
    for (MethodData &md : data->methods) {
        md.emissionMask = signalBit(md.absoluteIndex);
        for (int clone : md.clones)
            md.emissionMask |= signalBit(clone);
    }
    // The map starts as a copy of the base's, so one lookup covers the whole class chain. For a
    // given name the indices of the bases stand before those added here.
    if (super)
        data->methodsByName = super->methodsByName;
    for (const MethodData &md : data->methods)
        data->methodsByName[md.name.view()].push_back(md.absoluteIndex);

    for (int i = 0; i < view.memberCount; ++i) {
        const ReflectMember &m = view.members[i];
        if (m.kind != MemberKind::Property)
            continue;
        PropertyData p;
        p.member = &m;
        p.name = OrvByteArray(m.name);
        p.flags = m.propertyFlags;
        p.read = m.read;
        p.write = m.write;
        p.bindable = m.bindable;
        p.types.reset(m.types, 1);
        p.typeName = entryTypeName(m.types, 0);
        p.absoluteIndex = data->propertyOffset + int(data->properties.size());
        if (m.notify || m.notifyBytes) {
            p.notifySignalIndex = findSignal(*data, m_superClass, m.notify, m);
            // An unknown signal is reported but does not stop the build: the property stays usable
            // and its negative index makes hasNotifySignal() false.
            if (p.notifySignalIndex < 0)
                orvWarning(OrvObjectWarnings::NotifySignalNotFound, m.notify ? m.notify : "(member)", m_className,
                           m.name);
        }
        data->properties.push_back(std::move(p));
    }

    // The release store must come last. A thread that loads the pointer with acquire then sees the
    // finished table, and nothing in it but the atomic type caches is changed here afterwards.
    m_d.store(data, std::memory_order_release);
    return *data;
}

bool OrvPrivate::registerEnumerations(const OrvMetaObject &metaObject)
{
    // Reads the constant declaration only; the tables are still built on first use.
    const ReflectView view = metaObject.declarationView();
    for (int i = 0; i < view.memberCount; ++i) {
        const ReflectMember &m = view.members[i];
        if (m.kind != MemberKind::Enumeration && m.kind != MemberKind::Flags)
            continue;
        const std::string fullName = std::string(metaObject.className()) + "::" + m.name;
        const OrvMetaType type = m.registerType(fullName.c_str(), &metaObject);
        // Flags are registered but get no list of values. Declared values are handed over as long
        // long, whereas the key tables made by build() hold them as int.
        if (m.kind == MemberKind::Enumeration && m.keyCount > 0) {
            OrvList<long long> values;
            for (int k = 0; k < m.keyCount; ++k)
                values.push_back(view.keys[m.firstKey + k].value);
            OrvMetaType::setEnumeratorValues(type.id(), std::move(values));
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// OrvMetaObject

ReflectView OrvMetaObject::declarationView() const
{
    // A class without a declaration gets an empty view, so build() makes a table with no members
    // of its own and offsets that still follow its base.
    return m_declaration ? m_declaration().view() : ReflectView{nullptr, 0, nullptr, nullptr};
}

// A class counts as inheriting itself. Meta-objects are compared by address, and a null argument
// gives false because the loop ends before it could match.
bool OrvMetaObject::inherits(const OrvMetaObject *metaObject) const
{
    for (const OrvMetaObject *mo = this; mo; mo = mo->m_superClass) {
        if (mo == metaObject)
            return true;
    }
    return false;
}

int OrvMetaObject::methodOffset() const { return d().methodOffset; }

std::span<const int> OrvMetaObject::indicesOfMethodsNamed(std::string_view name) const
{
    // The span points into the table of this class, so nothing is copied, and an unknown name
    // gives an empty one. Overloads and inherited methods of the name are included.
    const auto &byName = d().methodsByName;
    const auto it = byName.find(name);
    return it == byName.end() ? std::span<const int>() : std::span<const int>(it->second);
}
int OrvMetaObject::methodCount() const { return d().methodOffset + int(d().methods.size()); }

// The first class from the derived end whose offset is not above the index must own it. With
// offset 5 and 2 own methods, index 6 is local 1, index 4 goes on to the base, and index 7 is past
// the end and gives an invalid method.
OrvMetaMethod OrvMetaObject::method(int index) const
{
    if (index < 0)
        return OrvMetaMethod();
    for (const OrvMetaObject *mo = this; mo; mo = mo->m_superClass) {
        const MetaObjectData &data = mo->d();
        if (index >= data.methodOffset) {
            const int local = index - data.methodOffset;
            return local < int(data.methods.size()) ? OrvMetaMethod(mo, local) : OrvMetaMethod();
        }
    }
    return OrvMetaMethod();
}

const MethodData *OrvPrivate::methodAt(const OrvMetaObject &metaObject, int index)
{
    const OrvMetaMethod method = metaObject.method(index);
    if (!method.isValid())
        return nullptr;
    // The place in the vector is relative to the class that declares the method, which may be a
    // base of `metaObject`, so the offset must come from that class's table.
    const MetaObjectData &data = method.enclosingMetaObject()->d();
    return &data.methods[size_t(index - data.methodOffset)];
}

namespace {

template<typename Accept>
int findMethod(const OrvMetaObject *start, const char *signature, Accept accept)
{
    if (!signature)
        return -1;
    // The signature is normalized once, before the walk. The derived class is searched first, so a
    // method declared again there is found before the base's; `accept` narrows the search to a
    // kind of method.
    const OrvByteArray normalized = OrvMetaObject::normalizedSignature(signature);
    for (const OrvMetaObject *mo = start; mo; mo = mo->superClass()) {
        for (const MethodData &method : mo->d().methods) {
            if (accept(method) && method.signature == normalized)
                return method.absoluteIndex;
        }
    }
    return -1;
}

} // namespace

int OrvMetaObject::indexOfMethod(const char *signature) const
{
    return findMethod(this, signature, [](const MethodData &) { return true; });
}

int OrvMetaObject::indexOfSignal(const char *signature) const
{
    return findMethod(this, signature, [](const MethodData &m) { return m.methodType == OrvMetaMethod::Signal; });
}

int OrvMetaObject::indexOfSlot(const char *signature) const
{
    return findMethod(this, signature, [](const MethodData &m) { return m.methodType == OrvMetaMethod::Slot; });
}

int OrvMetaObject::constructorCount() const { return int(d().constructors.size()); }

// Constructors are not inherited, so the index is local to this class and no base is searched. The
// last argument makes OrvMetaMethod::data() read the constructor list instead of the methods.
OrvMetaMethod OrvMetaObject::constructor(int index) const
{
    return index >= 0 && index < constructorCount() ? OrvMetaMethod(this, index, true) : OrvMetaMethod();
}

int OrvMetaObject::indexOfConstructor(const char *signature) const
{
    if (!signature)
        return -1;
    const OrvByteArray normalized = normalizedSignature(signature);
    const auto &constructors = d().constructors;
    for (size_t i = 0; i < constructors.size(); ++i) {
        if (constructors[i].signature == normalized)
            return int(i);
    }
    return -1;
}

// Takes the first constructor in declaration order with the right number of parameters and
// arguments that all convert. If a conversion fails the next one is tried, and if none fits the
// result is null.
OrvObject *OrvMetaObject::newInstance(const OrvVariantList &arguments) const
{
    for (int i = 0; i < constructorCount(); ++i) {
        const OrvMetaMethod c = constructor(i);
        if (c.parameterCount() != int(arguments.size()))
            continue;
        std::vector<OrvVariant> values;
        std::vector<void *> pointers(size_t(c.parameterCount()) + 1, nullptr);
        // The room must be reserved before the loop: `pointers` keeps addresses into `values`, and
        // growing the vector would move its elements.
        values.reserve(arguments.size());
        bool ok = true;
        for (int k = 0; k < c.parameterCount() && ok; ++k) {
            const OrvMetaType type = c.parameterMetaType(k);
            // The argument is converted in a copy, so a failed attempt leaves the caller's value
            // as it was for the next constructor.
            values.push_back(arguments[size_t(k)]);
            // A parameter that is itself a variant gets the address of the variant; other types
            // get the address of the value inside it.
            if (type.id() == OrvMetaType::Variant) {
                pointers[size_t(k) + 1] = &values.back();
                continue;
            }
            ok = type.isValid() && values.back().convert(type);
            pointers[size_t(k) + 1] = values.back().data();
        }
        if (!ok)
            continue;
        OrvObject *object = nullptr;
        // Entry 0 is where a call puts its result, here the pointer to the new object. There is no
        // object to call on yet, hence the null first argument.
        pointers[0] = &object;
        d().constructors[size_t(i)].call(nullptr, pointers.data());
        return object;
    }
    return nullptr;
}

int OrvMetaObject::propertyOffset() const { return d().propertyOffset; }
int OrvMetaObject::propertyCount() const { return d().propertyOffset + int(d().properties.size()); }

// Works as method() does, with the offsets of the properties.
OrvMetaProperty OrvMetaObject::property(int index) const
{
    if (index < 0)
        return OrvMetaProperty();
    for (const OrvMetaObject *mo = this; mo; mo = mo->m_superClass) {
        const MetaObjectData &data = mo->d();
        if (index >= data.propertyOffset) {
            const int local = index - data.propertyOffset;
            return local < int(data.properties.size()) ? OrvMetaProperty(mo, local) : OrvMetaProperty();
        }
    }
    return OrvMetaProperty();
}

int OrvMetaObject::indexOfProperty(const char *name) const
{
    if (!name)
        return -1;
    for (const OrvMetaObject *mo = this; mo; mo = mo->m_superClass) {
        for (const PropertyData &p : mo->d().properties) {
            // The derived class is searched first, so a property declared again there hides the
            // one of its base.
            if (p.name == name)
                return p.absoluteIndex;
        }
    }
    return -1;
}

int OrvMetaObject::enumeratorOffset() const { return d().enumeratorOffset; }
int OrvMetaObject::enumeratorCount() const { return d().enumeratorOffset + int(d().enums.size()); }

OrvMetaEnum OrvMetaObject::enumerator(int index) const
{
    if (index < 0)
        return OrvMetaEnum();
    for (const OrvMetaObject *mo = this; mo; mo = mo->m_superClass) {
        const MetaObjectData &data = mo->d();
        if (index >= data.enumeratorOffset) {
            const int local = index - data.enumeratorOffset;
            return local < int(data.enums.size()) ? OrvMetaEnum(mo, local) : OrvMetaEnum();
        }
    }
    return OrvMetaEnum();
}

int OrvMetaObject::indexOfEnumerator(const char *name) const
{
    if (!name)
        return -1;
    for (const OrvMetaObject *mo = this; mo; mo = mo->m_superClass) {
        const MetaObjectData &data = mo->d();
        for (size_t i = 0; i < data.enums.size(); ++i) {
            if (data.enums[i].name == name)
                return data.enumeratorOffset + int(i);
        }
    }
    return -1;
}

// Handles one class's share of a call by index. `id` counts from the first own entry and must not
// be negative; -1 means handled. Otherwise the own entries are subtracted and the rest is
// returned: with 4 methods, id 6 gives 2, the position past this class.
int OrvPrivate::reflectMetacall(const OrvMetaObject &metaObject, OrvObject *object, OrvMetaObject::Call call, int id,
                                void **arguments)
{
    const MetaObjectData &data = metaObject.d();
    switch (call) {
    case OrvMetaObject::InvokeMetaMethod:
        if (id < int(data.methods.size())) {
            data.methods[size_t(id)].call(object, arguments);
            return -1;
        }
        return id - int(data.methods.size());
    case OrvMetaObject::ReadProperty:
        if (id < int(data.properties.size())) {
            const PropertyData &p = data.properties[size_t(id)];
            // A property without a read function, or a call without room for the value, is still
            // reported as handled. Passing the id on would make it name a property of another
            // class.
            if (p.read && arguments[0])
                p.read(object, arguments[0]);
            return -1;
        }
        return id - int(data.properties.size());
    case OrvMetaObject::WriteProperty:
        if (id < int(data.properties.size())) {
            const PropertyData &p = data.properties[size_t(id)];
            if (p.write && arguments[0])
                p.write(object, arguments[0]);
            return -1;
        }
        return id - int(data.properties.size());
    case OrvMetaObject::CreateInstance:
        if (id < int(data.constructors.size())) {
            data.constructors[size_t(id)].call(nullptr, arguments);
            return -1;
        }
        return id - int(data.constructors.size());
    }
    return id;
}

// ---------------------------------------------------------------------------
// OrvMetaMethod

const MethodData &OrvMetaMethod::data() const
{
    // The meta-object is used unchecked, so callers must test isValid() first, as the accessors
    // below do.
    const MetaObjectData &d = m_mo->d();
    return m_constructor ? d.constructors[size_t(m_index)] : d.methods[size_t(m_index)];
}

namespace {
// name() and methodSignature() return references, so an invalid method needs an empty name that
// outlives the call.
const OrvByteArray noName;
} // namespace

const OrvByteArray &OrvMetaMethod::name() const { return isValid() ? data().name : noName; }
const OrvByteArray &OrvMetaMethod::methodSignature() const { return isValid() ? data().signature : noName; }
OrvMetaMethod::MethodType OrvMetaMethod::methodType() const { return isValid() ? data().methodType : Method; }
OrvMetaMethod::Access OrvMetaMethod::access() const { return isValid() ? data().access : Private; }
int OrvMetaMethod::methodIndex() const { return isValid() ? data().absoluteIndex : -1; }
int OrvMetaMethod::parameterCount() const { return isValid() ? data().parameterCount : 0; }

OrvMetaType OrvMetaMethod::parameterMetaType(int index) const
{
    if (!isValid() || index < 0 || index >= data().parameterCount)
        return OrvMetaType();
    // Entry 0 is the return type, so parameter `index` is one further on.
    return data().metaType(index + 1);
}

int OrvMetaMethod::parameterType(int index) const { return parameterMetaType(index).id(); }

OrvByteArray OrvMetaMethod::parameterTypeName(int index) const
{
    if (!isValid() || index < 0 || index >= data().parameterCount)
        return OrvByteArray();
    // A type registered after the table was built shows its registered name.
    const OrvMetaType type = data().metaType(index + 1);
    return type.isValid() ? OrvByteArray(type.name()) : data().typeNames[size_t(index) + 1];
}

OrvList<OrvByteArray> OrvMetaMethod::parameterNames() const
{
    return isValid() ? data().parameterNames : OrvList<OrvByteArray>();
}

OrvMetaType OrvMetaMethod::returnMetaType() const { return isValid() ? data().metaType(0) : OrvMetaType(); }
int OrvMetaMethod::returnType() const { return returnMetaType().id(); }

OrvByteArray OrvMetaMethod::typeName() const
{
    if (!isValid())
        return OrvByteArray();
    const OrvMetaType type = data().metaType(0);
    return type.isValid() ? OrvByteArray(type.name()) : data().typeNames[0];
}

namespace {

// Whether entry `entry` (0 return, k + 1 parameter k) as given matches `declared`.
bool entryMatches(const MethodData &method, int entry, const char *const *typeNames, const OrvMetaType *metaTypes)
{
    const OrvMetaType declared = method.metaType(entry);
    const OrvMetaType given = metaTypes ? metaTypes[entry] : OrvMetaType();
    if (given.isValid())
        return declared.isValid() && given.id() == declared.id();
    const char *name = typeNames ? typeNames[entry] : nullptr;
    if (!name)
        return false;
    const OrvByteArray &declaredName = declared.isValid() ? OrvByteArray(declared.name())
                                                          : method.typeNames[size_t(entry)];
    // The name is tried as written first, which spares the normalizing when the caller already
    // uses the normalized form.
    return declaredName == name || declaredName == OrvMetaObject::normalizedType(name);
}

bool runsDirectly(OrvObject *object, OrvConnectionType type)
{
    // The unique flag may be combined with a type and says nothing about how a call runs, so it is
    // masked out. Automatic calls are direct only in the object's own thread; queued and blocking
    // ones are not direct.
    const int t = int(type) & ~int(Orv::UniqueConnection);
    if (t == Orv::DirectConnection)
        return true;
    if (t == Orv::AutoConnection)
        return object->thread() == OrvThread::currentThread();
    return false;
}

// Waits for a posted call to finish.
struct Completion
{
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    void finish()
    {
        // The flag is set and the waiter notified under the mutex, so the wake-up cannot fall
        // between the waiter's test and its sleep.
        std::lock_guard lock(mutex);
        done = true;
        condition.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        // The predicate covers a call that finished before the wait began, as well as wake-ups
        // without a cause.
        condition.wait(lock, [this] { return done; });
    }
};

} // namespace

// Calls the method with `n` pointers: arguments[0] is room for the return value or null,
// arguments[k + 1] is parameter k. Checks come first, so nothing has run or been posted when one
// of their errors is returned. Types are compared only if names or metatypes are given; otherwise
// the caller answers for them.
int OrvMetaMethod::invoke(OrvObject *object, OrvConnectionType type, int n, void *const *arguments,
                          const char *const *typeNames, const OrvMetaType *metaTypes) const
{
    if (!isValid() || m_constructor)
        return InvokeFailed;
    if (!object)
        return InvokeNullObject;
    const MethodData &method = data();
    if (n != method.parameterCount + 1 || !arguments)
        return InvokeWrongArgumentCount;
    // The index has its meaning only in classes derived from the one that declares the method.
    if (!object->metaObject()->inherits(m_mo))
        return InvokeWrongClass;
    const bool check = typeNames || metaTypes;
    for (int k = 0; k < method.parameterCount; ++k) {
        // The code tells which parameter failed: for the third one, k is 2 and the result is
        // ParameterMismatch + 2.
        if (!arguments[k + 1] || (check && !entryMatches(method, k + 1, typeNames, metaTypes)))
            return ParameterMismatch + k;
    }
    const int returnId = method.metaType(0).id();
    // Null room for the result means the caller does not want it, which is also what lets a method
    // that returns something be queued.
    const bool wantsReturn = arguments[0] && returnId != OrvMetaType::Void;
    if (wantsReturn && check && !entryMatches(method, 0, typeNames, metaTypes))
        return InvokeReturnTypeMismatch;

    const int index = method.absoluteIndex;
    if (runsDirectly(object, type)) {
        // The frame names no sender and no signal, so the method does not take the sender of a
        // signal still being delivered to this object for its own caller.
        SenderFrame frame(object, nullptr, -1);
        object->orv_metacall(OrvMetaObject::InvokeMetaMethod, index, const_cast<void **>(arguments));
        return InvokeSucceeded;
    }
    const int kind = int(type) & ~int(Orv::UniqueConnection);
    if (kind == Orv::BlockingQueuedConnection) {
        // The posted call could run only in this thread, which would be waiting for it.
        if (object->thread() == OrvThread::currentThread()) {
            orvWarning("%s", OrvObjectWarnings::BlockingDeadlock);
            return InvokeDeadlock;
        }
        // The caller's arguments stay valid while it waits, so they are not copied.
        auto completion = std::make_shared<Completion>();
        // The shared pointer owns nothing but its deleter, which runs even for a null pointer. The
        // posted closure holds a copy, so finish() is called when the last copy goes, whether or
        // not the call has run. The deleter also keeps the Completion alive until finish() has
        // returned.
        auto finished = std::shared_ptr<void>(nullptr, [completion](void *) { completion->finish(); });
        void **pointers = const_cast<void **>(arguments);
        postToObject(WeakControl::of(object), [finished, index, pointers](OrvObject *target) {
            SenderFrame frame(target, nullptr, -1);
            target->orv_metacall(OrvMetaObject::InvokeMetaMethod, index, pointers);
        });
        // Finished when the call has run or was dropped (its target destroyed first).
        finished.reset();
        completion->wait();
        return InvokeSucceeded;
    }
    // The caller's room for the result may be gone by the time a queued call runs, so the call is
    // refused instead of posted.
    if (wantsReturn)
        return InvokeReturnValueNotQueueable;
    std::vector<OrvMetaType> types;
    types.reserve(size_t(method.parameterCount));
    for (int k = 0; k < method.parameterCount; ++k) {
        const OrvMetaType t = method.metaType(k + 1);
        // Copying needs the metatype of each parameter. All are checked before anything is copied
        // or posted, so a failure leaves nothing behind.
        if (!t.isValid()) {
            orvWarning(OrvObjectWarnings::CannotQueueArguments, parameterTypeName(k).constData());
            return InvokeArgumentNotQueueable;
        }
        types.push_back(t);
    }
    // The closure shares ownership of the copies, so they live as long as it does and are freed
    // with it whether or not the call was made.
    std::shared_ptr<QueuedArguments> copies(new MetaTypeArguments(types, const_cast<void **>(arguments)));
    postToObject(WeakControl::of(object), [copies, index](OrvObject *target) {
        SenderFrame frame(target, nullptr, -1);
        target->orv_metacall(OrvMetaObject::InvokeMetaMethod, index, copies->pointers());
    });
    return InvokeSucceeded;
}

// Converts the arguments to the declared types and then calls the other invoke(). Fewer arguments
// than parameters are allowed: for "f(int,Text)" called with one value, the second parameter gets
// a variant made from the type Text alone. More are an error.
OrvVariant OrvMetaMethod::invoke(OrvObject *object, const OrvVariantList &arguments, OrvConnectionType type,
                                 int *result) const
{
    auto fail = [result](int code) {
        if (result)
            *result = code;
        return OrvVariant();
    };
    if (!isValid() || m_constructor)
        return fail(InvokeFailed);
    if (!object)
        return fail(InvokeNullObject);
    const int count = parameterCount();
    if (int(arguments.size()) > count)
        return fail(InvokeWrongArgumentCount);
    std::vector<OrvVariant> values;
    // Reserved in advance because `pointers` takes addresses of the elements and of the values
    // inside them.
    values.reserve(size_t(count));
    std::vector<void *> pointers(size_t(count) + 1, nullptr);
    std::vector<OrvMetaType> types(size_t(count) + 1);
    for (int k = 0; k < count; ++k) {
        const OrvMetaType declared = parameterMetaType(k);
        if (!declared.isValid())
            return fail(ParameterMismatch + k);
        types[size_t(k) + 1] = declared;
        // For a variant parameter the variant is the value, so its own address is passed and
        // nothing is converted.
        if (declared.id() == OrvMetaType::Variant) {
            values.push_back(k < int(arguments.size()) ? arguments[size_t(k)] : OrvVariant());
            pointers[size_t(k) + 1] = &values.back();
            continue;
        }
        values.push_back(k < int(arguments.size()) ? arguments[size_t(k)] : OrvVariant(declared));
        if (values.back().metaType() != declared && !values.back().convert(declared))
            return fail(ParameterMismatch + k);
        pointers[size_t(k) + 1] = values.back().data();
    }
    // The metatypes go along with the pointers, so the checks in the other invoke() compare ids
    // and need no names. When no value can come back, pointers[0] stays null and a queued call is
    // not refused because of its return type.
    const OrvMetaType returnType = returnMetaType();
    types[0] = returnType;
    OrvVariant returned;
    // A queued call cannot give a value back: it is asked for only when one can come.
    const bool canReturn = (int(type) & ~int(Orv::UniqueConnection)) == Orv::BlockingQueuedConnection
                           || runsDirectly(object, type);
    if (canReturn && returnType.isValid() && returnType.id() != OrvMetaType::Void) {
        if (returnType.id() == OrvMetaType::Variant) {
            pointers[0] = &returned;
        } else {
            // The variant is given the return type beforehand, so that there is a value of that
            // type for the call to write to.
            returned = OrvVariant(returnType);
            pointers[0] = returned.data();
        }
    }
    const int code = invoke(object, type, count + 1, pointers.data(), nullptr, types.data());
    if (result)
        *result = code;
    return code == InvokeSucceeded ? returned : OrvVariant();
}

// ---------------------------------------------------------------------------
// OrvMetaProperty

const PropertyData &OrvMetaProperty::data() const { return m_mo->d().properties[size_t(m_index)]; }

const char *OrvMetaProperty::name() const { return isValid() ? data().name.constData() : nullptr; }
OrvMetaType OrvMetaProperty::metaType() const { return isValid() ? data().types.at(0) : OrvMetaType(); }

const char *OrvMetaProperty::typeName() const
{
    // data() may be used only after this test. The returned text belongs to the metatype or to the
    // table, so the caller does not free it.
    if (!isValid())
        return nullptr;
    const OrvMetaType type = metaType();
    return type.isValid() ? type.name() : data().typeName.constData();
}

int OrvMetaProperty::propertyIndex() const { return isValid() ? data().absoluteIndex : -1; }
bool OrvMetaProperty::isReadable() const { return isValid() && data().read; }
bool OrvMetaProperty::isWritable() const { return isValid() && data().write; }
bool OrvMetaProperty::isConstant() const { return isValid() && (data().flags & PropertyConstant); }
bool OrvMetaProperty::isDesignable() const { return isValid() && (data().flags & PropertyDesignable); }
bool OrvMetaProperty::isScriptable() const { return isValid() && (data().flags & PropertyScriptable); }
bool OrvMetaProperty::isStored() const { return isValid() && (data().flags & PropertyStored); }
bool OrvMetaProperty::isBindable() const { return isValid() && data().bindable; }
bool OrvMetaProperty::hasNotifySignal() const { return isValid() && data().notifySignalIndex >= 0; }
int OrvMetaProperty::notifySignalIndex() const { return isValid() ? data().notifySignalIndex : -1; }

OrvMetaMethod OrvMetaProperty::notifySignal() const
{
    // The index is absolute and the signal may come from a base; method() finds the class that
    // declares it.
    return hasNotifySignal() ? m_mo->method(data().notifySignalIndex) : OrvMetaMethod();
}

OrvMetaEnum OrvMetaProperty::enumerator() const
{
    const OrvMetaType type = metaType();
    const OrvMetaObject *scope = type.metaObject();
    // An object pointer type has a meta-object too, but that of the class pointed to, not of a
    // class that encloses an enumeration, so it is excluded.
    if (!type.isValid() || !scope || (type.flags() & OrvMetaType::PointerToOrvObject))
        return OrvMetaEnum();
    const OrvByteArray name = lastComponent(OrvByteArray(type.name()));
    // If the class has no enumeration of that name, the index is -1 and enumerator() turns it into
    // an invalid result.
    return scope->enumerator(scope->indexOfEnumerator(name.constData()));
}

bool OrvMetaProperty::isEnumType() const
{
    const OrvMetaEnum e = enumerator();
    return e.isValid() && !e.isFlag();
}

bool OrvMetaProperty::isFlagType() const
{
    const OrvMetaEnum e = enumerator();
    return e.isValid() && e.isFlag();
}

OrvVariant OrvMetaProperty::read(const OrvObject *object) const
{
    if (!isReadable() || !object)
        return OrvVariant();
    const OrvMetaType type = metaType();
    if (!type.isValid())
        return OrvVariant();
    // The value is made with the property's type first, so that the read function has something to
    // write to. A variant property writes to the variant itself.
    OrvVariant value = type.id() == OrvMetaType::Variant ? OrvVariant() : OrvVariant(type);
    void *arguments[] = {type.id() == OrvMetaType::Variant ? static_cast<void *>(&value) : value.data()};
    const_cast<OrvObject *>(object)->orv_metacall(OrvMetaObject::ReadProperty, propertyIndex(), arguments);
    return value;
}

// True means that the value had a fitting type and was passed on; whether the object accepted it
// is not reported.
bool OrvMetaProperty::write(OrvObject *object, const OrvVariant &value) const
{
    if (!isWritable() || !object)
        return false;
    const OrvMetaType type = metaType();
    if (!type.isValid())
        return false;
    if (type.id() == OrvMetaType::Variant) {
        // A variant property takes any value, even an invalid one, as it is. The copy gives the
        // call a variant that is not const.
        OrvVariant copy = value;
        void *arguments[] = {&copy};
        object->orv_metacall(OrvMetaObject::WriteProperty, propertyIndex(), arguments);
        return true;
    }
    // With equal types the value is passed from where it lies in the caller's variant, without a
    // copy; the cast only satisfies the type of the argument array.
    if (value.metaType() == type) {
        void *arguments[] = {const_cast<void *>(value.constData())};
        object->orv_metacall(OrvMetaObject::WriteProperty, propertyIndex(), arguments);
        return true;
    }
    OrvVariant converted = value;
    // An invalid variant is not turned into a default value: the write fails and the property
    // keeps what it had.
    if (!converted.isValid() || !converted.convert(type))
        return false;
    void *arguments[] = {converted.data()};
    object->orv_metacall(OrvMetaObject::WriteProperty, propertyIndex(), arguments);
    return true;
}

OrvUntypedBindable OrvMetaProperty::bindable(OrvObject *object) const
{
    if (!isBindable() || !object)
        return OrvUntypedBindable();
    return data().bindable(object);
}

// ---------------------------------------------------------------------------
// OrvMetaEnum

const EnumData &OrvMetaEnum::data() const { return m_mo->d().enums[size_t(m_index)]; }

const char *OrvMetaEnum::name() const { return isValid() ? data().name.constData() : nullptr; }
const char *OrvMetaEnum::enumName() const { return isValid() ? data().enumName.constData() : nullptr; }
bool OrvMetaEnum::isFlag() const { return isValid() && data().isFlag; }
bool OrvMetaEnum::isScoped() const { return isValid() && data().isScoped; }
int OrvMetaEnum::keyCount() const { return isValid() ? int(data().keys.size()) : 0; }
const char *OrvMetaEnum::scope() const { return isValid() ? m_mo->className() : nullptr; }
OrvMetaType OrvMetaEnum::metaType() const { return isValid() ? data().metaType : OrvMetaType(); }

const char *OrvMetaEnum::key(int index) const
{
    return index >= 0 && index < keyCount() ? data().keys[size_t(index)].first.constData() : nullptr;
}

int OrvMetaEnum::value(int index) const
{
    // -1 also stands for an index out of range, and a key may have that value, so compare the
    // index with keyCount() where the difference matters.
    return index >= 0 && index < keyCount() ? data().keys[size_t(index)].second : -1;
}

// -1 may be the value of a key, so `ok` is what tells success from failure; it is cleared first
// and set only on a match.
int OrvMetaEnum::keyToValue(const char *key, bool *ok) const
{
    if (ok)
        *ok = false;
    if (!isValid() || !key)
        return -1;
    std::string_view k(key);
    const std::string_view scopeName(m_mo->className());
    // The key may carry the name of the class: in class Panel, "Panel::Open" and "Open" are the
    // same. The size test requires at least one character after the colons.
    if (k.size() > scopeName.size() + 2 && k.starts_with(scopeName) && k.substr(scopeName.size(), 2) == "::")
        k.remove_prefix(scopeName.size() + 2);
    for (const auto &[name, value] : data().keys) {
        if (name.view() == k) {
            if (ok)
                *ok = true;
            return value;
        }
    }
    return -1;
}

const char *OrvMetaEnum::valueToKey(int value) const
{
    if (!isValid())
        return nullptr;
    for (const auto &[name, v] : data().keys) {
        // If several keys share a value, the one declared first is returned.
        if (v == value)
            return name.constData();
    }
    return nullptr;
}

// Joins keys separated by "|", with or without blanks: if Left is 1 and Top is 4, "Left | Top"
// gives 5. One unknown key makes the whole result -1 with `ok` false, while an empty string gives
// 0 with `ok` true.
int OrvMetaEnum::keysToValue(const char *keys, bool *ok) const
{
    if (ok)
        *ok = false;
    if (!isValid() || !keys)
        return -1;
    int result = 0;
    std::string_view rest(keys);
    while (!rest.empty()) {
        const size_t bar = rest.find('|');
        // The name is copied because keyToValue() needs a terminated string, which a piece cut
        // from the middle of the text is not. Without a bar, substr() takes all that is left.
        const std::string key(trimmed(rest.substr(0, bar)));
        bool found = false;
        const int v = keyToValue(key.c_str(), &found);
        if (!found)
            return -1;
        result |= v;
        if (bar == std::string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
    }
    if (ok)
        *ok = true;
    return result;
}

OrvByteArray OrvMetaEnum::valueToKeys(int value) const
{
    OrvByteArray out;
    if (!isValid())
        return out;
    int remaining = value;
    for (const auto &[name, v] : data().keys) {
        // A key is written if all its bits are in the value and at least one of them is not yet
        // covered. With A = 1, B = 2 and AB = 3 in this order, 3 gives "A|B"; if AB comes first it
        // gives "AB" alone. Bits that no key covers are left out of the text.
        if (v != 0 && (value & v) == v && (remaining & v) != 0) {
            if (!out.isEmpty())
                out.append('|');
            out.append(name.view());
            remaining &= ~v;
        } else if (v == 0 && value == 0 && out.isEmpty()) {
            out.append(name.view());
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Calls in an object's context

bool OrvMetaObject::invokeMethod(OrvObject *context, std::function<void()> function, OrvConnectionType type)
{
    // A null object or an empty function is refused here, before it could be posted.
    if (!context || !function)
        return false;
    if (runsDirectly(context, type)) {
        function();
        return true;
    }
    const int kind = int(type) & ~int(Orv::UniqueConnection);
    if (kind == Orv::BlockingQueuedConnection) {
        if (context->thread() == OrvThread::currentThread()) {
            orvWarning("%s", OrvObjectWarnings::BlockingDeadlock);
            return false;
        }
        auto completion = std::make_shared<Completion>();
        // As in OrvMetaMethod::invoke(), the closure holds a copy of the guard, and its
        // destruction ends the wait even if the context is destroyed before the function could
        // run. The local copy has to be released before waiting.
        auto guard = std::shared_ptr<void>(nullptr, [completion](void *) { completion->finish(); });
        postToObject(WeakControl::of(context), [function = std::move(function), guard](OrvObject *) { function(); });
        guard.reset();
        completion->wait();
        return true;
    }
    // The function moves into the closure, so whatever it captured by reference must still exist
    // when the context's thread gets to it.
    postToObject(WeakControl::of(context), [function = std::move(function)](OrvObject *) { function(); });
    return true;
}

// Calls a public method, not a signal, by name or by full signature. `ok` becomes true only if the
// call succeeded, which for a queued call means that it was posted; the returned variant is then
// invalid.
OrvVariant OrvMetaObject::invokeMethod(OrvObject *object, const char *member, const OrvVariantList &arguments,
                                       OrvConnectionType type, bool *ok)
{
    if (ok)
        *ok = false;
    if (!object || !member)
        return OrvVariant();
    const OrvMetaObject *mo = object->metaObject();
    const bool bySignature = std::strchr(member, '(') != nullptr;
    const OrvByteArray wanted = bySignature ? normalizedSignature(member) : OrvByteArray(member);
    // Indices rise from the root class, so a method of a base is met before one of the same name
    // and number of parameters in a derived class.
    for (int i = 0; i < mo->methodCount(); ++i) {
        const OrvMetaMethod m = mo->method(i);
        if (m.access() != OrvMetaMethod::Public || m.methodType() == OrvMetaMethod::Signal
            || m.parameterCount() != int(arguments.size()))
            continue;
        if ((bySignature ? m.methodSignature() : m.name()) != wanted)
            continue;
        int result = 0;
        // The first method that fits by name and number of arguments decides. If its arguments do
        // not convert, the call fails and no other overload is tried; a full signature selects a
        // particular one.
        OrvVariant value = m.invoke(object, arguments, type, &result);
        if (ok)
            *ok = result == OrvMetaMethod::InvokeSucceeded;
        return value;
    }
    return OrvVariant();
}
