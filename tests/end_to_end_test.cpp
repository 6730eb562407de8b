// The built s3norm run on real files: its one message, its exit status, and what it does to the
// output path on success and on every kind of failure.
#include <string>
#include <vector>

#include <sys/stat.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string GOOD_INPUT = "S00600004844521B\r\n"
                               "S3090000001401020304D8\r\n"
                               "S30901FFFFFC0A0B0C0DBB\r\n"
                               "S70500000000FA\r\n";
const std::string GOOD_OUTPUT = "S31500000010FFFFFFFF01020304FFFFFFFFFFFFFFFFDC\n"
                                "S31501FFFFF0FFFFFFFFFFFFFFFFFFFFFFFF0A0B0C0DD9\n"
                                "S7050000008C6E\n";
const std::string OLD_OUTPUT = "old content that a failed run must leave alone\n";

class end_to_end : public scratch_directory_test {
protected:
    std::string path(const std::string& name) const { return (directory / name).string(); }
    std::string in() const { return path("in.s19"); }
    std::string out() const { return path("out.s19"); }
};

TEST_F(end_to_end, converts_and_reports_success)
{
    write_file(in(), GOOD_INPUT);
    expect_one_message(run_tool({in(), out()}), "Convert successful!");
    EXPECT_EQ(read_file(out()), GOOD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

TEST_F(end_to_end, input_without_s3_records_gives_the_termination_line_only)
{
    write_file(in(), "");
    write_file(out(), OLD_OUTPUT);
    expect_one_message(run_tool({in(), out()}), "Convert successful!");
    EXPECT_EQ(read_file(out()), "S7050000008C6E\n");
}

TEST_F(end_to_end, wrong_number_of_arguments_opens_nothing)
{
    write_file(in(), GOOD_INPUT);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {in()}, {in(), out(), out()}}) {
        expect_one_message(run_tool(arguments), "Wrong number of arguments!");
        EXPECT_EQ(entries(), std::vector<std::string>{"in.s19"});
    }
}

struct failure_case {
    const char* name;
    std::string input;  // written to the input path unless input_path is given
    const char* input_path;
    const char* message;
};

class failed_run : public end_to_end, public ::testing::WithParamInterface<failure_case> {};

TEST_P(failed_run, leaves_an_existing_output_as_it_was_and_creates_nothing)
{
    const failure_case& c = GetParam();
    std::string input = c.input_path != nullptr ? std::string(c.input_path) : in();
    if (c.input_path == nullptr)
        write_file(input, c.input);
    write_file(out(), OLD_OUTPUT);
    std::vector<std::string> before = entries();

    expect_one_message(run_tool({input, out()}), c.message);
    EXPECT_EQ(read_file(out()), OLD_OUTPUT);
    EXPECT_EQ(entries(), before);
}

std::string many_good_records_then(const std::string& faulty_line)
{
    std::string input;
    for (std::uint32_t address = 0; address < 0x10000; address += 4)
        input += s3_record(address, {1, 2, 3, 4}) + "\n";
    return input + faulty_line + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    inputs, failed_run,
    ::testing::Values(
        failure_case{"unknown_format", many_good_records_then("S3zz"), nullptr,
                     "Unknown s-record format!"},
        failure_case{"too_long", many_good_records_then("S329"), nullptr, "S-record too long!"},
        failure_case{"out_of_range", many_good_records_then("S30502000001F7"), nullptr,
                     "S-record out of range!"},
        failure_case{"missing_input", "", "/nonexistent/input.s19", "Can't open the file!"},
        failure_case{"input_is_a_directory", "", "/", "Can't open the file!"},
        // The kernel answers reads at address 0 of a process's memory with an I/O error.
        failure_case{"read_error", "", "/proc/self/mem", "Can't read the file!"}),
    case_name());

TEST_F(end_to_end, output_that_cannot_be_created)
{
    write_file(in(), GOOD_INPUT);
    fs::create_directory(path("subdirectory"));
    std::vector<std::string> before = entries();
    for (const std::string& output : {path("missing/out.s19"), path("subdirectory")}) {
        expect_one_message(run_tool({in(), output}), "Can't create new file!");
        EXPECT_EQ(entries(), before);
        EXPECT_TRUE(fs::is_empty(path("subdirectory")));
    }
}

