// SPDX-License-Identifier: MIT
// s3norm-map [--json] [--strict] [--] FILE...: reads S-record files and reports, for people or
// for scripts, the regions that each sets, the ranges that a later file overwrites, and what
// s3norm would make of the files joined. Exit status 0 when every file was read, 1 when one
// could not be or has a faulty line (or, with --strict, when anything that s3norm would pass
// over, refuse or merge silently is there), 2 for a wrong command line.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversion/memory_image.h"
#include "map/file_map.h"
#include "map/map_report.h"
#include "platform/display_name.h"
#include "platform/input_file.h"
#include "platform/path_char.h"

#ifndef S3NORM_MAP_VERSION
#define S3NORM_MAP_VERSION "unknown"
#endif

namespace {

constexpr int STATUS_READ = 0;
constexpr int STATUS_FAILED = 1;
constexpr int STATUS_WRONG_COMMAND_LINE = 2;
// Wrong checksums named one by one for each file; the rest are counted in one line.
constexpr std::size_t WRONG_CHECKSUMS_NAMED = 20;

constexpr char USAGE[] = "usage: s3norm-map [--json] [--strict] [--] FILE...\n";
constexpr char HELP[] =
    "Reads S-record files (S1, S2 and S3 data records) and reports, file by file, the regions\n"
    "that their records set, then the ranges that a later file overwrites in an earlier one,\n"
    "then what s3norm would make of the files joined in that order.\n"
    "\n"
    "  --json     one JSON object on standard output instead of the text\n"
    "  --strict   fail (status 1) on a wrong checksum, an overlap, S1 or S2 data, or data at\n"
    "             or above 0x02000000, which are otherwise only reported\n"
    "  --help     this help\n"
    "  --version  the version\n"
    "\n"
    "Exit status: 0 when every file was read, 1 when a file cannot be read or has a faulty\n"
    "line (or a --strict check fails), 2 for a wrong command line. See s3norm-map(1).\n";

struct map_options {
    bool json = false;
    bool strict = false;
    bool help = false;
    bool version = false;
    std::vector<const path_char*> files;
};

bool is_option(const path_char* argument, const char* option)
{
    for (; *option != '\0'; ++argument, ++option) {
        if (*argument != static_cast<path_char>(*option))
            return false;
    }
    return *argument == 0;
}

// Options anywhere before "--"; everything else names a file. False for an unknown option or
// no file, with the complaint in wrong.
bool parse_arguments(int argc, const path_char* const* argv, map_options& options,
                     std::string& wrong)
{
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const path_char* argument = argv[i];
        if (options_end || argument[0] != '-' || argument[1] == 0) {
            options.files.push_back(argument);
        } else if (is_option(argument, "--")) {
            options_end = true;
        } else if (is_option(argument, "--json")) {
            options.json = true;
        } else if (is_option(argument, "--strict")) {
            options.strict = true;
        } else if (is_option(argument, "--help")) {
            options.help = true;
        } else if (is_option(argument, "--version")) {
            options.version = true;
        } else {
            wrong = "unknown option " + display_name(argument);
            return false;
        }
    }
    if (options.files.empty() && !options.help && !options.version) {
        wrong = "no file given";
        return false;
    }
    return true;
}

void complain(const std::string& text)
{
    // Nothing is left to tell a failure to.
    (void)std::fprintf(stderr, "s3norm-map: %s\n", text.c_str());
}

void report_wrong_checksums(const mapped_file& file)
{
    const std::vector<wrong_checksum>& wrong = file.map.wrong_checksums;
    for (std::size_t i = 0; i < wrong.size() && i < WRONG_CHECKSUMS_NAMED; ++i) {
        char text[128];
        if (wrong[i].given == NO_CHECKSUM) {
            (void)std::snprintf(text, sizeof text,
                                ":%" PRIu64 ": wrong checksum: no two capital hex digits where the "
                                "checksum goes (the record's bytes give 0x%02X)",
                                wrong[i].line, wrong[i].expected);
        } else {
            (void)std::snprintf(text, sizeof text,
                                ":%" PRIu64
                                ": wrong checksum 0x%02X, the record's bytes give 0x%02X",
                                wrong[i].line, wrong[i].given, wrong[i].expected);
        }
        complain(file.name + text);
    }
    if (wrong.size() > WRONG_CHECKSUMS_NAMED) {
        complain(file.name + ": " + std::to_string(wrong.size() - WRONG_CHECKSUMS_NAMED) +
                 " more lines with a wrong checksum");
    }
}

