// SPDX-License-Identifier: MIT
// The built s3norm under signals: runs interrupted in the middle of writing, a signal ignored
// from the start, a signal while the run waits to write its message to a full pipe (or to open
// the FIFO it was given), and one that comes the moment the new content has replaced the output.
// POSIX only.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fault_support.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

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
// to write, ends[0] blocking and ends[1] non-blocking (O_NONBLOCK) where asked. Returns how many
// bytes fill it, or -1 where it cannot be made.
long full_pipe(int ends[2], bool non_blocking)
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
        // Unless asked, the run is to wait in its write, not to find it refused.
        if (!non_blocking && fcntl(ends[1], F_SETFL, flags) != 0)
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

// Whether process has ended, left for waitpid to collect.
bool ended(pid_t process)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == process;
}

// For a run whose wait for its message shows nothing from outside: tells whether the run, once
// reached says that it has got as far as its message, is taken to wait in its write, having slept
// since for a tenth of a second, or has ended.
std::function<bool(pid_t)> waiting_or_ended(const std::function<bool()>& reached)
{
    auto asleep_since = std::make_shared<std::chrono::steady_clock::time_point>();
    return [asleep_since, reached](pid_t child) {
        const auto now = std::chrono::steady_clock::now();
        if (!reached() || !asleep(child))
            *asleep_since = now;
        return ended(child) || now - *asleep_since >= std::chrono::milliseconds(100);
    };
}

struct run_on_full_pipe {
    bool started;
    bool ended_in_time;   // false when the run had to be killed
    int status;           // as waitpid gives it
    std::string printed;  // what came out behind the bytes that filled the pipe
};

// What is done to a run once it has got as far as its message.
enum class at_the_message {
    nothing,  // no more: something else sends a signal
    signal,   // it gets the signal
    read,     // its reader comes back and reads the pipe to its end
};

// Runs the tool with arguments and its standard output on a pipe that is full from the start
// and that nobody reads (non-blocking where asked), with the given environment, the default
// action for signal_number and no signal blocked, whatever the tests were started with (a
// shell's background job ignores SIGINT). Once at_message says that the run has got as far as
// its message, or after REACH_BOUND, does what then says; then gives the run MESSAGE_WAIT_BOUND
// to end.
run_on_full_pipe run_into_full_pipe(const std::vector<std::string>& arguments,
                                    char* const* environment, int signal_number, bool non_blocking,
                                    at_the_message then,
                                    const std::function<bool(pid_t)>& at_message)
{
    run_on_full_pipe run{false, false, 0, ""};
    int output_pipe[2];
    const long filled = full_pipe(output_pipe, non_blocking);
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
        if (then != at_the_message::nothing)
            (void)comes_within(REACH_BOUND, [&] { return at_message(child); });
        if (then == at_the_message::signal)
            (void)kill(child, signal_number);
        // A reader reads the bytes that filled the pipe first, and takes what comes after them
        // until the run ends.
        std::string read_back;
        if (then == at_the_message::read)
            read_back = everything_from(output_pipe[0]);
        run.ended_in_time = comes_within(
            MESSAGE_WAIT_BOUND, [&] { return waitpid(child, &run.status, WNOHANG) == child; });
        if (!run.ended_in_time) {
            (void)kill(child, SIGKILL);
            (void)waitpid(child, &run.status, 0);
        }
        read_back += everything_from(output_pipe[0]);
        run.printed = read_back.substr(static_cast<std::size_t>(filled));
    }
    close(output_pipe[0]);
    return run;
}

