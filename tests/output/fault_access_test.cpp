// SPDX-License-Identifier: MIT
// The built s3norm without privileges, where access rights are in its way: an input it may not
// read, a directory it may not read, and outputs that no temporary file can replace. POSIX only;
// the tool runs as nobody when the tests run as root.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
// The kernel's BLOCK_SIZE of block devices, which sys/mount.h defines, is not the tool's.
#undef BLOCK_SIZE
#include <sys/stat.h>
#include <unistd.h>

#include "fault_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using unprivileged_run = unprivileged_test;

TEST_F(unprivileged_run, unreadable_input_cannot_be_opened)
{
    write_file(in(), SMALL_INPUT);
    ASSERT_EQ(chmod(in().c_str(), 0), 0);
    write_file(out(), OLD_OUTPUT);
    hand_over(out());
    expect_one_message(run_unprivileged({in(), out()}), "Can't open the file!");
    EXPECT_EQ(read_file(out()), OLD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

// A directory that may be written and searched but not read, such as a drop box, takes a new
// output and replaces an old one, since the tool opens it only to look names up in it.
TEST_F(unprivileged_run, output_in_a_directory_that_may_not_be_read)
{
#if !defined(S3NORM_PROC_DESCRIPTORS) && !defined(O_SEARCH)
    GTEST_SKIP() << "without O_SEARCH, the portable build opens each directory for reading";
#endif
    write_file(in(), SMALL_INPUT);
    const std::string drop_box = path("drop-box");
    fs::create_directory(drop_box);
    write_file(drop_box + "/old.s19", OLD_OUTPUT);
    hand_over(drop_box);
    hand_over(drop_box + "/old.s19");
    ASSERT_EQ(chmod(drop_box.c_str(), 0300), 0);
    tool_run new_output = run_unprivileged({in(), drop_box + "/new.s19"});
    tool_run old_output = run_unprivileged({in(), drop_box + "/old.s19"});
    ASSERT_EQ(chmod(drop_box.c_str(), 0700), 0);
    expect_one_message(new_output, "Convert successful!");
    expect_one_message(old_output, "Convert successful!");
    EXPECT_EQ(read_file(drop_box + "/new.s19"), SMALL_OUTPUT);
    EXPECT_EQ(read_file(drop_box + "/old.s19"), SMALL_OUTPUT);
    EXPECT_EQ(entries_of(drop_box), (std::vector<std::string>{"new.s19", "old.s19"}));
}

// Why no temporary file can, or may, take the output's place.
enum class obstacle {
    unwritable_directory,  // no file may be created beside the output
    sticky_directory,      // the output belongs to someone else in a sticky, shared directory
    bind_mount,            // another file is mounted on the output
    no_free_inode,         // the file system has no room for another file
    another_owner,         // the output belongs to another user; its group is the running user's
    named_entry,  // the output belongs to another user, whose access list lets the user write
};

struct unreplaceable_case {
    const char* name;
    obstacle cause;
    bool output_exists;
    mode_t output_mode;
    const char* shell_prefix;
    const char* message;
    bool written_in_place;
    friend std::ostream& operator<<(std::ostream& out, const unreplaceable_case& row)
    {
        return out << row.name;
    }
};

// An output that no temporary file can replace, run without privileges. Mounts are undone
// before the scratch directory goes.
class unreplaceable_output : public unprivileged_test,
                             public ::testing::WithParamInterface<unreplaceable_case> {
protected:
    void TearDown() override
    {
        if (!mounted.empty())
            umount2(mounted.c_str(), MNT_DETACH);
        if (!locked.empty())
            chmod(locked.c_str(), 0700);
        unprivileged_test::TearDown();
    }

    // Sets up the obstacle, and in output_directory and output the place of the output; skips
    // where the obstacle cannot be made.
    void arrange(obstacle cause)
    {
        const unreplaceable_case& c = GetParam();
        output_directory = cause == obstacle::unwritable_directory ? path("read-only")
                           : cause == obstacle::sticky_directory   ? path("shared")
                           : cause == obstacle::no_free_inode      ? path("full")
                                                                   : directory.string();
        output = output_directory + "/out.s19";
        const bool of_another_user = cause == obstacle::sticky_directory ||
                                     cause == obstacle::another_owner ||
                                     cause == obstacle::named_entry;
        if (of_another_user && !as_root)
            GTEST_SKIP() << "only root can make an output that belongs to another user";
        fs::create_directories(output_directory);
        // The shared directory stays root's, since its owner may replace anything in it.
        if (cause != obstacle::sticky_directory)
            hand_over(output_directory);
        if (cause == obstacle::no_free_inode) {
            std::string options = "nr_inodes=" + std::to_string(FILE_SYSTEM_INODES) +
                                  ",mode=0755,uid=" + std::to_string(unprivileged_uid) +
                                  ",gid=" + std::to_string(unprivileged_gid);
            if (mount("tmpfs", output_directory.c_str(), "tmpfs", 0, options.c_str()) != 0)
                GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
            mounted = output_directory;
        }
        if (c.output_exists) {
            write_file(output, OLD_OUTPUT);
            // In the shared directory it stays root's too: the output of another user.
            if (!of_another_user)
                hand_over(output);
            ASSERT_EQ(chmod(output.c_str(), c.output_mode), 0);
        }
        switch (cause) {
        case obstacle::unwritable_directory:
            ASSERT_EQ(chmod(output_directory.c_str(), 0555), 0);
            locked = output_directory;
            break;
        case obstacle::sticky_directory:
            ASSERT_EQ(chmod(output_directory.c_str(), 01777), 0);
            break;
        case obstacle::bind_mount: {
            const std::string mounted_file = path("mounted.s19");
            write_file(mounted_file, OLD_OUTPUT);
            hand_over(mounted_file);
            ASSERT_EQ(chmod(mounted_file.c_str(), c.output_mode), 0);
            if (mount(mounted_file.c_str(), output.c_str(), nullptr, MS_BIND, nullptr) != 0)
                GTEST_SKIP() << "files cannot be bind-mounted here: " << std::strerror(errno);
            mounted = output;
            break;
        }
        case obstacle::another_owner:
            ASSERT_EQ(chown(output.c_str(), 0, unprivileged_gid), 0);
            break;
        case obstacle::named_entry: {
            const std::string command =
                "setfacl -m u:" + std::to_string(unprivileged_uid) + ":rw " + shell_quoted(output);
            // Through the shell on purpose; the path is quoted.
            ASSERT_EQ(std::system(command.c_str()), 0) << command;  // NOLINT(cert-env33-c)
            break;
        }
        case obstacle::no_free_inode:
            for (int file = 0;; ++file) {
                std::string filler = output_directory + "/filler-" + std::to_string(file);
                int descriptor = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (descriptor < 0)
                    break;
                close(descriptor);
            }
            break;
        }
    }

    static constexpr int FILE_SYSTEM_INODES = 8;
    std::string output_directory;
    std::string output;
    std::string mounted;
    std::string locked;
};

TEST_P(unreplaceable_output, is_written_in_place_when_it_may_be_written)
{
    const unreplaceable_case& c = GetParam();
    write_file(in(), SMALL_INPUT);
    arrange(c.cause);
    if (IsSkipped() || HasFatalFailure())
        return;
    struct stat before {};
    if (c.output_exists) {
        ASSERT_EQ(stat(output.c_str(), &before), 0);
    }
    const std::vector<std::string> entries_before = entries_of(output_directory);

    expect_one_message(run_unprivileged({in(), output}, c.shell_prefix), c.message);
    EXPECT_EQ(entries_of(output_directory), entries_before);
    if (!c.output_exists)
        return;
    EXPECT_EQ(read_file(output), c.written_in_place ? SMALL_OUTPUT : OLD_OUTPUT);
    struct stat after {};
    ASSERT_EQ(stat(output.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the output was replaced";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    outputs, unreplaceable_output,
    ::testing::Values(
        unreplaceable_case{"in_an_unwritable_directory", obstacle::unwritable_directory, true, 0644,
                           "", "Convert successful!", true},
        unreplaceable_case{"read_only_in_an_unwritable_directory", obstacle::unwritable_directory,
                           true, 0444, "", "Can't create new file!", false},
        unreplaceable_case{"new_in_an_unwritable_directory", obstacle::unwritable_directory, false,
                           0, "", "Can't create new file!", false},
        // The one failure that changes the output: a write error while writing it in place.
        // With no byte allowed, the content stays; the message says the output is not whole.
        unreplaceable_case{"failing_to_grow_in_place", obstacle::unwritable_directory, true, 0644,
                           "ulimit -f 0;", "Can't write new file!", false},
        unreplaceable_case{"of_another_user_in_a_sticky_directory", obstacle::sticky_directory,
                           true, 0666, "", "Convert successful!", true},
        unreplaceable_case{"bind_mounted", obstacle::bind_mount, true, 0644, "",
                           "Convert successful!", true},
        unreplaceable_case{"on_a_file_system_without_free_inodes", obstacle::no_free_inode, true,
                           0644, "", "Convert successful!", true},
        // With two descriptors free, the output is closed to make the temporary file, and
        // opened again to be written in place, with no descriptor to spare.
        unreplaceable_case{"bind_mounted_with_two_descriptors_free", obstacle::bind_mount, true,
                           0644, TWO_DESCRIPTORS_FREE, "Convert successful!", true},
        unreplaceable_case{"on_a_file_system_without_free_inodes_with_two_descriptors_free",
                           obstacle::no_free_inode, true, 0644, TWO_DESCRIPTORS_FREE,
                           "Convert successful!", true},
        // A replacement would belong to the user running the tool, and its group: the old owner
        // would lose access, and the members of that group would gain it.
        unreplaceable_case{"of_another_user_that_everyone_may_write", obstacle::another_owner, true,
                           0666, "", "Convert successful!", true},
        unreplaceable_case{"of_another_user_that_its_group_may_write", obstacle::another_owner,
                           true, 0664, "", "Convert successful!", true},
        unreplaceable_case{"of_another_user_that_a_named_entry_lets_write", obstacle::named_entry,
                           true, 0644, "", "Convert successful!", true}),
    case_name());

}  // namespace