// Reads each file; false when one could not be read whole, each such file told on stderr.
bool read_files(const map_options& options, std::vector<mapped_file>& files,
                joined_verdict& verdict)
{
    bool all_read = true;
    // calloc, not a vector, whose own zeroing of the whole megabyte would cost a small file as
    // much as reading it: the system's pages come zeroed, and only those read into are touched.
    std::unique_ptr<char, decltype(&std::free)> buffer(
        static_cast<char*>(std::calloc(map_buffer_size(), 1)), &std::free);
    if (buffer == nullptr) {
        complain("not enough memory");
        return false;
    }
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const path_char* path = options.files[i];
        mapped_file file{display_name(path), {}};
        errno = 0;
        std::FILE* stream = open_input_file(path);
        if (stream == nullptr) {
            complain(file.name + ": cannot be opened" +
                     (errno != 0 ? std::string(": ") + std::strerror(errno)
                                 : std::string(" (is it a directory?)")));
            all_read = false;
            continue;
        }
        bool read =
            read_file_map(stream, buffer.get(), i + 1 < options.files.size(), file.map, verdict);
        (void)std::fclose(stream);  // opened for reading only: nothing is lost
        if (!read) {
            complain(file.map.fault_line != 0
                         ? file.name + ":" + std::to_string(file.map.fault_line) + ": " +
                               file.map.fault
                         : file.name + ": " + file.map.fault);
            all_read = false;
        }
        report_wrong_checksums(file);
        files.push_back(std::move(file));
    }
    return all_read;
}

// The --strict checks, each failure told on stderr; true when all pass.
bool passes_strict_checks(const std::vector<mapped_file>& files,
                          const std::vector<map_overlap>& overlaps)
{
    bool passes = true;
    for (const mapped_file& file : files) {
        const file_map& map = file.map;
        if (!map.wrong_checksums.empty()) {
            complain(file.name + ": " + std::to_string(map.wrong_checksums.size()) +
                     " lines with a wrong checksum");
            passes = false;
        }
        std::uint64_t s1_s2 =
            addresses_between(map.ranges[static_cast<std::size_t>(record_type::s1)], 0,
                              UINT64_MAX) +
            addresses_between(map.ranges[static_cast<std::size_t>(record_type::s2)], 0, UINT64_MAX);
        if (s1_s2 != 0) {
            complain(file.name + ": " + std::to_string(s1_s2) +
                     " bytes in S1 or S2 records, which s3norm passes over");
            passes = false;
        }
        std::uint64_t above = addresses_between(
            map.ranges[static_cast<std::size_t>(record_type::s3)], IMAGE_SIZE, UINT64_MAX);
        if (above != 0) {
            complain(file.name + ": " + std::to_string(above) +
                     " bytes at or above 0x02000000, which s3norm refuses");
            passes = false;
        }
    }
    for (const map_overlap& overlap : overlaps) {
        char range[64];
        (void)std::snprintf(range, sizeof range,
                            "0x%08" PRIX32 "-0x%08" PRIX32 " (%" PRIu64 " bytes)",
                            overlap.range.first, overlap.range.last, range_size(overlap.range));
        complain(files[overlap.file].name + ": overwrites " + files[overlap.overwrites].name +
                 " at " + range);
        passes = false;
    }
    return passes;
}

int run(int argc, const path_char* const* argv)
{
    map_options options;
    std::string wrong;
    if (!parse_arguments(argc, argv, options, wrong)) {
        complain(wrong);
        (void)std::fputs(USAGE, stderr);
        return STATUS_WRONG_COMMAND_LINE;
    }
    if (options.help) {
        (void)std::fputs(USAGE, stdout);
        (void)std::fputs(HELP, stdout);  // the flush below tells of a failure
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? STATUS_READ : STATUS_FAILED;
    }
    if (options.version) {
        (void)std::fputs("s3norm-map " S3NORM_MAP_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? STATUS_READ : STATUS_FAILED;
    }
    std::vector<mapped_file> files;
    joined_verdict verdict;
    if (!read_files(options, files, verdict))
        return STATUS_FAILED;
    std::vector<map_overlap> overlaps = overlaps_of(files);
    map_summary summary = summary_of(files, verdict);
    bool printed = options.json ? print_json_report(stdout, files, overlaps, summary)
                                : print_text_report(stdout, files, overlaps, summary);
    if (!printed) {
        complain("cannot write the report");
        return STATUS_FAILED;
    }
    if (options.strict && !passes_strict_checks(files, overlaps))
        return STATUS_FAILED;
    return STATUS_READ;
}

}  // namespace

// Windows hands over the arguments as typed only in their wide form.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return run(argc, argv);
}
