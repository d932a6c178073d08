// What `up` does to the name it writes: a new file, a regular file (its mode,
// owner and other names kept), a symbolic link, a FIFO, a character device,
// a dangling link and a directory. Each case is a shell script under the
// emulator: it prepares the target, uploads a configuration region in-band
// to it and to a plain new file, and prints what the target is afterwards;
// the plain file is the reference for the bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runBinary.h"

namespace {

using Lines = std::vector<std::string>;

struct Case {
    const char* name;
    std::string setup;    // run first, in the empty working directory
    std::string target;   // the name given to up
    std::string check;    // prints what the test compares, after the upload
    Lines expected;       // lines of the check's output, in this order
    bool needsRoot = false;
};

constexpr const char* kUp = "up cfg";

std::string script(const Case& c) {
    const std::string t = std::string(TRIVANE_BIN) + " -i 0x5000CCAB00001000 " + kUp + " ";
    return "umask 022; " + c.setup + "; " + t + "plain.bin 1 -y >/dev/null; " + t + "'" + c.target +
           "' 1 -y > up.out 2>&1; echo status=$?; " + c.check + "; ls | grep -c part | sed 's/^/parts=/'";
}

TEST(UpTarget, KeepsWhatTheNameIs) {
    const std::vector<Case> cases = {
        {"a new file: the usual mode", "true", "new.bin", "stat -c %a new.bin; cmp new.bin plain.bin && echo same",
         {"status=0", "644", "same", "parts=0"}},
        {"a regular file keeps its mode", "echo old > f.bin; chmod 640 f.bin", "f.bin",
         "stat -c %a f.bin; cmp f.bin plain.bin && echo same", {"status=0", "640", "same", "parts=0"}},
        {"a regular file keeps its owner and group", "echo old > f.bin; chown 1234:2345 f.bin; chmod 604 f.bin",
         "f.bin", "stat -c '%u:%g %a' f.bin; cmp f.bin plain.bin && echo same",
         {"status=0", "1234:2345 604", "same", "parts=0"}, true},
        {"a file with another name: both names see the data", "echo old > a.bin; ln a.bin b.bin; chmod 600 a.bin",
         "a.bin", "stat -c '%h %a' a.bin; cmp b.bin plain.bin && echo same; [ a.bin -ef b.bin ] && echo linked",
         {"status=0", "2 600", "same", "linked", "parts=0"}},
        {"a longer file with another name: cut to the upload's length", "truncate -s 16M a.bin; ln a.bin b.bin",
         "a.bin", "cmp b.bin plain.bin && echo same; [ a.bin -ef b.bin ] && echo linked",
         {"status=0", "same", "linked", "parts=0"}},
        {"a symbolic link: the file it names is replaced, the link stays",
         "mkdir d; echo old > d/real.bin; chmod 660 d/real.bin; ln -s d/real.bin link.bin", "link.bin",
         "[ -L link.bin ] && echo link; stat -c %a d/real.bin; cmp d/real.bin plain.bin && echo same; ls d | grep -c "
         "part",
         {"status=0", "link", "660", "same", "0", "parts=0"}},
        {"a FIFO: the data goes through it", "mkfifo pipe; cat pipe > got.bin & echo $! > cat.pid", "pipe",
         "[ -p pipe ] && echo fifo || kill $(cat cat.pid); wait $(cat cat.pid); cmp got.bin plain.bin && echo same",
         {"status=0", "fifo", "same", "parts=0"}},
        {"a character device through a link: written through, the link stays", "ln -s /dev/null sink", "sink",
         "[ -L sink ] && echo link; [ -c /dev/null ] && echo device", {"status=0", "link", "device", "parts=0"}},
        {"a character device node: written through, still a device", "mknod nul c 1 3", "nul",
         "[ -c nul ] && echo device", {"status=0", "device", "parts=0"}, true},
        {"a symbolic link to nothing is refused", "ln -s missing/none.bin dangling", "dangling",
         "[ -L dangling ] && echo link; grep -c 'dangling is a symbolic link to nothing.' up.out; "
         "grep -c 'Unable to open file for writing dangling' up.out",
         {"status=40", "link", "1", "1", "parts=0"}},
        {"a directory is refused", "mkdir dir.bin", "dir.bin",
         "[ -d dir.bin ] && echo directory; grep -c 'dir.bin is a directory.' up.out",
         {"status=40", "directory", "1", "parts=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;
        const BinaryRun r = runCommandUnderSim(TRIVANE_SIM, {"--profile", "vantor"}, {"/bin/sh", "-c", script(c)});
        EXPECT_EQ(linesOf(r.out), c.expected) << r << "\n" << r.dir;
    }
}

// The XML document of up mfg -x takes the same ways: through a symbolic
// link (the file it names keeps its mode) and through a FIFO.
TEST(UpTarget, XmlDocumentThroughALinkAndAFifo) {
    const std::string fixtures = MFG_FIXTURES;
    const std::string t = std::string(TRIVANE_BIN) + " -i 0x5000CCAB00001000 -x expander.xml ";
    const std::string script =
        "umask 022; cp " + fixtures + "/expander.xml " + fixtures + "/trivane_mfg.xsd .; " + t +
        "down mfg expander.xml 3 -y >/dev/null; " + t + "up mfg plain.xml 3 -y >/dev/null; " +
        "echo old > real.xml; chmod 600 real.xml; ln -s real.xml link.xml; mkfifo pipe.xml; " + t +
        "up mfg link.xml 3 -y >/dev/null; echo status=$?; cat pipe.xml > got.xml & " + t +
        "up mfg pipe.xml 3 -y >/dev/null; echo status=$?; [ -p pipe.xml ] && echo fifo || kill $!; wait; "
        "[ -L link.xml ] && echo link; stat -c %a real.xml; cmp real.xml plain.xml && echo same; "
        "cmp got.xml plain.xml && echo same; "
        "ls | grep -c part | sed 's/^/parts=/'";
    const BinaryRun r = runCommandUnderSim(TRIVANE_SIM, {"--profile", "vantor"}, {"/bin/sh", "-c", script});
    EXPECT_EQ(linesOf(r.out), (Lines{"status=0", "status=0", "fifo", "link", "600", "same", "same", "parts=0"})) << r;
}

}  // namespace
