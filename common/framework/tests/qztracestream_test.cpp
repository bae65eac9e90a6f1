// Trace streams: statements take and give back their stream, keep no text, and run on any thread.
#include "framework/qztracestream.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Checks the reference counts of trace streams: GetStream adds a reference, ReleaseStream gives it
// back, and a statement ended by QZTraceEndl leaves the count where it was. A stream is found
// again by its number or its exact name, even at count 0.
TEST(TraceStreams, StatementsLeaveTheCountAsTheyFoundIt) {
  CQZTraceStreamRegistry registry;
  CQZTraceStream& zero = registry.GetStream(0);
  // The 1 is the reference this GetStream has just taken, so the count before it was 0.
  EXPECT_EQ(1, zero.RefCount()) << "stream 0 exists from the start with no reference";
  registry.ReleaseStream(zero);

  registry << u"compiled " << 12 << u" nodes in " << 3.5 << "ms" << QZTraceEndl;
  registry << QZTraceEndl;
  EXPECT_EQ(0, zero.RefCount());
  EXPECT_EQ(u"", zero.Text()) << "nothing is kept";
}

TEST(TraceStreams, KeysAndNamesFindTheirOwnStreams) {
  CQZTraceStreamRegistry registry;
  CQZTraceStream& a = registry.GetStream(7);
  CQZTraceStream& b = registry.GetStream(7);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(2, a.RefCount());
  registry.ReleaseStream(a);
  registry.ReleaseStream(b);
  EXPECT_EQ(0, a.RefCount());
  EXPECT_EQ(&a, &registry.GetStream(7)) << "a stream stays registered at count 0";

  CQZTraceStream& named = registry.GetStream(u"Timing");
  EXPECT_TRUE(named.IsNamed());
  EXPECT_EQ(u"Timing", named.Name());
  EXPECT_NE(&named, &registry.GetStream(u"timing")) << "names compare exactly";
  EXPECT_NE(&named, &registry.GetStream(0)) << "numbers and names are separate";
  EXPECT_FALSE(registry.GetStream(0).IsNamed());
}

TEST(TraceStreams, TheProcessRegistryTakesStatementsFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 1000; ++i) {
        QZTraceStreams() << u"thread " << t << u" line " << i << QZTraceEndl;
        QZTraceStreams().GetStream(u"Frame") << i << QZTraceEndl;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  CQZTraceStream& zero = QZTraceStreams().GetStream(0);
  // After 8 threads with 1000 statements each, only the reference taken in the line above may
  // remain; one lost or doubled release would show here.
  EXPECT_EQ(1, zero.RefCount());
  QZTraceStreams().ReleaseStream(zero);
  // GetStream adds its own reference before RefCount reads it, hence the 1 taken off.
  EXPECT_EQ(0, QZTraceStreams().GetStream(u"Frame").RefCount() - 1);
}

}  // namespace
