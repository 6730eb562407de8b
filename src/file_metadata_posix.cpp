// SPDX-License-Identifier: MIT
// Metadata of a replaced file on POSIX systems without the Linux extended-attribute calls: the
// owner, group and mode, which the output file copies itself, are all that is kept.
#include "file_metadata.h"

bool copy_file_metadata(native_file, native_file)
{
    return true;
}
