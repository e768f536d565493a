// The co-processor link against a pseudo-terminal standing for the co-processor.
#include <gtest/gtest.h>

#include "pic/pic.h"
#include "platform/sim/sim_config.h"
#include "startup/ending.h"
#include "tests/support/console_capture.h"

namespace {

using testsupport::ConsoleCapture;
using testsupport::Pty;

// Each test gets its own pseudo-terminal: the link opens the slave end through ttyPath, and the
// test plays the co-processor with Send and Receive.
class PicLink : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_FALSE(line.slave.empty());
        sim::GetConfig().ttyPath = line.slave;
        // The configuration outlives a test, so this also undoes the speed of 20 that the
        // heartbeat test sets.
        sim::GetConfig().speed = 1;
    }
    // Starts the link and takes its start-up heartbeats off the line.
    void Start() {
        ASSERT_EQ(InitPic(), 0);
        ASSERT_TRUE(console.WaitFor("Ok sent to PIC"));
        // The later tests compare what they receive exactly, so a start-up heartbeat left on the
        // line would pass for an answer.
        std::string start = line.Receive(50);
        EXPECT_EQ(start, std::string(4, '\x08'));
    }
    Pty line;
    ConsoleCapture console;
};

TEST_F(PicLink, SendsFourHeartbeatsAtStart) {
    ASSERT_EQ(InitPic(), 0);
    // One from InitPic, three from the reader (spaced 10 and 20 ms), and no more without a report.
    std::string first = line.Receive(300);
    EXPECT_EQ(first, std::string(4, '\x08'));
    EXPECT_TRUE(console.WaitFor("PicThread="));
    EXPECT_EQ(PicReady.load(), 0);
}

TEST_F(PicLink, VoltageReportSetsReadyAndIsAnswered) {
    Start();
    line.Send({10, 0});  // a voltage of 0 counts like any other
    ASSERT_TRUE(console.WaitFor("TX_VOLTAGE\n"));
    EXPECT_EQ(line.Receive(50), "\x08");
    EXPECT_EQ(PicReady.load(), 1);
    line.Send({10, 200});
    // The doubled line matches only once the second report is printed; a single one could match
    // the first report.
    ASSERT_TRUE(console.WaitFor("TX_VOLTAGE\nTX_VOLTAGE\n"));
    EXPECT_EQ(line.Receive(50), "\x08");
    EXPECT_EQ(PicReady.load(), 1);
}

TEST_F(PicLink, OtherReportsArePrintedOnly) {
    Start();
    line.Send({0x05, 0xC8});
    ASSERT_TRUE(console.WaitFor("Fonction non traitee 5 200\n"));
    EXPECT_EQ(line.Receive(50), "");
    EXPECT_EQ(PicReady.load(), 0);
}

TEST_F(PicLink, StrayByteShiftsEveryLaterPair) {
    Start();
    // The bytes pair up as (51, 10) and (100, 10), leaving the last 100 without a value. Each 10
    // lands in the value place, so no voltage report is seen.
    line.Send({0x33, 10, 100, 10, 100});
    ASSERT_TRUE(console.WaitFor("Fonction non traitee 51 10\n"));
    ASSERT_TRUE(console.WaitFor("Fonction non traitee 100 10\n"));
    EXPECT_EQ(console.Count("TX_VOLTAGE"), 0u);
    EXPECT_EQ(PicReady.load(), 0);
}

TEST_F(PicLink, ClosedLineEndsTheReader) {
    Start();
    close(line.keep);
    line.keep = -1;
    // Closing the master hangs up the terminal, so the reader's wait for the first byte of a pair
    // fails.
    close(line.master);
    line.master = -1;
    EXPECT_TRUE(console.WaitFor("ReadPic1(): read(): Input/output error\n"));
}

TEST_F(PicLink, ClosedLineMidReportEndsTheReaderOnTheValue) {
    Start();
    line.Send({10});
    // Gives the reader time to take the 10 and wait for its value; otherwise the error could come
    // from ReadPic1.
    usleep(20000);
    close(line.keep);
    line.keep = -1;
    close(line.master);
    line.master = -1;
    EXPECT_TRUE(console.WaitFor("ReadPic2(): read(): Input/output error\n"));
    EXPECT_EQ(PicReady.load(), 0);
}

TEST_F(PicLink, SendPicDropsZeroLowBits) {
    EXPECT_EQ(SendPic(kPicHeartbeat), -1);  // before the line is open: nothing, no message
    ASSERT_EQ(InitSerial(), 0);
    EXPECT_EQ(SendPic(0), 0);
    // 256 is 0x100, whose low 8 bits are 0, so it is dropped just like 0.
    EXPECT_EQ(SendPic(256), 0);
    EXPECT_EQ(line.Receive(30), "");
    EXPECT_EQ(SendPic(0x108), 1);  // only the low 8 bits go out
    EXPECT_EQ(line.Receive(30), "\x08");
}

TEST_F(PicLink, MissingLineIsReported) {
    sim::GetConfig().ttyPath.clear();
    EXPECT_EQ(InitPic(), -1);
    EXPECT_TRUE(console.WaitFor("/dev/ttyS1: No such file or directory\nPic:InitSerial error\n"));
    EXPECT_EQ(SendPic(kPicHeartbeat), -1);
}

TEST_F(PicLink, HeartbeatThreadSendsOneASecond) {
    sim::GetConfig().speed = 20;  // 3 simulated seconds in 150 ms
    ASSERT_EQ(InitSerial(), 0);
    ASSERT_EQ(StartHeartbeat(), 0);
    // 160 ms at speed 20 is 3.2 simulated seconds; the range of 3 to 5 beats leaves room for
    // scheduling.
    std::string beats = line.Receive(160);
    EXPECT_GE(beats.size(), 3u);
    EXPECT_LE(beats.size(), 5u);
    EXPECT_EQ(beats.find_first_not_of('\x08'), std::string::npos);
}

}  // namespace
