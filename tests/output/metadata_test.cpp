// SPDX-License-Identifier: MIT
// The built s3norm replacing an existing output: the new file keeps what the old one carried
// besides its content (extended attributes, access lists and the mode on Linux; attributes and
// the creation time on Windows), paths of any length work, and no temporary file is left.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string SMALL_INPUT = "S3090000001401020304D8\n";
const std::string SMALL_OUTPUT =
    "S31500000010FFFFFFFF01020304FFFFFFFFFFFFFFFFDC" + LINE_END + "S7050000008C6E" + LINE_END;

#ifdef __linux__

// What a file carries besides its content and its times.
struct file_metadata {
    mode_t mode;
    uid_t owner;
    gid_t group;
    std::map<std::string, std::string> attributes;  // every extended attribute, with its value

    bool operator==(const file_metadata& other) const
    {
        return mode == other.mode && owner == other.owner && group == other.group &&
               attributes == other.attributes;
    }
    friend std::ostream& operator<<(std::ostream& out, const file_metadata& metadata)
    {
        out << "mode " << std::oct << metadata.mode << std::dec << ", owner " << metadata.owner
            << ", group " << metadata.group;
        for (const auto& [name, value] : metadata.attributes)
            out << ", " << name << " (" << value.size() << " bytes)";
        return out;
    }
};

file_metadata metadata_of(const std::string& path)
{
    file_metadata metadata{};
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    metadata.mode = status.st_mode & 07777;
    metadata.owner = status.st_uid;
    metadata.group = status.st_gid;
    // The kernel's limits for a list of names and for one value.
    std::vector<char> names(65536);
    std::vector<char> value(65536);
    ssize_t listed = llistxattr(path.c_str(), names.data(), names.size());
    std::size_t end = listed < 0 ? 0 : static_cast<std::size_t>(listed);
    for (std::size_t at = 0; at < end; at += std::strlen(&names[at]) + 1) {
        ssize_t got = lgetxattr(path.c_str(), &names[at], value.data(), value.size());
        EXPECT_GE(got, 0) << &names[at];
        std::size_t size = got < 0 ? 0 : static_cast<std::size_t>(got);
        metadata.attributes[&names[at]] = std::string(value.data(), size);
    }
    return metadata;
}

// Whether the file system of path keeps attributes named like name: without support, the
// kernel answers ENOTSUP rather than ENODATA.
bool file_system_supports(const fs::path& path, const char* name)
{
    return getxattr(path.c_str(), name, nullptr, 0) >= 0 || errno != ENOTSUP;
}

