// trivane-sim's runner over the test devices: fresh state, the device list,
// faults from the command line and from a state directory, standard streams
// and the exit status of the command.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "probeRunner.h"
#include "tests/common/loopback.h"

namespace {

namespace fs = std::filesystem;
using simtest::lines;
using simtest::runProcess;

// Only the shim's path is passed on, under its own variable. LD_PRELOAD is not set here, so this
// call does not preload the shim into the runner itself.
simtest::ProcessResult runner(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), RUNNER_PATH);
    return runProcess(args, {std::string("TRIVANE_SGSHIM=") + TRIVANE_SGSHIM_PATH}, input);
}

TEST(Runner, ListsDevicesThenRunsTheCommandAgainstThem) {
    // --sg numbers the device that follows it, so the first two take 0 and 1 and the third takes
    // 5. The output is three device lines and then one line for each of the three probe steps.
    const auto r = runner({"run", "--profile", "test", "--disk", "--sg", "5", "--profile", "test:sas=0x5000000000000abc",
                           "--list", "--", PROBE_PATH, "list", "open:5", "io:5:in:12018300ff00:255"});
    ASSERT_EQ(r.status, 0) << r;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 6u) << r;
    EXPECT_EQ(out[0], "sg0 0x5000000000000100 test");
    EXPECT_EQ(out[1], "sg1 - disk");
    EXPECT_EQ(out[2], "sg5 0x5000000000000abc test");
    EXPECT_EQ(out[3], "list: ./ ../ sg0/ sg1/ sg5/ | scandir 3: sg0 sg1 sg5");
    // The command is an INQUIRY for vital product data page 0x83, device identification. The match
    // is a designator header whose last byte, 08, is the length, followed by the eight-byte
    // address given with sas=.
    EXPECT_NE(out[5].find("619300085000000000000abc"), std::string::npos) << out[5];
}

TEST(Runner, PassesStreamsAndExitStatus) {
    const auto r = runner({"run", "--profile", "test", "--", "/bin/sh", "-c", "read x; echo got $x; exit 7"}, "abc\n");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "got abc\n");
    // The runner passes on the usual status for a command that cannot be executed.
    const auto missing = runner({"run", "--profile", "test", "--", "/nonexistent/command"});
    EXPECT_EQ(missing.status, 127);
    const auto signalled = runner({"run", "--profile", "test", "--", "/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(signalled.status, 128 + 15);
}

TEST(Runner, SetsFastTimeUnlessRealTimeIsAsked) {
    // The expansion is done by the child's shell, so it shows the environment the command really
    // received; "off" stands for unset or empty.
    const char* show = "echo ${TRIVANE_SIM_FAST_TIME:-off}";
    EXPECT_EQ(runner({"run", "--profile", "test", "--", "/bin/sh", "-c", show}).out, "1\n");
    EXPECT_EQ(runner({"run", "--real-time", "--profile", "test", "--", "/bin/sh", "-c", show}).out, "off\n");
}

TEST(Runner, TakesFaultsFromTheCommandLineAndTheStateDirectory) {
    char templ[] = "/tmp/simhost-runner.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    // A subdirectory that does not exist yet, so init has to create it.
    const fs::path state = fs::path(templ) / "dev";
    // This fault is stored with the device and fires on its second command; the one given to run
    // below fires on the first. Three identical INQUIRYs therefore meet ua, then eio, then no
    // fault.
    const auto init = runner({"init", "--state", state.string(), "--profile", "test", "sas=0x5000000000000042",
                              "fault=eio,at=2"});
    ASSERT_EQ(init.status, 0) << init.out;
    const auto r = runner({"run", "--state", state.string(), "--fault", "sg0:ua", "--", PROBE_PATH, "open:0",
                           "io:0:in:120000002400:36", "io:0:in:120000002400:36", "io:0:in:120000002400:36"});
    // Removed ahead of the assertions on the output, which would otherwise leave the directory
    // behind on failure.
    fs::remove_all(templ);
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r;
    // Status 02 is CHECK CONDITION: the command completed and the device reported sense data. The
    // eio fault instead makes the call itself fail, with no status.
    EXPECT_NE(out[1].find("status=02"), std::string::npos);
    EXPECT_EQ(out[2], "io: rc=-1 errno=EIO");
    EXPECT_NE(out[3].find("status=00"), std::string::npos);
}

TEST(Runner, RefusesBadArguments) {
    // Where a command is given it is /bin/true, which exits 0, so a nonzero status has to come
    // from the runner. Only the first list spells out its type; the element type is deduced from
    // it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", "--profile", "test"}, {"run", "--fault", "bogus", "--", "/bin/true"},
          {"run", "--profile", "nosuch", "--", "/bin/true"}, {"run", "--sg", "4096", "--profile", "test", "--", "/bin/true"},
          {"run", "--profile", "test", "--fault", "sg3:ua", "--", "/bin/true"},
          {"run", "--sg", "1", "--profile", "test", "--sg", "1", "--profile", "test", "--", "/bin/true"},
          {"frobnicate"}}) {
        const auto r = runner(args);
        EXPECT_NE(r.status, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    }
}

