// SPDX-License-Identifier: MIT
// Copying the extended attributes of a replaced file on Linux, where access control lists and
// the labels of security modules are extended attributes too.
#include "platform/file_metadata.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <sys/types.h>
#include <sys/xattr.h>

namespace {

// The size of a list or a value can change between asking for it and reading it.
constexpr int MAX_READ_ATTEMPTS = 10;

// The attributes that decide who may use a file: its access control lists (the access list, and
// the default list that only directories have) and the labels of security modules. Dropping one
// of them can open the file to more users than before; dropping any other one cannot.
constexpr const char* ACCESS_ATTRIBUTE_PREFIXES[] = {"system.posix_acl_", "security."};

bool guards_access(const char* name)
{
    for (const char* prefix : ACCESS_ATTRIBUTE_PREFIXES) {
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
            return true;
    }
    return false;
}

// A list of attribute names, or an attribute's value, as the kernel hands it over.
struct attribute_bytes {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
};

// Fills result through read, a call that returns the size it needs when given no buffer and
// fails with ERANGE when the buffer is too small, as the xattr calls do. False, with errno set,
// when reading failed or no memory was left.
template <class Read>
bool read_attribute_bytes(Read read, attribute_bytes& result)
{
    for (int attempt = 0; attempt < MAX_READ_ATTEMPTS; ++attempt) {
        ssize_t needed = read(nullptr, 0);
        if (needed < 0)
            return false;
        if (needed == 0) {
            result.size = 0;
            return true;
        }
        result.bytes.reset(new (std::nothrow) char[static_cast<std::size_t>(needed)]);
        if (result.bytes == nullptr) {
            errno = ENOMEM;
            return false;
        }
        ssize_t got = read(result.bytes.get(), static_cast<std::size_t>(needed));
        if (got >= 0) {
            result.size = static_cast<std::size_t>(got);
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

// The names of the attributes of the file open on descriptor, each ended by a zero byte. A file
// system without extended attributes gives a file none.
bool list_attributes(int descriptor, attribute_bytes& names)
{
    if (read_attribute_bytes(
            [descriptor](char* buffer, std::size_t size) {
                return flistxattr(descriptor, buffer, size);
            },
            names))
        return true;
    names.size = 0;
    return errno == ENOTSUP;
}

bool read_attribute(int descriptor, const char* name, attribute_bytes& value)
{
    return read_attribute_bytes(
        [descriptor, name](char* buffer, std::size_t size) {
            return fgetxattr(descriptor, name, buffer, size);
        },
        value);
}

// Calls visit with each name in names, in order, while it returns true; returns whether every
// name was visited.
template <class Visit>
bool every_name(const attribute_bytes& names, Visit visit)
{
    for (std::size_t at = 0; at < names.size;) {
        const char* name = names.bytes.get() + at;
        if (!visit(name))
            return false;
        at += strnlen(name, names.size - at) + 1;
    }
    return true;
}

bool names_include(const attribute_bytes& names, const char* wanted)
{
    return !every_name(names,
                       [wanted](const char* name) { return std::strcmp(name, wanted) != 0; });
}

bool same_value(const attribute_bytes& value, const attribute_bytes& other)
{
    return value.size == other.size &&
           (value.size == 0 || std::memcmp(value.bytes.get(), other.bytes.get(), value.size) == 0);
}

// Gives to the attribute name value; true when it has that value afterwards. An attribute that
// already has it is not set again, since a security module may refuse even a label that changes
// nothing.
bool give_attribute(int replacement, const char* name, const attribute_bytes& value)
{
    attribute_bytes present;
    if (read_attribute(replacement, name, present) && same_value(value, present))
        return true;
    const char* bytes = value.size == 0 ? "" : value.bytes.get();
    return fsetxattr(replacement, name, bytes, value.size, 0) == 0;
}

// Removes from replacement the attributes that original does not have. False when one that
// guards access stays.
bool remove_attributes_not_in(const attribute_bytes& kept, int replacement)
{
    attribute_bytes names;
    if (!list_attributes(replacement, names))
        return false;
    return every_name(names, [&kept, replacement](const char* name) {
        return names_include(kept, name) || fremovexattr(replacement, name) == 0 ||
               errno == ENODATA || !guards_access(name);
    });
}

}  // namespace

// The names of original's attributes, and the value of each in the same order; a value that
// could not be read is left out (read false), which only one that does not guard access may be.
struct saved_file_metadata {
    attribute_bytes names;
    std::unique_ptr<attribute_bytes[]> values;
    std::unique_ptr<bool[]> read;
};

void saved_file_metadata_deleter::operator()(saved_file_metadata* saved) const
{
    delete saved;
}

saved_metadata save_file_metadata(native_file original)
{
    saved_metadata saved(new (std::nothrow) saved_file_metadata);
    if (saved == nullptr || !list_attributes(original, saved->names))
        return nullptr;
    std::size_t count = 0;
    (void)every_name(saved->names, [&count](const char*) { return ++count > 0; });
    saved->values.reset(new (std::nothrow) attribute_bytes[count]);
    saved->read.reset(new (std::nothrow) bool[count]);
    if (count > 0 && (saved->values == nullptr || saved->read == nullptr))
        return nullptr;
    std::size_t at = 0;
    bool complete = every_name(saved->names, [&saved, &at, original](const char* name) {
        saved->read[at] = read_attribute(original, name, saved->values[at]);
        return saved->read[at++] || !guards_access(name);
    });
    if (!complete)
        saved.reset();
    return saved;
}

bool give_saved_metadata(const saved_file_metadata& saved, native_file replacement)
{
    if (!remove_attributes_not_in(saved.names, replacement))
        return false;
    std::size_t at = 0;
    return every_name(saved.names, [&saved, &at, replacement](const char* name) {
        bool given = saved.read[at] && give_attribute(replacement, name, saved.values[at]);
        ++at;
        return given || !guards_access(name);
    });
}

bool copy_file_metadata(native_file original, native_file replacement)
{
    saved_metadata saved = save_file_metadata(original);
    return saved != nullptr && give_saved_metadata(*saved, replacement);
}
