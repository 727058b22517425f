/*
 * Checks that write_atomically leaves the new content in the right file, with the right mode and
 * no extra files beside it. Each link case builds a fresh folder, writes through the name "link"
 * and then looks at which file changed and whether the link is still there.
 */
#include "core/platform/regular_file.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/test_support.hpp"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using regular_file::Access;
using regular_file::Links;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Follows links and keeps only the permission bits, so the result compares directly with an octal
// mode.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(write_atomically, gives_the_file_its_content_and_mode) {
  TempDir tmp;
  const fs::path file = tmp / "file";
  regular_file::write_atomically(file, "first");
  EXPECT_EQ(read_file(file), "first");

  // A usual file keeps the mode of the file it replaces; an owner-only one is private.
  fs::permissions(file, fs::perms(0640));
  // 0640 has to be carried over from the old file, since the replacement is a new file with a mode
  // of its own.
  regular_file::write_atomically(file, "second");
  EXPECT_EQ(read_file(file), "second");
  EXPECT_EQ(mode_of(file), fs::perms(0640));
  regular_file::write_atomically(file, "third", Access::owner_only);
  EXPECT_EQ(read_file(file), "third");
  EXPECT_EQ(mode_of(file), fs::perms(0600));
  EXPECT_EQ(entries_in(tmp.path()), 1u);  // no temporary file left
}

TEST(write_atomically, replaces_a_link_or_writes_the_file_it_leads_to) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> make_link;  // makes dir/link
    Links links;
    const char* written;  // the path, below dir, that holds the new content
  };
  // A relative target counts from the folder of its link: in the chain, "real" inside sub/middle
  // means sub/real, not the file of that name at the top. A dangling link followed to sub/gone
  // creates that file.
  const Case cases[] = {
      {"an absolute link, replaced", [](const fs::path& d) { fs::create_symlink(d / "real", d / "link"); },
       Links::replace, "link"},
      {"an absolute link, followed", [](const fs::path& d) { fs::create_symlink(d / "real", d / "link"); },
       Links::follow, "real"},
      {"a relative link into another folder", [](const fs::path& d) { fs::create_symlink("sub/real", d / "link"); },
       Links::follow, "sub/real"},
      {"a chain of links",
       [](const fs::path& d) {
         fs::create_symlink("sub/middle", d / "link");
         fs::create_symlink("real", d / "sub/middle");
       },
       Links::follow, "sub/real"},
      {"a dangling link", [](const fs::path& d) { fs::create_symlink("sub/gone", d / "link"); }, Links::follow,
       "sub/gone"},
      // A loop leads nowhere: the link itself is replaced.
      {"a loop", [](const fs::path& d) { fs::create_symlink("link", d / "link"); }, Links::follow, "link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    // Both possible targets start as "old", so content written to the wrong one shows up in the
    // check below.
    write_file(tmp / "real", "old");
    write_file(tmp / "sub/real", "old");
    c.make_link(tmp.path());
    regular_file::write_atomically(tmp / "link", "new", Access::usual, c.links);
    EXPECT_EQ(read_file(tmp / c.written), "new");
    // The link survives unless it was itself the file written, as with Links::replace or a loop.
    EXPECT_EQ(fs::is_symlink(tmp / "link"), std::string_view(c.written) != "link");
    EXPECT_EQ(entries_in(tmp.path()), 3u);  // link, real, sub: no temporary file left
  }
}

}  // namespace
}  // namespace tavelo
