// The value of one hexadecimal digit, shared by every reader of hex text
// (JSON escapes, UUIDs, percent-escapes) so that all accept the same digits.
//
// Inline: the JSON parser calls it per digit of every \u escape.
#pragma once

// 0 to 15, or -1 for anything but 0-9, a-f and A-F.
constexpr int orvHexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
