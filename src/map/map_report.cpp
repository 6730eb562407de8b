// SPDX-License-Identifier: MIT
// The overlaps, the summary and the two forms of the report.
#include "map/map_report.h"

#include <algorithm>
#include <cstring>

#include "conversion/memory_image.h"
#include "conversion/run_outcome.h"

namespace {

constexpr const char* TYPE_NAMES[RECORD_TYPES] = {"S1", "S2", "S3"};
constexpr unsigned FIRST_PRINTABLE = 0x20;

const address_ranges& ranges_of(const file_map& map, record_type type)
{
    return map.ranges[static_cast<std::size_t>(type)];
}

// Every address that a file's data records set, whatever their type.
address_ranges all_ranges_of(const file_map& map)
{
    return union_of({&ranges_of(map, record_type::s1), &ranges_of(map, record_type::s2),
                     &ranges_of(map, record_type::s3)});
}

struct typed_region {
    address_range range;
    std::size_t type;
};

// Walks a file's regions of all types in ascending order of their first address, each type's
// list being in that order already.
class region_walk {
public:
    explicit region_walk(const file_map& map) : map_(map) {}

    // The next region into region; false after the last.
    bool next(typed_region& region)
    {
        std::size_t best = RECORD_TYPES;
        for (std::size_t type = 0; type < RECORD_TYPES; ++type) {
            if (at_[type] < map_.ranges[type].size() &&
                (best == RECORD_TYPES ||
                 map_.ranges[type][at_[type]].first < map_.ranges[best][at_[best]].first))
                best = type;
        }
        if (best == RECORD_TYPES)
            return false;
        region = {map_.ranges[best][at_[best]++], best};
        return true;
    }

private:
    const file_map& map_;
    std::size_t at_[RECORD_TYPES] = {};
};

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

// name as a JSON string, quotes included; a byte that is no part of a UTF-8 character is given as
// U+FFFD, the replacement character.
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

// The report's text, gathered and written in large pieces, since a file of scattered records
// has as many regions as records; a failed write is remembered and told at the end.
struct report_stream {
    std::FILE* stream;
    std::vector<char> pending;  // REPORT_BUFFER_SIZE bytes, of which used hold text
    std::size_t used;
    bool failed;
};

constexpr std::size_t REPORT_WRITE_SIZE = std::size_t{64} * 1024;
constexpr std::size_t REPORT_BUFFER_SIZE = 2 * REPORT_WRITE_SIZE;
constexpr unsigned ADDRESS_DIGITS = 8;
constexpr unsigned HEX_DIGIT_BITS = 4;
constexpr unsigned DECIMAL_BASE = 10;
constexpr int REGION_SIZE_WIDTH = 10;

report_stream report_to(std::FILE* stream)
{
    return {stream, std::vector<char>(REPORT_BUFFER_SIZE), 0, false};
}

void write_pending(report_stream& out)
{
    if (out.used != 0 && std::fwrite(out.pending.data(), 1, out.used, out.stream) != out.used)
        out.failed = true;
    out.used = 0;
}

// Room for length more characters at the end of the pending text, where length is at most
// REPORT_WRITE_SIZE.
char* room_for(report_stream& out, std::size_t length)
{
    if (out.used + length > REPORT_BUFFER_SIZE)
        write_pending(out);
    return out.pending.data() + out.used;
}

void taken(report_stream& out, const char* end)
{
    out.used = static_cast<std::size_t>(end - out.pending.data());
    if (out.used >= REPORT_WRITE_SIZE)
        write_pending(out);
}

void put(report_stream& out, const char* text, std::size_t length)
{
    if (length > REPORT_WRITE_SIZE) {
        write_pending(out);
        if (std::fwrite(text, 1, length, out.stream) != length)
            out.failed = true;
        return;
    }
    char* at = room_for(out, length);
    std::memcpy(at, text, length);
    taken(out, at + length);
}

void put(report_stream& out, const char* text)
{
    put(out, text, std::strlen(text));
}

void put(report_stream& out, const std::string& text)
{
    put(out, text.data(), text.size());
}

constexpr std::size_t ADDRESS_TEXT_LENGTH = 2 + ADDRESS_DIGITS;

// Writes address as 0x and eight capital hex digits at text.
char* address_text(char* text, std::uint32_t address)
{
    constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    *text++ = '0';
    *text++ = 'x';
    for (unsigned i = ADDRESS_DIGITS; i-- > 0;)
        *text++ = HEX_DIGITS[address >> (HEX_DIGIT_BITS * i) & 0xF];
    return text;
}

void put_address(report_stream& out, std::uint32_t address)
{
    char text[ADDRESS_TEXT_LENGTH];
    put(out, text, static_cast<std::size_t>(address_text(text, address) - text));
}

constexpr std::size_t NUMBER_TEXT_LENGTH = 24;  // a 64-bit number's 20 digits and more

// Writes number in decimal, right-aligned in width characters, at text.
char* number_text(char* text, std::uint64_t number, int width = 0)
{
    char digits[NUMBER_TEXT_LENGTH];
    char* start = digits + sizeof digits;
    do {
        *--start = static_cast<char>('0' + number % DECIMAL_BASE);
        number /= DECIMAL_BASE;
    } while (number != 0);
    auto length = static_cast<int>(digits + sizeof digits - start);
    for (; width > length; --width)
        *text++ = ' ';
    std::memcpy(text, start, static_cast<std::size_t>(length));
    return text + length;
}

void put_number(report_stream& out, std::uint64_t number)
{
    char text[NUMBER_TEXT_LENGTH];
    put(out, text, static_cast<std::size_t>(number_text(text, number) - text));
}

// A line's range, as "  0x00000000-0x0000000F         16 bytes  ".
void put_range(report_stream& out, const address_range& range)
{
    constexpr std::size_t LONGEST =
        2 * ADDRESS_TEXT_LENGTH + NUMBER_TEXT_LENGTH + sizeof "  - bytes  ";
    char* end = room_for(out, LONGEST);
    *end++ = ' ';
    *end++ = ' ';
    end = address_text(end, range.first);
    *end++ = '-';
    end = address_text(end, range.last);
    *end++ = ' ';
    end = number_text(end, range_size(range), REGION_SIZE_WIDTH);
    constexpr char BYTES[] = " bytes  ";
    std::memcpy(end, BYTES, sizeof BYTES - 1);
    taken(out, end + sizeof BYTES - 1);
}

// Writes the characters of text, a literal, at at.
template <std::size_t SIZE>
char* literal_text(char* at, const char (&text)[SIZE])
{
    std::memcpy(at, text, SIZE - 1);
    return at + SIZE - 1;
}

// "{", then "first", "last" and "size" of range as JSON members.
void put_json_range(report_stream& out, const address_range& range)
{
    constexpr std::size_t LONGEST = 2 * ADDRESS_TEXT_LENGTH + NUMBER_TEXT_LENGTH +
                                    sizeof R"({"first": "", "last": "", "size": )";
    char* end = room_for(out, LONGEST);
    end = literal_text(end, R"({"first": ")");
    end = address_text(end, range.first);
    end = literal_text(end, R"(", "last": ")");
    end = address_text(end, range.last);
    end = literal_text(end, R"(", "size": )");
    end = number_text(end, range_size(range));
    taken(out, end);
}

bool finished(report_stream& out)
{
    write_pending(out);
    return std::fflush(out.stream) == 0 && std::ferror(out.stream) == 0 && !out.failed;
}

}  // namespace

