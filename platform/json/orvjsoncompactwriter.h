/// \file
/// OrvJsonCompactWriter: compact JSON text written piece by piece.
///
/// For a producer that writes a large message while it builds it, each part
/// right after it was made and is still in the cache, instead of walking the
/// finished message again (an init's answer, see
/// OrvParlonAbstractTransport::sendCompactText). The text is exactly what OrvJsonDocument::toJson(Compact) gives for the same
/// value, provided the members of every object are written in the order an
/// OrvJsonObject keeps them: by key, byte by byte, each key once.
#pragma once

#include "platform/base/orvstring.h"

#include <cstddef>
#include <string>
#include <string_view>

class OrvJsonValue;

/// Writes compact JSON text into a buffer piece by piece: the fastest way to build a message.
class OrvJsonCompactWriter
{
public:
    /// Reserves room, and the length written so far.
    ///@{
    void reserve(std::size_t bytes) { m_buffer.reserve(bytes); }
    std::size_t size() const noexcept { return m_length; }
    ///@}

    /// An object or array as a value: an element, or the value after key().
    void beginObject() { open('{'); }
    /// Opens and closes arrays and objects.
    ///@{
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    ///@}
    /// The next member's name; its value follows.
    void key(std::string_view utf8);
    /// A whole value; Undefined is written as null, as in an array.
    void value(const OrvJsonValue &value);
    /// A member, left out when the value is Undefined, as the writer does.
    void member(std::string_view key, const OrvJsonValue &value);
    /// Items already written as compact text, copied as they are: one value,
    /// or several elements or members (keys included) with commas between
    /// them. For parts that many values share, written once.
    void items(std::string_view compactText);

    /// The text so far; the writer starts empty again.
    OrvByteArray take();

private:
    void put(char c)
    {
        if (m_length == m_buffer.size())
            grow(1);
        m_buffer[m_length++] = c;
    }
    void open(char bracket)
    {
        separate();
        put(bracket);
        m_first = true;
    }
    void close(char bracket)
    {
        put(bracket);
        m_first = false;
    }
    // Room for `n` more bytes.
    void grow(std::size_t n);
    // The comma before an item, unless it is the first of its container or
    // the value of a member whose name has just been written.
    void separate()
    {
        if (m_afterKey)
            m_afterKey = false;
        else if (!m_first)
            put(',');
        m_first = false;
    }

    // The text so far is the first m_length bytes; the rest is room.
    std::string m_buffer;
    std::size_t m_length = 0;
    bool m_first = true;
    bool m_afterKey = false;
};
