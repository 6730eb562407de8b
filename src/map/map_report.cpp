// SPDX-License-Identifier: MIT
// The overlaps, the summary and the two forms of the report.
#include "map/map_report.h"

#include <algorithm>
#include <cstring>

#include "conversion/memory_image.h"
#include "conversion/run_outcome.h"
#include "map/json_string.h"
#include "map/report_text.h"

namespace {

// Turns files already read into overlaps, a summary and a printed report. overlaps_of and
// summary_of work on the merged ranges of each file_map; the two print functions then take their
// results together with the same vector of files, since a map_overlap names its files by index.
// Both forms of the report go through a region_walk for each file's regions and end with finished,
// whose result they return. This table is indexed by record_type, so its order has to follow that
// enum's.
constexpr const char* TYPE_NAMES[RECORD_TYPES] = {"S1", "S2", "S3"};

const address_ranges& ranges_of(const file_map& map, record_type type)
{
    return map.ranges[static_cast<std::size_t>(type)];
}

// Every address that a file's data records set, whatever their type.
address_ranges all_ranges_of(const file_map& map)
{
    // An address that one file sets in both an S1 and an S3 record counts once here, so a clash
    // between types inside a file does not show up as an overlap.
    return union_of({&ranges_of(map, record_type::s1), &ranges_of(map, record_type::s2),
                     &ranges_of(map, record_type::s3)});
}

// A region with its type as a plain index, which fits both file_map's ranges and TYPE_NAMES.
struct typed_region {
    address_range range;
    std::size_t type;
};

// Walks a file's regions of all types in ascending order of their first address, each type's
// list being in that order already.
class region_walk {
public:
    // Counts the types that have regions to choose between the two ways of walking. A file with no
    // regions leaves only_ at 0, whose empty list ends the walk at the first call of next. The
    // walk keeps a reference, so map must outlive it and stay unchanged.
    explicit region_walk(const file_map& map) : map_(map)
    {
        std::size_t with_regions = 0;
        for (std::size_t type = 0; type < RECORD_TYPES; ++type) {
            if (!map.ranges[type].empty()) {
                ++with_regions;
                only_ = type;
            }
        }
        if (with_regions > 1)
            only_ = RECORD_TYPES;
    }

    // The next region into region; false after the last.
    bool next(typed_region& region)
    {
        // Most files hold one type's records, whose list is walked as it stands.
        if (only_ != RECORD_TYPES) {
            const address_ranges& ranges = map_.ranges[only_];
            if (at_[only_] == ranges.size())
                return false;
            region = {ranges[at_[only_]++], only_};
            return true;
        }
        // A merge of the sorted lists, with RECORD_TYPES meaning that no candidate has been found
        // yet. S1 regions at 0x100 and 0x300 and an S3 region at 0x200 come out as S1, S3, S1.
        // Regions of different types are not joined even where they overlap.
        std::size_t best = RECORD_TYPES;
        for (std::size_t type = 0; type < RECORD_TYPES; ++type) {
            // The test for RECORD_TYPES must come before the comparison, which would otherwise
            // index past the arrays. As the comparison is strict, regions with equal first
            // addresses come in the order S1, S2, S3.
            if (at_[type] < map_.ranges[type].size() &&
                (best == RECORD_TYPES ||
                 map_.ranges[type][at_[type]].first < map_.ranges[best][at_[best]].first))
                best = type;
        }
        if (best == RECORD_TYPES)
            return false;
        region = {map_.ranges[best][at_[best]++], best};
        return true;
    }

private:
    const file_map& map_;
    std::size_t only_ = 0;  // the one type that has regions, or RECORD_TYPES where more have
    // For each type, the index of its next region not yet handed out.
    std::size_t at_[RECORD_TYPES] = {};
};

}  // namespace

std::vector<map_overlap> overlaps_of(const std::vector<mapped_file>& files)
{
    std::vector<map_overlap> overlaps;
    if (files.size() < 2)
        return overlaps;
    // Each file's union is built once, as it is needed again for every other file it is paired
    // with.
    std::vector<address_ranges> all;
    all.reserve(files.size());
    for (const mapped_file& file : files)
        all.push_back(all_ranges_of(file.map));
    // Three files are compared as (1,0), (2,0), (2,1), which gives the order that the header
    // promises. An address set by all three is thus listed three times, once for each pair.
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
        // The bounds take in S1 and S2 data and addresses past the image too, not just what s3norm
        // would load.
        for (const address_ranges& ranges : file.map.ranges) {
            if (ranges.empty())
                continue;
            // The lists are merged and ascending, so front and back hold a list's extremes.
            // has_data is set only after both bounds: the first list with data must replace the
            // initial zeros, or lowest would stay 0.
            summary.lowest = summary.has_data ? std::min(summary.lowest, ranges.front().first)
                                              : ranges.front().first;
            summary.highest = summary.has_data ? std::max(summary.highest, ranges.back().last)
                                               : ranges.back().last;
            summary.has_data = true;
        }
    }
    // s3_union is a reference and is read twice below, so the storage lent to union_in has to live
    // as long as it does.
    address_ranges s3_storage;
    const address_ranges& s3_union = union_in(s3, s3_storage);
    // The two counts split at IMAGE_SIZE without sharing an address: a byte at 0x02000000 itself
    // counts as out of range.
    summary.in_image = addresses_between(s3_union, 0, IMAGE_SIZE);
    summary.out_of_range = addresses_between(s3_union, IMAGE_SIZE, UINT64_MAX);
    address_ranges s1_s2_storage;
    // S1 and S2 are joined before counting, so an address in both counts once. One that S3 records
    // set as well is counted here and in an S3 figure, so the three counts need not add up to the
    // distinct addresses.
    summary.s1_s2 = addresses_between(union_in(s1_s2, s1_s2_storage), 0, UINT64_MAX);
    summary.message = message_of(outcome_of_load(verdict.status));
    return summary;
}

