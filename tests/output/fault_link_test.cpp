// SPDX-License-Identifier: MIT
// The built s3norm with outputs that are not what they look like or that others may reach:
// files of the kernel's own file systems, links and files planted in shared directories, and
// other users watching its temporary file. POSIX only; the cases that need another user run the
// tool as nobody when the tests run as root.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fault_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Where the library that reports the tool's name as it ends reaches the tool, which under an
// emulator it does not: it would load into the shell and the emulator, of another processor.
#if defined(S3NORM_NAME_REPORT_LIBRARY) && !defined(S3NORM_TOOL_IN_OWN_FOLDER)
#define S3NORM_SEES_THE_TOOLS_NAME
#endif

struct kernel_output_case {
    const char* name;
    // Shell commands run as root, from the scratch directory, in a mount namespace of the run's
    // own, which the tool then runs in; nullptr for none. The scratch directory holds kernel/,
    // with out.s19 in it, out.s19 and proc/, each to mount on or to mount elsewhere.
    const char* mounts;
    const char* output;  // a path in the scratch directory unless it starts with "/"
    bool by_type_alone;  // told only by the type of its file system, which only Linux gives
    friend std::ostream& operator<<(std::ostream& out, const kernel_output_case& row)
    {
        return out << row.name;
    }
};

class kernel_output : public fault, public ::testing::WithParamInterface<kernel_output_case> {};

// The files of the kernel's own file systems (/proc, /sys and those mounted below them) look like
// regular files, but no temporary file can replace them, and written in place they take the
// content as input: a process's name keeps 15 characters of it and reports every byte written,
// and a setting of the kernel would take records as its value. They are refused before anything
// is opened, and the tool's own name stays. The mounts are made in a namespace of the run's own,
// which ends with it, and each puts either a directory of the scratch directory in the kernel's
// place or the kernel's files, the tool's own name among them, in the scratch directory, so that
// nothing of the system would be written even if the rule failed.
TEST_P(kernel_output, is_refused)
{
    const kernel_output_case& c = GetParam();
#ifndef S3NORM_PROC_DESCRIPTORS
    if (c.by_type_alone)
        GTEST_SKIP() << "Linux-only: this build tells the kernel's file systems by their place";
#endif
    write_file(in(), SMALL_INPUT);
    fs::create_directory(path("kernel"));
    write_file(path("kernel/out.s19"), OLD_OUTPUT);
    write_file(out(), OLD_OUTPUT);
    fs::create_directory(path("proc"));
    std::string prefix = "cd " + shell_quoted(directory.string()) + "; ";
    if (c.mounts != nullptr) {
        if (geteuid() != 0)
            GTEST_SKIP() << "only root can mount";
        const char probe[] = "unshare --mount --propagation private true >/dev/null 2>&1";
        // Through the shell on purpose; the command is fixed.
        if (std::system(probe) != 0)  // NOLINT(cert-env33-c)
            GTEST_SKIP() << "no mount namespace of its own can be made here";
        prefix += "unshare --mount --propagation private sh -c " +
                  shell_quoted(std::string(c.mounts) + " && exec \"$@\"") + " sh ";
    }
#ifdef S3NORM_SEES_THE_TOOLS_NAME
    // Set for the tool alone, not for the shell and the commands that mount.
    const std::string report = path("name-report");
    prefix += "env LD_PRELOAD=" + shell_quoted(S3NORM_NAME_REPORT_LIBRARY) +
              " S3NORM_TEST_NAME_REPORT=" + shell_quoted(report) +
              // The sanitizers' runtime would rather be loaded first.
              " ASAN_OPTIONS=verify_asan_link_order=0 ";
#endif
    const std::string output = c.output[0] == '/' ? std::string(c.output) : path(c.output);

    expect_one_message(run_tool({in(), output}, prefix), "Can't create new file!");
    EXPECT_EQ(read_file(path("kernel/out.s19")), OLD_OUTPUT);
    EXPECT_EQ(entries_of(path("kernel")), std::vector<std::string>{"out.s19"});
    EXPECT_EQ(read_file(out()), OLD_OUTPUT);
    EXPECT_TRUE(fs::is_empty(path("proc")));
#ifdef S3NORM_SEES_THE_TOOLS_NAME
    EXPECT_EQ(read_file(report), "s3norm\n") << "the run wrote the name that the kernel keeps";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    outputs, kernel_output,
    ::testing::Values(
        kernel_output_case{"own_name_in_proc", nullptr, "/proc/self/comm", false},
        kernel_output_case{"own_name_of_the_thread_in_proc", nullptr, "/proc/thread-self/comm",
                           false},
        // Any file of /sys that root may write is a setting of the kernel or of a device, which no
        // test may risk writing: nobody, not even root, may write this one.
        kernel_output_case{"file_of_sys_that_nobody_may_write", nullptr,
                           "/sys/devices/system/cpu/online", false},
        // Told by the place alone: the scratch directory is no file system of the kernel's.
        kernel_output_case{"below_sys", "mount --bind kernel /sys/kernel", "/sys/kernel/out.s19",
                           false},
        kernel_output_case{"new_below_sys", "mount --bind kernel /sys/kernel",
                           "/sys/kernel/new.s19", false},
        kernel_output_case{"below_proc", "mount --bind kernel /proc/fs", "/proc/fs/out.s19", false},
        // The tool's own name, which the shell's process keeps once it has become the tool.
        kernel_output_case{"of_proc_mounted_on_the_output", "mount --bind /proc/$$/comm out.s19",
                           "out.s19", false},
        kernel_output_case{"in_proc_mounted_elsewhere", "mount -t proc proc proc", "proc/self/comm",
                           true}),
    case_name());

