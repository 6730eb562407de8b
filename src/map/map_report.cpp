// SPDX-License-Identifier: MIT
// The overlaps, the summary and the two forms of the report.
#include "map/map_report.h"

#include <algorithm>
#include <cinttypes>

#include "conversion/conversion_message.h"
#include "conversion/memory_image.h"

namespace {

constexpr const char* TYPE_NAMES[RECORD_TYPES] = {"S1", "S2", "S3"};
constexpr unsigned FIRST_PRINTABLE = 0x20;

const address_ranges& ranges_of(const file_map& map, record_type type)
{
    return map.ranges[static_cast<std::size_t>(type)];
}

// Every address that a file's data records set, whatever their type.
address_ranges all_ranges_of(const file_map& map)
{
    return union_of({&ranges_of(map, record_type::s1), &ranges_of(map, record_type::s2),
                     &ranges_of(map, record_type::s3)});
}

struct typed_region {
    address_range range;
    std::size_t type;
};

// A file's regions in ascending order of their first address.
std::vector<typed_region> regions_of(const file_map& map)
{
    std::vector<typed_region> regions;
    for (std::size_t type = 0; type < RECORD_TYPES; ++type) {
        for (const address_range& range : map.ranges[type])
            regions.push_back({range, type});
    }
    std::stable_sort(
        regions.begin(), regions.end(),
        [](const typed_region& a, const typed_region& b) { return a.range.first < b.range.first; });
    return regions;
}

// name as a JSON string, quotes included.
std::string json_string(const std::string& name)
{
    std::string quoted = "\"";
    for (char character : name) {
        auto byte = static_cast<unsigned char>(character);
        if (character == '"' || character == '\\') {
            quoted += '\\';
            quoted += character;
        } else if (byte < FIRST_PRINTABLE) {
            char escape[sizeof "\\u0000"];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            quoted += escape;
        } else {
            quoted += character;
        }
    }
    return quoted + "\"";
}

// Collects the failure of any write, so that a report is checked once at its end.
struct report_stream {
    std::FILE* stream;
    bool failed;
};

template <class... Values>
void put(report_stream& out, const char* format, Values... values)
{
    if (std::fprintf(out.stream, format, values...) < 0)
        out.failed = true;
}

void put_text(report_stream& out, const char* text)
{
    if (std::fputs(text, out.stream) < 0)
        out.failed = true;
}

bool finished(report_stream& out)
{
    return std::fflush(out.stream) == 0 && std::ferror(out.stream) == 0 && !out.failed;
}

}  // namespace

std::vector<map_overlap> overlaps_of(const std::vector<mapped_file>& files)
{
    std::vector<address_ranges> all;
    all.reserve(files.size());
    for (const mapped_file& file : files)
        all.push_back(all_ranges_of(file.map));
    std::vector<map_overlap> overlaps;
    for (std::size_t later = 1; later < files.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            for (const address_range& range : intersection_of(all[later], all[earlier]))
                overlaps.push_back({range, later, earlier});
        }
    }
    return overlaps;
}

map_summary summary_of(const std::vector<mapped_file>& files, const joined_verdict& verdict)
{
    std::vector<const address_ranges*> s3;
    std::vector<const address_ranges*> s1_s2;
    map_summary summary;
    for (const mapped_file& file : files) {
        s3.push_back(&ranges_of(file.map, record_type::s3));
        s1_s2.push_back(&ranges_of(file.map, record_type::s1));
        s1_s2.push_back(&ranges_of(file.map, record_type::s2));
        for (const address_ranges& ranges : file.map.ranges) {
            if (ranges.empty())
                continue;
            summary.lowest = summary.has_data ? std::min(summary.lowest, ranges.front().first)
                                              : ranges.front().first;
            summary.highest = summary.has_data ? std::max(summary.highest, ranges.back().last)
                                               : ranges.back().last;
            summary.has_data = true;
        }
    }
    address_ranges s3_union = union_of(s3);
    summary.in_image = addresses_between(s3_union, 0, IMAGE_SIZE);
    summary.out_of_range = addresses_between(s3_union, IMAGE_SIZE, UINT64_MAX);
    summary.s1_s2 = addresses_between(union_of(s1_s2), 0, UINT64_MAX);
    summary.message = conversion_message(outcome_of_load(verdict.status));
    return summary;
}

