// SPDX-License-Identifier: MIT
// The steps of an output file that are the same on every platform: choosing where the new
// content goes, and ending it so that it takes the target's place only once its stream has been
// flushed and closed without error.
#include "output/output_file.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <random>

#include "output/output_platform_steps.h"

namespace {

constexpr char TEMPORARY_PREFIX[] = ".";
constexpr char TEMPORARY_MARK[] = ".tmp-";
constexpr char NUMBER_SEPARATOR[] = "-";

// Flushes and closes stream, returning false when that or any earlier write failed. The stream
// is closed either way, since the last buffered write can fail only here.
bool close_stream(std::FILE* stream)
{
    bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    return std::fclose(stream) == 0 && written;
}

// The ASCII text as a file name.
path_string as_path(const std::string& text)
{
    return path_string(text.begin(), text.end());
}

// Whether unit is the second or a later unit of a character: a UTF-8 continuation byte, or the
// low half of a UTF-16 surrogate pair.
bool continues_a_character(path_char unit)
{
#ifdef _WIN32
    return unit >= 0xDC00 && unit <= 0xDFFF;
#else
    return (static_cast<unsigned char>(unit) & 0xC0) == 0x80;
#endif
}

// A number that other processes cannot guess, so that they cannot take the temporary file's name
// first. Where the system cannot give one, as libc++ cannot on Linux without a descriptor free
// for /dev/urandom, one that differs from call to call does: the name is only ever created
// exclusively, and taken again with another number where it exists.
unsigned long unguessable_number()
{
    try {
        std::random_device entropy;
        return entropy();
    } catch (const std::exception&) {
        return static_cast<unsigned long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

output_end finish_temporary(output_file& output, bool written)
{
    if (written && replace_target(output))
        return output_end::done;
    remove_temporary(output);
    // An output that may be written but not replaced gets the content in place; a failed
    // write to the temporary file leaves the target alone.
    if (written && open_in_place(output))
        return output_end::write_again;
    return output_end::failed;
}

// Creates the temporary file and opens output.stream on it; one that was made but got no
// stream, or not the metadata that it must have first, is removed again.
bool open_temporary(output_file& output, bool replaces_existing)
{
    if (!create_temporary(output, replaces_existing))
        return false;
    if (output.stream != nullptr)
        return true;
    remove_temporary(output);
    return false;
}

// Opens output.stream for the new content of path, with replacement_only on a temporary file
// alone (see open_replacement_file).
bool open_output(const path_char* path, output_file& output, bool replacement_only)
{
    output.stream = nullptr;
    bool opened = false;
    switch (find_target(path, output, replacement_only)) {
    case target_state::unusable: break;
    case target_state::open: opened = true; break;
    case target_state::missing: opened = open_temporary(output, false); break;
    case target_state::existing:
        opened = open_temporary(output, true) || (!replacement_only && open_in_place(output));
        break;
    }
    if (!opened)
        release_target(output);
    return opened;
}

}  // namespace

path_string temporary_name(const path_string& target_name, unsigned long process_id,
                           std::size_t name_limit)
{
    path_string prefix = as_path(TEMPORARY_PREFIX);
    path_string suffix = as_path(TEMPORARY_MARK + std::to_string(process_id) + NUMBER_SEPARATOR +
                                 std::to_string(unguessable_number()));
    std::size_t fixed = prefix.size() + suffix.size();
    std::size_t kept = std::min(target_name.size(), name_limit > fixed ? name_limit - fixed : 0);
    while (kept > 0 && kept < target_name.size() && continues_a_character(target_name[kept]))
        --kept;
    return prefix + target_name.substr(0, kept) + suffix;
}

bool open_output_file(const path_char* path, output_file& output)
{
    return open_output(path, output, false);
}

bool open_replacement_file(const path_char* path, output_file& output)
{
    return open_output(path, output, true);
}

output_end finish_output_file(output_file& output, bool written)
{
    written = close_stream(output.stream) && written;
    output.stream = nullptr;
    output_end end = written ? output_end::done : output_end::failed;
    switch (output.kind) {
    case output_kind::temporary: end = finish_temporary(output, written); break;
    case output_kind::in_place:
        if (!(written && end_in_place(output)))
            end = output_end::failed;
        break;
    case output_kind::direct: break;
    }
    if (end != output_end::write_again)
        release_target(output);
    return end;
}
