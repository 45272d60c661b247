// Names told from member pointers and types at compile time, for the
// declarations that publish members and types without repeating their names
// (ORV_REFLECT, ORV_DESCRIBE).
//
// Thread safety: compile-time constants only.
#pragma once

#include <array>
#include <cstddef>

namespace OrvPrivate {

// --- names deduced from member pointers and types
//
// The compilers spell a template's argument in __PRETTY_FUNCTION__: g++ as
// "[with auto M = &ns::C::name]", clang as "[M = &ns::C::name]", both
// without the template arguments of a member template. The name is the last
// identifier before the closing bracket; anything else (an operator, a
// spelling we do not know) gives an empty name, which the builder refuses.

constexpr bool isIdentifierCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct NameSpan
{
    int begin = 0;
    int length = 0;
};

constexpr NameSpan lastIdentifier(const char *text)
{
    int end = 0;
    while (text[end])
        ++end;
    while (end > 0 && text[end - 1] != ']')
        --end;
    if (end == 0)
        return {};
    --end; // at ']'
    if (end > 0 && text[end - 1] == '>') {
        // Template arguments, should a compiler print them: skip them, balanced.
        int depth = 0;
        do {
            --end;
            if (text[end] == '>')
                ++depth;
            else if (text[end] == '<')
                --depth;
        } while (end > 0 && depth > 0);
    }
    int begin = end;
    while (begin > 0 && isIdentifierCharacter(text[begin - 1]))
        --begin;
    if (begin == end || (text[begin] >= '0' && text[begin] <= '9'))
        return {};
    const char before = begin > 0 ? text[begin - 1] : ' ';
    if (before != ':' && before != '&' && before != ' ')
        return {};
    // "operator" alone is what is left of an operator's name.
    constexpr char op[] = "operator";
    if (end - begin == 8) {
        bool same = true;
        for (int i = 0; i < 8; ++i)
            same = same && text[begin + i] == op[i];
        if (same)
            return {};
    }
    return {begin, end - begin};
}

template<typename Spelling>
struct DeducedName
{
    static constexpr NameSpan span = lastIdentifier(Spelling::text());
    static constexpr auto storage = [] {
        std::array<char, size_t(span.length) + 1> name{};
        for (int i = 0; i < span.length; ++i)
            name[size_t(i)] = Spelling::text()[span.begin + i];
        return name;
    }();
    static constexpr bool found = span.length > 0;
    static constexpr const char *value = storage.data();
};

template<auto M>
struct MemberSpelling
{
    static constexpr const char *text() { return __PRETTY_FUNCTION__; }
};
template<typename T>
struct TypeSpelling
{
    static constexpr const char *text() { return __PRETTY_FUNCTION__; }
};

// The published name of member M ("add" for &Counter::add); empty when it cannot be told.
template<auto M>
using MemberName = DeducedName<MemberSpelling<M>>;
// The last component of a type's name ("Mode" for Counter::Mode).
template<typename T>
using TypeName = DeducedName<TypeSpelling<T>>;

} // namespace OrvPrivate
