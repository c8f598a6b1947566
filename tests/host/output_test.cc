// Outputs on the real host: what stands at an output's name, and what an
// output left uncommitted leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "host/host.h"
#include "host/real_host.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs `body` as a tool's driver on the real host.
std::function<void(host::FileSystem&)> g_body;
// The driver handed to run_tool captures nothing, so the body reaches it through g_body. A body
// must not call this function again: the assignment would destroy the function still running.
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

// An output of `path`, through links.
host::Opened<host::Output> create_output(host::FileSystem& files, const std::string& path) {
  // Either step can fail, placing or creating; both hand their error back through the returned
  // Opened.
  auto target = files.place_output({path});
  if (!target) return target.error;
  return target->create();
}

// An output of `name` in the directory `directory`, replacing what stands at
// the name itself, as bnkunpack's outputs are made.
host::Opened<host::Output> create_at_name(host::FileSystem& files, const std::string& directory,
                                          const std::string& name) {
  auto opened = files.open_directory(directory, false);
  if (!opened) return opened.error;
  return opened->create_output(name, true);
}

TEST(Output, AtNameReplacesWhatStandsThereAndFollowsNothing) {
  e2e::TempDir dir;
  dir.write("target", "old");
  ASSERT_EQ(::symlink("target", dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // This link's directory is missing, so an output that followed it would have nowhere to go;
  // success means the link itself was replaced.
  ASSERT_EQ(::symlink("nowhere/x", dir.file("dangling").c_str()), 0);
  dir.make_dir("dir");
  run_on_real_host([&](host::FileSystem& files) {
    // Each output holds its own name as its bytes, so a mix-up between the three would show when
    // they are read back.
    for (const char* name : {"link", "fifo", "dangling"}) {
      auto output = create_at_name(files, dir.path(), name);
      EXPECT_TRUE(output && output->write(name, std::strlen(name)) && output->commit()) << name;
    }
    EXPECT_FALSE(create_at_name(files, dir.path(), "dir"));
    EXPECT_FALSE(create_output(files, dir.file("dir")));
  });
  for (const char* name : {"link", "fifo", "dangling"}) {
    // symlink_status looks at the name itself; a link left in place fails here even if it leads to
    // a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.file(name))))
        << name;
    EXPECT_EQ(dir.read(name), name);
  }
  EXPECT_EQ(dir.read("target"), "old");
  // The exact list also shows that no private file stays behind after the commits and the
  // refusals.
  EXPECT_EQ(dir.list(), e2e::names({"dangling", "dir", "fifo", "link", "target"}));
}

TEST(Output, UncommittedOutputLeavesNothingAndTheOldFileAsItWas) {
  e2e::TempDir dir;
  dir.write("old", "old");
  run_on_real_host([&](host::FileSystem& files) {
    for (const bool at_name : {true, false}) {
      for (const char* name : {"old", "new"}) {
        // The output dies at the end of each pass without a commit, so four are abandoned: two
        // names, each made both ways.
        auto output = at_name ? create_at_name(files, dir.path(), name)
                              : create_output(files, dir.file(name));
        // A failed ASSERT leaves only the lambda, so the checks after run_on_real_host still run.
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
