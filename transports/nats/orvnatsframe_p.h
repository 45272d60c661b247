// The frames of a session's subjects, both ways:
//
//   "m SEQ ACK\n" JSON   a message, numbered from 1 by its sender
//   "h LAST ACK\n"       a beat: LAST is the sender's last number, ACK the
//                        last number it received in order
//   "r LAST ACK\n"       the same, asking the peer to resend all after ACK
//   "c LAST ACK\n"       the session ends
//
// Numbers let either side drop a repeat and ask again for what a failed
// server lost; each side keeps what the other has not acknowledged.
#pragma once

#include "platform/base/orvstring.h"

#include <cstdint>
#include <optional>
#include <string_view>

struct OrvNatsFrame
{
    enum Kind : char { Message = 'm', Beat = 'h', Resend = 'r', Close = 'c' };
    Kind kind = Beat;
    std::uint64_t sequence = 0;
    std::uint64_t acknowledged = 0;
    std::string_view body; // a message's JSON text, pointing into the frame
};

// Nothing when the text is not a frame.
std::optional<OrvNatsFrame> orvParseNatsFrame(std::string_view text);
// The head of a frame; a message's JSON follows it.
OrvByteArray orvNatsFrameHead(OrvNatsFrame::Kind kind, std::uint64_t sequence, std::uint64_t acknowledged);
