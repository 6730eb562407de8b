// SPDX-License-Identifier: MIT
// The report's stream and its fields: each line's text is made in the room kept for it at the
// end of the pending text, a pair of digits at a time from tables.
#include "map/report_text.h"

#include <cstring>

#include "kernels/hex_kernel_table.h"

namespace {

constexpr std::size_t REPORT_WRITE_SIZE = std::size_t{64} * 1024;
constexpr std::size_t REPORT_BUFFER_SIZE = 2 * REPORT_WRITE_SIZE;
constexpr unsigned DECIMAL_BASE = 10;
constexpr unsigned DECIMAL_PAIR_BASE = DECIMAL_BASE * DECIMAL_BASE;
constexpr std::size_t REGION_SIZE_WIDTH = 10;

// The two decimal digits of every number below 100.
struct decimal_pair_table {
    char digits[DECIMAL_PAIR_BASE][2];
};

constexpr decimal_pair_table make_decimal_pair_table()
{
    decimal_pair_table table{};
    for (unsigned number = 0; number < DECIMAL_PAIR_BASE; ++number) {
        table.digits[number][0] = static_cast<char>('0' + number / DECIMAL_BASE);
        table.digits[number][1] = static_cast<char>('0' + number % DECIMAL_BASE);
    }
    return table;
}

constexpr decimal_pair_table DECIMAL_PAIRS = make_decimal_pair_table();

// The same, with a space for the leading zero of a number below 10.
constexpr decimal_pair_table make_aligned_pair_table()
{
    decimal_pair_table table = make_decimal_pair_table();
    for (unsigned number = 0; number < DECIMAL_BASE; ++number)
        table.digits[number][0] = ' ';
    return table;
}

constexpr decimal_pair_table ALIGNED_PAIRS = make_aligned_pair_table();

void write_pending(report_stream& out)
{
    if (out.used != 0 && std::fwrite(out.pending.get(), 1, out.used, out.stream) != out.used)
        out.failed = true;
    out.used = 0;
}

// Room for length more characters at the end of the pending text, where length is at most
// REPORT_WRITE_SIZE.
char* room_for(report_stream& out, std::size_t length)
{
    if (out.used + length > REPORT_BUFFER_SIZE)
        write_pending(out);
    return out.pending.get() + out.used;
}

void taken(report_stream& out, const char* end)
{
    out.used = static_cast<std::size_t>(end - out.pending.get());
    if (out.used >= REPORT_WRITE_SIZE)
        write_pending(out);
}

constexpr std::size_t ADDRESS_TEXT_LENGTH = 2 + 2 * sizeof(std::uint32_t);

// Writes address as 0x and eight capital hex digits at text.
char* address_text(char* text, std::uint32_t address)
{
    *text++ = '0';
    *text++ = 'x';
    for (unsigned byte = sizeof address; byte-- > 0; text += 2)
        std::memcpy(text, hex_table::DIGITS.digits[address >> (BITS_PER_BYTE * byte) & BYTE_MASK],
                    2);
    return text;
}

constexpr std::size_t NUMBER_TEXT_LENGTH = 20;  // a 64-bit number's digits

// The decimal digits of number, ending at end; where they start.
char* decimal_digits_before(char* end, std::uint64_t number)
{
    for (; number >= DECIMAL_PAIR_BASE; number /= DECIMAL_PAIR_BASE) {
        end -= 2;
        std::memcpy(end, DECIMAL_PAIRS.digits[number % DECIMAL_PAIR_BASE], 2);
    }
    if (number >= DECIMAL_BASE) {
        end -= 2;
        std::memcpy(end, DECIMAL_PAIRS.digits[number], 2);
    } else {
        *--end = static_cast<char>('0' + number);
    }
    return end;
}

// The number of decimal digits of number.
std::size_t decimal_length(std::uint64_t number)
{
    std::size_t length = 1;
    for (; number >= DECIMAL_PAIR_BASE; number /= DECIMAL_PAIR_BASE)
        length += 2;
    return number >= DECIMAL_BASE ? length + 1 : length;
}

// Writes number in decimal at text. The digits go straight to their place, never through a
// buffer that a wider copy would read back before its stores are done.
char* number_text(char* text, std::uint64_t number)
{
    char* end = text + decimal_length(number);
    decimal_digits_before(end, number);
    return end;
}

// A range's size, at most 2^32, has at most as many digits as the region's lines keep for it.
constexpr std::uint64_t LARGEST_RANGE_SIZE = std::uint64_t{1} << 32;
static_assert(LARGEST_RANGE_SIZE < 10'000'000'000, "a range's size fits its column");
constexpr char SIZE_COLUMN[REGION_SIZE_WIDTH + 1] = "          ";

// Writes a range's size right-aligned in REGION_SIZE_WIDTH characters.
char* range_size_text(char* text, std::uint64_t size)
{
    std::memcpy(text, SIZE_COLUMN, REGION_SIZE_WIDTH);
    char* end = text + REGION_SIZE_WIDTH;
    // Most regions of a scattered file are shorter than 100 bytes, and take no branch on their
    // number of digits.
    if (size < DECIMAL_PAIR_BASE)
        std::memcpy(end - 2, ALIGNED_PAIRS.digits[size], 2);
    else
        decimal_digits_before(end, size);
    return end;
}

// Writes the characters of text, a literal, at at.
template <std::size_t SIZE>
char* literal_text(char* at, const char (&text)[SIZE])
{
    std::memcpy(at, text, SIZE - 1);
    return at + SIZE - 1;
}

constexpr std::size_t LONGEST_RANGE_TEXT =
    2 * ADDRESS_TEXT_LENGTH + NUMBER_TEXT_LENGTH + sizeof "  - bytes  ";

char* range_text(char* end, const address_range& range)
{
    end = literal_text(end, "  ");
    end = address_text(end, range.first);
    *end++ = '-';
    end = address_text(end, range.last);
    *end++ = ' ';
    end = range_size_text(end, range_size(range));
    return literal_text(end, " bytes  ");
}

}  // namespace

report_stream report_to(std::FILE* stream)
{
    return {stream, std::unique_ptr<char[]>(new char[REPORT_BUFFER_SIZE]), 0, false};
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

void put_address(report_stream& out, std::uint32_t address)
{
    char* end = room_for(out, ADDRESS_TEXT_LENGTH);
    taken(out, address_text(end, address));
}

void put_number(report_stream& out, std::uint64_t number)
{
    char* end = room_for(out, NUMBER_TEXT_LENGTH);
    taken(out, number_text(end, number));
}

void put_range(report_stream& out, const address_range& range)
{
    char* end = room_for(out, LONGEST_RANGE_TEXT);
    taken(out, range_text(end, range));
}

void put_region_line(report_stream& out, const address_range& range, const char* type_name)
{
    char* end = room_for(out, LONGEST_RANGE_TEXT + 3);
    end = range_text(end, range);
    std::memcpy(end, type_name, 2);
    end[2] = '\n';
    taken(out, end + 3);
}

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
