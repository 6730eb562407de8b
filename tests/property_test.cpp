// Random sets of valid S3 records from fixed seeds, converted in-process: the output has the one
// shape that the tool writes, holds the last byte written to each address and 0xFF elsewhere,
// and converts again into itself.
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "block_writer.h"
#include "s3_loader.h"
#include "test_support.h"

namespace {

// Every set costs two fresh 32 MiB images, which AddressSanitizer is slow to map and poison, so
// its build runs a share of the sets; the ordinary build runs thousands.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t SANITIZER_SHARE = 8;
#else
constexpr std::size_t SANITIZER_SHARE = 1;
#endif
constexpr std::size_t MAX_DATA_BYTES = 0x25 - 5;  // the largest record whose line fits one piece
constexpr std::size_t DATA_LINE_LENGTH = 46;      // without its line feed
const std::string TERMINATION_LINE = "S7050000008C6E";
// Lines of other types, which the loader passes over wherever they stand.
const std::vector<std::string> OTHER_LINES = {"S00600004844521B", "S5030003F9", "S70500000000FA",
                                              "S1130000285F245F2212226A000424290008000842"};

// Where and how densely the records of one kind of set are placed.
struct set_kind {
    const char* name;
    std::uint32_t seed;
    std::size_t sets;
    std::size_t window_start;  // every record lies inside the window
    std::size_t window_size;
    std::size_t max_records;
    unsigned erased_in_16;  // the chance, in sixteenths, that a data byte is 0xFF
    friend std::ostream& operator<<(std::ostream& out, const set_kind& row)
    {
        return out << row.name;
    }
};

struct record {
    std::size_t address;
    std::vector<unsigned char> data;
};

using byte_map = std::map<std::size_t, unsigned char>;

struct conversion {
    load_status status;
    bool written;
    std::string output;
};

// Runs the loader and the writer on text as the tool does, each on a fresh image.
conversion convert(const std::string& text)
{
    conversion result{load_status::read_error, false, ""};
    memory_image image{};
    if (!create_memory_image(image))
        return result;
    std::FILE* input = stream_holding(text);
    std::FILE* output = temporary_stream();
    if (input != nullptr && output != nullptr) {
        result.status = load_s3_records(input, image);
        result.written = write_s3_blocks(output, image);
        result.output = content_of(output);
    }
    if (input != nullptr)
        std::fclose(input);
    if (output != nullptr)
        std::fclose(output);
    release_memory_image(image);
    return result;
}

class record_generator {
public:
    explicit record_generator(const set_kind& kind) : kind_(kind), random_(kind.seed) {}

    std::vector<record> next_set()
    {
        std::vector<record> records(pick(1, kind_.max_records));
        for (record& r : records) {
            r.data.resize(pick(0, MAX_DATA_BYTES));
            for (unsigned char& byte : r.data) {
                bool erased = pick(1, 16) <= kind_.erased_in_16;
                byte = erased ? ERASED_BYTE : static_cast<unsigned char>(pick(0, 0xFE));
            }
            std::size_t last_start = kind_.window_start + kind_.window_size - r.data.size();
            // Now and then a record ends exactly at the end of its window.
            r.address = pick(1, 4) == 1 ? last_start : pick(kind_.window_start, last_start);
        }
        return records;
    }

    // The records as a file, with other record types between them and mixed line ends.
    std::string text_of(const std::vector<record>& records)
    {
        std::string text;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (pick(1, 8) == 1)
                text += OTHER_LINES[pick(0, OTHER_LINES.size() - 1)] + "\n";
            text += s3_record(static_cast<std::uint32_t>(records[i].address), records[i].data);
            bool last = i + 1 == records.size();
            switch (pick(0, 2)) {
            case 0: text += "\n"; break;
            case 1: text += "\r\n"; break;
            default: text += last ? "" : "\n"; break;
            }
        }
        return text;
    }

private:
    // Plain modulo rather than a distribution, whose results differ between standard libraries:
    // a seed gives the same sets everywhere.
    std::size_t pick(std::size_t low, std::size_t high)
    {
        return low + static_cast<std::size_t>(random_()) % (high - low + 1);
    }

    set_kind kind_;
    std::mt19937 random_;
};

// The bytes that the output must carry: the last write of each address wins, and every block
// holding a byte other than 0xFF is there in full, with 0xFF for the bytes that nothing wrote.
byte_map expected_blocks(const std::vector<record>& records)
{
    byte_map writes;
    for (const record& r : records) {
        for (std::size_t i = 0; i < r.data.size(); ++i)
            writes[r.address + i] = r.data[i];
    }
    byte_map blocks;
    for (const auto& [address, byte] : writes) {
        if (byte == ERASED_BYTE)
            continue;
        std::size_t start = address - address % BLOCK_SIZE;
        for (std::size_t a = start; a < start + BLOCK_SIZE; ++a) {
            auto found = writes.find(a);
            blocks[a] = found == writes.end() ? ERASED_BYTE : found->second;
        }
    }
    return blocks;
}

