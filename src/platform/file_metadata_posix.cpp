// SPDX-License-Identifier: MIT
// Metadata of a replaced file on POSIX systems without the Linux extended-attribute calls: the
// owner, group and mode, which the output file copies itself, are all that is kept.
#include "platform/file_metadata.h"

#include <new>

struct saved_file_metadata {};

void saved_file_metadata_deleter::operator()(saved_file_metadata* saved) const
{
    delete saved;
}

bool copy_file_metadata(native_file, native_file)
{
    return true;
}

saved_metadata save_file_metadata(native_file)
{
    return saved_metadata(new (std::nothrow) saved_file_metadata);
}

bool give_saved_metadata(const saved_file_metadata&, native_file)
{
    return true;
}