ino_t inode_of(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// Who runs the tool: the user running the tests, or an unprivileged one (nobody under root).
enum class run_by { test_user, unprivileged_user };

// An existing output in a scratch directory, given metadata before the tool replaces it.
class old_output_test : public unprivileged_test {
protected:
    void SetUp() override
    {
        unprivileged_test::SetUp();
        if (HasFatalFailure())
            return;
        write_file(in(), SMALL_INPUT);
        write_file(out(), OLD_OUTPUT);
    }

    // Runs the shell commands setup with the old output as $1 and its directory as $2. Skips the
    // test where the build or the file system cannot keep attributes named like
    // needed_attribute (unless that is nullptr).
    void give_metadata(const char* setup, const char* needed_attribute)
    {
#ifndef S3NORM_EXTENDED_ATTRIBUTES
        if (needed_attribute != nullptr)
            GTEST_SKIP() << "Linux-only: this build copies no extended attributes or access lists";
#endif
        if (needed_attribute != nullptr && !file_system_supports(directory, needed_attribute))
            GTEST_SKIP() << "the file system of " << directory << " cannot keep "
                         << needed_attribute;
        std::string command = std::string("sh -c ") + shell_quoted(setup) + " sh " +
                              shell_quoted(out()) + " " + shell_quoted(directory.string());
        // Through the shell on purpose, to run setup; every argument is quoted.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;  // NOLINT(cert-env33-c)
    }

    // Runs the tool as runner, with shell_prefix in front, and checks that it converts, that the
    // output has the new content and the metadata expected, and that no temporary file is left.
    void run_and_check(run_by runner, const std::string& shell_prefix,
                       const file_metadata& metadata)
    {
        const std::vector<std::string> entries_before = entries();
        const std::vector<std::string> arguments = {in(), out()};
        expect_one_message(runner == run_by::unprivileged_user
                               ? run_unprivileged(arguments, shell_prefix)
                               : run_tool(arguments, shell_prefix),
                           "Convert successful!");
        EXPECT_EQ(read_file(out()), SMALL_OUTPUT);
        EXPECT_EQ(metadata_of(out()), metadata);
        EXPECT_EQ(entries(), entries_before);
    }
};

struct kept_metadata_case {
    const char* name;
    const char* setup;             // shell commands, as old_output_test::give_metadata runs them
    const char* needed_attribute;  // one that the file system must keep for the case, or nullptr
    friend std::ostream& operator<<(std::ostream& out, const kept_metadata_case& row)
    {
        return out << row.name;
    }
};

const kept_metadata_case KEPT_METADATA[] = {
    {"user_extended_attribute", "setfattr -n user.origin -v 'build 42 of the boot loader' \"$1\"",
     "user.origin"},
    {"access_control_list", "setfacl -m u:daemon:r,g:adm:rw,o::- \"$1\"",
     "system.posix_acl_access"},
    {"mode", "chmod 0604 \"$1\"", nullptr},
    // A new file in this directory would get an access list letting daemon write; the
    // replacement of a file without one must not.
    {"no_access_control_list_from_the_directory",
     "chmod 0640 \"$1\" && setfacl -d -m u:daemon:rw \"$2\"", "system.posix_acl_access"},
    {"all_at_once",
     "chmod 0660 \"$1\" && setfattr -n user.origin -v lab \"$1\" && setfacl -m g:adm:r \"$1\"",
     "system.posix_acl_access"},
};

class replaced_output : public old_output_test,
                        public ::testing::WithParamInterface<kept_metadata_case> {
protected:
    void check_metadata_is_kept(run_by runner)
    {
        if (runner == run_by::unprivileged_user) {
            hand_over(in());
            hand_over(out());
        }
        give_metadata(GetParam().setup, GetParam().needed_attribute);
        if (IsSkipped() || HasFatalFailure())
            return;
        run_and_check(runner, "", metadata_of(out()));
    }
};

TEST_P(replaced_output, keeps_the_metadata_of_the_old_one)
{
    check_metadata_is_kept(run_by::test_user);
}

TEST_P(replaced_output, keeps_the_metadata_of_the_old_one_for_an_unprivileged_user)
{
    check_metadata_is_kept(run_by::unprivileged_user);
}

INSTANTIATE_TEST_SUITE_P(kinds, replaced_output, ::testing::ValuesIn(KEPT_METADATA), case_name());

struct refused_attribute_case {
    const char* name;
    const char* setup;              // shell commands, as old_output_test::give_metadata runs them
    const char* refused_attribute;  // one that the tool may neither set nor remove
    bool in_place;  // whether the output must be written in place to keep it, rather than replaced
    friend std::ostream& operator<<(std::ostream& out, const refused_attribute_case& row)
    {
        return out << row.name;
    }
};

const refused_attribute_case REFUSED_ATTRIBUTES[] = {
    // Left out, since it has no say in who may use the file.
    {"user_extended_attribute_is_left_out", "setfattr -n user.origin -v lab \"$1\"", "user.origin",
     false},
    // Without its access list, the owning group would get the list's mask (rw) instead of its
    // own entry (nothing).
    {"access_control_list_is_kept_by_writing_in_place",
     "setfacl -m g::-,u:daemon:rw \"$1\" && setfattr -n user.origin -v lab \"$1\"",
     "system.posix_acl_access", true},
    // The list that the temporary inherits would let daemon read the output.
    {"inherited_access_control_list_is_avoided_by_writing_in_place",
     "chmod 0640 \"$1\" && setfacl -d -m u:daemon:rw \"$2\"", "system.posix_acl_access", true},
};

class refused_attribute : public old_output_test,
                          public ::testing::WithParamInterface<refused_attribute_case> {};

// When the tool cannot make a temporary file that grants no more than the old output, it writes
// the old output in place, whose access list and labels stay exactly as they were.
TEST_P(refused_attribute, is_left_out_only_where_it_grants_no_access)
{
    const refused_attribute_case& c = GetParam();
    give_metadata(c.setup, c.refused_attribute);
    if (IsSkipped() || HasFatalFailure())
        return;
    file_metadata expected = metadata_of(out());
    if (!c.in_place)
        expected.attributes.erase(c.refused_attribute);
    const ino_t inode_before = inode_of(out());
    std::string prefix = std::string("LD_PRELOAD=") + shell_quoted(S3NORM_ATTRIBUTE_FAULT_LIBRARY) +
                         " S3NORM_TEST_REFUSED_ATTRIBUTE=" + c.refused_attribute +
                         // The sanitizers' runtime would rather be loaded first.
                         " ASAN_OPTIONS=verify_asan_link_order=0 ";
    run_and_check(run_by::test_user, prefix, expected);
    EXPECT_EQ(inode_of(out()) == inode_before, c.in_place)
        << (c.in_place ? "the output was replaced" : "the output was not replaced");
}

INSTANTIATE_TEST_SUITE_P(faults, refused_attribute, ::testing::ValuesIn(REFUSED_ATTRIBUTES),
                         case_name());

struct new_output_case {
    const char* name;
    const char* umask;             // as the shell's umask takes it
    const char* setup;             // shell commands run with the directory as $1
    const char* needed_attribute;  // one that the file system must keep for the case, or nullptr
    friend std::ostream& operator<<(std::ostream& out, const new_output_case& row)
    {
        return out << row.name;
    }
};

const new_output_case NEW_OUTPUTS[] = {
    // The kernel leaves the umask out where the directory has a default access list.
    {"private_default_access_list", "022", "setfacl -d -m u::rwx,g::-,o::- \"$1\"",
     "system.posix_acl_access"},
    {"named_entry_in_the_default_access_list", "022", "setfacl -d -m u:daemon:rw \"$1\"",
     "system.posix_acl_access"},
};

class new_output : public scratch_directory_test,
                   public ::testing::WithParamInterface<new_output_case> {};

// A new output has no old content to keep from anyone: it gets what any file created in its
// directory gets, whether its records come in order (straight to the temporary file) or not.
TEST_P(new_output, gets_what_the_shell_gives_a_new_file_there)
{
    const new_output_case& c = GetParam();
    if (c.needed_attribute != nullptr && !file_system_supports(directory, c.needed_attribute))
        GTEST_SKIP() << "the file system of " << directory << " cannot keep " << c.needed_attribute;
    const std::string umask = std::string("umask ") + c.umask + ";";
    std::string command =
        "sh -c " +
        shell_quoted(std::string(c.setup) + " && " + umask + " : >\"$1/reference.s19\"") + " sh " +
        shell_quoted(directory.string());
    // Through the shell on purpose, to run setup; every argument is quoted.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;  // NOLINT(cert-env33-c)
    const file_metadata expected = metadata_of(path("reference.s19"));
    for (const std::string& input : {SMALL_INPUT, SMALL_INPUT + "S30900000000FFFFFFFFFB\n"}) {
        fs::remove(out());
        write_file(in(), input);
        expect_one_message(run_tool({in(), out()}, umask), "Convert successful!");
        EXPECT_EQ(metadata_of(out()), expected);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19", "reference.s19"}));
}

INSTANTIATE_TEST_SUITE_P(kinds, new_output, ::testing::ValuesIn(NEW_OUTPUTS), case_name());

using hard_linked_output = scratch_directory_test;

TEST_F(hard_linked_output, keeps_the_old_content_under_its_other_names)
{
    write_file(in(), SMALL_INPUT);
    write_file(out(), OLD_OUTPUT);
    fs::create_hard_link(out(), path("other-name.s19"));
    expect_one_message(run_tool({in(), out()}), "Convert successful!");
    EXPECT_EQ(read_file(out()), SMALL_OUTPUT);
    EXPECT_EQ(read_file(path("other-name.s19")), OLD_OUTPUT);
}

#endif  // __linux__

#ifdef _WIN32

// The attributes that a replaced output keeps; read-only aside, since such an output cannot be
// written at all.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// A creation time long before the test ran: 1 January 2001, in 100 ns steps since 1601.
constexpr ULONGLONG OLD_CREATION_TIME = 126227808000000000ULL;
// Folders of this many characters each, so that a few of them make a path longer than MAX_PATH.
constexpr std::size_t LONG_FOLDER_NAME_LENGTH = 60;

// path in the form that the test's own file calls take at any length.
fs::path long_form(const fs::path& path)
{
    return fs::path(L"\\\\?\\" + fs::absolute(path).make_preferred().wstring());
}

struct file_metadata {
    DWORD attributes;  // the kept ones
    ULONGLONG creation_time;
};

file_metadata metadata_of(const fs::path& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_NE(GetFileAttributesExW(long_form(path).c_str(), GetFileExInfoStandard, &data), 0)
        << path;
    ULARGE_INTEGER creation{};
    creation.LowPart = data.ftCreationTime.dwLowDateTime;
    creation.HighPart = data.ftCreationTime.dwHighDateTime;
    return {data.dwFileAttributes & KEPT_ATTRIBUTES, creation.QuadPart};
}

bool set_creation_time(const fs::path& path, ULONGLONG time)
{
    HANDLE file = CreateFileW(long_form(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    ULARGE_INTEGER value{};
    value.QuadPart = time;
    FILETIME creation{value.LowPart, value.HighPart};
    bool set = SetFileTime(file, &creation, nullptr, nullptr) != 0;
    CloseHandle(file);
    return set;
}

// The names in folder at any length. The runtime's directory iterator cannot take the long form
// and, under Wine, may even list the working directory instead, so the system's own search does.
std::vector<std::string> entries_in(const fs::path& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((long_form(folder) / L"*").c_str(), &found);
    EXPECT_NE(search, INVALID_HANDLE_VALUE) << folder;
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(fs::path(name).u8string());
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

struct windows_case {
    const char* name;
    const char* message;
    std::size_t folder_depth;  // the input and the output lie this many long folders deep
    DWORD attributes;          // given to the old output
    bool old_creation_time;    // the old output was created long ago
    bool held_open_unshared;   // another program holds the old output open, sharing nothing
    friend std::ostream& operator<<(std::ostream& out, const windows_case& row)
    {
        return out << row.name;
    }
};

const windows_case WINDOWS_CASES[] = {
    {"hidden_attribute", "Convert successful!", 0, FILE_ATTRIBUTE_HIDDEN, false, false},
    {"archive_attribute", "Convert successful!", 0, FILE_ATTRIBUTE_ARCHIVE, false, false},
    {"system_attribute", "Convert successful!", 0, FILE_ATTRIBUTE_SYSTEM, false, false},
    {"not_content_indexed_attribute", "Convert successful!", 0, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
     false, false},
    {"creation_time", "Convert successful!", 0, 0, true, false},
    {"path_longer_than_max_path", "Convert successful!", 5, FILE_ATTRIBUTE_HIDDEN, false, false},
    // It cannot even be opened for writing, so the run fails before it writes anything.
    {"output_held_open_without_sharing", "Can't create new file!", 0, FILE_ATTRIBUTE_HIDDEN, false,
     true},
};

class replaced_output : public scratch_directory_test,
                        public ::testing::WithParamInterface<windows_case> {};

TEST_P(replaced_output, keeps_the_metadata_of_the_old_one)
{
    const windows_case& c = GetParam();
    fs::path folder = directory;
    for (std::size_t depth = 0; depth < c.folder_depth; ++depth)
        folder /= std::string(LONG_FOLDER_NAME_LENGTH, static_cast<char>('a' + depth));
    fs::create_directories(long_form(folder));
    const fs::path input = folder / "in.s19";
    const fs::path output = folder / "out.s19";
    if (c.folder_depth > 0) {
        ASSERT_GT(output.wstring().size(), static_cast<std::size_t>(MAX_PATH));
    }
    write_file(long_form(input), SMALL_INPUT);
    write_file(long_form(output), OLD_OUTPUT);
    if (c.attributes != 0) {
        ASSERT_NE(SetFileAttributesW(long_form(output).c_str(), c.attributes), 0);
    }
    if (c.old_creation_time) {
        ASSERT_TRUE(set_creation_time(output, OLD_CREATION_TIME));
    }
    const file_metadata before = metadata_of(output);
    if ((before.attributes & c.attributes) != c.attributes)
        GTEST_SKIP() << "this system does not keep the attributes " << std::hex << c.attributes
                     << " on files (Wine keeps only hidden and system, and shows every file as "
                        "archive)";
    if (c.old_creation_time && before.creation_time != OLD_CREATION_TIME)
        GTEST_SKIP() << "this system does not keep the creation time of files (Wine does not)";
    const std::vector<std::string> entries_before = entries_in(folder);
    ASSERT_EQ(entries_before, (std::vector<std::string>{"in.s19", "out.s19"}));

    HANDLE holder = INVALID_HANDLE_VALUE;
    if (c.held_open_unshared) {
        holder = CreateFileW(long_form(output).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    tool_run run = run_tool({input.u8string(), output.u8string()});
    if (holder != INVALID_HANDLE_VALUE)
        CloseHandle(holder);

    expect_one_message(run, c.message);
    bool converted = std::string(c.message) == "Convert successful!";
    EXPECT_EQ(read_file(long_form(output)), converted ? SMALL_OUTPUT : OLD_OUTPUT);
    const file_metadata after = metadata_of(output);
    EXPECT_EQ(after.attributes, before.attributes);
    if (c.old_creation_time) {
        EXPECT_EQ(after.creation_time, before.creation_time);
    }
    EXPECT_EQ(entries_in(folder), entries_before);
}

INSTANTIATE_TEST_SUITE_P(kinds, replaced_output, ::testing::ValuesIn(WINDOWS_CASES), case_name());

#endif  // _WIN32

}  // namespace
