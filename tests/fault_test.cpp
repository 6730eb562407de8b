// SPDX-License-Identifier: MIT
// The built s3norm under faults around its files: signals in the middle of writing, an output
// that fails to grow or whose reader goes away, files and directories it may not use, outputs
// that cannot be replaced, files of the kernel's own file systems, links and files planted in
// shared directories, and other users watching its temporary file. POSIX only; the cases that
// need another user run the tool as nobody when the tests run as root.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
// The kernel's BLOCK_SIZE of block devices, which sys/mount.h defines, is not the tool's.
#undef BLOCK_SIZE
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string SMALL_INPUT = "S3090000001401020304D8\n";
constexpr char CANT_WRITE[] = "Can't write new file!";
const std::string SMALL_OUTPUT = "S31500000010FFFFFFFF01020304FFFFFFFFFFFFFFFFDC\n"
                                 "S7050000008C6E\n";

// A limit of five open descriptors, of which standard input, output and error use three, set in
// a shell of its own, as in the tests of the descriptor limit; the descriptors that the tests
// inherited are closed first.
constexpr char TWO_DESCRIPTORS_FREE[] =
    "sh -c 'exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; ulimit -n 5; exec \"$0\" \"$@\"' ";

using fault = scratch_directory_test;

// More than one of the writer's chunks of output, so that a write fails before the end.
std::string input_of_many_blocks()
{
    std::string input;
    for (std::uint32_t address = 0; address < 0x40000; address += 32)
        input += s3_record(address, std::vector<unsigned char>(32, 0x5A)) + "\n";
    return input;
}