bool print_text_report(std::FILE* stream, const std::vector<mapped_file>& files,
                       const std::vector<map_overlap>& overlaps, const map_summary& summary)
{
    report_stream out{stream, false};
    for (const mapped_file& file : files) {
        put(out, "%s: %" PRIu64 " data records, %" PRIu64 " wrong checksums\n", file.name.c_str(),
            file.map.records, std::uint64_t{file.map.wrong_checksums.size()});
        for (const typed_region& region : regions_of(file.map)) {
            put(out, "  0x%08" PRIX32 "-0x%08" PRIX32 " %10" PRIu64 " bytes  %s\n",
                region.range.first, region.range.last, range_size(region.range),
                TYPE_NAMES[region.type]);
        }
    }
    put_text(out, overlaps.empty() ? "overlaps: none\n" : "overlaps:\n");
    for (const map_overlap& overlap : overlaps) {
        put(out, "  0x%08" PRIX32 "-0x%08" PRIX32 " %10" PRIu64 " bytes  %s overwrites %s\n",
            overlap.range.first, overlap.range.last, range_size(overlap.range),
            files[overlap.file].name.c_str(), files[overlap.overwrites].name.c_str());
    }
    put_text(out, "summary:\n");
    put(out, "  in the image:  %" PRIu64 " bytes\n", summary.in_image);
    put(out,
        "  out of range:  %" PRIu64 " bytes at or above 0x%08" PRIX64 ", which s3norm refuses\n",
        summary.out_of_range, std::uint64_t{IMAGE_SIZE});
    put(out, "  S1 and S2:     %" PRIu64 " bytes, which s3norm passes over\n", summary.s1_s2);
    if (summary.has_data) {
        put(out, "  addresses:     0x%08" PRIX32 " to 0x%08" PRIX32 "\n", summary.lowest,
            summary.highest);
    } else {
        put_text(out, "  addresses:     none\n");
    }
    put(out, "  s3norm:        %s\n", summary.message);
    return finished(out);
}

bool print_json_report(std::FILE* stream, const std::vector<mapped_file>& files,
                       const std::vector<map_overlap>& overlaps, const map_summary& summary)
{
    report_stream out{stream, false};
    put_text(out, "{\n  \"files\": [");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const file_map& map = files[i].map;
        put(out,
            "%s\n    {\"name\": %s, \"records\": %" PRIu64 ", \"wrong_checksums\": %" PRIu64 ", "
            "\"regions\": [",
            i == 0 ? "" : ",", json_string(files[i].name).c_str(), map.records,
            std::uint64_t{map.wrong_checksums.size()});
        std::vector<typed_region> regions = regions_of(map);
        for (std::size_t r = 0; r < regions.size(); ++r) {
            put(out,
                "%s\n      {\"first\": \"0x%08" PRIX32 "\", \"last\": \"0x%08" PRIX32
                "\", \"size\": %" PRIu64 ", \"type\": \"%s\"}",
                r == 0 ? "" : ",", regions[r].range.first, regions[r].range.last,
                range_size(regions[r].range), TYPE_NAMES[regions[r].type]);
        }
        put_text(out, regions.empty() ? "]}" : "\n    ]}");
    }
    put_text(out, files.empty() ? "],\n  \"overlaps\": [" : "\n  ],\n  \"overlaps\": [");
    for (std::size_t i = 0; i < overlaps.size(); ++i) {
        const map_overlap& overlap = overlaps[i];
        put(out,
            "%s\n    {\"first\": \"0x%08" PRIX32 "\", \"last\": \"0x%08" PRIX32
            "\", \"size\": %" PRIu64 ", \"file\": %s, \"overwrites\": %s}",
            i == 0 ? "" : ",", overlap.range.first, overlap.range.last, range_size(overlap.range),
            json_string(files[overlap.file].name).c_str(),
            json_string(files[overlap.overwrites].name).c_str());
    }
    put_text(out, overlaps.empty() ? "],\n" : "\n  ],\n");
    put(out,
        "  \"summary\": {\"in_image\": %" PRIu64 ", \"out_of_range\": %" PRIu64
        ", \"s1_s2\": %" PRIu64 ", ",
        summary.in_image, summary.out_of_range, summary.s1_s2);
    if (summary.has_data) {
        put(out, "\"lowest\": \"0x%08" PRIX32 "\", \"highest\": \"0x%08" PRIX32 "\", ",
            summary.lowest, summary.highest);
    } else {
        put_text(out, "\"lowest\": null, \"highest\": null, ");
    }
    put(out, "\"message\": %s}\n}\n", json_string(summary.message).c_str());
    return finished(out);
}