// Empty when both hold the same bytes, else the first address where they differ.
std::string first_difference(const byte_map& written, const byte_map& expected)
{
    auto w = written.begin();
    auto e = expected.begin();
    while (w != written.end() && e != expected.end() && *w == *e) {
        ++w;
        ++e;
    }
    if (w == written.end() && e == expected.end())
        return "";
    std::size_t address = w == written.end() ? e->first
                          : e == expected.end() ? w->first
                                                : std::min(w->first, e->first);
    auto show = [address](const byte_map& bytes) {
        auto found = bytes.find(address);
        return found == bytes.end() ? std::string("no byte") : std::to_string(found->second);
    };
    char where[32];
    std::snprintf(where, sizeof where, "at address 0x%08zX", address);
    return where + (" the output has " + show(written) + ", the records give " + show(expected));
}

unsigned digit_value(char digit)
{
    const std::string DIGITS = "0123456789ABCDEF";
    std::size_t value = DIGITS.find(digit);
    return value == std::string::npos ? 256 : static_cast<unsigned>(value);
}

// The byte written as two digits at text[at], or a value above 0xFF when they are not digits.
unsigned byte_at(const std::string& text, std::size_t at)
{
    return digit_value(text[at]) * 16 + digit_value(text[at + 1]);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start != text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Checks the shape of every line of output and collects the bytes that its data lines carry.
void check_shape_and_read(const std::string& output, byte_map& bytes)
{
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.back(), '\n');
    std::vector<std::string> lines = lines_of(output);
    EXPECT_EQ(lines.back(), TERMINATION_LINE);
    lines.pop_back();
    std::size_t lowest_next = 0;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        ASSERT_EQ(line.size(), DATA_LINE_LENGTH);
        ASSERT_EQ(line.substr(0, 4), "S315");
        unsigned sum = 0;
        std::size_t address = 0;
        for (std::size_t at = 2; at < DATA_LINE_LENGTH; at += 2) {
            unsigned byte = byte_at(line, at);
            ASSERT_LE(byte, 0xFFu) << "at character " << at;
            sum += byte;
            if (at >= 4 && at < 12)
                address = address << 8 | byte;
        }
        EXPECT_EQ(sum & 0xFF, 0xFFu) << "checksum";
        EXPECT_EQ(address % BLOCK_SIZE, 0u);
        EXPECT_GE(address, lowest_next) << "addresses must rise strictly";
        EXPECT_LE(address + BLOCK_SIZE, IMAGE_SIZE);
        lowest_next = address + BLOCK_SIZE;
        for (std::size_t i = 0; i < BLOCK_SIZE; ++i)
            bytes[address + i] = static_cast<unsigned char>(byte_at(line, 12 + 2 * i));
    }
}

class random_records : public ::testing::TestWithParam<set_kind> {};

TEST_P(random_records, convert_to_sorted_blocks_of_the_last_writes_and_again_to_themselves)
{
    record_generator generator(GetParam());
    std::size_t sets = (GetParam().sets + SANITIZER_SHARE - 1) / SANITIZER_SHARE;
    for (std::size_t set = 0; set < sets && !HasFailure(); ++set) {
        std::vector<record> records = generator.next_set();
        std::string input = generator.text_of(records);
        SCOPED_TRACE("set " + std::to_string(set) + " of input:\n" + input);

        conversion first = convert(input);
        ASSERT_EQ(first.status, load_status::ok);
        ASSERT_TRUE(first.written);
        byte_map written;
        check_shape_and_read(first.output, written);
        EXPECT_EQ(first_difference(written, expected_blocks(records)), "");

        conversion second = convert(first.output);
        EXPECT_EQ(second.status, load_status::ok);
        EXPECT_EQ(second.output, first.output) << "converting the output again changed it";
    }
}

constexpr std::size_t PAGE = IMAGE_PAGE_SIZE;

INSTANTIATE_TEST_SUITE_P(
    sets, random_records,
    ::testing::Values(
        set_kind{"scattered_over_the_whole_image", 1, 500, 0, IMAGE_SIZE, 24, 2},
        set_kind{"crowded_into_few_blocks", 2, 500, 0x1230, 0x60, 37, 2},
        set_kind{"against_the_top_of_the_image", 3, 500, IMAGE_SIZE - 0x200, 0x200, 24, 2},
        set_kind{"against_address_zero", 4, 500, 0, 0x80, 16, 2},
        set_kind{"across_page_boundaries", 5, 500, 7 * PAGE - 0x40, 0x80, 16, 2},
        set_kind{"mostly_erased_bytes", 6, 500, 0, 2 * PAGE, 24, 14},
        // Files of a few hundred kilobytes, read in several chunks.
        set_kind{"long_files", 7, 8, 0, 4 * PAGE, 4000, 2}),
    case_name());

}  // namespace