// Who owns a file or directory that a test makes: root, the user that runs the tool when it is
// not root, or a third user, whom nothing else on the system is.
enum class owner { root, unprivileged_user, third_user };

// Tests that must make files of other users, which only root can.
class other_users : public unprivileged_test {
protected:
    void SetUp() override
    {
        unprivileged_test::SetUp();
        if (!as_root)
            GTEST_SKIP() << "only root can make files that belong to other users";
    }
    uid_t uid_of(owner who) const
    {
        constexpr uid_t THIRD_USER = 4242;
        return who == owner::root                ? 0
               : who == owner::unprivileged_user ? unprivileged_uid
                                                 : THIRD_USER;
    }
};

struct shared_link_case {
    const char* name;
    mode_t directory_mode;  // of the root-owned directory that holds the link
    owner link_owner;
    bool unprivileged_run;  // else the tool runs as root
    bool followed;
    friend std::ostream& operator<<(std::ostream& out, const shared_link_case& row)
    {
        return out << row.name;
    }
};

class link_in_a_shared_directory : public other_users,
                                   public ::testing::WithParamInterface<shared_link_case> {};

// The kernel's rule against links planted in sticky, world-writable directories such as /tmp,
// which the tool applies itself, since it follows the output's links itself.
TEST_P(link_in_a_shared_directory, is_followed_only_where_the_kernel_would)
{
    const shared_link_case& c = GetParam();
    write_file(in(), SMALL_INPUT);
    fs::create_directory(path("private"));
    hand_over(path("private"));
    write_file(path("private/target.s19"), OLD_OUTPUT);
    hand_over(path("private/target.s19"));
    fs::create_directory(path("shared"));
    ASSERT_EQ(chmod(path("shared").c_str(), c.directory_mode), 0);
    const std::string link = path("shared/link.s19");
    fs::create_symlink(path("private/target.s19"), link);
    ASSERT_EQ(lchown(link.c_str(), uid_of(c.link_owner), uid_of(c.link_owner)), 0);

    tool_run run = c.unprivileged_run ? run_unprivileged({in(), link}) : run_tool({in(), link});
    expect_one_message(run, c.followed ? "Convert successful!" : "Can't create new file!");
    EXPECT_EQ(read_file(path("private/target.s19")), c.followed ? SMALL_OUTPUT : OLD_OUTPUT);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(entries_of(path("private")), std::vector<std::string>{"target.s19"});
    EXPECT_EQ(entries_of(path("shared")), std::vector<std::string>{"link.s19"});
}

