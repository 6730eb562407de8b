// SPDX-License-Identifier: MIT
// The map's pass over a file: the input's pieces cut as the loader cuts them, each S3 piece
// judged by the loader's own load_piece (so that a line s3norm refuses is refused here at the
// same line, and its verdict on the joined files is the loader's), S1 and S2 lines checked in
// the same shape, and every data record's range and checksum taken.
#include "map/file_map.h"

#include <algorithm>
#include <cstring>

#include "conversion/line_reader.h"
#include "conversion/s3_loader_loop.h"
#include "kernels/hex_kernel_table.h"
#include "kernels/record_format.h"
#include "kernels/step_inlining.h"

#if defined(__x86_64__) && !defined(S3NORM_NO_SIMD)
#include "kernels/hex_kernel_sse2.h"
#elif defined(__aarch64__) && defined(__BYTE_ORDER__) &&                                           \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(S3NORM_NO_SIMD)
#include "kernels/hex_kernel_neon.h"
#endif

namespace {

constexpr unsigned S1_ADDRESS_BYTES = 2;
constexpr unsigned S2_ADDRESS_BYTES = 3;
constexpr unsigned BYTE_MASK = 0xFF;
constexpr unsigned BITS_PER_BYTE = 8;

// The kernel of the map's pass: the SIMD one that every processor of its kind runs, so that it
// needs no target region of its own, and the table one elsewhere. The loader's loops run around
// it as they run around every instruction set's.
#if defined(__x86_64__) && !defined(S3NORM_NO_SIMD)
using map_kernel = hex_sse2::kernel;
#elif defined(__aarch64__) && defined(__BYTE_ORDER__) &&                                           \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(S3NORM_NO_SIMD)
using map_kernel = hex_neon::kernel;
#else
using map_kernel = hex_table::kernel;
#endif

// The byte that the two characters at text spell, or NO_CHECKSUM.
unsigned pair_value(const char* text)
{
    return hex_table::PAIRS.value[hex_table::kernel::pair_at(text, 0)];
}

unsigned checksum_of(unsigned sum)
{
    return ~sum & BYTE_MASK;
}

constexpr std::uint64_t EVEN_BYTES = 0x00FF00FF00FF00FF;
constexpr std::uint64_t LANE_ONES = 0x0001000100010001;
constexpr unsigned TOP_LANE_SHIFT = 48;

// The bytes of word added in pairs, each pair in a 16-bit lane.
std::uint64_t pair_lanes(std::uint64_t word)
{
    return (word & EVEN_BYTES) + (word >> BITS_PER_BYTE & EVEN_BYTES);
}

// The sum of count bytes at data and of the 16-bit lanes of lanes, as far as its low byte:
// eight bytes at a time in such lanes, whose sum in the top lane a record's at most
// MAX_RECORD_COUNT bytes cannot overflow, since every line's checksum is taken.
S3NORM_LOOP_STEP unsigned byte_sum(const unsigned char* data, std::size_t count,
                                   std::uint64_t lanes = 0)
{
    static_assert(MAX_RECORD_COUNT * BYTE_MASK < 0x10000, "the top lane holds a record's sum");
    std::size_t i = 0;
    for (; i + sizeof lanes <= count; i += sizeof lanes) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        lanes += pair_lanes(word);
    }
    auto sum = static_cast<unsigned>(lanes * LANE_ONES >> TOP_LANE_SHIFT);
    for (; i < count; ++i)
        sum += data[i];
    return sum;
}

// Where the loader stores an S3 record, the map takes its range and checks its checksum. A
// record comes from the piece that load_piece checks, or else from the whole line that
// load_whole_records has told it of, each of which is one line.
struct map_target {
    file_map& map;
    const piece_reader& reader;
    const input_piece* piece;  // nullptr while load_whole_records runs
    const char* line_text;     // the whole line that load_whole_record checks, while that runs
    std::uint64_t line;
    bool stored;
    std::size_t most_ranges;          // the S3 ranges that the file can hold at most, 0 if unknown
    bool ranges_judged;               // whether the S3 ranges' order has been judged
    address_bitmap& close_addresses;  // a scattered file's S3 addresses that lie close
};

void start_whole_line(map_target& target, const char* raw)
{
    target.line_text = raw;
}

// A file whose S3 records have left this many ranges apart comes in no order. Where those lie
// within a bitmap's window and the file can hold many more, the addresses inside the window are
// marked in the bitmap from then on, and only the others go to the list of ranges; otherwise the
// list is given room for as many as the file can hold, rather than grown step by step.
constexpr std::size_t SCATTERED_RANGES = 4096;
constexpr std::size_t BITMAP_RANGES = 65536;
// The shortest S3 line that sets a byte: "S3", count, address, one byte, checksum, line feed.
constexpr std::size_t SHORTEST_RECORD_LINE = 2 + 2 * (COUNT_BYTES + ADDRESS_BYTES + 1 + 1) + 1;

