/*
 * Writes TypeScript declarations for the objects registered on a channel, working from their
 * reflection data. One Writer produces one text: asking for the name of a class or struct also
 * queues it for description, and write() works through the queues until describing brings up
 * nothing new. Names, once given, stay fixed in the Writer's maps, so every mention of a type
 * agrees with its declaration. The free functions at the end return the text, return it for a
 * fixed client module path, or save it to a file.
 */
#include "channel/orvparlontypescript.h"

#include "channel/orvparlon.h"

#include "platform/base/orvlogging.h"
#include "platform/object/orvmetaobject.h"
#include "platform/values/orvmetatype.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

const char kCannotWrite[] = "Cannot write TypeScript declarations to %s";
const char kNotifySuffix[] = "Changed";
// Futures are recognized by the text of their type name, see typeOf.
const std::string_view kFuturePrefix = "OrvFuture<";
// The type parameter of every interface: what a failed call resolves with
// besides its result (never on a channel with error answers, null without).
const std::string kFailed = "Failed";
const char kServedClientModule[] = "./orvparlon.js";
// A std::array up to this length is typed as a tuple of its length.
constexpr int kLongestTuple = 8;

// Words that cannot name a parameter.
const std::set<std::string_view> kReservedWords = {
    "arguments", "await",      "break",     "case",   "catch",    "class",  "const",      "continue",
    "debugger",  "default",    "delete",    "do",     "else",     "enum",   "eval",       "export",
    "extends",   "false",      "finally",   "for",    "function", "if",     "implements", "import",
    "in",        "instanceof", "interface", "let",    "new",      "null",   "package",    "private",
    "protected", "public",     "return",    "static", "super",    "switch", "this",       "throw",
    "true",      "try",        "typeof",    "var",    "void",     "while",  "with",       "yield"};

// Names come from reflection as 8-bit text, read as Latin-1 (as the descriptions do).
std::string latin1(std::string_view bytes) { return OrvString::fromLatin1(bytes).toStdString(); }