TEST(Runner, ServesADeviceOnItsManagementPortToo) {
    const std::string eth = loopback::SIMHOST_RUNNER_ETH;
    // --eth follows the profile it belongs to, unlike --sg, which precedes it.
    const auto r = runner({"run", "--profile", "test", "--eth", eth + ":5574", "--list", "--", PROBE_PATH,
                           "tcp:" + eth + ":5574", "list"});
    ASSERT_EQ(r.status, 0) << r;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 3u) << r;
    EXPECT_EQ(out[0], "sg0 0x5000000000000100 test eth " + eth + ":5574");
    EXPECT_EQ(out[1], "tcp " + eth + ":5574: connected");
    // Here --eth comes ahead of any profile and also lacks a port; the next line gives a port
    // above 65535.
    EXPECT_NE(runner({"run", "--eth", eth, "--profile", "test", "--", "/bin/true"}).status, 0);
    EXPECT_NE(runner({"run", "--profile", "test", "--eth", eth + ":99999", "--", "/bin/true"}).status, 0);
}

TEST(Runner, ServeAnswersUntilTerminated) {
    char templ[] = "/tmp/simhost-serve.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string socket = std::string(templ) + "/sg.sock";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Forked by hand because runProcess returns only after its child has ended, while serve keeps
    // running until it is signalled.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork: " << std::strerror(errno);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(RUNNER_PATH, RUNNER_PATH, "serve", "--socket", socket.c_str(), "--profile", "test", "--disk",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this end closed, a server that dies early gives fgets an end of file instead of
    // blocking the test.
    close(out[1]);
    // serve prints the environment a client needs once it is listening.
    FILE* f = fdopen(out[0], "r");
    char line[512];
    // This read also synchronises the two processes: once the line arrives the socket is
    // accepting, so the probe needs no delay or retry.
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_EQ(std::string(line), "TRIVANE_SIM_SOCKET=" + socket + "\n");
    // The probe is started directly, without the runner, so the test supplies the preload
    // environment itself.
    const auto probe = runProcess({PROBE_PATH, "list"}, simtest::shimEnvironment(socket));
    EXPECT_EQ(probe.out, "list: ./ ../ sg0/ sg1/ | scandir 2: sg0 sg1\n");
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // Also closes out[0], which the stream took over in fdopen.
    fclose(f);
    // A normal exit with status 0 shows that serve handles SIGTERM; the default action would end
    // it by signal and WIFEXITED would be false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Checked before the directory is removed, so it proves that serve deleted its own socket.
    EXPECT_FALSE(fs::exists(socket));
    fs::remove_all(templ);
}

}  // namespace
