/*
 * Reads and writes the text head that starts each session frame: a kind letter, two decimal
 * numbers and a newline. Parsing cuts the head off the front of the caller's text and copies
 * nothing, so that text must outlive the returned frame.
 */
#include "transports/nats/orvnatsframe_p.h"

#include <charconv>
#include <string>
#include <utility>

namespace {

bool readNumber(std::string_view &text, char end, std::uint64_t &number)
{
    const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // A number that runs to the end of the text fails before its end character is read. Signs,
    // blanks and values beyond 64 bits fail as well.
    if (error != std::errc() || next == text.data() || next == text.data() + text.size() || *next != end)
        return false;
    text.remove_prefix(std::size_t(next - text.data()) + 1);
    return true;
}

} // namespace

std::optional<OrvNatsFrame> orvParseNatsFrame(std::string_view text)
{
    // The shortest frame has six characters, such as "h 0 0\n".
    if (text.size() < 6 || text[1] != ' ')
        return std::nullopt;
    OrvNatsFrame frame;
    switch (text[0]) {
    case OrvNatsFrame::Message:
    case OrvNatsFrame::Beat:
    case OrvNatsFrame::Resend:
    case OrvNatsFrame::Close:
        frame.kind = OrvNatsFrame::Kind(text[0]);
        break;
    default:
        return std::nullopt;
    }
    text.remove_prefix(2);
    if (!readNumber(text, ' ', frame.sequence) || !readNumber(text, '\n', frame.acknowledged))
        return std::nullopt;
    // Other kinds may carry 0, when nothing has been sent yet.
    if (frame.kind == OrvNatsFrame::Message && frame.sequence == 0)
        return std::nullopt;
    frame.body = text;
    return frame;
}

OrvByteArray orvNatsFrameHead(OrvNatsFrame::Kind kind, std::uint64_t sequence, std::uint64_t acknowledged)
{
    // Two 20-digit numbers, the kind and three separators fit.
    std::string head(2, ' ');
    head[0] = char(kind);
    char digits[24];
    head.append(digits, std::to_chars(digits, digits + sizeof digits, sequence).ptr);
    head += ' ';
    head.append(digits, std::to_chars(digits, digits + sizeof digits, acknowledged).ptr);
    head += '\n';
    return OrvByteArray(std::move(head));
}