std::vector<map_overlap> overlaps_of(const std::vector<mapped_file>& files)
{
    std::vector<map_overlap> overlaps;
    if (files.size() < 2)
        return overlaps;
    std::vector<address_ranges> all;
    all.reserve(files.size());
    for (const mapped_file& file : files)
        all.push_back(all_ranges_of(file.map));
    for (std::size_t later = 1; later < files.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            for (const address_range& range : intersection_of(all[later], all[earlier]))
                overlaps.push_back({range, later, earlier});
        }
    }
    return overlaps;
}

map_summary summary_of(const std::vector<mapped_file>& files, const joined_verdict& verdict)
{
    std::vector<const address_ranges*> s3;
    std::vector<const address_ranges*> s1_s2;
    map_summary summary;
    for (const mapped_file& file : files) {
        s3.push_back(&ranges_of(file.map, record_type::s3));
        s1_s2.push_back(&ranges_of(file.map, record_type::s1));
        s1_s2.push_back(&ranges_of(file.map, record_type::s2));
        for (const address_ranges& ranges : file.map.ranges) {
            if (ranges.empty())
                continue;
            summary.lowest = summary.has_data ? std::min(summary.lowest, ranges.front().first)
                                              : ranges.front().first;
            summary.highest = summary.has_data ? std::max(summary.highest, ranges.back().last)
                                               : ranges.back().last;
            summary.has_data = true;
        }
    }
    address_ranges s3_storage;
    const address_ranges& s3_union = union_in(s3, s3_storage);
    summary.in_image = addresses_between(s3_union, 0, IMAGE_SIZE);
    summary.out_of_range = addresses_between(s3_union, IMAGE_SIZE, UINT64_MAX);
    address_ranges s1_s2_storage;
    summary.s1_s2 = addresses_between(union_in(s1_s2, s1_s2_storage), 0, UINT64_MAX);
    summary.message = message_of(outcome_of_load(verdict.status));
    return summary;
}

