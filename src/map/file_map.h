// SPDX-License-Identifier: MIT
// Reading one S-record file for the map: the ranges that its S1, S2 and S3 records set, its
// wrong checksums and its first faulty line; and, file after file, the loader's verdict on the
// files joined as the package's steps join them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "conversion/s3_loader.h"
#include "map/address_ranges.h"

enum class record_type { s1, s2, s3 };
constexpr std::size_t RECORD_TYPES = 3;

// A line whose checksum is not what its bytes give.
struct wrong_checksum {
    std::uint64_t line;
    unsigned given;  // NO_CHECKSUM where the line ends before its checksum's two digits
    unsigned expected;
};
constexpr unsigned NO_CHECKSUM = 0x100;

// What one file holds.
struct file_map {
    std::uint64_t records = 0;  // data records (S1, S2, S3)
    std::vector<wrong_checksum> wrong_checksums;
    address_ranges ranges[RECORD_TYPES];  // by record_type, merged once the file is read
    // Where the file stops being read: its first faulty line (fault_line from 1), or a read
    // error (fault_line 0); fault is empty when the whole file was read.
    std::uint64_t fault_line = 0;
    std::string fault;
};

// The loader's verdict on the files so far, joined: each file's bytes in order with a line feed
// added where its last line has none, ended at the first Ctrl-Z.
struct joined_verdict {
    load_status status = load_status::ok;
    bool decided = false;  // a status other than ok, or the first Ctrl-Z, has been met
};

// The bytes of the buffer that read_file_map reads through, which one buffer lends to every
// file in turn.
std::size_t map_buffer_size();

// Reads stream (opened in binary mode) to its end or its first faulty line into map, and carries
// verdict on over its pieces, through buffer (map_buffer_size() initialised bytes). False when
// the file could not be wholly read or has a faulty line, which map.fault then says.
bool read_file_map(std::FILE* stream, char* buffer, file_map& map, joined_verdict& verdict);
