// Outputs on the real host: what stands at an output's name, and what an
// output left uncommitted leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "host/host.h"
#include "host/real_host.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs `body` as a tool's driver on the real host.
std::function<void(host::FileSystem&)> g_body;
int run_on_real_host(std::function<void(host::FileSystem&)> body) {
  g_body = std::move(body);
  char name[] = "output_test";
  char* argv[] = {name, nullptr};
  return host::run_tool(
      [](const std::vector<std::string>&, host::Host& on) {
        g_body(on.files);
        return 0;
      },
      1, argv);
}

host::Opened<host::Output> create_output(host::FileSystem& files, const std::string& path,
                                         host::OutputMode mode) {
  auto target = files.place_output({path, {}, nullptr, mode});
  if (!target) return target.error;
  return target->create();
}

bool write_and_commit(host::FileSystem& files, const std::string& path, host::OutputMode mode,
                      const std::string& bytes) {
  auto output = create_output(files, path, mode);
  return output && output->write(bytes.data(), bytes.size()) && output->commit();
}

TEST(Output, AtNameReplacesWhatStandsThereAndFollowsNothing) {
  e2e::TempDir dir;
  dir.write("target", "old");
  ASSERT_EQ(::symlink("target", dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("nowhere/x", dir.file("dangling").c_str()), 0);
  dir.make_dir("dir");
  run_on_real_host([&](host::FileSystem& files) {
    for (const char* name : {"link", "fifo", "dangling"}) {
      EXPECT_TRUE(write_and_commit(files, dir.file(name), host::OutputMode::at_name, name)) << name;
    }
    EXPECT_FALSE(create_output(files, dir.file("dir"), host::OutputMode::at_name));
    EXPECT_FALSE(create_output(files, dir.file("dir"), host::OutputMode::through_links));
  });
  for (const char* name : {"link", "fifo", "dangling"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.file(name))))
        << name;
    EXPECT_EQ(dir.read(name), name);
  }
  EXPECT_EQ(dir.read("target"), "old");
  EXPECT_EQ(dir.list(), e2e::names({"dangling", "dir", "fifo", "link", "target"}));
}

TEST(Output, UncommittedOutputLeavesNothingAndTheOldFileAsItWas) {
  e2e::TempDir dir;
  dir.write("old", "old");
  run_on_real_host([&](host::FileSystem& files) {
    for (const auto mode : {host::OutputMode::at_name, host::OutputMode::through_links}) {
      for (const char* name : {"old", "new"}) {
        auto output = create_output(files, dir.file(name), mode);
        ASSERT_TRUE(output) << name;
        EXPECT_TRUE(output->write("half", 4));
        EXPECT_EQ(dir.read("old"), "old") << "the old file is whole while the new one is made";
      }
    }
  });
  EXPECT_EQ(dir.list(), e2e::names({"old"}));
  EXPECT_EQ(dir.read("old"), "old");
}

}  // namespace