// Accepts ASCII names only, with digits after the first character: "a1" passes, "1a" and the empty
// name do not. Reserved words pass too, since they may name a member; code that names parameters
// or interfaces checks kReservedWords as well.
bool isIdentifier(std::string_view name)
{
    if (name.empty())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

// Makes a double-quoted string literal. Quotes and backslashes get a backslash, control characters
// a four-digit hex escape (a newline ends in 000a), and other bytes, UTF-8 sequences included, are
// copied as they are.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, a byte from 0x80 up would be negative and pass the test for
        // control characters below.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string memberName(std::string_view name) { return isIdentifier(name) ? std::string(name) : quoted(name); }

bool endsWith(std::string_view text, std::string_view end)
{
    // The size test comes first because the subtraction is unsigned and would wrap around for a
    // text shorter than `end`.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The members of one interface in the order the client's proxy sets them up;
// a later member of the same name replaces an earlier one, as on the proxy.
class Members
{
public:
    // A replaced member keeps its first position: setting a, b and then a again leaves the order
    // a, b, with the new lines under a.
    void set(const std::string &name, std::vector<std::string> lines)
    {
        const auto found = m_index.find(name);
        if (found != m_index.end()) {
            m_members[found->second].second = std::move(lines);
            return;
        }
        // The size before the append is the position the new member is about to get.
        m_index.emplace(name, m_members.size());
        m_members.emplace_back(name, std::move(lines));
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> &all() const { return m_members; }

private:
    // Positions in m_members by name. They stay valid because members are only appended or
    // overwritten, never removed.
    std::map<std::string, std::size_t> m_index;
    std::vector<std::pair<std::string, std::vector<std::string>>> m_members;
};

class Writer
{
public:
    explicit Writer(const OrvParlonTypeScriptOptions &options)
        : m_clientModule(options.clientModule.toStdString()), m_mapName(options.mapName.toStdString())
    {
        // Names the declarations use themselves, and the predefined types,
        // cannot name an interface.
        m_usedNames = {kFailed,  "Parlon", "Promise", "any",    "unknown", "never",     "object",
                       "string", "number", "boolean", "symbol", "bigint",  "undefined", m_mapName};
    }

    std::string write(const OrvHash<OrvString, OrvObject *> &objects)
    {
        std::vector<std::pair<std::string, const OrvMetaObject *>> registered;
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            // An entry without an object has no class to describe and is left out of the map.
            if (it->second)
                registered.emplace_back(it->first.toStdString(), it->second->metaObject());
        }
        // Sorting by id makes the text independent of the hash's order. The interface names depend
        // on it too, since the first class to ask for a name gets it without a suffix.
        std::sort(registered.begin(), registered.end());

        // The map is built first although it is printed last: its interfaceName calls fill
        // m_classes, from which the loop below starts.
        std::string map = "export interface " + m_mapName + "<" + kFailed + " = never> {\n";
        for (const auto &[id, metaObject] : registered)
            map += "    " + memberName(id) + ": " + interfaceName(metaObject) + "<" + kFailed + ">;\n";
        map += "}\n";

        // Describing a class may meet further classes; each is described once.
        // Described structs too, met in classes and in each other.
        std::string interfaces;
        // Both vectors can grow while their entries are described, hence indexes and sizes read
        // afresh on each pass. A class queued by a struct is picked up on the next pass. The loop
        // ends because a type is queued only when it is first named.
        for (std::size_t i = 0, j = 0; i < m_classes.size() || j < m_records.size();) {
            if (i < m_classes.size())
                interfaces += describe(m_classes[i++]) + "\n";
            else
                interfaces += describeRecord(m_records[j++]) + "\n";
        }

        return "// Declarations of the objects a Parlon host publishes, written by the host from\n"
               "// their reflection. Use with the client: OrvParlon.connect<"
               + m_mapName
               + ">(url).\n"
                 "// A call resolves with its result. A failed call rejects with an OrvParlonError\n"
                 "// on a channel that asked for error answers (connect() does by default); on one\n"
                 "// that did not (new OrvParlon(transport), connect() with errors: false) it\n"
                 "// resolves with null: type that channel with "
               + m_mapName
               + "<null>.\n"
                 "import type * as Parlon from "
               + quoted(m_clientModule) + ";\n\n" + interfaces + map;
    }

private:
    // Returns the name of a class and, on first use, queues the class for description. The name is
    // stored before the class is described, so classes that refer to themselves or to each other
    // do not loop. The reference stays valid as more names arrive, because std::map does not move
    // its entries.
    const std::string &interfaceName(const OrvMetaObject *metaObject)
    {
        const auto found = m_names.find(metaObject);
        if (found != m_names.end())
            return found->second;
        std::string name = uniqueName(latin1(metaObject->className()));
        m_classes.push_back(metaObject);
        return m_names.emplace(metaObject, name).first->second;
    }

    // An interface name not taken yet, made of the characters of `name` that may stand in one.
    std::string uniqueName(std::string name)
    {
        // Works byte by byte: "Ns::Item" becomes "Ns__Item", and a character of two UTF-8 bytes
        // becomes two underscores.
        for (char &c : name) {
            if (!isIdentifier(std::string_view(&c, 1)) && !(c >= '0' && c <= '9'))
                c = '_';
        }
        // What still fails here starts with a digit or is empty: "3D" becomes "_3D", and an empty
        // name becomes "_".
        if (!isIdentifier(name))
            name = "_" + name;
        // A second class called "Item" becomes "Item_" and a third "Item__"; a class called
        // "Failed" becomes "Failed_", as the type parameter already has that name.
        while (m_usedNames.count(name) || kReservedWords.count(name))
            name += "_";
        m_usedNames.insert(name);
        return name;
    }

    // The counterpart of interfaceName for structs, keyed by type id. Both draw on m_usedNames, so
    // a struct and a class cannot end up with the same interface name.
    const std::string &recordName(OrvMetaType type)
    {
        const auto found = m_recordNames.find(type.id());
        if (found != m_recordNames.end())
            return found->second;
        std::string name = uniqueName(type.name());
        m_records.push_back(type);
        return m_recordNames.emplace(type.id(), name).first->second;
    }

    std::string describeRecord(OrvMetaType type)
    {
        // The shape is dereferenced without a test: types enter m_records only through shapeType,
        // which typeOf calls after finding a shape.
        const OrvValueShape &shape = *type.shape();
        std::string out = "export interface " + recordName(type) + " {\n";
        // A struct is not generic: an object it holds is typed with the default of Failed.
        m_inRecord = true;
        for (int i = 0; i < shape.size; ++i)
            out += "    " + memberName(shape.fieldName(i)) + ": " + typeOf(shape.elementType(i), nullptr) + ";\n";
        m_inRecord = false;
        return out + "}\n";
    }

    // An element type inside T[]: a union needs its brackets there.
    static std::string element(const std::string &type)
    {
        // A space is the sign of a compound type. "number" gives number[] and "Item<Failed> |
        // null" gives (Item<Failed> | null)[], while tuples and object types bring their own
        // brackets. "Record<string, number>" is bracketed as well, which does not change its
        // meaning.
        return type.find(' ') == std::string::npos || (type.front() == '[' && type.back() == ']') || type.front() == '{'
                   ? type
                   : "(" + type + ")";
    }

    // Standard types and described structs, as their JSON forms read.
    std::string shapeType(OrvMetaType type, const OrvValueShape &shape)
    {
        switch (shape.kind) {
        case OrvValueShape::Text:
            return "string";
        case OrvValueShape::Duration:
            return "number";
        case OrvValueShape::ObjectHandle:
            return typeOf(shape.elementType(0), nullptr);
        case OrvValueShape::Optional: {
            const std::string inner = typeOf(shape.elementType(0), nullptr);
            // Adds null only where it is not covered yet: an optional number becomes "number |
            // null", an optional object pointer already ends in null, and unknown includes it.
            return endsWith(inner, " | null") || inner == "null" || inner == "unknown" ? inner : inner + " | null";
        }
        case OrvValueShape::Sequence: {
            const std::string inner = typeOf(shape.elementType(0), nullptr);
            // A short array of fixed length is a tuple of that length.
            if (shape.size >= 0 && shape.size <= kLongestTuple) {
                std::string out = "[";
                for (int i = 0; i < shape.size; ++i)
                    out += (i ? ", " : "") + inner;
                return out + "]";
            }
            // Reached by sequences with a negative size, which have no fixed length, and by arrays
            // of more than eight elements. Three numbers came out above as [number, number,
            // number]; nine become number[].
            return element(inner) + "[]";
        }
        case OrvValueShape::Tuple: {
            std::string out = "[";
            for (int i = 0; i < shape.size; ++i)
                out += (i ? ", " : "") + typeOf(shape.elementType(i), nullptr);
            return out + "]";
        }
        case OrvValueShape::Map:
            // Keys of a JSON object are strings, so only the value type is asked for.
            return "Record<string, " + typeOf(shape.elementType(0), nullptr) + ">";
        case OrvValueShape::Record:
            return recordName(type);
        }
        return "unknown";
    }

    // Types an enumeration as the union of its values. Flags stay number, because a combination of
    // them need not equal a single key's value, and so does an enumeration without keys, which
    // would leave the union empty.
    std::string enumType(const OrvMetaEnum &enumerator)
    {
        if (!enumerator.isValid() || enumerator.isFlag() || enumerator.keyCount() == 0)
            return "number";
        // The set sorts the values and drops aliases: keys with the values 2, 1 and 2 give "1 |
        // 2".
        std::set<int> values;
        for (int k = 0; k < enumerator.keyCount(); ++k)
            values.insert(enumerator.value(k));
        std::string out;
        for (const int value : values)
            out += (out.empty() ? "" : " | ") + std::to_string(value);
        return out;
    }

    // An enumeration or flags type declared by the class: its enumerator.
    static OrvMetaEnum enumeratorOf(const OrvMetaObject *owner, OrvMetaType type)
    {
        for (int i = 0; i < owner->enumeratorCount(); ++i) {
            const OrvMetaEnum enumerator = owner->enumerator(i);
            if (enumerator.metaType() == type)
                return enumerator;
        }
        return OrvMetaEnum();
    }

    // The type of a value as the client receives it (and may send it back).
    std::string typeOf(OrvMetaType type, const OrvMetaObject *owner)
    {
        if (!type.isValid())
            return "unknown";
        // The order of the tests matters: built-in types by id, then object pointers,
        // enumerations, types with a shape and finally futures by name. What none of them
        // recognizes is unknown.
        switch (type.id()) {
        case OrvMetaType::Void:
            return "void";
        case OrvMetaType::Bool:
            return "boolean";
        case OrvMetaType::Char:
        case OrvMetaType::SChar:
        case OrvMetaType::UChar:
        case OrvMetaType::Short:
        case OrvMetaType::UShort:
        case OrvMetaType::Int:
        case OrvMetaType::UInt:
        case OrvMetaType::Long:
        case OrvMetaType::ULong:
        case OrvMetaType::LongLong:
        case OrvMetaType::ULongLong:
        case OrvMetaType::Float:
        case OrvMetaType::Double:
            return "number";
        case OrvMetaType::String:
        case OrvMetaType::ByteArray:
            return "string";
        case OrvMetaType::VariantList:
        case OrvMetaType::JsonArray:
            return "unknown[]";
        case OrvMetaType::VariantMap:
        case OrvMetaType::JsonObject:
            return "{ [key: string]: unknown }";
        case OrvMetaType::ObjectStar:
            return "Parlon.OrvObject | null";
        case OrvMetaType::Nullptr:
            return "null";
        default:
            break;
        }
        // The pointer may be null, hence the union. Within a class the Failed argument is passed
        // on, as in "Item<Failed> | null"; within a struct no such parameter is in scope, so it
        // reads "Item | null".
        if ((type.flags() & OrvMetaType::PointerToOrvObject) && type.metaObject())
            return interfaceName(type.metaObject()) + (m_inRecord ? "" : "<" + kFailed + ">") + " | null";
        // Inside a standard type or a struct there is no owner: the class that declares the type.
        const OrvMetaObject *scope = owner ? owner : type.metaObject();
        if (const OrvMetaEnum enumerator = scope ? enumeratorOf(scope, type) : OrvMetaEnum(); enumerator.isValid())
            return enumType(enumerator);
        // An enumeration whose enumerator was not found in the scope still travels as a number.
        if (type.flags() & OrvMetaType::IsEnumeration)
            return "number";
        if (const OrvValueShape *shape = type.shape())
            return shapeType(type, *shape);
        // A future is answered with its value once it finishes.
        const std::string_view name = type.name() ? type.name() : "";
        if (name.substr(0, kFuturePrefix.size()) == kFuturePrefix && endsWith(name, ">")) {
            // Cuts out what stands between the brackets: "OrvFuture<int>" has 14 characters, less
            // 10 for the prefix and 1 for the closing bracket leaves "int". The test for the
            // closing bracket guarantees at least 11 characters, so the length cannot wrap around.
            const std::string_view inner = name.substr(kFuturePrefix.size(), name.size() - kFuturePrefix.size() - 1);
            return inner == "void" ? "unknown" : typeOf(OrvMetaType::fromName(inner), owner);
        }
        return "unknown";
    }

    // Writes the parameter list either as a labelled tuple for signals, "[a: number, b: string]",
    // or in parentheses for calls, "(a: number, b: string)".
    std::string parameters(const OrvMetaMethod &method, const OrvMetaObject *owner, bool asTuple)
    {
        const OrvList<OrvByteArray> names = method.parameterNames();
        std::set<std::string> used;
        std::string out;
        for (int i = 0; i < method.parameterCount(); ++i) {
            std::string name = i < int(names.size()) ? latin1(names[std::size_t(i)].view()) : std::string();
            // A reserved word keeps its name with an underscore, so "default" becomes "default_".
            // A missing name or one that is no identifier is replaced by its position, such as
            // "arg0".
            if (!isIdentifier(name) || kReservedWords.count(name))
                name = name.empty() || !isIdentifier(name) ? "arg" + std::to_string(i) : name + "_";
            // Parameter names must differ within one list: a second "a" becomes "a_".
            while (used.count(name))
                name += "_";
            used.insert(name);
            out += (i ? ", " : "") + name + ": " + typeOf(method.parameterMetaType(i), owner);
        }
        return asTuple ? "[" + out + "]" : "(" + out + ")";
    }

    std::string signalType(const OrvMetaMethod &signal, const OrvMetaObject *owner)
    {
        return "Parlon.OrvSignal<" + parameters(signal, owner, true) + ">";
    }

    // Expects `member` already quoted where needed. An add with two int parameters a and b that
    // returns int gives "add(a: number, b: number): Promise<number | Failed>;".
    std::string callSignature(const std::string &member, const OrvMetaMethod &method, const OrvMetaObject *owner)
    {
        // What a failed call resolves with: never with error answers, null without.
        return member + parameters(method, owner, false) + ": Promise<" + typeOf(method.returnMetaType(), owner) + " | "
               + kFailed + ">;";
    }

    // Builds one interface in two stages. The first collects properties, methods and signals and
    // settles which names are taken; the second puts them into `members` as methods, properties
    // with their notify signals, other signals and enumerations. That second order decides
    // conflicts, because a later member replaces an earlier one of the same name.
    std::string describe(const OrvMetaObject *metaObject)
    {
        Members members;
        std::vector<std::pair<std::string, OrvMetaMethod>> methods;
        std::vector<std::pair<std::string, OrvMetaMethod>> signals;
        std::set<std::string> taken;
        std::set<int> notifySignals;
        std::vector<std::pair<std::string, std::vector<std::string>>> propertyMembers;

        // The names follow the object description: properties take theirs
        // first; a method is offered by plain name, then by signature, and
        // listed under the first not taken; notify signals appear only with
        // their property.
        for (int i = 0; i < metaObject->propertyCount(); ++i) {
            const OrvMetaProperty property = metaObject->property(i);
            const std::string name = latin1(property.name());
            taken.insert(name);
            // A property knows its own enumerator, so no search by type through the class is
            // needed here.
            const std::string type = property.isEnumType() || property.isFlagType()
                                         ? enumType(property.enumerator())
                                         : typeOf(property.metaType(), metaObject);
            propertyMembers.emplace_back(name, std::vector<std::string>{(property.isWritable() ? "" : "readonly ")
                                                                        + memberName(name) + ": " + type + ";"});
            if (property.hasNotifySignal()) {
                const OrvMetaMethod notify = property.notifySignal();
                // The index counts in the same method list that the next loop walks, which is how
                // that loop recognizes the signal and skips it.
                notifySignals.insert(property.notifySignalIndex());
                const std::string notifyName = latin1(notify.name().view()) == name + kNotifySuffix
                                                   ? name + kNotifySuffix
                                                   : latin1(notify.name().view());
                propertyMembers.emplace_back(
                    notifyName,
                    std::vector<std::string>{memberName(notifyName) + ": " + signalType(notify, metaObject) + ";"});
            }
        }
        for (int i = 0; i < metaObject->methodCount(); ++i) {
            if (notifySignals.count(i))
                continue;
            const OrvMetaMethod method = metaObject->method(i);
            // Both names are tried for each method. Of add(int,int) followed by
            // add(double,double), the first takes "add" and "add(int,int)", and the second finds
            // "add" taken and gets only "add(double,double)".
            for (const std::string &name : {latin1(method.name().view()), latin1(method.methodSignature().view())}) {
                // The name is taken before kind and access are looked at, so a method that is not
                // public occupies its names without being listed.
                if (!taken.insert(name).second)
                    continue;
                if (method.methodType() == OrvMetaMethod::Signal)
                    signals.emplace_back(name, method);
                else if (method.access() == OrvMetaMethod::Public)
                    methods.emplace_back(name, method);
            }
        }

        for (const auto &[name, method] : methods) {
            std::vector<std::string> lines;
            // A closing parenthesis marks a full signature, which means exactly one overload and
            // so needs one line.
            if (endsWith(name, ")")) {
                lines.push_back(callSignature(memberName(name), method, metaObject));
            } else {
                // By plain name the host picks among the public overloads.
                const std::string plain = latin1(method.name().view());
                for (int j = 0; j < metaObject->methodCount(); ++j) {
                    const OrvMetaMethod overload = metaObject->method(j);
                    if (overload.methodType() == OrvMetaMethod::Signal || overload.access() != OrvMetaMethod::Public
                        || latin1(overload.name().view()) != plain)
                        continue;
                    std::string line = callSignature(memberName(name), overload, metaObject);
                    // Different C++ overloads can read the same in TypeScript: int and double are
                    // both number, so add(int a, int b) and add(double a, double b), each
                    // returning its own type, would give the same line twice.
                    if (std::find(lines.begin(), lines.end(), line) == lines.end())
                        lines.push_back(std::move(line));
                }
            }
            members.set(name, std::move(lines));
        }
        for (auto &[name, lines] : propertyMembers)
            members.set(name, std::move(lines));
        for (const auto &[name, signal] : signals)
            members.set(name, {memberName(name) + ": " + signalType(signal, metaObject) + ";"});
        for (int i = 0; i < metaObject->enumeratorCount(); ++i) {
            const OrvMetaEnum enumerator = metaObject->enumerator(i);
            // In key order; a later key of the same name replaces the value.
            Members keys;
            for (int k = 0; k < enumerator.keyCount(); ++k)
                keys.set(latin1(enumerator.key(k)), {std::to_string(enumerator.value(k))});
            // An enumeration Mode with Off = 0 and On = 1 becomes "readonly Mode: { readonly Off:
            // 0; readonly On: 1; };", and one without keys becomes "readonly Mode: {};".
            std::string line = "readonly " + memberName(latin1(enumerator.name())) + ": {";
            for (const auto &[key, value] : keys.all())
                line += " readonly " + memberName(key) + ": " + value.front() + ";";
            members.set(latin1(enumerator.name()), {line + (keys.all().empty() ? "};" : " };")});
        }

        // The class already has its name at this point, since only interfaceName puts classes into
        // the queue; the call just looks it up.
        std::string out = "export interface " + interfaceName(metaObject) + "<" + kFailed + " = never> {\n";
        for (const auto &member : members.all()) {
            for (const std::string &line : member.second)
                out += "    " + line + "\n";
        }
        return out + "}\n";
    }

    // True only while describeRecord writes the fields of a struct. A plain flag is enough,
    // because structs met there are queued rather than described on the spot, so the calls do not
    // nest.
    bool m_inRecord = false;
    std::string m_clientModule;
    std::string m_mapName;
    // Holds the names no new interface may take: those reserved in the constructor and those
    // uniqueName has given out.
    std::set<std::string> m_usedNames;
    std::map<const OrvMetaObject *, std::string> m_names;
    // Classes in the order they were first named. Entries stay after being described; write()
    // keeps its own position.
    std::vector<const OrvMetaObject *> m_classes;
    std::map<int, std::string> m_recordNames;
    std::vector<OrvMetaType> m_records;
};

} // namespace

OrvString orvParlonTypeScriptDeclarations(const OrvParlon &channel, const OrvParlonTypeScriptOptions &options)
{
    // A new Writer for each call, so names and queues from an earlier text have no influence on
    // this one.
    return OrvString::fromUtf8(Writer(options).write(channel.registeredObjects()));
}

OrvString orvParlonServedTypeScriptDeclarations(const OrvParlon &channel)
{
    OrvParlonTypeScriptOptions options;
    options.clientModule = OrvString(kServedClientModule);
    return orvParlonTypeScriptDeclarations(channel, options);
}

bool orvParlonWriteTypeScriptDeclarations(const OrvParlon &channel, const OrvString &fileName,
                                          const OrvParlonTypeScriptOptions &options)
{
    // The text is complete before the file is opened, because opening it discards the old content.
    const std::string text = orvParlonTypeScriptDeclarations(channel, options).toStdString();
    // Binary mode keeps the line ends as written on every platform.
    std::ofstream out(fileName.toStdString(), std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes what is still buffered, so a full disk may show only here. The stream keeps
    // earlier failures as well, and the one test below covers opening, writing and closing.
    out.close();
    if (!out) {
        orvWarning(kCannotWrite, fileName.toStdString().c_str());
        return false;
    }
    return true;
}