struct full_pipe_case {
    const char* name;
    int signal_number;
    bool converts;  // false: the run has the wrong number of arguments, the earliest message
    bool non_blocking;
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
// not wait for a reader), and a run that converted nothing leaves the output as it was. A
// non-blocking pipe, whose write refuses to wait, is waited for all the same.
TEST_P(message_to_a_full_pipe, ends_by_the_signal_with_the_output_in_place)
{
    const full_pipe_case& c = GetParam();
    write_file(in(), SMALL_INPUT);
    write_file(out(), OLD_OUTPUT);
    const std::vector<std::string> files{"in.s19", "out.s19"};
    std::vector<std::string> arguments{in()};
    std::function<bool(pid_t)> at_message;
    if (c.converts) {
        arguments.push_back(out());
        // The new content in place and no temporary file left: the run is past the replacement.
        at_message = [&](pid_t) { return entries() == files && read_file(out()) == SMALL_OUTPUT; };
    } else {
        // Nothing to see from outside: the run is taken to wait in its write once it has slept
        // for a tenth of a second.
        at_message = waiting_or_ended([] { return true; });
    }

    run_on_full_pipe run = run_into_full_pipe(arguments, environ, c.signal_number, c.non_blocking,
                                              at_the_message::signal, at_message);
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
    ::testing::Values(
        full_pipe_case{"terminate", SIGTERM, true, false},
        full_pipe_case{"interrupt", SIGINT, true, false},
        full_pipe_case{"hang_up", SIGHUP, true, false},
        full_pipe_case{"quit", SIGQUIT, true, false},
        full_pipe_case{"real_time", SIGRTMIN + 1, true, false},
        full_pipe_case{"terminate_at_wrong_arguments", SIGTERM, false, false},
        full_pipe_case{"interrupt_at_wrong_arguments", SIGINT, false, false},
        full_pipe_case{"hang_up_at_wrong_arguments", SIGHUP, false, false},
        full_pipe_case{"terminate_non_blocking", SIGTERM, true, true},
        full_pipe_case{"interrupt_non_blocking", SIGINT, true, true},
        full_pipe_case{"terminate_at_wrong_arguments_non_blocking", SIGTERM, false, true},
        full_pipe_case{"interrupt_at_wrong_arguments_non_blocking", SIGINT, false, true}),
    case_name());

struct late_reader_case {
    const char* name;
    std::string input;
    bool with_output;  // false: the run has the wrong number of arguments
    const char* message;
    bool converts;
    friend std::ostream& operator<<(std::ostream& out, const late_reader_case& row)
    {
        return out << row.name;
    }
};

class message_to_a_non_blocking_pipe : public fault,
                                       public ::testing::WithParamInterface<late_reader_case> {};

// Standard output is a non-blocking pipe (O_NONBLOCK, as another program sharing it may have
// left it), full as the run comes to its message. The run waits for room rather than give up,
// and its reader, coming back to the pipe only once the run has waited a while, gets the line
// once and whole, a failure's as a success's.
TEST_P(message_to_a_non_blocking_pipe, comes_out_once_the_reader_reads)
{
    const late_reader_case& c = GetParam();
    write_file(in(), c.input);
    write_file(out(), OLD_OUTPUT);
    std::vector<std::string> arguments{in()};
    if (c.with_output)
        arguments.push_back(out());
    const std::vector<std::string> files{"in.s19", "out.s19"};
    const std::string expected_output = c.converts ? SMALL_OUTPUT : OLD_OUTPUT;
    // With the output as the run leaves it and no temporary file, the run is at its message.
    std::function<bool(pid_t)> at_message =
        waiting_or_ended([&] { return entries() == files && read_file(out()) == expected_output; });

    run_on_full_pipe run =
        run_into_full_pipe(arguments, environ, SIGTERM, true, at_the_message::read, at_message);
    ASSERT_TRUE(run.started) << "the tool could not be started";
    ASSERT_TRUE(run.ended_in_time) << "the run did not end once its output was read";
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
    EXPECT_EQ(run.printed, std::string(c.message) + "\n");
    EXPECT_EQ(read_file(out()), expected_output);
    EXPECT_EQ(entries(), files);
}

INSTANTIATE_TEST_SUITE_P(
    messages, message_to_a_non_blocking_pipe,
    ::testing::Values(late_reader_case{"converted", SMALL_INPUT, true, "Convert successful!", true},
                      late_reader_case{"unknown_format", "S3 is not a record\n", true,
                                       "Unknown s-record format!", false},
                      late_reader_case{"wrong_arguments", SMALL_INPUT, false,
                                       "Wrong number of arguments!", false}),
    case_name());

// The output that the user named is a FIFO that nobody reads: the run waits to open it, as a
// shell's redirection would, and that wait is the only one on a name. SIGTERM and SIGINT end it
// all the same, nothing printed, written or created.
TEST_F(fault, signal_ends_a_run_that_waits_for_the_reader_of_its_fifo)
{
    constexpr mode_t FIFO_MODE = 0600;
    write_file(in(), SMALL_INPUT);
    const std::string fifo = path("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), FIFO_MODE), 0);
    for (int signal_number : {SIGTERM, SIGINT}) {
        run_on_full_pipe run =
            run_into_full_pipe({in(), fifo}, environ, signal_number, false, at_the_message::signal,
                               waiting_or_ended([] { return true; }));
        ASSERT_TRUE(run.started) << "the tool could not be started";
        ASSERT_TRUE(run.ended_in_time) << "the run still waited " << MESSAGE_WAIT_BOUND.count()
                                       << " s after signal " << signal_number;
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal_number)
            << "status " << run.status;
        EXPECT_EQ(run.printed, "");
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
        EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.fifo"}));
    }
}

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

    run_on_full_pipe run = run_into_full_pipe({in(), out()}, variables.data(), SIGTERM, false,
                                              at_the_message::nothing, {});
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

}  // namespace
