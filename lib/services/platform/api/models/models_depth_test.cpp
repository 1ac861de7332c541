// Deep record trees on a worker thread: read, written and validated up to
// the nesting limit, refused with an error beyond it, never a stack overflow.
#include <gtest/gtest.h>

#include <thread>

#include "lib/services/platform/api/models/models.h"

namespace platform_service::models {
namespace {

using namespace ::records;

// A job tree `levels` jobs deep: each level is an object and a list, so the
// JSON nesting is 2 * levels - 1.
std::string JobTree(int levels) {
  std::string s;
  for (int i = 1; i < levels; ++i) s += R"({"childJobs":[)";
  s += "{}";
  for (int i = 1; i < levels; ++i) s += "]}";
  return s;
}

// A step tree: step, action, list of steps, ... (three levels per step).
std::string StepTree(int steps) {
  std::string s;
  for (int i = 1; i < steps; ++i) s += R"({"action":{"steps":[)";
  s += "{}";
  for (int i = 1; i < steps; ++i) s += "]}}";
  return s;
}

// Runs `body` on a fresh thread with the default stack, as tool calls run.
template <class F>
void OnWorker(F body) {
  std::thread t(body);
  t.join();
}

int JobDepth(const ServiceWorkflowJob& job) {
  int n = 1;
  for (const ServiceWorkflowJob* j = &job; j->ChildJobs && !j->ChildJobs->empty(); j = (*j->ChildJobs)[0].get()) ++n;
  return n;
}

TEST(ModelDepth, DeepestAcceptedTreeOnAWorkerThread) {
  OnWorker([] {
    const int levels = (kMaxDepth + 1) / 2;  // JSON nesting kMaxDepth - 1
    auto job = Parse<ServiceWorkflowJob>(JobTree(levels));
    ASSERT_TRUE(job.ok()) << job.error().Text();
    EXPECT_EQ(JobDepth(*job), levels);
    EXPECT_TRUE(job->Validate().ok());
    auto text = Marshal(*job);
    ASSERT_TRUE(text.ok()) << text.error().Text();
    auto again = Parse<ServiceWorkflowJob>(*text);
    ASSERT_TRUE(again.ok()) << again.error().Text();
    EXPECT_EQ(JobDepth(*again), levels);
    ServiceWorkflowJob copy = *again;
    EXPECT_EQ(JobDepth(copy), levels);

    auto step = Parse<ServiceWorkflowStep>(StepTree(kMaxDepth / 3));
    ASSERT_TRUE(step.ok()) << step.error().Text();
    EXPECT_TRUE(step->Validate().ok());
    EXPECT_TRUE(Marshal(*step).ok());

    // A free value nested as deep inside an error detail.
    std::string nested(kMaxDepth - 3, '[');
    nested += std::string(kMaxDepth - 3, ']');
    auto status = Parse<GooglerpcStatus>(R"({"details":[{"x":)" + nested + "}]}");
    ASSERT_TRUE(status.ok()) << status.error().Text();
    EXPECT_TRUE(Marshal(*status).ok());
  });
}

TEST(ModelDepth, DeeperThanTheLimitIsRefused) {
  OnWorker([] {
    const int levels = (kMaxDepth + 1) / 2 + 1;
    EXPECT_EQ(Parse<ServiceWorkflowJob>(JobTree(levels)).error().Text(), "exceeded max depth");
    EXPECT_EQ(Parse<ServiceWorkflowStep>(StepTree(kMaxDepth / 3 + 2)).error().Text(), "exceeded max depth");
    // Far deeper input fails the same way.
    EXPECT_EQ(Parse<ServiceWorkflowJob>(JobTree(200000)).error().Text(), "exceeded max depth");

    // A value parsed with a larger limit is still refused by the record reader.
    json::ParseOptions loose;
    loose.max_depth = 4 * kMaxDepth;
    auto value = json::Parse(JobTree(levels), loose);
    ASSERT_TRUE(value.ok());
    ServiceWorkflowJob job;
    EXPECT_EQ(FromJSON(*value, job).Text(), "exceeded max depth");
  });
}

TEST(ModelDepth, TreeBuiltTooDeepFailsToWriteAndValidate) {
  OnWorker([] {
    ServiceWorkflowJob root;
    ServiceWorkflowJob* at = &root;
    for (int i = 0; i < kMaxDepth; ++i) {
      at->ChildJobs.emplace().push_back(ServiceWorkflowJob{});
      at = (*at->ChildJobs)[0].get();
    }
    EXPECT_EQ(Marshal(root).error().Text(), "exceeded max depth");
    EXPECT_EQ(root.Validate().Text(), "exceeded max depth");
  });
}

}  // namespace
}  // namespace platform_service::models
