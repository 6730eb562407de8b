// SPDX-License-Identifier: MIT
// A look at both ends of an input before it is converted, to tell early an input whose last
// records lie below its first one, as where a boot block or a region is listed last.
#pragma once

#include <cstddef>
#include <cstdio>

// The bytes looked at: the first S3 record lies in the first part, and the last part holds more
// records than the in-order conversion patches in, since a line is at most 79 characters.
constexpr std::size_t PEEK_HEAD_BYTES = 4096;
constexpr std::size_t PEEK_TAIL_BYTES = 32768;

// Counts in below how many of the S3 records that start in the last PEEK_TAIL_BYTES of input
// start below the address of the first S3 record in its first PEEK_HEAD_BYTES: none where
// either end holds no record that can be read so far. Reads only as far as the addresses and
// checks nothing else, since the conversion decides what the records mean. For an input that
// can be rewound; false where it could not be put back at its start.
bool count_records_below_start_at_end(std::FILE* input, std::size_t& below);