// The number of S3 ranges that stream's file could hold at most, from its size, or 0 where the
// stream cannot tell its size. False where the stream could not be put back at its start.
bool find_most_ranges(std::FILE* stream, std::size_t& most_ranges)
{
    most_ranges = 0;
    long start = std::ftell(stream);
    if (start < 0 || std::fseek(stream, 0, SEEK_END) != 0)
        return true;
    long size = std::ftell(stream);
    if (std::fseek(stream, start, SEEK_SET) != 0)
        return false;
    if (size > start)
        most_ranges = static_cast<std::size_t>(size - start) / SHORTEST_RECORD_LINE;
    return true;
}

// Marks what lies of first to last inside bitmap's window, and adds the rest to ranges.
void add_around_bitmap(address_bitmap& bitmap, address_ranges& ranges, std::uint64_t first,
                       std::uint64_t last)
{
    if (first < bitmap.base)
        add_range(ranges, static_cast<std::uint32_t>(first),
                  static_cast<std::uint32_t>(last < bitmap.base ? last : bitmap.base - 1));
    if (last >= bitmap.base && first < bitmap.bound)
        mark_addresses(bitmap, first > bitmap.base ? first : bitmap.base,
                       last < bitmap.bound ? last : bitmap.bound - 1);
    if (last >= bitmap.bound)
        add_range(ranges, static_cast<std::uint32_t>(first > bitmap.bound ? first : bitmap.bound),
                  static_cast<std::uint32_t>(last));
}

