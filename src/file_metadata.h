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
