// SPDX-License-Identifier: MIT
// Giving a new file that is to replace an old one the metadata of the old file that its owner,
// group and mode do not carry: extended attributes on Linux (access control lists and security
// labels among them), file attributes and the creation time on Windows.
#pragma once

#ifdef _WIN32
using native_file = void*;  // a HANDLE, named without pulling in windows.h
#else
using native_file = int;  // a file descriptor
#endif

// Gives replacement, a new file that nothing has been written to yet, the metadata of original
// that the process may set, and takes from it what it got on creation that original lacks (such
// as an access list inherited from its directory). What cannot be copied is left out, unless
// leaving it out could let someone use the replacement who may not use original: then the
// result is false, and replacement must not take original's place.
bool copy_file_metadata(native_file original, native_file replacement);

#ifndef _WIN32
#include <memory>

// What copy_file_metadata would give a replacement, read from original at once, so that original
// need not stay open while the replacement is made, where descriptors are short.
struct saved_file_metadata;
struct saved_file_metadata_deleter {
    void operator()(saved_file_metadata* saved) const;
};
using saved_metadata = std::unique_ptr<saved_file_metadata, saved_file_metadata_deleter>;

// nullptr when original's metadata cannot be read, or not all of what guards access.
saved_metadata save_file_metadata(native_file original);
// As copy_file_metadata, from what was saved.
bool give_saved_metadata(const saved_file_metadata& saved, native_file replacement);
#endif
