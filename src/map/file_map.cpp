// SPDX-License-Identifier: MIT
// The map's pass over a file: the input's pieces cut as the loader cuts them, each S3 piece
// judged by the loader's own load_piece (so that a line s3norm refuses is refused here at the
// same line, and its verdict on the joined files is the loader's), S1 and S2 lines checked in
// the same shape, and every data record's range and checksum taken.
#include "map/file_map.h"

#include <cstring>

#include "conversion/instruction_set.h"
#include "conversion/piece_reader.h"
#include "conversion/s3_loader_loop.h"
#include "kernels/hex_kernel_table.h"
#include "kernels/record_format.h"

namespace {

constexpr unsigned S1_ADDRESS_BYTES = 2;
constexpr unsigned S2_ADDRESS_BYTES = 3;
constexpr unsigned BYTE_MASK = 0xFF;
constexpr unsigned BITS_PER_BYTE = 8;

// The chosen instruction set's steps as the loader's loops take a kernel: its search for line
// feeds and its decoding of a field, each one call through the set.
struct chosen_kernel {
    static constexpr bool HAS_WHOLE_RECORD_STEPS = false;
    static constexpr std::size_t LINE_FEED_SEARCH_OVERREAD = SEARCH_SLACK;
    const instruction_set* set;

    const char* find_line_feed(const char* text, std::size_t window) const
    {
        return set->find_line_feed(text, window);
    }
};

std::size_t decode_field(const chosen_kernel& kernel, const char* text, std::size_t digits,
                         unsigned char* bytes)
{
    return kernel.set->decode(text, digits, bytes);
}

// The byte that the two characters at text spell, or NO_CHECKSUM.
unsigned pair_value(const char* text)
{
    return hex_table::PAIRS.value[hex_table::kernel::pair_at(text, 0)];
}

unsigned checksum_of(unsigned sum)
{
    return ~sum & BYTE_MASK;
}

// Where the loader stores an S3 record, the map takes its range and checks its checksum.
struct map_target {
    file_map& map;
    const input_piece* piece;
    std::uint64_t line;
    bool stored;
};

bool store_record(map_target& target, std::size_t address, const unsigned char* data,
                  std::size_t count, const chosen_kernel& /*kernel*/)
{
    target.stored = true;
    file_map& map = target.map;
    ++map.records;
    unsigned sum = static_cast<unsigned>(count + COUNT_OVERHEAD);
    for (unsigned shift = 0; shift < ADDRESS_BYTES * BITS_PER_BYTE; shift += BITS_PER_BYTE)
        sum += static_cast<unsigned>(address >> shift) & BYTE_MASK;
    for (std::size_t i = 0; i < count; ++i)
        sum += data[i];
    std::size_t checksum_at = DATA_POSITION + DIGITS_PER_BYTE * count;
    unsigned given = checksum_at + DIGITS_PER_BYTE <= target.piece->length
                         ? pair_value(target.piece->text + checksum_at)
                         : NO_CHECKSUM;
    if (given != checksum_of(sum))
        map.wrong_checksums.push_back({target.line, given, checksum_of(sum)});
    if (count > 0) {
        add_range(map.ranges[static_cast<std::size_t>(record_type::s3)],
                  static_cast<std::uint32_t>(address),
                  static_cast<std::uint32_t>(address + count - 1));
    }
    return true;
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
                             const chosen_kernel& kernel, data_record& record)
{
    unsigned char fields[MAX_FIELD_BYTES];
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
    for (std::size_t i = 0; i < length; ++i)
        sum += fields[COUNT_BYTES + address_bytes + i];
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
                      const chosen_kernel& kernel, joined_verdict& verdict)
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

bool read_file_map(std::FILE* stream, file_map& map, joined_verdict& verdict)
{
    std::vector<char> chunk(INPUT_CHUNK_SIZE + SEARCH_SLACK);
    piece_reader reader;
    start_piece_reader(reader, stream, chunk.data());
    reader.ends_last_line = true;
    chosen_kernel kernel{&fastest_instruction_set()};
    input_piece piece{};
    map_target target{map, &piece, 1, false};
    bool at_line_start = true;
    while (read_piece(reader, piece, kernel)) {
        if (const char* fault = map_piece(piece, at_line_start, target, kernel, verdict)) {
            map.fault_line = target.line;
            map.fault = fault;
            return false;
        }
        at_line_start = piece.text[piece.length - 1] == LINE_FEED;
        if (at_line_start)
            ++target.line;
    }
    if (reader.read_failed) {
        if (!verdict.decided)
            verdict = {load_status::read_error, true};
        map.fault = "cannot be read";
        return false;
    }
    if (reader.ended_at_ctrl_z)
        verdict.decided = true;
    for (address_ranges& ranges : map.ranges)
        merge_ranges(ranges);
    return true;
}