INSTANTIATE_TEST_SUITE_P(
    outputs, link_in_a_shared_directory,
    ::testing::Values(shared_link_case{"of_another_user_in_a_sticky_world_writable_directory",
                                       01777, owner::unprivileged_user, false, false},
                      shared_link_case{"of_a_third_user_for_an_unprivileged_run", 01777,
                                       owner::third_user, true, false},
                      shared_link_case{"of_the_directory_owner", 01777, owner::root, true, true},
                      shared_link_case{"of_the_user_running_the_tool", 01777,
                                       owner::unprivileged_user, true, true},
                      shared_link_case{"of_another_user_in_a_directory_that_is_not_sticky", 0777,
                                       owner::unprivileged_user, false, true},
                      shared_link_case{
                          "of_another_user_in_a_sticky_directory_only_its_owner_writes", 01755,
                          owner::unprivileged_user, false, true}),
    case_name());

enum class file_kind { regular, fifo };

struct shared_file_case {
    const char* name;
    mode_t directory_mode;  // of the directory that holds the output
    owner directory_owner;
    owner file_owner;
    file_kind kind;         // of the output, which everyone may write
    bool unprivileged_run;  // else the tool runs as root
    bool written;
    friend std::ostream& operator<<(std::ostream& out, const shared_file_case& row)
    {
        return out << row.name;
    }
};

class file_in_a_shared_directory : public other_users,
                                   public ::testing::WithParamInterface<shared_file_case> {};

// The kernel's rule against regular files and FIFOs planted in sticky, world-writable directories
// such as /tmp (fs.protected_regular and fs.protected_fifos), which the tool applies itself, on
// every system and for root too: where the sticky rule refuses the replacement, the output would
// be written in place, and where root's replacement goes through, the new file would be handed
// to the user who planted the old one.
TEST_P(file_in_a_shared_directory, is_written_only_where_the_kernel_would)
{
    const shared_file_case& c = GetParam();
    write_file(in(), SMALL_INPUT);
    const std::string shared = path("shared");
    fs::create_directory(shared);
    ASSERT_EQ(chown(shared.c_str(), uid_of(c.directory_owner), 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.directory_mode), 0);
    const std::string output = shared + "/out.s19";
    const bool fifo = c.kind == file_kind::fifo;
    if (fifo) {
        ASSERT_EQ(mkfifo(output.c_str(), 0666), 0);
    } else {
        write_file(output, OLD_OUTPUT);
    }
    ASSERT_EQ(chmod(output.c_str(), 0666), 0);
    const gid_t group =
        c.file_owner == owner::unprivileged_user ? unprivileged_gid : uid_of(c.file_owner);
    ASSERT_EQ(lchown(output.c_str(), uid_of(c.file_owner), group), 0);
    // A reader that waits for nothing, so that a run that writes the FIFO finds it open.
    const int reader = fifo ? open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fifo) {
        ASSERT_GE(reader, 0) << std::strerror(errno);
    }
    struct stat before {};
    ASSERT_EQ(lstat(output.c_str(), &before), 0);

    tool_run run = c.unprivileged_run ? run_unprivileged({in(), output}) : run_tool({in(), output});
    expect_one_message(run, c.written ? "Convert successful!" : "Can't create new file!");
    if (fifo) {
        EXPECT_EQ(everything_from(reader), c.written ? SMALL_OUTPUT : "");
        close(reader);
    } else {
        EXPECT_EQ(read_file(output), c.written ? SMALL_OUTPUT : OLD_OUTPUT);
    }
    struct stat after {};
    ASSERT_EQ(lstat(output.c_str(), &after), 0);
    if (!c.written) {
        EXPECT_EQ(after.st_ino, before.st_ino) << "the output was replaced";
    }
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(entries_of(shared), std::vector<std::string>{"out.s19"});
}