bool print_text_report(std::FILE* stream, const std::vector<mapped_file>& files,
                       const std::vector<map_overlap>& overlaps, const map_summary& summary)
{
    report_stream out = report_to(stream);
    for (const mapped_file& file : files) {
        put(out, file.name);
        put(out, ": ");
        put_number(out, file.map.records);
        put(out, " data records, ");
        put_number(out, file.map.wrong_checksums.size());
        put(out, " wrong checksums\n");
        region_walk walk(file.map);
        for (typed_region region{}; walk.next(region);) {
            put_region_line(out, region.range, TYPE_NAMES[region.type]);
        }
    }
    put(out, overlaps.empty() ? "overlaps: none\n" : "overlaps:\n");
    for (const map_overlap& overlap : overlaps) {
        put_range(out, overlap.range);
        // The indexes hold only for the vector that overlaps_of was given, in the same order.
        put(out, files[overlap.file].name + " overwrites " + files[overlap.overwrites].name + "\n");
    }
    put(out, "summary:\n  in the image:  ");
    put_number(out, summary.in_image);
    put(out, " bytes\n  out of range:  ");
    put_number(out, summary.out_of_range);
    put(out, " bytes at or above ");
    put_address(out, static_cast<std::uint32_t>(IMAGE_SIZE));
    put(out, ", which s3norm refuses\n  S1 and S2:     ");
    put_number(out, summary.s1_s2);
    put(out, " bytes, which s3norm passes over\n  addresses:     ");
    if (summary.has_data) {
        put_address(out, summary.lowest);
        put(out, " to ");
        put_address(out, summary.highest);
        put(out, "\n");
    } else {
        put(out, "none\n");
    }
    put(out, "  s3norm:        ");
    put(out, summary.message);
    put(out, "\n");
    return finished(out);
}

bool print_json_report(std::FILE* stream, const std::vector<mapped_file>& files,
                       const std::vector<map_overlap>& overlaps, const map_summary& summary)
{
    report_stream out = report_to(stream);
    put(out, "{\n  \"files\": [");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const file_map& map = files[i].map;
        // The comma goes before each element but the first, since JSON allows none after the last.
        put(out, i == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ");
        put(out, json_string(files[i].name));
        put(out, ", \"records\": ");
        put_number(out, map.records);
        put(out, ", \"wrong_checksums\": ");
        put_number(out, map.wrong_checksums.size());
        put(out, ", \"regions\": [");
        region_walk walk(map);
        // Cleared by the loop's step after a region is written, so after the loop it still tells
        // whether there was none, and an empty list closes as [] on the same line.
        bool first_region = true;
        for (typed_region region{}; walk.next(region); first_region = false) {
            put(out, first_region ? "\n      " : ",\n      ");
            // The brace closed after the type is not opened in this loop: put_json_range has to
            // write it. The overlaps below rely on the same.
            put_json_range(out, region.range);
            put(out, ", \"type\": \"");
            // 2 is the length of each name in TYPE_NAMES and must change with them.
            put(out, TYPE_NAMES[region.type], 2);
            put(out, "\"}");
        }
        put(out, first_region ? "]}" : "\n    ]}");
    }
    put(out, files.empty() ? "],\n  \"overlaps\": [" : "\n  ],\n  \"overlaps\": [");
    for (std::size_t i = 0; i < overlaps.size(); ++i) {
        const map_overlap& overlap = overlaps[i];
        put(out, i == 0 ? "\n    " : ",\n    ");
        put_json_range(out, overlap.range);
        put(out, ", \"file\": " + json_string(files[overlap.file].name) +
                     ", \"overwrites\": " + json_string(files[overlap.overwrites].name) + "}");
    }
    put(out, overlaps.empty() ? "],\n" : "\n  ],\n");
    put(out, "  \"summary\": {\"in_image\": ");
    put_number(out, summary.in_image);
    put(out, ", \"out_of_range\": ");
    put_number(out, summary.out_of_range);
    put(out, ", \"s1_s2\": ");
    put_number(out, summary.s1_s2);
    // The addresses are quoted strings, unlike the counts. Without data both keys are still
    // written, as null, so a script finds the same keys either way.
    if (summary.has_data) {
        put(out, ", \"lowest\": \"");
        put_address(out, summary.lowest);
        put(out, "\", \"highest\": \"");
        put_address(out, summary.highest);
        put(out, "\", ");
    } else {
        put(out, ", \"lowest\": null, \"highest\": null, ");
    }
    put(out, "\"message\": " + json_string(summary.message) + "}\n}\n");
    return finished(out);
}
