// SPDX-License-Identifier: MIT
// The shape of an S-record line as this tool reads and writes it: field sizes, positions and
// the two records that it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr std::size_t DIGITS_PER_BYTE = 2;
constexpr unsigned BITS_PER_BYTE = 8;
constexpr unsigned BYTE_MASK = 0xFF;  // one byte of a wider number
constexpr std::size_t COUNT_BYTES = 1;
constexpr std::size_t ADDRESS_BYTES = 4;  // of an S3 or S7 record, most significant first
constexpr std::size_t CHECKSUM_BYTES = 1;
constexpr unsigned COUNT_OVERHEAD = ADDRESS_BYTES + CHECKSUM_BYTES;  // the count beyond the data
constexpr unsigned MAX_RECORD_COUNT = 0x28;
constexpr std::size_t MAX_RECORD_DATA_BYTES = MAX_RECORD_COUNT - COUNT_OVERHEAD;

// Character positions in a line: "S", the type, then the pairs of the count and the address.
constexpr std::size_t TYPE_POSITION = 1;
constexpr std::size_t COUNT_POSITION = 2;
constexpr std::size_t DATA_POSITION =
    COUNT_POSITION + (COUNT_BYTES + ADDRESS_BYTES) * DIGITS_PER_BYTE;

// Every data record written holds one aligned block of this many bytes.
constexpr std::size_t RECORD_BLOCK_BYTES = 16;
constexpr char DATA_RECORD_START[] = "S315";
constexpr std::size_t DATA_RECORD_START_LENGTH = sizeof DATA_RECORD_START - 1;
constexpr unsigned DATA_RECORD_COUNT = ADDRESS_BYTES + RECORD_BLOCK_BYTES + CHECKSUM_BYTES;
static_assert(DATA_RECORD_COUNT == 0x15, "the count that DATA_RECORD_START spells");
constexpr std::size_t DATA_RECORD_LENGTH =  // with its line feed
    DATA_RECORD_START_LENGTH +
    (ADDRESS_BYTES + RECORD_BLOCK_BYTES + CHECKSUM_BYTES) * DIGITS_PER_BYTE + 1;
constexpr char TERMINATION_RECORD[] = "S7050000008C6E\n";
constexpr std::size_t TERMINATION_LENGTH = sizeof TERMINATION_RECORD - 1;

// value with its bytes swapped on a little-endian machine, so that a word that memory holds high
// byte first reads right, and a word stored so is held high byte first.
inline std::uint32_t big_endian_order(std::uint32_t value)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(value);
#else
    return value;
#endif
}

// The address held in the ADDRESS_BYTES bytes at bytes.
inline std::uint32_t big_endian_address(const unsigned char* bytes)
{
    std::uint32_t address;
    static_assert(sizeof address == ADDRESS_BYTES, "an address is one word");
    std::memcpy(&address, bytes, sizeof address);
    return big_endian_order(address);
}