std::string everything_from(int descriptor)
{
    std::string content;
    char buffer[4096];
    ssize_t got;
    while ((got = read(descriptor, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(got));
    return content;
}

struct signalled_run {
    bool signal_sent;  // false when the run ended before the signal could be sent
    int status;        // as waitpid gives it
    std::string printed;
};

// The tool started from directory's in.s19 to out.s19 with its standard output on a pipe.
struct spawned_tool {
    bool started;
    pid_t child;
    int output;  // the pipe's end to read, or -1 where there is none
};

// Starts the tool with arguments after its name, with the given spawn attributes (or nullptr)
// and environment and its standard output on the write end of pipe_ends, whose two ends the
// child does not keep otherwise; false when it could not be started.
bool start_tool(const std::vector<std::string>& arguments, const int pipe_ends[2],
                const posix_spawnattr_t* attributes, char* const* environment, pid_t& child)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    std::vector<std::string> words = arguments;
    std::vector<char*> argument_list{const_cast<char*>(S3NORM_EXECUTABLE)};
    for (std::string& word : words)
        argument_list.push_back(word.data());
    argument_list.push_back(nullptr);
    bool started = posix_spawn(&child, S3NORM_EXECUTABLE, &actions, attributes,
                               argument_list.data(), environment) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

// Starts the tool from directory's in.s19 to out.s19 with its standard output on a pipe, with
// the given spawn attributes (or nullptr) and environment.
spawned_tool spawn_tool(const fs::path& directory, const posix_spawnattr_t* attributes,
                        char* const* environment)
{
    spawned_tool tool{false, -1, -1};
    int output_pipe[2];
    if (pipe(output_pipe) != 0)
        return tool;
    tool.started = start_tool({(directory / "in.s19").string(), (directory / "out.s19").string()},
                              output_pipe, attributes, environment, tool.child);
    close(output_pipe[1]);
    tool.output = output_pipe[0];
    return tool;
}

// Takes what the tool printed until it ended, and its status unless run already has it.
void finish_run(const spawned_tool& tool, signalled_run& run, bool status_known)
{
    run.printed = tool.output >= 0 ? everything_from(tool.output) : "";
    if (tool.output >= 0)
        close(tool.output);
    if (tool.started && !status_known)
        waitpid(tool.child, &run.status, 0);
}

// Runs the tool from directory's in.s19 to out.s19 and sends it signal_number once the first
// megabyte of the new content has been written, with more than ninety to come. The run starts
// with the default action for the signal, even where the tests were started ignoring it, or,
// with ignored, ignoring it, as a shell starts background jobs or nohup starts its command.
signalled_run signal_while_writing(const fs::path& directory, int signal_number, bool ignored)
{
    constexpr std::uintmax_t SIGNAL_AFTER_BYTES = 1 << 20;
    signalled_run run{false, 0, ""};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    if (!ignored)
        sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // A child starts ignoring the signals that its parent ignores.
    struct sigaction ignoring {};
    ignoring.sa_handler = SIG_IGN;
    struct sigaction before {};
    if (ignored)
        sigaction(signal_number, &ignoring, &before);
    // The signals that dump core would leave a core file of 32 MiB and more for every run.
    rlimit core_limit{};
    getrlimit(RLIMIT_CORE, &core_limit);
    const rlimit no_core{0, core_limit.rlim_max};
    setrlimit(RLIMIT_CORE, &no_core);
    spawned_tool tool = spawn_tool(directory, &attributes, environ);
    if (ignored)
        sigaction(signal_number, &before, nullptr);
    setrlimit(RLIMIT_CORE, &core_limit);
    posix_spawnattr_destroy(&attributes);

    bool ended = !tool.started;
    while (!ended && !run.signal_sent) {
        if (largest_file_size(directory, {"in.s19"}) >= SIGNAL_AFTER_BYTES)
            run.signal_sent = kill(tool.child, signal_number) == 0;
        else if (waitpid(tool.child, &run.status, WNOHANG) == tool.child)
            ended = true;
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    finish_run(tool, run, !run.signal_sent);
    return run;
}

struct signal_case {
    const char* name;
    int signal_number;
    bool temporary_removed;  // SIGKILL cannot be caught, so its temporary file stays
    friend std::ostream& operator<<(std::ostream& out, const signal_case& row)
    {
        return out << row.name;
    }
};

class interrupted_run : public fault, public ::testing::WithParamInterface<signal_case> {};

TEST_P(interrupted_run, ends_by_the_signal_and_leaves_the_existing_output_as_it_was)
{
    const signal_case& c = GetParam();
    write_file(in(), full_image_input());
    write_file(out(), OLD_OUTPUT);

    signalled_run run = signal_while_writing(directory, c.signal_number, false);
    ASSERT_TRUE(run.signal_sent) << "the run ended before the signal, status " << run.status;
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal_number)
        << "status " << run.status;
    EXPECT_EQ(run.printed, "");
    // Compared without printing, since a damaged output may hold megabytes.
    EXPECT_TRUE(read_file(out()) == OLD_OUTPUT) << "the output was changed";
    if (c.temporary_removed) {
        EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
    }
}

// A run started under nohup is meant to outlive the hang-up, and keeps ignoring it.
TEST_F(fault, signal_ignored_from_the_start_stays_ignored)
{
    write_file(in(), full_image_input());
    write_file(out(), OLD_OUTPUT);

    signalled_run run = signal_while_writing(directory, SIGHUP, true);
    ASSERT_TRUE(run.signal_sent) << "the run ended before the signal, status " << run.status;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
    EXPECT_EQ(run.printed, "Convert successful!\n");
    EXPECT_GT(fs::file_size(out()), OLD_OUTPUT.size());
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

// Every signal that ends a process by default and may be caught; only SIGKILL leaves the
// temporary file behind.
INSTANTIATE_TEST_SUITE_P(
    signals, interrupted_run,
    ::testing::Values(
        signal_case{"interrupt", SIGINT, true}, signal_case{"terminate", SIGTERM, true},
        signal_case{"hang_up", SIGHUP, true}, signal_case{"quit", SIGQUIT, true},
        signal_case{"cpu_time_limit", SIGXCPU, true}, signal_case{"alarm", SIGALRM, true},
        signal_case{"user_1", SIGUSR1, true}, signal_case{"user_2", SIGUSR2, true},
        signal_case{"profiling_timer", SIGPROF, true},
        signal_case{"virtual_timer", SIGVTALRM, true}, signal_case{"power_failure", SIGPWR, true},
        signal_case{"real_time", SIGRTMIN + 1, true}, signal_case{"abort", SIGABRT, true},
        signal_case{"kill", SIGKILL, false}),
    case_name());

// How long a run may go on waiting to write its message once a signal has come, and how long
// it may take to get that far, under an emulator too.
constexpr std::chrono::seconds MESSAGE_WAIT_BOUND{5};
constexpr std::chrono::seconds REACH_BOUND{60};

// A pipe whose buffer is full, as when its reader has stopped reading: ends[0] to read, ends[1]
// to write, both blocking. Returns how many bytes fill it, or -1 where it cannot be made.
long full_pipe(int ends[2])
{
    if (pipe(ends) != 0)
        return -1;
    const int flags = fcntl(ends[1], F_GETFL);
    long filled = -1;
    if (flags >= 0 && fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) == 0) {
        static const char filler[4096] = {};
        filled = 0;
        // Whole blocks first, then single bytes for whatever room they leave.
        for (std::size_t size : {sizeof filler, std::size_t{1}}) {
            ssize_t written;
            while ((written = write(ends[1], filler, size)) > 0)
                filled += written;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                filled = -1;
        }
        // The run is to wait in its write, not to find it failing.
        if (fcntl(ends[1], F_SETFL, flags) != 0)
            filled = -1;
    }
    if (filled < 0) {
        close(ends[0]);
        close(ends[1]);
    }
    return filled;
}

// Waits up to bound for done to return true; returns its last answer.
bool comes_within(std::chrono::steady_clock::duration bound, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool reached = done();
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reached = done();
    }
    return reached;
}

// Whether process is asleep, as it is while it waits to write; false where /proc cannot tell.
bool asleep(pid_t process)
{
    const std::string stat = read_file("/proc/" + std::to_string(process) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.compare(name_end, 3, ") S") == 0;
}

struct run_on_full_pipe {
    bool started;
    bool ended_in_time;   // false when the run had to be killed
    int status;           // as waitpid gives it
    std::string printed;  // what came out behind the bytes that filled the pipe
};

// Runs the tool with arguments and its standard output on a pipe that is full from the start
// and that nobody reads, with the given environment, the default action for signal_number and
// no signal blocked, whatever the tests were started with (a shell's background job ignores
// SIGINT). Once at_message says that the run has got as far as its message, or after
// REACH_BOUND, sends it signal_number where send; then gives it MESSAGE_WAIT_BOUND to end.
run_on_full_pipe run_into_full_pipe(const std::vector<std::string>& arguments,
                                    char* const* environment, int signal_number, bool send,
                                    const std::function<bool(pid_t)>& at_message)
{
    run_on_full_pipe run{false, false, 0, ""};
    int output_pipe[2];
    const long filled = full_pipe(output_pipe);
    if (filled < 0)
        return run;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // SIGQUIT would leave a core file of 32 MiB and more for every run.
    rlimit core_limit{};
    getrlimit(RLIMIT_CORE, &core_limit);
    const rlimit no_core{0, core_limit.rlim_max};
    setrlimit(RLIMIT_CORE, &no_core);
    pid_t child = -1;
    run.started = start_tool(arguments, output_pipe, &attributes, environment, child);
    setrlimit(RLIMIT_CORE, &core_limit);
    posix_spawnattr_destroy(&attributes);
    close(output_pipe[1]);
    if (run.started) {
        if (send) {
            (void)comes_within(REACH_BOUND, [&] { return at_message(child); });
            (void)kill(child, signal_number);
        }
        run.ended_in_time = comes_within(
            MESSAGE_WAIT_BOUND, [&] { return waitpid(child, &run.status, WNOHANG) == child; });
        if (!run.ended_in_time) {
            (void)kill(child, SIGKILL);
            (void)waitpid(child, &run.status, 0);
        }
        run.printed = everything_from(output_pipe[0]).substr(static_cast<std::size_t>(filled));
    }
    close(output_pipe[0]);
    return run;
}

struct full_pipe_case {
    const char* name;
    int signal_number;
    bool converts;  // false: the run has the wrong number of arguments, the earliest message
    friend std::ostream& operator<<(std::ostream& out, const full_pipe_case& row)
    {
        return out << row.name;
    }
};

class message_to_a_full_pipe : public fault,
                               public ::testing::WithParamInterface<full_pipe_case> {};

// Standard output is a pipe that is full before the run starts and that nobody reads, so the
// run waits to write its message. A signal ends it all the same, within a moment and by that
// signal, as a signal does elsewhere, and costs the message alone: after a conversion the new
// content is complete and in place by then (the signals held back from the replacement on must
// not wait for a reader), and a run that converted nothing leaves the output as it was.
TEST_P(message_to_a_full_pipe, ends_by_the_signal_with_the_output_in_place)
{
    const full_pipe_case& c = GetParam();
    write_file(in(), SMALL_INPUT);
    write_file(out(), OLD_OUTPUT);
    const std::vector<std::string> files{"in.s19", "out.s19"};
    std::vector<std::string> arguments{in()};
    std::function<bool(pid_t)> at_message;
    auto asleep_since = std::chrono::steady_clock::now();
    if (c.converts) {
        arguments.push_back(out());
        // The new content in place and no temporary file left: the run is past the replacement.
        at_message = [&](pid_t) { return entries() == files && read_file(out()) == SMALL_OUTPUT; };
    } else {
        // Nothing to see from outside: the run is taken to wait in its write once it has slept
        // for a tenth of a second.
        at_message = [&](pid_t child) {
            const auto now = std::chrono::steady_clock::now();
            if (!asleep(child))
                asleep_since = now;
            return now - asleep_since >= std::chrono::milliseconds(100);
        };
    }

    run_on_full_pipe run =
        run_into_full_pipe(arguments, environ, c.signal_number, true, at_message);
    ASSERT_TRUE(run.started) << "the tool could not be started";
    ASSERT_TRUE(run.ended_in_time) << "the run still waited to write its message "
                                   << MESSAGE_WAIT_BOUND.count() << " s after the signal";
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal_number)
        << "status " << run.status;
    EXPECT_EQ(run.printed, "");
    EXPECT_EQ(read_file(out()), c.converts ? SMALL_OUTPUT : OLD_OUTPUT);
    EXPECT_EQ(entries(), files);
}

INSTANTIATE_TEST_SUITE_P(
    signals, message_to_a_full_pipe,
    ::testing::Values(full_pipe_case{"terminate", SIGTERM, true},
                      full_pipe_case{"interrupt", SIGINT, true},
                      full_pipe_case{"hang_up", SIGHUP, true},
                      full_pipe_case{"quit", SIGQUIT, true},
                      full_pipe_case{"real_time", SIGRTMIN + 1, true},
                      full_pipe_case{"terminate_at_wrong_arguments", SIGTERM, false},
                      full_pipe_case{"interrupt_at_wrong_arguments", SIGINT, false},
                      full_pipe_case{"hang_up_at_wrong_arguments", SIGHUP, false}),
    case_name());

#ifdef S3NORM_SIGNAL_AFTER_RENAME_LIBRARY

// The tests' environment with the shim that sends the tool signal_number the moment a rename
// succeeds.
std::vector<std::string> signalling_after_rename(int signal_number)
{
    std::vector<std::string> environment = {
        std::string("LD_PRELOAD=") + S3NORM_SIGNAL_AFTER_RENAME_LIBRARY,
        "S3NORM_TEST_SIGNAL_AFTER_RENAME=" + std::to_string(signal_number),
        // The sanitizers' runtime would rather be loaded first.
        "ASAN_OPTIONS=verify_asan_link_order=0"};
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    return environment;
}

// The variables of environment as posix_spawn takes them, valid while environment lasts.
std::vector<char*> variables_of(std::vector<std::string>& environment)
{
    std::vector<char*> variables;
    variables.reserve(environment.size() + 1);
    for (std::string& variable : environment)
        variables.push_back(variable.data());
    variables.push_back(nullptr);
    return variables;
}

// Runs the tool from directory's in.s19 to out.s19, with the shim that sends it signal_number
// the moment a rename succeeds.
signalled_run signal_after_rename(const fs::path& directory, int signal_number)
{
    signalled_run run{false, 0, ""};
    std::vector<std::string> environment = signalling_after_rename(signal_number);
    std::vector<char*> variables = variables_of(environment);
    spawned_tool tool = spawn_tool(directory, nullptr, variables.data());
    run.signal_sent = tool.started;
    finish_run(tool, run, false);
    return run;
}

struct replacement_case {
    const char* name;
    std::string input;
    friend std::ostream& operator<<(std::ostream& out, const replacement_case& row)
    {
        return out << row.name;
    }
};

class signal_after_the_replacement : public fault,
                                     public ::testing::WithParamInterface<replacement_case> {};

// Once the new content has replaced the output, the run is complete: a signal then still ends
// the process, but only after the message says so.
TEST_P(signal_after_the_replacement, comes_after_the_message)
{
    write_file(in(), GetParam().input);
    write_file(out(), OLD_OUTPUT);
    expect_one_message(run_tool({in(), path("expected.s19")}), "Convert successful!");
    const std::string expected = read_file(path("expected.s19"));
    fs::remove(path("expected.s19"));

    signalled_run run = signal_after_rename(directory, SIGTERM);
    ASSERT_TRUE(run.signal_sent) << "the tool could not be started";
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM)
        << "status " << run.status;
    EXPECT_EQ(run.printed, "Convert successful!\n");
    EXPECT_TRUE(read_file(out()) == expected) << "the output is not the new content";
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

INSTANTIATE_TEST_SUITE_P(
    replacements, signal_after_the_replacement,
    ::testing::Values(replacement_case{"records_in_order", input_of_many_blocks()},
                      replacement_case{"records_out_of_order",
                                       SMALL_INPUT + s3_record(0, {1, 2, 3}) + "\n"}),
    case_name());

// The signal that comes the moment the new content has replaced the output is held back for the
// message; where standard output cannot take the message, it ends the run at once, the output
// in place, rather than wait for a reader.
TEST_F(fault, signal_at_the_replacement_ends_a_run_whose_message_cannot_be_written)
{
    write_file(in(), SMALL_INPUT);
    write_file(out(), OLD_OUTPUT);
    std::vector<std::string> environment = signalling_after_rename(SIGTERM);
    std::vector<char*> variables = variables_of(environment);

    run_on_full_pipe run = run_into_full_pipe({in(), out()}, variables.data(), SIGTERM, false, {});
    ASSERT_TRUE(run.started) << "the tool could not be started";
    ASSERT_TRUE(run.ended_in_time) << "the run still waited to write its message "
                                   << MESSAGE_WAIT_BOUND.count() << " s after the signal";
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM)
        << "status " << run.status;
    EXPECT_EQ(run.printed, "");
    EXPECT_EQ(read_file(out()), SMALL_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

#endif  // S3NORM_SIGNAL_AFTER_RENAME_LIBRARY

struct write_fault_case {
    const char* name;
    std::string input;
    bool output_exists;
    const char* file_size_limit;  // in KiB, as ulimit -f takes it
    const char* message;
    friend std::ostream& operator<<(std::ostream& out, const write_fault_case& row)
    {
        return out << row.name;
    }
};

class output_that_stops_growing : public fault,
                                  public ::testing::WithParamInterface<write_fault_case> {};

// A file size limit makes the writes to a regular file fail past it, and would raise SIGXFSZ
// there, which the tool ignores; so the failure comes from the temporary file itself.
TEST_P(output_that_stops_growing, is_reported_and_leaves_no_temporary_behind)
{
    const write_fault_case& c = GetParam();
    write_file(in(), c.input);
    if (c.output_exists)
        write_file(out(), OLD_OUTPUT);
    const std::vector<std::string> before = entries();

    expect_one_message(run_tool({in(), out()}, std::string("ulimit -f ") + c.file_size_limit + ";"),
                       c.message);
    EXPECT_EQ(entries(), before);
    if (c.output_exists) {
        EXPECT_EQ(read_file(out()), OLD_OUTPUT);
    }
}

INSTANTIATE_TEST_SUITE_P(
    writes, output_that_stops_growing,
    ::testing::Values(
        write_fault_case{"while_writing", input_of_many_blocks(), true, "0", CANT_WRITE},
        write_fault_case{"when_flushed_at_close", SMALL_INPUT, true, "0", CANT_WRITE},
        write_fault_case{"with_no_output_before", SMALL_INPUT, false, "0", CANT_WRITE},
        write_fault_case{"after_the_first_hundred_kib", input_of_many_blocks(), true, "100",
                         CANT_WRITE},
        // The records come in order, so they are written while the input is still read; the
        // faulty line after the failed write decides the message, as it would have before it.
        write_fault_case{"before_a_faulty_line", input_of_many_blocks() + "S3XY\n", true, "100",
                         "Unknown s-record format!"},
        write_fault_case{"before_a_record_out_of_order",
                         input_of_many_blocks() + s3_record(0, {1}) + "\n", false, "100",
                         CANT_WRITE}),
    case_name());

#ifdef S3NORM_READ_FAULT_LIBRARY

// Ten records of four bytes in address order, each line 23 characters with its line feed.
std::string ten_records(std::uint32_t first_address)
{
    std::string input;
    for (std::uint32_t address = first_address; address < first_address + 40; address += 4)
        input += s3_record(address, {1, 2, 3, 4}) + "\n";
    return input;
}

constexpr std::size_t RECORD_LINE_LENGTH = 23;

struct read_fault_case {
    const char* name;
    std::string input;
    std::size_t fails_after;  // bytes of the input read before reading fails
    const char* message;
    friend std::ostream& operator<<(std::ostream& out, const read_fault_case& row)
    {
        return out << row.name;
    }
};

class failing_read : public fault, public ::testing::WithParamInterface<read_fault_case> {};

// A read that fails decides the message unless a faulty line came before it, wherever in a line
// it fails: the piece of a line that it cut short is not checked.
TEST_P(failing_read, is_reported_unless_a_faulty_line_came_before)
{
    const read_fault_case& c = GetParam();
    write_file(in(), c.input);
    write_file(out(), OLD_OUTPUT);
    std::string prefix = std::string("LD_PRELOAD=") + shell_quoted(S3NORM_READ_FAULT_LIBRARY) +
                         " S3NORM_TEST_FAILING_INPUT=" + shell_quoted(in()) +
                         " S3NORM_TEST_READ_FAILS_AFTER=" + std::to_string(c.fails_after) +
                         // The sanitizers' runtime would rather be loaded first.
                         " ASAN_OPTIONS=verify_asan_link_order=0 ";
    expect_one_message(run_tool({in(), out()}, prefix), c.message);
    EXPECT_EQ(read_file(out()), OLD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

INSTANTIATE_TEST_SUITE_P(
    reads, failing_read,
    ::testing::Values(
        read_fault_case{"on_a_line_boundary", ten_records(0), 4 * RECORD_LINE_LENGTH,
                        "Can't read the file!"},
        read_fault_case{"inside_a_line", ten_records(0), 4 * RECORD_LINE_LENGTH + 9,
                        "Can't read the file!"},
        read_fault_case{"inside_the_first_line", ten_records(0), 5, "Can't read the file!"},
        read_fault_case{"between_the_cr_and_the_lf", "S30900000000FFFFFFFFFB\r\n",
                        RECORD_LINE_LENGTH - 1, "Can't read the file!"},
        read_fault_case{"inside_a_line_of_records_out_of_order",
                        ten_records(0x100) + ten_records(0), 14 * RECORD_LINE_LENGTH + 9,
                        "Can't read the file!"},
        read_fault_case{"after_a_faulty_line", ten_records(0) + "S3XY\n" + ten_records(0x100),
                        14 * RECORD_LINE_LENGTH + 9, "Unknown s-record format!"}),
    case_name());

#endif  // S3NORM_READ_FAULT_LIBRARY

TEST_F(fault, output_whose_reader_goes_away_is_reported)
{
    write_file(in(), input_of_many_blocks());
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader takes one byte of the first write and ends; the writes after it find no reader,
    // which would raise SIGPIPE, which the tool ignores.
    expect_one_message(run_tool({in(), fifo}, "head -c 1 " + shell_quoted(fifo) + " >/dev/null &"),
                       "Can't write new file!");
    EXPECT_EQ(entries(), (std::vector<std::string>{"fifo", "in.s19"}));
}

// Records in order go straight to a temporary file, never to a FIFO: its reader gets the output
// whole, through one connection opened once the input has loaded.
TEST_F(fault, fifo_output_gets_the_whole_output_of_records_in_order)
{
    write_file(in(), SMALL_INPUT);
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string captured = path("captured");
    // The reader says "read" once it has the whole output; it holds the run's standard output,
    // so the run is over only when that has come too.
    tool_run run = run_tool({in(), fifo}, "(cat " + shell_quoted(fifo) + " >" +
                                              shell_quoted(captured) + "; echo read) & ");
    EXPECT_EQ(run.exit_status, 0);
    std::vector<std::string> printed;
    std::istringstream lines(run.standard_output);
    for (std::string line; std::getline(lines, line);)
        printed.push_back(line);
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(printed, (std::vector<std::string>{"Convert successful!", "read"}));
    EXPECT_EQ(read_file(captured), SMALL_OUTPUT);
}

#ifdef S3NORM_TARGET_SWAP_LIBRARY

// A bound on the time of a run that takes a moment, past which it counts as waiting for ever and
// is ended, and the statuses that timeout then gives.
constexpr char BOUNDED_RUN[] = "timeout -k 5 10 ";
constexpr int ENDED_BY_TIMEOUT = 124;
constexpr int KILLED_BY_TIMEOUT = 128 + SIGKILL;

// Another process swaps the output for a FIFO after the tool has found it a regular file (see
// target_swap_preload.cpp). Where only a regular file will do, the tool opens it so that a FIFO
// there can make it neither wait for a reader nor get any content.
class swapped_output : public fault {
protected:
    // Runs the tool from in.s19 to out.s19 with the swap made at the moment when, limits run
    // in the shell before it, in a bounded time.
    tool_run run_swapping(const char* when, const std::string& limits)
    {
        const std::string prefix = std::string("LD_PRELOAD=") +
                                   shell_quoted(S3NORM_TARGET_SWAP_LIBRARY) +
                                   " S3NORM_TEST_SWAPPED_OUTPUT=" + shell_quoted(out()) +
                                   " S3NORM_TEST_SWAP_WHEN=" + when +
                                   " S3NORM_TEST_SWAP_MARK=" + shell_quoted(path("swapped")) +
                                   // The sanitizers' runtime would rather be loaded first.
                                   " ASAN_OPTIONS=verify_asan_link_order=0 " + BOUNDED_RUN + limits;
        tool_run run = run_tool({in(), out()}, prefix);
        EXPECT_NE(run.exit_status, ENDED_BY_TIMEOUT) << "the tool waited, and was ended";
        EXPECT_NE(run.exit_status, KILLED_BY_TIMEOUT) << "the tool waited, and was killed";
        EXPECT_TRUE(fs::exists(path("swapped"))) << "the output was never swapped";
        return run;
    }
};

// The straight conversion found a regular file, which is a FIFO by the time it opens it: it
// leaves that alone and converts through the image, whose open finds the file back.
TEST_F(swapped_output, for_a_fifo_as_the_straight_conversion_opens_it_is_left_alone)
{
    write_file(in(), SMALL_INPUT);
    write_file(out(), OLD_OUTPUT);
    expect_one_message(run_swapping("opening", ""), "Convert successful!");
    EXPECT_EQ(read_file(out()), SMALL_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19", "swapped"}));
}

// With two descriptors free the output is closed to make the temporary file, which cannot be
// made: the output is to be written in place, and opened again for that, by which time a FIFO
// stands in its place. Nothing is written, and nothing is left behind.
TEST_F(swapped_output, for_a_fifo_before_it_is_opened_again_to_be_written_in_place_is_refused)
{
    write_file(in(), SMALL_INPUT);
    write_file(out(), OLD_OUTPUT);
    fs::create_hard_link(out(), path("link.s19"));
    expect_one_message(run_swapping("creating", TWO_DESCRIPTORS_FREE), "Can't create new file!");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(out()))) << "the FIFO is gone";
    EXPECT_EQ(read_file(path("link.s19")), OLD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "link.s19", "out.s19", "swapped"}));
}

#endif  // S3NORM_TARGET_SWAP_LIBRARY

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
