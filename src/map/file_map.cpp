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
#include "map/data_records.h"
#include "map/map_kernel.h"
#include "map/record_sums.h"
#include "map/s3_range_keeper.h"

namespace {

constexpr unsigned S1_ADDRESS_BYTES = 2;
constexpr unsigned S2_ADDRESS_BYTES = 3;

// A checksum that is no pair of digits, whichever step finds it, is told as none.
static_assert(hex_table::NOT_A_PAIR == NO_CHECKSUM, "a pair that is no byte reads as no checksum");

using record_sums::checksum_of;
using record_sums::pair_value;
using record_sums::s3_record_sum;

// Where the loader stores an S3 record, the map takes its range and checks its checksum. A
// record comes from the piece that load_piece checks, or else from the whole line that
// load_whole_records has told it of, each of which is one line.
struct map_target {
    file_map& map;
    const line_reader& reader;
    const input_piece* piece;  // nullptr while load_whole_records runs
    const char* line_text;     // the whole line that load_whole_record checks, while that runs
    std::uint64_t line;
    bool stored;
    s3_range_keeper& s3_ranges;
};

inline void start_whole_line(map_target& target, const char* raw)
{
    target.line_text = raw;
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
    if (!has_digits ||
        std::memcmp(text + checksum_at, hex_table::DIGITS.digits[expected], DIGITS_PER_BYTE) != 0)
        take_wrong_checksum(map, target.line,
                            has_digits ? pair_value(text + checksum_at) : NO_CHECKSUM, expected);
    if (target.piece == nullptr)
        ++target.line;
    if (count > 0)
        keep_s3_range(target.s3_ranges, address, address + count - 1);
    return true;
}

// Whether the line at raw has the shape of a line of one block, as this tool writes them: its
// start and its line feed where such a line has them, and none before, unless among the
// characters that decode_whole_record finds to be digits. Reads DATA_RECORD_LENGTH characters.
bool has_block_line_shape(const char* raw)
{
    constexpr std::size_t CHECKSUM_AT = DATA_RECORD_LENGTH - 1 - DIGITS_PER_BYTE;
    return std::memcmp(raw, DATA_RECORD_START, DATA_RECORD_START_LENGTH) == 0 &&
           raw[DATA_RECORD_LENGTH - 1] == LINE_FEED && raw[CHECKSUM_AT] != LINE_FEED &&
           raw[CHECKSUM_AT + 1] != LINE_FEED;
}

// Takes, ahead of load_whole_records, the lines of one block each while decode_whole_record
// takes them (see take_block_lines). A template, as load_whole_records is, so that a kernel
// without the steps of whole records never compiles it.
template <class Kernel>
void map_block_lines(line_reader& reader, map_target& target, const Kernel& kernel)
{
    (void)take_block_lines(reader, [&target, &kernel](const char* raw) {
        whole_record_fields fields;
        whole_record record{};
        if (!has_block_line_shape(raw) ||
            !decode_whole_record(raw, DATA_RECORD_LENGTH - 1, ONE_BLOCK_OF_DATA, kernel, fields,
                                 record))
            return whole_line::declined;
        target.line_text = raw;
        (void)store_record(target, record.address, fields.data, record.data_length, kernel);
        return whole_line::taken;
    });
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
    line_reader reader;
    start_line_reader(reader, stream, buffer);
    reader.ends_last_line = joined_to_next;
    map_kernel kernel;
    input_piece piece{};
    s3_range_keeper s3_ranges{map.ranges[static_cast<std::size_t>(record_type::s3)], 0, false, {}};
    map_target target{map, reader, &piece, nullptr, 1, false, s3_ranges};
    if (!find_most_ranges(stream, s3_ranges)) {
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
                map_block_lines(reader, target, kernel);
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
    finish_s3_ranges(s3_ranges);
    for (address_ranges& ranges : map.ranges)
        merge_ranges(ranges);
    return true;
}
