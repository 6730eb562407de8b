// SPDX-License-Identifier: MIT
// Names as JSON strings: UTF-8 kept, what is no part of it replaced, and the characters that
// JSON escapes escaped.
#include "map/json_string.h"

#include <cstdio>

namespace {

constexpr unsigned FIRST_PRINTABLE = 0x20;

// The lead bytes of UTF-8 characters longer than one byte, with the bounds of the byte after them,
// which leave out overlong forms, surrogates and code points past U+10FFFF; every later byte
// of a character lies in 0x80 to 0xBF.
struct utf8_lead {
    unsigned char first;
    unsigned char last;
    unsigned char length;
    unsigned char second_lowest;
    unsigned char second_highest;
};
constexpr unsigned char FIRST_NON_ASCII = 0x80;
constexpr unsigned char LAST_CONTINUATION = 0xBF;
constexpr utf8_lead UTF8_LEADS[] = {
    {0xC2, 0xDF, 2, FIRST_NON_ASCII, LAST_CONTINUATION}, {0xE0, 0xE0, 3, 0xA0, LAST_CONTINUATION},
    {0xE1, 0xEC, 3, FIRST_NON_ASCII, LAST_CONTINUATION}, {0xED, 0xED, 3, FIRST_NON_ASCII, 0x9F},
    {0xEE, 0xEF, 3, FIRST_NON_ASCII, LAST_CONTINUATION}, {0xF0, 0xF0, 4, 0x90, LAST_CONTINUATION},
    {0xF1, 0xF3, 4, FIRST_NON_ASCII, LAST_CONTINUATION}, {0xF4, 0xF4, 4, FIRST_NON_ASCII, 0x8F},
};

bool byte_between(const std::string& text, std::size_t at, unsigned char lowest,
                  unsigned char highest)
{
    if (at >= text.size())
        return false;
    auto byte = static_cast<unsigned char>(text[at]);
    return byte >= lowest && byte <= highest;
}

// The bytes of the UTF-8 character that starts text at at, or 0 where none does: a POSIX name is
// any bytes, and JSON text must be UTF-8.
std::size_t utf8_length(const std::string& text, std::size_t at)
{
    auto lead = static_cast<unsigned char>(text[at]);
    if (lead < FIRST_NON_ASCII)
        return 1;
    for (const utf8_lead& kind : UTF8_LEADS) {
        if (lead < kind.first || lead > kind.last)
            continue;
        if (!byte_between(text, at + 1, kind.second_lowest, kind.second_highest))
            return 0;
        for (std::size_t i = 2; i < kind.length; ++i) {
            if (!byte_between(text, at + i, FIRST_NON_ASCII, LAST_CONTINUATION))
                return 0;
        }
        return kind.length;
    }
    return 0;
}

}  // namespace

std::string json_string(const std::string& name)
{
    std::string quoted = "\"";
    for (std::size_t at = 0; at < name.size();) {
        char character = name[at];
        auto byte = static_cast<unsigned char>(character);
        std::size_t length = utf8_length(name, at);
        if (length == 0) {
            quoted += "\\uFFFD";
            ++at;
            continue;
        }
        if (length > 1) {
            quoted.append(name, at, length);
            at += length;
            continue;
        }
        ++at;
        if (character == '"' || character == '\\') {
            quoted += '\\';
            quoted += character;
        } else if (byte < FIRST_PRINTABLE) {
            char escape[sizeof "\\u0000"];
            (void)std::snprintf(escape, sizeof escape, "\\u%04X", byte);  // always fits
            quoted += escape;
        } else {
            quoted += character;
        }
    }
    return quoted + "\"";
}