INSTANTIATE_TEST_SUITE_P(
    outputs, file_in_a_shared_directory,
    ::testing::Values(
        shared_file_case{"of_another_user_for_root", 01777, owner::root, owner::unprivileged_user,
                         file_kind::regular, false, false},
        shared_file_case{"fifo_of_another_user_for_root", 01777, owner::root,
                         owner::unprivileged_user, file_kind::fifo, false, false},
        shared_file_case{"of_another_user_in_a_directory_of_a_third_user", 01777, owner::third_user,
                         owner::unprivileged_user, file_kind::regular, false, false},
        // Without the rule, the run would write it in place, since it may not replace it.
        shared_file_case{"of_a_third_user_for_an_unprivileged_run", 01777, owner::root,
                         owner::third_user, file_kind::regular, true, false},
        shared_file_case{"fifo_of_a_third_user_for_an_unprivileged_run", 01777, owner::root,
                         owner::third_user, file_kind::fifo, true, false},
        shared_file_case{"of_the_user_running_the_tool", 01777, owner::root,
                         owner::unprivileged_user, file_kind::regular, true, true},
        shared_file_case{"fifo_of_the_user_running_the_tool", 01777, owner::root,
                         owner::unprivileged_user, file_kind::fifo, true, true},
        shared_file_case{"of_root_running_the_tool", 01777, owner::unprivileged_user, owner::root,
                         file_kind::regular, false, true},
        shared_file_case{"of_the_directory_owner", 01777, owner::unprivileged_user,
                         owner::unprivileged_user, file_kind::regular, false, true},
        shared_file_case{"fifo_of_the_directory_owner", 01777, owner::unprivileged_user,
                         owner::unprivileged_user, file_kind::fifo, false, true},
        // Written in place, since the run may not replace it.
        shared_file_case{"of_the_directory_owner_for_an_unprivileged_run", 01777, owner::root,
                         owner::root, file_kind::regular, true, true},
        shared_file_case{"of_another_user_in_a_directory_that_is_not_sticky", 0777, owner::root,
                         owner::unprivileged_user, file_kind::regular, false, true},
        shared_file_case{"fifo_of_another_user_in_a_directory_that_is_not_sticky", 0777,
                         owner::root, owner::unprivileged_user, file_kind::fifo, false, true},
        // Only the kernel's first level is kept: its second covers group-writable directories.
        shared_file_case{"of_another_user_in_a_sticky_directory_only_its_group_writes", 01770,
                         owner::root, owner::unprivileged_user, file_kind::regular, false, true}),
    case_name());

// What a watcher that tried to open each temporary file as it appeared saw.
struct watch_result {
    int opened;
    int refused;
};

// The pipes to a watcher process: closing the writing end of stop ends the watch; the watcher
// writes a byte to ready once it watches, and its watch_result to results at the end.
struct watcher_pipes {
    int stop[2];
    int ready[2];
    int results[2];
};