// Takes the addresses first to last of an S3 record where the bitmap is in use, or where the
// ranges have just become SCATTERED_RANGES, which decides how the rest are kept.
S3NORM_RARE_STEP void add_s3_range_apart(map_target& target, std::uint64_t first,
                                         std::uint64_t last)
{
    address_ranges& ranges = target.map.ranges[static_cast<std::size_t>(record_type::s3)];
    address_bitmap& bitmap = target.close_addresses;
    if (!bitmap.words.empty()) {
        add_around_bitmap(bitmap, ranges, first, last);
        return;
    }
    target.ranges_judged = true;
    if (target.most_ranges >= BITMAP_RANGES) {
        std::uint64_t lowest = first;
        std::uint64_t highest = last;
        for (const address_range& range : ranges) {
            lowest = std::min<std::uint64_t>(lowest, range.first);
            highest = std::max<std::uint64_t>(highest, range.last);
        }
        if (highest - lowest < BITMAP_WINDOW) {
            start_address_bitmap(bitmap, lowest);
            address_ranges outside;
            for (const address_range& range : ranges)
                add_around_bitmap(bitmap, outside, range.first, range.last);
            ranges.swap(outside);
            add_around_bitmap(bitmap, ranges, first, last);
            return;
        }
    }
    if (target.most_ranges > ranges.capacity())
        ranges.reserve(target.most_ranges);
    add_range(ranges, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
}

// Takes the addresses first to last of an S3 record.
S3NORM_LOOP_STEP void add_s3_range(map_target& target, std::uint64_t first, std::uint64_t last)
{
    address_ranges& ranges = target.map.ranges[static_cast<std::size_t>(record_type::s3)];
    if (target.close_addresses.words.empty() &&
        (target.ranges_judged || ranges.size() < SCATTERED_RANGES)) {
        add_range(ranges, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
        return;
    }
    add_s3_range_apart(target, first, last);
}

constexpr std::size_t WORD_CHARACTERS = sizeof(std::uint64_t);
constexpr std::size_t DIGIT_WORDS =
    (DIGITS_PER_BYTE * MAX_RECORD_DATA_BYTES + WORD_CHARACTERS - 1) / WORD_CHARACTERS;
constexpr std::size_t DIGIT_WORD_CHARACTERS = DIGIT_WORDS * WORD_CHARACTERS;
constexpr unsigned NIBBLE_BITS = 4;
constexpr unsigned char LOW_NIBBLE = BYTE_MASK >> NIBBLE_BITS;

// Bytes whose window of DIGIT_WORD_CHARACTERS from DIGIT_WORD_CHARACTERS - n on keeps the low
// nibbles of the first n characters of as many and drops the rest, in any byte order.
struct keep_table {
    unsigned char bytes[2 * DIGIT_WORD_CHARACTERS];
};

constexpr keep_table make_keep_table()
{
    keep_table table{};
    for (std::size_t i = 0; i < DIGIT_WORD_CHARACTERS; ++i)
        table.bytes[i] = LOW_NIBBLE;
    return table;
}

constexpr keep_table KEEP = make_keep_table();

constexpr std::uint64_t BYTE_ONES = 0x0101010101010101;
constexpr unsigned LETTER_BIT_SHIFT = 6;  // of 'A' to 'F', not of '0' to '9'
constexpr unsigned LETTER_RISE = 9;       // from 'A' & 0x0F up to 10

// The sum of the count bytes that the capital hex digits at digits spell, in the 16-bit lanes of
// a word, where count is at most CHARACTERS / 2: every character of CHARACTERS is taken, and
// those past the record's dropped, so that no branch depends on the record's length. Reads
// CHARACTERS characters at digits.
template <std::size_t CHARACTERS>
S3NORM_LOOP_STEP std::uint64_t digit_lanes(const char* digits, std::size_t count)
{
    static_assert(CHARACTERS % WORD_CHARACTERS == 0 && CHARACTERS <= DIGIT_WORD_CHARACTERS,
                  "whole words that the table keeps");
    static_assert(DIGIT_WORDS * (LOW_NIBBLE + 1) <= BYTE_MASK,
                  "a byte holds the sum of its digits' values");
    std::uint64_t values = 0;   // each byte: its characters' low nibbles
    std::uint64_t letters = 0;  // each byte: how many of its characters are letters
    const unsigned char* keep = KEEP.bytes + DIGIT_WORD_CHARACTERS - DIGITS_PER_BYTE * count;
    for (std::size_t i = 0; i < CHARACTERS; i += WORD_CHARACTERS) {
        std::uint64_t word;
        std::uint64_t kept;
        std::memcpy(&word, digits + i, sizeof word);
        std::memcpy(&kept, keep + i, sizeof kept);
        values += word & kept;
        letters += word >> LETTER_BIT_SHIFT & kept & BYTE_ONES;
    }
    values += letters * LETTER_RISE;
    // The first digit of each pair, the high one, lies in the lower byte of a lane in memory.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::uint64_t high = values >> BITS_PER_BYTE & EVEN_BYTES;
    std::uint64_t low = values & EVEN_BYTES;
#else
    std::uint64_t high = values & EVEN_BYTES;
    std::uint64_t low = values >> BITS_PER_BYTE & EVEN_BYTES;
#endif
    return (high << NIBBLE_BITS) + low;
}

// The low byte of the sum of an S3 record's count, address and data bytes, which its checksum
// complements, for the record at text whose data has been decoded into data.
S3NORM_LOOP_STEP unsigned s3_record_sum(const char* text, std::size_t address,
                                        const unsigned char* data, std::size_t count)
{
    static_assert((MAX_RECORD_DATA_BYTES + ADDRESS_BYTES) * BYTE_MASK < 0x10000,
                  "the top lane holds a record's sum");
    // A sum takes the address's bytes in any order.
    std::uint64_t lanes = pair_lanes(static_cast<std::uint32_t>(address));
    auto overhead = static_cast<unsigned>(count + COUNT_OVERHEAD);
    // Most records hold one block, whose two words are summed as they stand. Others come in
    // lengths of every kind, which the digits' sum takes without a branch on them but whether
    // they fit a block, as the loader's steps have just found.
    if (count == RECORD_BLOCK_BYTES)
        return overhead + byte_sum(data, RECORD_BLOCK_BYTES, lanes);
    if (count < RECORD_BLOCK_BYTES)
        lanes += digit_lanes<DIGITS_PER_BYTE * RECORD_BLOCK_BYTES>(text + DATA_POSITION, count);
    else
        lanes += digit_lanes<DIGIT_WORD_CHARACTERS>(text + DATA_POSITION, count);
    return overhead + static_cast<unsigned>(lanes * LANE_ONES >> TOP_LANE_SHIFT);
}

S3NORM_RARE_STEP void take_wrong_checksum(file_map& map, std::uint64_t line, unsigned given,
                                          unsigned expected)
{
    map.wrong_checksums.push_back({line, given, expected});
}

S3NORM_LOOP_STEP bool store_record(map_target& target, std::size_t address,
                                   const unsigned char* data, std::size_t count,
                                   const map_kernel& /*kernel*/)
{
    target.stored = true;
    file_map& map = target.map;
    ++map.records;
    // A piece may end before its checksum's digits. A whole line's lie inside its window, where
    // a line feed in their place is no digit.
    const char* text = target.piece != nullptr ? target.piece->text : target.line_text;
    unsigned expected = checksum_of(s3_record_sum(text, address, data, count));
    std::size_t checksum_at = DATA_POSITION + DIGITS_PER_BYTE * count;
    bool has_digits =
        target.piece == nullptr || checksum_at + DIGITS_PER_BYTE <= target.piece->length;
    if (!has_digits || std::memcmp(text + checksum_at, hex_table::DIGITS.digits[expected],
                                   DIGITS_PER_BYTE) != 0)
        take_wrong_checksum(map, target.line,
                            has_digits ? pair_value(text + checksum_at) : NO_CHECKSUM, expected);
    if (target.piece == nullptr)
        ++target.line;
    if (count > 0)
        add_s3_range(target, address, address + count - 1);
    return true;
}

// Whether the line at raw has the shape of a line of one block, as this tool writes them: its
// start and its line feed where such a line has them, and none before, unless among the
// characters that load_whole_record finds to be digits. Reads DATA_RECORD_LENGTH characters.
bool has_block_line_shape(const char* raw)
{
    constexpr std::size_t CHECKSUM_AT = DATA_RECORD_LENGTH - 1 - DIGITS_PER_BYTE;
    return std::memcmp(raw, DATA_RECORD_START, DATA_RECORD_START_LENGTH) == 0 &&
           raw[DATA_RECORD_LENGTH - 1] == LINE_FEED && raw[CHECKSUM_AT] != LINE_FEED &&
           raw[CHECKSUM_AT + 1] != LINE_FEED;
}

// Takes, ahead of load_whole_records, the lines of one block each from the reader's position,
// refilling it as it goes, while load_whole_record takes them with a whole window after their
// start, as load_whole_records would, and leaves the reader at the first line not taken. Where
// every line has that shape, as in a file that this tool wrote, none needs a search for its
// line feed.
void take_block_lines(piece_reader& reader, map_target& target, const map_kernel& kernel)
{
    for (;;) {
        fill_window(reader);
        std::size_t begin = reader.begin;
        std::size_t limit = whole_windows_end(reader);
        if (begin >= limit)
            return;
        bool taken = true;
        for (; begin < limit; begin += DATA_RECORD_LENGTH) {
            const char* raw = reader.chunk + begin;
            target.line_text = raw;
            taken = has_block_line_shape(raw) &&
                    load_whole_record(raw, DATA_RECORD_LENGTH - 1, target, kernel) ==
                        whole_line::taken;
            if (!taken)
                break;
        }
        skip_to(reader, begin);
        if (!taken)
            return;
    }
}

// A data record as the map reads it, in any of the three address sizes.
struct data_record {
    std::uint32_t address;
    std::size_t length;
    unsigned given_checksum;
    unsigned expected_checksum;
};

// Reads the data record of piece whose address has address_bytes bytes, with the loader's
// checks in the loader's order but for the image's bounds, which only an address field's
// own bounds replace; the fault's words, or nullptr.
const char* read_data_record(const input_piece& piece, unsigned address_bytes,
                             const map_kernel& kernel, data_record& record)
{
    unsigned char fields[MAX_FIELD_BYTES] = {};  // only the valid ones are read
    std::size_t digits = piece.length > COUNT_POSITION
                             ? (piece.length - COUNT_POSITION) & ~(DIGITS_PER_BYTE - 1)
                             : 0;
    std::size_t valid = decode_field(kernel, piece.text + COUNT_POSITION, digits, fields);
    if (valid < COUNT_BYTES)
        return "its count is not two capital hex digits";
    unsigned count = fields[0];
    if (count > MAX_RECORD_COUNT)
        return "its count is above 0x28, the most that s3norm reads (S-record too long!)";
    if (valid < COUNT_BYTES + address_bytes)
        return "its address is not capital hex digits";
    if (count < address_bytes + CHECKSUM_BYTES)
        return "its count is smaller than its address and checksum";
    std::size_t length = count - address_bytes - CHECKSUM_BYTES;
    if (valid < COUNT_BYTES + address_bytes + length)
        return "its data is not capital hex digits, or the line ends inside it";
    std::uint32_t address = 0;
    unsigned sum = count;
    for (unsigned i = 0; i < address_bytes; ++i) {
        address = address << BITS_PER_BYTE | fields[COUNT_BYTES + i];
        sum += fields[COUNT_BYTES + i];
    }
    if (std::uint64_t{address} + length > std::uint64_t{1} << (BITS_PER_BYTE * address_bytes))
        return "its data runs past the end of its address field's range";
    sum += byte_sum(fields + COUNT_BYTES + address_bytes, length);
    record.address = address;
    record.length = length;
    record.given_checksum = valid > count ? fields[count] : NO_CHECKSUM;
    record.expected_checksum = checksum_of(sum);
    return nullptr;
}

void take_record(file_map& map, record_type type, const data_record& record, std::uint64_t line)
{
    ++map.records;
    if (record.given_checksum != record.expected_checksum)
        map.wrong_checksums.push_back({line, record.given_checksum, record.expected_checksum});
    if (record.length > 0) {
        add_range(map.ranges[static_cast<std::size_t>(type)], record.address,
                  static_cast<std::uint32_t>(record.address + record.length - 1));
    }
}

// The words of a fault in a piece that does not start with "S".
const char* fault_before_type(const input_piece& piece, bool at_line_start)
{
    if (!at_line_start)
        return "the line is longer than 80 characters";
    if (piece.text[0] == LINE_FEED)
        return "an empty line";
    return "the line does not start with S";
}

// Checks one piece and takes its record; the fault's words, or nullptr.
const char* map_piece(const input_piece& piece, bool at_line_start, map_target& target,
                      const map_kernel& kernel, joined_verdict& verdict)
{
    bool refused = false;
    target.stored = false;
    load_status status = load_piece(piece, target, kernel, refused);
    if (!verdict.decided && status != load_status::ok) {
        verdict.status = status;
        verdict.decided = true;
    }
    if (target.stored)
        return nullptr;
    if (piece.text[0] != 'S')
        return fault_before_type(piece, at_line_start);
    char type = piece.length > TYPE_POSITION ? piece.text[TYPE_POSITION] : '\0';
    unsigned address_bytes = 0;
    record_type kind = record_type::s3;
    switch (type) {
    case '1':
        address_bytes = S1_ADDRESS_BYTES;
        kind = record_type::s1;
        break;
    case '2':
        address_bytes = S2_ADDRESS_BYTES;
        kind = record_type::s2;
        break;
    case '3': address_bytes = ADDRESS_BYTES; break;
    default: return nullptr;  // S0, S5 to S9: no data
    }
    data_record record{};
    const char* fault = read_data_record(piece, address_bytes, kernel, record);
    // The loader refuses an S3 record for its form only with these; the words are the map's.
    if (kind == record_type::s3 && status != load_status::out_of_range)
        return fault != nullptr ? fault : "s3norm cannot read it";
    if (fault != nullptr)
        return fault;
    take_record(target.map, kind, record, target.line);
    return nullptr;
}

}  // namespace

std::size_t map_buffer_size()
{
    return INPUT_CHUNK_SIZE + SEARCH_SLACK;
}

bool read_file_map(std::FILE* stream, char* buffer, bool joined_to_next, file_map& map,
                   joined_verdict& verdict)
{
    piece_reader reader;
    start_piece_reader(reader, stream, buffer);
    reader.ends_last_line = joined_to_next;
    map_kernel kernel;
    input_piece piece{};
    address_bitmap close_addresses;
    map_target target{map, reader, &piece, nullptr, 1, false, 0, false, close_addresses};
    if (!find_most_ranges(stream, target.most_ranges)) {
        map.fault = "cannot be read";
        return false;
    }
    bool at_line_start = true;
    // As in the loader's loop: runs of lines of other types are left to the pieces.
    bool after_s3_record = true;
    for (;;) {
        if constexpr (map_kernel::HAS_WHOLE_RECORD_STEPS) {
            if (after_s3_record) {
                target.piece = nullptr;
                std::uint64_t line_before = target.line;
                take_block_lines(reader, target, kernel);
                (void)load_whole_records(reader, target, kernel);  // the map refuses none
                if (target.line != line_before)
                    at_line_start = true;
                target.piece = &piece;
            }
        }
        if (!read_piece(reader, piece, kernel))
            break;
        if (const char* fault = map_piece(piece, at_line_start, target, kernel, verdict)) {
            map.fault_line = target.line;
            map.fault = fault;
            return false;
        }
        at_line_start = piece.text[piece.length - 1] == LINE_FEED;
        if (at_line_start)
            ++target.line;
        after_s3_record = piece.length > TYPE_POSITION && piece.text[TYPE_POSITION] == '3';
    }
    if (reader.read_failed) {
        if (!verdict.decided)
            verdict = {load_status::read_error, true};
        map.fault = "cannot be read";
        return false;
    }
    if (reader.ended_at_ctrl_z)
        verdict.decided = true;
    if (!close_addresses.words.empty())
        add_marked_runs(close_addresses, map.ranges[static_cast<std::size_t>(record_type::s3)]);
    for (address_ranges& ranges : map.ranges)
        merge_ranges(ranges);
    return true;
}