bool print_text_report(std::FILE* stream, const std::vector<mapped_file>& files,
                       const std::vector<map_overlap>& overlaps, const map_summary& summary)
{
    report_stream out = report_to(stream);
    for (const mapped_file& file : files) {
        put(out, file.name);
        put(out, ": ");
        put_number(out, file.map.records);
        put(out, " data records, ");
        put_number(out, file.map.wrong_checksums.size());
        put(out, " wrong checksums\n");
        region_walk walk(file.map);
        for (typed_region region{}; walk.next(region);) {
            put_range(out, region.range);
            put(out, TYPE_NAMES[region.type], 2);
            put(out, "\n", 1);
        }
    }
    put(out, overlaps.empty() ? "overlaps: none\n" : "overlaps:\n");
    for (const map_overlap& overlap : overlaps) {
        put_range(out, overlap.range);
        put(out, files[overlap.file].name + " overwrites " + files[overlap.overwrites].name + "\n");
    }
    put(out, "summary:\n  in the image:  ");
    put_number(out, summary.in_image);
    put(out, " bytes\n  out of range:  ");
    put_number(out, summary.out_of_range);
    put(out, " bytes at or above ");
    put_address(out, static_cast<std::uint32_t>(IMAGE_SIZE));
    put(out, ", which s3norm refuses\n  S1 and S2:     ");
    put_number(out, summary.s1_s2);
    put(out, " bytes, which s3norm passes over\n  addresses:     ");
    if (summary.has_data) {
        put_address(out, summary.lowest);
        put(out, " to ");
        put_address(out, summary.highest);
        put(out, "\n");
    } else {
        put(out, "none\n");
    }
    put(out, "  s3norm:        ");
    put(out, summary.message);
    put(out, "\n");
    return finished(out);
}

bool print_json_report(std::FILE* stream, const std::vector<mapped_file>& files,
                       const std::vector<map_overlap>& overlaps, const map_summary& summary)
{
    report_stream out = report_to(stream);
    put(out, "{\n  \"files\": [");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const file_map& map = files[i].map;
        put(out, i == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ");
        put(out, json_string(files[i].name));
        put(out, ", \"records\": ");
        put_number(out, map.records);
        put(out, ", \"wrong_checksums\": ");
        put_number(out, map.wrong_checksums.size());
        put(out, ", \"regions\": [");
        region_walk walk(map);
        bool first_region = true;
        for (typed_region region{}; walk.next(region); first_region = false) {
            put(out, first_region ? "\n      " : ",\n      ");
            put_json_range(out, region.range);
            put(out, ", \"type\": \"");
            put(out, TYPE_NAMES[region.type], 2);
            put(out, "\"}");
        }
        put(out, first_region ? "]}" : "\n    ]}");
    }
    put(out, files.empty() ? "],\n  \"overlaps\": [" : "\n  ],\n  \"overlaps\": [");
    for (std::size_t i = 0; i < overlaps.size(); ++i) {
        const map_overlap& overlap = overlaps[i];
        put(out, i == 0 ? "\n    " : ",\n    ");
        put_json_range(out, overlap.range);
        put(out, ", \"file\": " + json_string(files[overlap.file].name) +
                     ", \"overwrites\": " + json_string(files[overlap.overwrites].name) + "}");
    }
    put(out, overlaps.empty() ? "],\n" : "\n  ],\n");
    put(out, "  \"summary\": {\"in_image\": ");
    put_number(out, summary.in_image);
    put(out, ", \"out_of_range\": ");
    put_number(out, summary.out_of_range);
    put(out, ", \"s1_s2\": ");
    put_number(out, summary.s1_s2);
    if (summary.has_data) {
        put(out, ", \"lowest\": \"");
        put_address(out, summary.lowest);
        put(out, "\", \"highest\": \"");
        put_address(out, summary.highest);
        put(out, "\", ");
    } else {
        put(out, ", \"lowest\": null, \"highest\": null, ");
    }
    put(out, "\"message\": " + json_string(summary.message) + "}\n}\n");
    return finished(out);
}