// Forks a process that, as the user uid, tries to open every file created in directory whose
// name starts with prefix. Only system calls run in it. Each side keeps only its own ends of
// the pipes, so that each sees the other's close.
pid_t start_watcher(const fs::path& directory, const std::string& prefix, uid_t uid, gid_t gid,
                    const watcher_pipes& pipes)
{
    pid_t watcher = fork();
    if (watcher != 0) {
        for (int descriptor : {pipes.stop[0], pipes.ready[1], pipes.results[1]})
            close(descriptor);
        return watcher;
    }
    for (int descriptor : {pipes.stop[1], pipes.ready[0], pipes.results[0]})
        close(descriptor);
    int watched = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    int notifications = inotify_init1(IN_CLOEXEC);
    if (watched < 0 || notifications < 0 ||
        inotify_add_watch(notifications, directory.c_str(), IN_CREATE) < 0 ||
        setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
        _exit(1);
    watch_result result{0, 0};
    if (write(pipes.ready[1], &result, 1) != 1)
        _exit(1);
    alignas(inotify_event) char events[4096];
    pollfd sources[] = {{notifications, POLLIN, 0}, {pipes.stop[0], POLLIN, 0}};
    while (poll(sources, 2, -1) > 0 && sources[1].revents == 0) {
        ssize_t got = read(notifications, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && std::strncmp(event->name, prefix.c_str(), prefix.size()) == 0) {
                int descriptor = openat(watched, event->name, O_RDONLY);
                if (descriptor >= 0) {
                    ++result.opened;
                    close(descriptor);
                } else if (errno == EACCES) {
                    ++result.refused;
                }
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    _exit(write(pipes.results[1], &result, sizeof result) == sizeof result ? 0 : 1);
}

struct watched_output_case {
    const char* name;
    // Shell commands run with the old output as $1, its directory as $2 and the watching user
    // as $3, before the runs.
    const char* setup;
    bool access_lists;  // whether setup gives the output or its directory an access list
    friend std::ostream& operator<<(std::ostream& out, const watched_output_case& row)
    {
        return out << row.name;
    }
};

class watched_output : public other_users,
                       public ::testing::WithParamInterface<watched_output_case> {};

// Another user who opens the temporary file while it exists must be refused, since a descriptor
// once opened keeps reading and writing what the file holds after it replaced the output. Each
// row keeps the watcher out of the old output in another way.
TEST_P(watched_output, temporary_file_is_never_open_to_a_user_kept_out_of_the_output)
{
#ifndef S3NORM_EXTENDED_ATTRIBUTES
    if (GetParam().access_lists)
        GTEST_SKIP() << "Linux-only: this build copies no access lists";
#endif
    const std::size_t runs = sampled(300);
    write_file(in(), input_of_many_blocks());
    write_file(out(), OLD_OUTPUT);
    ASSERT_EQ(chmod(out().c_str(), 0600), 0);
    const std::string command = std::string("sh -c ") + shell_quoted(GetParam().setup) + " sh " +
                                shell_quoted(out()) + " " + shell_quoted(directory.string()) + " " +
                                std::to_string(unprivileged_uid);
    // Through the shell on purpose, to run setup; every argument is quoted.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;  // NOLINT(cert-env33-c)
    struct stat before {};
    ASSERT_EQ(stat(out().c_str(), &before), 0);
    watcher_pipes pipes{};
    ASSERT_EQ(pipe(pipes.stop), 0);
    ASSERT_EQ(pipe(pipes.ready), 0);
    ASSERT_EQ(pipe(pipes.results), 0);
    pid_t watcher = start_watcher(directory, ".out.s19", unprivileged_uid, unprivileged_gid, pipes);
    ASSERT_GT(watcher, 0);
    char started;
    ASSERT_EQ(read(pipes.ready[0], &started, 1), 1) << "the watcher could not start";

    for (std::size_t run = 0; run < runs; ++run)
        expect_one_message(run_tool({in(), out()}), "Convert successful!");
    close(pipes.stop[1]);
    watch_result result{};
    EXPECT_EQ(read(pipes.results[0], &result, sizeof result), static_cast<ssize_t>(sizeof result));
    waitpid(watcher, nullptr, 0);
    close(pipes.ready[0]);
    close(pipes.results[0]);

    EXPECT_EQ(result.opened, 0) << "another user opened the temporary file";
    EXPECT_GT(result.refused, 0) << "the watcher never saw a temporary file to open";
    struct stat after {};
    ASSERT_EQ(stat(out().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

INSTANTIATE_TEST_SUITE_P(
    outputs, watched_output,
    ::testing::Values(
        watched_output_case{"private_to_its_owner", ":", false},
        // A file created in the directory would let the watcher in; the output does not.
        watched_output_case{"named_in_the_directory_default_access_list",
                            "chmod 0660 \"$1\" && setfacl -d -m u:\"$3\":rw \"$2\"", true},
        // The watcher's group owns the output, but its access list gives that group nothing,
        // while the mask, and so the group bits of the mode, grant read and write.
        watched_output_case{"of_a_group_that_its_access_list_denies",
                            "chgrp \"$(id -gn \"$3\")\" \"$1\" && "
                            "setfacl -m g::-,u:daemon:rw,m::rw \"$1\"",
                            true}),
    case_name());

}  // namespace