// The hidden entries of directory whose names begin with "." and name, as a temporary file
// beside the file name would.
std::vector<std::string> hidden_entries_for(const fs::path& directory, const std::string& name)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string entry_name = entry.path().filename().string();
        if (entry_name.rfind("." + name, 0) == 0)
            found.push_back(entry_name);
    }
    return found;
}

TEST_F(end_to_end, output_that_cannot_be_written)
{
    write_file(in(), GOOD_INPUT);
    expect_one_message(run_tool({in(), "/dev/full"}), "Can't write new file!");
    EXPECT_EQ(entries(), std::vector<std::string>{"in.s19"});
    EXPECT_EQ(hidden_entries_for("/dev", "full"), std::vector<std::string>{});
}

TEST_F(end_to_end, output_to_a_device_is_written_directly)
{
    write_file(in(), GOOD_INPUT);
    expect_one_message(run_tool({in(), "/dev/null"}), "Convert successful!");
    EXPECT_EQ(entries(), std::vector<std::string>{"in.s19"});
}

TEST_F(end_to_end, same_path_for_input_and_output_replaces_the_input)
{
    write_file(in(), GOOD_INPUT);
    expect_one_message(run_tool({in(), in()}), "Convert successful!");
    EXPECT_EQ(read_file(in()), GOOD_OUTPUT);
    EXPECT_EQ(entries(), std::vector<std::string>{"in.s19"});
}

TEST_F(end_to_end, symbolic_link_stays_and_the_file_it_names_is_replaced)
{
    write_file(in(), GOOD_INPUT);
    fs::create_directory(path("real"));
    write_file(path("real/target.s19"), OLD_OUTPUT);
    fs::create_symlink("real/target.s19", path("link.s19"));

    expect_one_message(run_tool({in(), path("link.s19")}), "Convert successful!");
    EXPECT_TRUE(fs::is_symlink(path("link.s19")));
    EXPECT_EQ(read_file(path("real/target.s19")), GOOD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "link.s19", "real"}));
}

TEST_F(end_to_end, dangling_symbolic_link_creates_the_file_it_names)
{
    write_file(in(), GOOD_INPUT);
    fs::create_symlink("new.s19", path("link.s19"));
    expect_one_message(run_tool({in(), path("link.s19")}), "Convert successful!");
    EXPECT_TRUE(fs::is_symlink(path("link.s19")));
    EXPECT_EQ(read_file(path("new.s19")), GOOD_OUTPUT);
}

mode_t permissions_of(const std::string& file)
{
    struct stat status {};
    stat(file.c_str(), &status);
    return status.st_mode & 07777;
}

TEST_F(end_to_end, existing_output_keeps_its_permissions)
{
    write_file(in(), GOOD_INPUT);
    write_file(out(), OLD_OUTPUT);
    ASSERT_EQ(chmod(out().c_str(), 0640), 0);
    expect_one_message(run_tool({in(), out()}), "Convert successful!");
    EXPECT_EQ(permissions_of(out()), 0640u);
    EXPECT_EQ(read_file(out()), GOOD_OUTPUT);
}

TEST_F(end_to_end, new_output_gets_the_usual_permissions_under_the_umask)
{
    write_file(in(), GOOD_INPUT);
    expect_one_message(run_tool({in(), out()}, "umask 027;"), "Convert successful!");
    EXPECT_EQ(permissions_of(out()), 0640u);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(end_to_end, image_allocation_failure_is_reported)
{
    write_file(in(), GOOD_INPUT);
    write_file(out(), OLD_OUTPUT);
    // 16 MiB of address space runs the process but leaves no room for the 32 MiB image.
    expect_one_message(run_tool({in(), out()}, "ulimit -v 16384;"), "Not enough memory!");
    EXPECT_EQ(read_file(out()), OLD_OUTPUT);
}
#endif

}  // namespace
