/*
 * Tests the updater from reading version.json to swapping the files of an install. The parts are
 * called alone first, mostly through tables of cases, then together through download_and_stage,
 * apply_update and the background worker. Minisign makes real keys and signatures, pack() makes
 * real archives, and Bucket publishes both in a folder of an HTTPS server that three environment
 * variables describe; without them its tests are skipped. Installation lays out an old install
 * beside a staged release, on which the real shell helper runs, at times with faked commands first
 * on its PATH. Both key pairs last the whole process.
 */
#include "core/update/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "core/platform/process.hpp"
#include "core/platform/text.hpp"
#include "core/update/archive.hpp"
#include "core/update/install_helper.hpp"
#include "core/update/manifest.hpp"
#include "core/update/signature.hpp"
#include "core/update/system.hpp"
#include "core/update/transfer.hpp"
#include "support/test_support.hpp"

namespace tavelo::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavelo::testing::error_of;
using tavelo::testing::LogCapture;
using tavelo::testing::read_file;
using tavelo::testing::TempDir;
using tavelo::testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* LINUX_ASSET = "tavelo-linux.tar.gz";

// ---------------------------------------------------------------------------------------------
// Versions, names and the manifest.

TEST(parse_version, Table) {
  // A part counts when it is wholly digits, and the first one that is not ends the list:
  // "1.2.3rc1" stops at "3rc1" and gives {1, 2}. A suffix after a hyphen is dropped beforehand, so
  // "1.2.3-dev" keeps its 3. With a hyphen present the plus sign no longer ends the number:
  // "1.2+build" gives {1, 2}, but "1.2+build-5" gives {1}. Text without a leading number gives
  // {0}, not an empty list, and a part too large for 64 bits stays at the maximum while the parts
  // after it are still read.
  const std::pair<const char*, std::vector<std::uint64_t>> cases[] = {
      {"v1.2.3", {1, 2, 3}},
      {"V1.2.3", {1, 2, 3}},
      {"  1.2.3 \n", {1, 2, 3}},
      {"1.2.3-dev", {1, 2, 3}},
      {"1.2.3rc1", {1, 2}},
      {"01.002", {1, 2}},
      {"", {0}},
      {"release", {0}},
      {"1..2", {1}},
      {"1.2+build", {1, 2}},
      {"1.2+build-5", {1}},
      {"vv1.0", {0}},
      {"1.2_3", {1, 2}},
      {"99999999999999999999.1", {UINT64_MAX, 1}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version(text), expected) << text;
}

TEST(is_newer, Table) {
  struct Case {
    const char* remote;
    const char* current;
    bool newer;
  };
  // Parts compare as numbers, so 10 is newer than 9 although it sorts before it as text. A suffix
  // has no weight: "1.0.6-beta" and "1.0.6" are the same release in both directions. "junk" reads
  // as {0}, which equals "0.0.0", so an unreadable remote version is not offered.
  const Case cases[] = {
      {"1.0.10", "1.0.9", true},
      {"1.0.6-beta", "1.0.6", false},
      {"1.0.6", "1.0.6-beta", false},
      {"junk", "0.0.0", false},
      {"1.0.5", "1.0.6", false},
      {"v2", "1.9.9", true},
      // Trailing zero parts name the same release: it is not offered again after its install.
      {"1.0.5.0", "1.0.5", false},
      {"1.0.5", "1.0.5.0.0", false},
      {"1.0.5.0.1", "1.0.5", true},
      {"2.0", "2", false},
      {"0.0", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_newer(c.remote, c.current), c.newer) << c.remote << " vs " << c.current;
}

TEST(platform_names, PerPlatform) {
  EXPECT_EQ(asset_name_for_platform(Platform::windows), "tavelo-windows.zip");
  EXPECT_EQ(asset_name_for_platform(Platform::other), LINUX_ASSET);
  // The order within the pair is part of the expectation, as the arrays are compared whole: the
  // config program comes first, then the launcher.
  EXPECT_EQ(binary_names(Platform::windows), (std::array<std::string_view, 2>{"tavelo-config.exe", "tavelo.exe"}));
  EXPECT_EQ(binary_names(Platform::other), (std::array<std::string_view, 2>{"tavelo-config", "tavelo"}));
  EXPECT_EQ(config_binary_name(Platform::windows), "tavelo-config.exe");
  EXPECT_EQ(USER_AGENT, "tavelo-updater/" + std::string(PROGRAM_VERSION));
}

TEST(download_base, DropsTrailingSlashesAndRefusesNothing) {
  EXPECT_EQ(download_base("https://bucket.example/rel///"), "https://bucket.example/rel");
  EXPECT_EQ(download_base("https://bucket.example"), "https://bucket.example");
  // An address of slashes alone trims to nothing and is treated like one that was not set, so it
  // fails here with a message about the build settings and not later with a malformed address.
  for (const char* empty : {"", "/", "//"})
    EXPECT_EQ(error_of([&] { download_base(empty); }),
              "R2_PUBLIC_BASE is not set in the build settings (TAVELO_R2_PUBLIC_BASE)")
        << empty;
}

TEST(release_from_manifest, Forms) {
  constexpr const char* BASE = "https://b.example";
  struct Case {
    const char* manifest;
    Platform platform;
    ReleaseInfo release;
  };
  // The expected fields are tag, version, address and asset name. With a version alone the tag
  // gets a "v" in front, unless the version has one already in either case; with a tag alone the
  // version is the tag without it. Both are trimmed. A number is taken as its text, so 7 becomes
  // "7", while false counts as absent and the version then comes from the tag. The version with
  // fourteen parts is exactly 32 characters long, the longest one accepted.
  const Case cases[] = {
      {R"({"version": "1.0.7"})",
       Platform::other,
       {"v1.0.7", "1.0.7", "https://b.example/v1.0.7/tavelo-linux.tar.gz", LINUX_ASSET}},
      {R"({"tag": "V1.0.7"})",
       Platform::other,
       {"V1.0.7", "1.0.7", "https://b.example/V1.0.7/tavelo-linux.tar.gz", LINUX_ASSET}},
      {R"({"version": "V1.0.7"})",
       Platform::other,
       {"V1.0.7", "V1.0.7", "https://b.example/V1.0.7/tavelo-linux.tar.gz", LINUX_ASSET}},
      {R"({"tag": " v2.0 ", "version": " 2.0 ", "other": [1]})",
       Platform::other,
       {"v2.0", "2.0", "https://b.example/v2.0/tavelo-linux.tar.gz", LINUX_ASSET}},
      {R"({"version": "1.2.3.4.5.6.7.8.9.10.11.12.13.14"})",
       Platform::other,
       {"v1.2.3.4.5.6.7.8.9.10.11.12.13.14", "1.2.3.4.5.6.7.8.9.10.11.12.13.14",
        "https://b.example/v1.2.3.4.5.6.7.8.9.10.11.12.13.14/tavelo-linux.tar.gz", LINUX_ASSET}},
      {R"({"tag": "release", "version": 7})",
       Platform::other,
       {"release", "7", "https://b.example/release/tavelo-linux.tar.gz", LINUX_ASSET}},
      {R"({"tag": "v1", "version": false, "assets": {"tavelo-linux.tar.gz": " https://cdn.example/x.tgz "}})",
       Platform::other,
       {"v1", "1", "https://cdn.example/x.tgz", LINUX_ASSET}},
      {R"({"tag": "v1", "assets": {"tavelo-windows.zip": "https://cdn.example/w.zip"}})",
       Platform::windows,
       {"v1", "1", "https://cdn.example/w.zip", "tavelo-windows.zip"}},
      // An entry for another platform, an empty one, or assets that are no object: the default address.
      {R"({"tag": "v1", "assets": {"tavelo-windows.zip": "https://cdn.example/w.zip"}})",
       Platform::other,
       {"v1", "1", "https://b.example/v1/tavelo-linux.tar.gz", LINUX_ASSET}},
      {R"({"tag": "v1", "assets": {"tavelo-linux.tar.gz": ""}})",
       Platform::other,
       {"v1", "1", "https://b.example/v1/tavelo-linux.tar.gz", LINUX_ASSET}},
      {R"({"tag": "v1", "assets": ["https://cdn.example/x.tgz"]})",
       Platform::other,
       {"v1", "1", "https://b.example/v1/tavelo-linux.tar.gz", LINUX_ASSET}},
  };
  for (const Case& c : cases) {
    // Declared outside the lambda so that the result can be compared after error_of returns; if
    // the call throws, it stays empty and the comparison fails as well, with the manifest as the
    // message.
    ReleaseInfo release;
    EXPECT_EQ(error_of([&] { release = release_from_manifest(c.manifest, "https://m", BASE, c.platform); }),
              "(no error)")
        << c.manifest;
    EXPECT_EQ(release, c.release) << c.manifest;
  }
}

TEST(release_from_manifest, Errors) {
  // Each failure has its own message, and the cases mark the borders between them. A byte order
  // mark makes the text invalid JSON, while a stray 0xFF inside a string is reported as bad UTF-8.
  // An empty or blank tag, a null version and a version of 0 count as absent. "1.0.7-beta" is
  // refused here although parse_version could read it. The version ending in 145 is 33 characters
  // long, one over the limit, and the one of 1,048,576 nines shows that digits alone do not make a
  // version acceptable.
  const std::pair<std::string, std::string> cases[] = {
      {"{not json", "Invalid version.json at https://m/latest/version.json"},
      {"\xEF\xBB\xBF{\"tag\": \"v1\"}", "Invalid version.json at https://m/latest/version.json"},
      {"[]", "version.json must be a JSON object"},
      {R"({})", "version.json missing tag/version"},
      {R"({"tag": "", "version": null})", "version.json missing tag/version"},
      {R"({"tag": "  ", "version": 0})", "version.json missing tag/version"},
      {"{\"tag\": \"v1\xFF\"}", "version.json at https://m/latest/version.json is not valid UTF-8."},
      // A version is at most 32 characters of digits and dots (after a "v"): it is shown in a box.
      {R"({"version": "1.2.3.4.5.6.7.8.9.10.11.12.13.145"})",
       "version.json at https://m/latest/version.json has an invalid version."},
      {R"({"version": ")" + std::string(1 << 20, '9') + R"("})",
       "version.json at https://m/latest/version.json has an invalid version."},
      {R"({"version": "1.0.7-beta"})", "version.json at https://m/latest/version.json has an invalid version."},
      {R"({"version": "1.0\n7"})", "version.json at https://m/latest/version.json has an invalid version."},
      {R"({"tag": "release"})", "version.json at https://m/latest/version.json has an invalid version."},
      {R"({"version": "v"})", "version.json at https://m/latest/version.json has an invalid version."},
  };
  for (const auto& [manifest, message] : cases)
    EXPECT_EQ(error_of([&] { release_from_manifest(manifest, "https://m/latest/version.json", "https://b"); }), message)
        << manifest;
}

// ---------------------------------------------------------------------------------------------
// Archives.

enum class Kind { file, dir, symlink, hardlink, sparse };
// The kind comes last and defaults to a file, so that a plain file can be written as a pair of
// name and content.
struct Entry {
  std::string name;
  std::string content;  // for a link: its target; for a sparse entry: the data at its start, holes after
  Kind kind = Kind::file;
};
// With raw no archive is made: the content of the first entry becomes the file itself, which gives
// a file that no archive reader recognises. Its name is ignored.
enum class Packing { tar_gz, zip, raw };

// Writes the entries in the order given, duplicates included, since some cases depend on which of
// two equal names comes later. The ASSERT checks inside leave only this function when they fail:
// the test is marked as failed, but its caller goes on with an incomplete archive. The parent
// folder of the path has to exist, as libarchive does not create it.
void pack(const fs::path& path, Packing packing, const std::vector<Entry>& entries) {
  if (packing == Packing::raw) return write_file(path, entries.at(0).content);
  // The deleter frees the writer on the early returns of the ASSERT checks too. The entry in the
  // loop below is held in the same way, one for each round.
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  if (packing == Packing::zip) {
    archive_write_set_format_zip(a.get());
  } else {
    // The pax format can carry the map of data and holes that a sparse entry needs, which a plain
    // old tar header has no room for.
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
  }
  ASSERT_EQ(archive_write_open_filename(a.get(), path.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    // No entry has an execute bit in the archive. The bits that ExecutablesGetTheExecuteBits finds
    // afterwards must therefore come from the extraction and not from the stored mode.
    archive_entry_set_perm(entry.get(), 0644);
    switch (e.kind) {
      case Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case Kind::dir:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.content.c_str());
        break;
      // A hard link in a tar file is a regular entry that names another entry as its target. No
      // size is set, because no data follows it.
      case Kind::hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.content.c_str());
        break;
      case Kind::sparse:  // 600 MB declared, all hole after the data
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The declared size is 600 * 1,048,576 = 629,145,600 bytes, but the map added next names
        // one stretch of data at offset 0, as long as the content. The archive stays small, and a
        // reader that ignored the map would produce a file of the wrong length.
        archive_entry_set_size(entry.get(), la_int64_t{600} << 20);
        archive_entry_sparse_add_entry(entry.get(), 0, static_cast<la_int64_t>(e.content.size()));
        break;
    }
    ASSERT_EQ(archive_write_header(a.get(), entry.get()), ARCHIVE_OK) << archive_error_string(a.get());
    // The content of a link is its target and is already in the header, so it must not be written
    // again as data.
    if (e.kind == Kind::file || e.kind == Kind::sparse) archive_write_data(a.get(), e.content.data(), e.content.size());
  }
  // Closing writes the end of the archive and of the compressed stream. It is done here and
  // checked, as the deleter would discard the result of a failed close.
  ASSERT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
}

// Keeps the order and the duplicates of the paths, which the table below relies on: a name found
// twice in the archive is expected twice in the list.
std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  for (const fs::path& p : paths) names.push_back(p.filename().string());
  return names;
}

// Lists one level, hidden names included, so a leftover such as ".tavelo.new" shows up. The names
// are sorted because a directory iterator gives them in no defined order, and the callers compare
// whole lists.
std::vector<std::string> folder_listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(extract_binaries, Table) {
  struct Case {
    const char* what;
    Packing packing;
    const char* file_name;
    std::vector<Entry> entries;
    // The names returned, in the order of the archive entries. An entry that replaces an earlier
    // one of the same name is listed again, so this can be longer than the map of files.
    std::vector<std::string> written;
    std::map<std::string, std::string> files;  // what the destination holds afterwards
    // The start of the message expected, as libarchive's own words may follow it; empty when the
    // extraction should succeed.
    std::string error;
    Platform platform = Platform::other;
  };
  // The format is found from the content when the file name says nothing: a ZIP called release.bin
  // opens. A name ending in .zip is binding, so a tar.gz under that name is refused. Links do not
  // count as the file they are named after, which leaves the required name absent. Names in the
  // message about absent files are sorted, not in the order of binary_names. In the sparse case
  // "\x7f" and "ELF" are separate literals because E is a hexadecimal digit and would otherwise be
  // read as part of the escape.
  const Case cases[] = {
      {"a sub-folder; other files ignored",
       Packing::tar_gz,
       "r.tar.gz",
       {{"pkg/", "", Kind::dir},
        {"pkg/bin/tavelo-config", "C"},
        {"pkg/bin/tavelo", "L"},
        {"pkg/icon.png", "I"},
        {"pkg/README", "R"}},
       {"tavelo-config", "tavelo", "icon.png"},
       {{"tavelo-config", "C"}, {"tavelo", "L"}, {"icon.png", "I"}},
       ""},
      {"parent and absolute names land in the destination",
       Packing::tar_gz,
       "r.tar.gz",
       {{"../tavelo-config", "C"}, {"/usr/bin/tavelo", "L"}, {"../../icon.png", "I"}},
       {"tavelo-config", "tavelo", "icon.png"},
       {{"tavelo-config", "C"}, {"tavelo", "L"}, {"icon.png", "I"}},
       ""},
      {"backslashes separate too",
       Packing::zip,
       "r.zip",
       {{"..\\..\\tavelo-config", "C"}, {"dir\\tavelo", "L"}},
       {"tavelo-config", "tavelo"},
       {{"tavelo-config", "C"}, {"tavelo", "L"}},
       ""},
      {"symbolic and hard links are passed over",
       Packing::tar_gz,
       "r.tar.gz",
       {{"tavelo-config", "C"},
        {"tavelo", "/etc/passwd", Kind::symlink},
        {"other", "O"},
        {"tavelo", "other", Kind::hardlink}},
       {},
       {},
       "Archive missing required files: tavelo"},
      {"a symbolic link in a ZIP is passed over",
       Packing::zip,
       "r.zip",
       {{"tavelo-config", "/etc/passwd", Kind::symlink}, {"tavelo", "L"}},
       {},
       {},
       "Archive missing required files: tavelo-config"},
      {"the same name twice: the later wins",
       Packing::tar_gz,
       "r.tar.gz",
       {{"a/tavelo", "1"}, {"tavelo-config", "C"}, {"b/tavelo", "2"}},
       {"tavelo", "tavelo-config", "tavelo"},
       {{"tavelo-config", "C"}, {"tavelo", "2"}},
       ""},
      {"neither executable",
       Packing::tar_gz,
       "r.tar.gz",
       {{"icon.png", "I"}},
       {},
       {},
       "Archive missing required files: tavelo, tavelo-config"},
      {"Windows names",
       Packing::zip,
       "r.zip",
       {{"tavelo-config", "C"}},
       {},
       {},
       "Archive missing required files: tavelo-config.exe, tavelo.exe",
       Platform::windows},
      {"a ZIP under another name",
       Packing::zip,
       "release.bin",
       {{"x/tavelo-config", "C"}, {"tavelo", "L"}},
       {"tavelo-config", "tavelo"},
       {{"tavelo-config", "C"}, {"tavelo", "L"}},
       ""},
      {"a tar.gz named .zip",
       Packing::tar_gz,
       "release.zip",
       {{"tavelo-config", "C"}, {"tavelo", "L"}},
       {},
       {},
       "Cannot read release.zip: "},
      {"no archive at all", Packing::raw, "r.tar.gz", {{"", "hello"}}, {}, {}, "Cannot read r.tar.gz: "},
      {"a sparse entry is refused, not written without its holes",
       Packing::tar_gz,
       "r.tar.gz",
       {{"tavelo-config", "C"},
        {"pkg/tavelo",
         "\x7f"
         "ELF",
         Kind::sparse}},
       {},
       {},
       "Cannot extract pkg/tavelo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    pack(dir / c.file_name, c.packing, c.entries);
    const fs::path destination = dir / "out" / "staging";
    std::vector<fs::path> written;
    // The destination is two levels below the folder and neither level exists yet, so the
    // extraction has to create both.
    const std::string error = error_of([&] { written = extract_binaries(dir / c.file_name, destination, c.platform); });
    if (c.error.empty()) {
      EXPECT_EQ(error, "(no error)");
    } else {
      EXPECT_THAT(error, StartsWith(c.error));
      // After a refusal only the message is compared; what the destination holds then is not
      // looked at here.
      continue;
    }
    EXPECT_EQ(names_of(written), c.written);
    for (const fs::path& p : written) EXPECT_EQ(p.parent_path(), destination);
    std::map<std::string, std::string> files;
    for (const std::string& name : folder_listing(destination)) files[name] = read_file(destination / name);
    EXPECT_EQ(files, c.files);
    // These two listings would show a file that left the destination. Taken literally,
    // "../tavelo-config" would end up beside "staging", and "../../icon.png" beside "out" next to
    // the archive.
    EXPECT_EQ(folder_listing(dir / "out"), std::vector<std::string>{"staging"});
    EXPECT_EQ(folder_listing(dir.path()), (std::vector<std::string>{"out", c.file_name}));
  }
}

TEST(extract_binaries, ExecutablesGetTheExecuteBits) {
  TempDir dir;
  pack(dir / "r.tar.gz", Packing::tar_gz, {{"tavelo-config", "C"}, {"tavelo", "L"}, {"icon.png", "I"}});
  extract_binaries(dir / "r.tar.gz", dir / "out");
  auto mode = [&](const char* name) { return fs::status(dir / "out" / name).permissions() & fs::perms::all; };
  const fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // Each class of users has to have its execute bit. Comparing with the whole mask and not with
  // zero makes the test fail when just the owner's bit is set.
  EXPECT_EQ(mode("tavelo-config") & exec, exec);
  EXPECT_EQ(mode("tavelo") & exec, exec);
  EXPECT_EQ(mode("icon.png") & exec, fs::perms::none);
}

TEST(extract_binaries, StopsAnArchiveThatUnpacksToTooMuch) {
  // Two MiB of zeros against the limit of 1 MiB passed below. Zeros compress to a tiny fraction,
  // so the size of the archive gives no hint of what it unpacks to.
  const std::string zeros(2 << 20, '\0');
  // In the second case the two required files are tiny and the bulk is in entries that would not
  // be installed. They count towards the limit as well: the first one alone exceeds it, before
  // either executable is reached.
  const std::pair<Packing, std::vector<Entry>> cases[] = {
      {Packing::tar_gz, {{"tavelo-config", "C"}, {"tavelo", zeros}}},
      {Packing::tar_gz, {{"junk", zeros}, {"junk2", zeros}, {"tavelo-config", "C"}, {"tavelo", "L"}}},
      {Packing::zip, {{"tavelo-config", "C"}, {"tavelo", zeros}}},
  };
  for (const auto& [packing, entries] : cases) {
    TempDir dir;
    pack(dir / "bomb", packing, entries);
    // Makes sure that the case tests what it should: the archive itself is under 64 KiB, far below
    // the limit, so the refusal must come from counting unpacked bytes.
    EXPECT_LT(fs::file_size(dir / "bomb"), 64u << 10);
    EXPECT_EQ(error_of([&] { extract_binaries(dir / "bomb", dir / "out", Platform::other, 1 << 20); }),
              "The archive bomb unpacks to more than 1 MiB.");
  }
}

// ---------------------------------------------------------------------------------------------
// Signatures.

// A minisign key pair of its own, made with the minisign program.
class Minisign {
 public:
  // Makes the pair without a password (-W), as there is nobody to type one. The public key file
  // has a comment on its first line and the key on its second; what follows the first line break
  // is trimmed and kept as the key line. The exit status is checked with EXPECT because ASSERT
  // returns from the function, which a constructor does not allow.
  Minisign() {
    const process::Result r =
        process::run({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::string pub = read_file(dir_ / "key.pub");
    key_line_ = std::string(text::trim_ascii(pub.substr(pub.find('\n') + 1)));
  }
  const std::string& key_line() const { return key_line_; }
  fs::path pub_file() const { return dir_ / "key.pub"; }

  enum class Format { prehashed, legacy };
  // Writes "{file}.minisig". A signature is a function of the bytes, the comment and the format: a
  // file signed before alike gets the same signature again without another run of minisign.
  void sign(const fs::path& file, const std::string& trusted_comment, Format format = Format::prehashed) const {
    // The key of the cache holds what the signature depends on, with the format and the comment on
    // lines of their own before the bytes. The name of the file is left out: the trusted comment
    // is passed with -t on every run, so minisign does not put the name in by itself.
    const std::string input =
        std::string(format == Format::legacy ? "legacy\n" : "prehashed\n") + trusted_comment + '\n' + read_file(file);
    // Looking up an unknown input inserts an empty string, which stands for "not signed yet". When
    // minisign fails, the string stays empty, and the next call with the same input runs it again.
    std::string& signature = signatures_[input];
    if (signature.empty()) {
      std::vector<std::string> argv = {"minisign", "-S",          "-s", (dir_ / "key.sec").string(),
                                       "-m",       file.string(), "-t", trusted_comment};
      if (format == Format::legacy) argv.push_back("-l");
      const process::Result r = process::run(argv);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      // On a first signing minisign has already written the file beside the archive, so it is just
      // read into the cache. On a later one the cached text is written there instead.
      signature = read_file(fs::path(file.string() + ".minisig"));
      return;
    }
    write_file(fs::path(file.string() + ".minisig"), signature);
  }

 private:
  TempDir dir_;
  std::string key_line_;
  // Mutable because sign() is const: the tests share the two keys through const references, and
  // the cache is no part of what a key is.
  mutable std::map<std::string, std::string> signatures_;
};

// The pair is generated on first use and then shared by the tests of the process, which saves runs
// of minisign and keeps its cache of signatures useful. A test that does not sign anything does
// not need the program at all.
const Minisign& release_key() {
  static const Minisign key;
  return key;
}
// A second, independent pair for the cases where the signer and the key in the build must differ.
const Minisign& other_key() {
  static const Minisign key;
  return key;
}

// The BLAKE2b-512 hash of the bytes, which a signature covers.
Digest digest_of(std::string_view bytes) {
  Blake2b512 hash;
  hash.update(bytes);
  return hash.digest();
}

// The version and the asset name of this release decide which trusted comment a signature must
// have: "tavelo 1.0.7 tavelo-linux.tar.gz". The tests that use it do not download from its
// address.
const ReleaseInfo RELEASE{"v1.0.7", "1.0.7", "https://b.example/v1.0.7/tavelo-linux.tar.gz", LINUX_ASSET};

TEST(verify_signature, MinisignSignatures) {
  const std::string expected = "tavelo 1.0.7 tavelo-linux.tar.gz";
  struct Case {
    const char* what;
    const Minisign* signer;
    std::string comment;
    Minisign::Format format;
    // The key list as a build would hold it: key lines separated by semicolons, with spaces and
    // empty places allowed between them.
    std::string keys;
    // Edits the signature text and the archive bytes after the signing, so that a case can spoil
    // either one without the key taking part.
    std::function<void(std::string& signature, std::string& archive)> change;
    std::string error;
  };
  const std::string right = release_key().key_line();
  const std::string other = other_key().key_line();
  auto keep = [](std::string&, std::string&) {};
  // The order of the checks shows in the messages. A list without a key, or with one that cannot
  // be read, fails before the signature is looked at, even though that is good and a valid key
  // stands beside the bad one. A text that is not four sound lines is malformed: one case removes
  // the last line, searching from before the final line break, and another puts "!", which base64
  // does not have, in the second line. A signature that is sound but made for 1.0.6 or for the
  // Windows asset is refused by its trusted comment.
  const Case cases[] = {
      {"good", &release_key(), expected, Minisign::Format::prehashed, right, keep, ""},
      {"one of several keys", &release_key(), expected, Minisign::Format::prehashed, " " + other + " ; " + right + ";",
       keep, ""},
      {"another key", &other_key(), expected, Minisign::Format::prehashed, right, keep,
       "The signature of tavelo-linux.tar.gz is from a key this build does not trust."},
      {"a changed archive", &release_key(), expected, Minisign::Format::prehashed, right,
       [](std::string&, std::string& archive) { archive += "x"; },
       "The signature of tavelo-linux.tar.gz does not match the downloaded archive."},
      {"the legacy format", &release_key(), expected, Minisign::Format::legacy, right, keep,
       "The signature of tavelo-linux.tar.gz is not of the kind this program accepts (Ed25519 over the BLAKE2b-512 "
       "hash)."},
      {"an edited trusted comment", &release_key(), "tavelo 1.0.6 tavelo-linux.tar.gz", Minisign::Format::prehashed,
       right,
       [](std::string& signature, std::string&) {
         // The signature was made with 1.0.6 in its comment, and the edit makes it read like the
         // release expected. Comparing the comment with the release would then pass; what gives it
         // away is that the key signed the comment too. Both versions have five characters, so
         // nothing else in the text moves.
         const size_t at = signature.find("1.0.6");
         signature.replace(at, 5, "1.0.7");
       },
       "The signature of tavelo-linux.tar.gz has a trusted comment that its key did not sign."},
      {"another version", &release_key(), "tavelo 1.0.6 tavelo-linux.tar.gz", Minisign::Format::prehashed, right, keep,
       "The signature of tavelo-linux.tar.gz is for another release: \"tavelo 1.0.6 tavelo-linux.tar.gz\" instead of "
       "\"tavelo 1.0.7 tavelo-linux.tar.gz\"."},
      {"another asset", &release_key(), "tavelo 1.0.7 tavelo-windows.zip", Minisign::Format::prehashed, right, keep,
       "The signature of tavelo-linux.tar.gz is for another release: \"tavelo 1.0.7 tavelo-windows.zip\" instead of "
       "\"tavelo 1.0.7 tavelo-linux.tar.gz\"."},
      {"Windows line ends", &release_key(), expected, Minisign::Format::prehashed, right,
       [](std::string& signature, std::string&) {
         // Turns "\n" into "\r\n" throughout, as a transfer or an editor may do. The signature has
         // to be accepted all the same.
         std::string crlf;
         for (char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         signature = crlf;
       },
       ""},
      {"not a signature", &release_key(), expected, Minisign::Format::prehashed, right,
       [](std::string& signature, std::string&) { signature = "<html>Not found</html>"; },
       "The signature of tavelo-linux.tar.gz is malformed."},
      {"a line missing", &release_key(), expected, Minisign::Format::prehashed, right,
       [](std::string& signature, std::string&) { signature.erase(signature.rfind('\n', signature.size() - 2)); },
       "The signature of tavelo-linux.tar.gz is malformed."},
      {"broken base64", &release_key(), expected, Minisign::Format::prehashed, right,
       [](std::string& signature, std::string&) { signature[signature.find('\n') + 5] = '!'; },
       "The signature of tavelo-linux.tar.gz is malformed."},
      {"no key in the build", &release_key(), expected, Minisign::Format::prehashed, " ; ", keep,
       "This build cannot verify updates."},
      {"a key that is none", &release_key(), expected, Minisign::Format::prehashed, right + ";RWQshort", keep,
       "The update key \"RWQshort\" of this build is not a minisign public key."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path archive = dir / LINUX_ASSET;
    write_file(archive, "archive bytes");
    c.signer->sign(archive, c.comment, c.format);
    // The file is read back after the signing and before the change, so that each case starts from
    // a valid signature by its signer.
    std::string signature = read_file(dir / "tavelo-linux.tar.gz.minisig");
    std::string archive_bytes = read_file(archive);
    c.change(signature, archive_bytes);
    // The changed bytes go back to the disk because the digest below is taken from the file, as it
    // would be for a downloaded archive.
    write_file(archive, archive_bytes);
    // The steps run in one lambda because a case may fail in any of them: reading the keys,
    // reading the signature, finding the key that made it, or verifying it against the digest and
    // the release.
    const std::string error = error_of([&] {
      const std::vector<PublicKey> keys = parse_public_keys(c.keys);
      const Signature parsed = parse_signature(signature, LINUX_ASSET);
      verify_signature(parsed, signing_key(parsed, keys, LINUX_ASSET), digest_of(read_file(archive)), RELEASE);
    });
    EXPECT_EQ(error, c.error.empty() ? "(no error)" : c.error);
  }
}

// ---------------------------------------------------------------------------------------------
// The stand-in release bucket.

constexpr const char* NEEDS_HTTPS_SERVER = "needs the HTTPS server of scripts/with-test-services.sh";

// A variable that is set but empty counts as not set, so that an empty assignment in a script
// skips the tests instead of giving them an empty address.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// A folder of this test's own on the server of scripts/with-test-services.sh.
class Bucket : public ::testing::Test {
 protected:
  // Skipping or failing in SetUp keeps the test body from running, but TearDown still runs. For
  // that reason dir_ is set only after the folder exists.
  void SetUp() override {
    const auto address = env("TAVELO_TEST_HTTPS_ADDRESS");
    const auto ca = env("TAVELO_TEST_HTTPS_CA");
    const auto root = env("TAVELO_TEST_HTTPS_ROOT");
    if (!address || !ca || !root) GTEST_SKIP() << NEEDS_HTTPS_SERVER;
    // mkdtemp writes the name it chose over the six X characters in place, so it needs a string of
    // its own that it may change. A folder with a fresh name lets several test processes use one
    // server at the same time.
    std::string pattern = (fs::path(*root) / "t-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    address_ = *address;
    http_.ca_file = *ca;
  }
  void TearDown() override {
    // The folder name is empty when SetUp skipped the test or failed before making one; then there
    // is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The base address, through one of the server's words ("redirect", "stall", ...) when given.
  std::string base(std::string_view word = "") const {
    // The server's word goes between the address and the folder. For a folder t-abc123, base()
    // ends in "/t-abc123" and base("stall") in "/stall/t-abc123", so the same files can be asked
    // for with and without the odd behaviour.
    const std::string folder = dir_.filename().string();
    return word.empty() ? fmt::format("{}/{}", address_, folder) : fmt::format("{}/{}/{}", address_, word, folder);
  }
  void put(const std::string& relative, std::string_view content) const { write_file(dir_ / relative, content); }

  // A signed release 1.0.7 with both executables and the icon.
  ReleaseInfo publish(std::string_view trusted_comment = "tavelo 1.0.7 tavelo-linux.tar.gz") const {
    const fs::path archive = dir_ / "v1.0.7" / LINUX_ASSET;
    // pack() does not create folders, unlike put(), so the one of the release has to be there
    // first.
    fs::create_directories(archive.parent_path());
    pack(archive, Packing::tar_gz,
         {{"tavelo/tavelo-config", "new config"}, {"tavelo/tavelo", "new launcher"}, {"tavelo/icon.png", "new icon"}});
    release_key().sign(archive, std::string(trusted_comment));
    // The address here goes through none of the server's words; a test that wants one replaces it
    // in the result. The trusted comment does not change what is returned, so a release can be
    // published with a signature that does not fit it.
    return {"v1.0.7", "1.0.7", base() + "/v1.0.7/tavelo-linux.tar.gz", LINUX_ASSET};
  }

  // The running version is 1.0.6, one before the release that publish() makes. The key is the one
  // publish() signs with, and the HTTP options carry the authority of the test server. The install
  // folder stays empty, as the tests that use these settings end before anything is installed.
  UpdateSettings settings(const fs::path& temp_root) const {
    return {.build = BuildKind::packaged,
            .current_version = "1.0.6",
            .base = base(),
            .public_keys = release_key().key_line(),
            .install_dir = {},
            .temp_root = temp_root,
            .http = http_};
  }

  // The manifest fetched through one of the server's words ("" for none); `error` is the start of
  // the failure expected, empty when the fetch succeeds.
  void expect_manifest_through(const char* word, const std::string& error) const {
    SCOPED_TRACE(word);
    UpdateSettings s = settings({});
    // The two slashes at the end must have no effect: the address expected below has a single one
    // before the tag.
    s.base = base(word) + "//";
    s.http.manifest_timeout_seconds = 1;
    ReleaseInfo release;
    const std::string failure = error_of([&] { release = fetch_latest_release(s); });
    // For a failure the start of the message is compared, as libcurl's own words follow it. The
    // release is then not looked at.
    if (!error.empty()) {
      EXPECT_THAT(failure, StartsWith(error));
      return;
    }
    EXPECT_EQ(failure, "(no error)");
    // The address is built from the base that was set, through the server's word, and not from the
    // place a redirect led to.
    EXPECT_EQ(release, (ReleaseInfo{"v1.0.7", "1.0.7", base(word) + "/v1.0.7/tavelo-linux.tar.gz", LINUX_ASSET}));
  }

  // Empty until SetUp has made the folder; TearDown relies on that.
  fs::path dir_;
  std::string address_;
  HttpOptions http_;
};

// The tests that wait for a real timeout or deadline of the transfers, or for a program to end.
class BucketSlow : public Bucket {};

constexpr const char* MANIFEST = R"({"tag": "v1.0.7", "version": "1.0.7"})";

TEST_F(Bucket, fetch_latest_release) {
  put("latest/version.json", MANIFEST);
  struct Case {
    const char* word;
    std::string error;  // the start of it
  };
  // A redirect that stays on HTTPS is followed without a trace in the result. One to plain HTTP
  // fails, and so does an answer that ends before its announced length, which must not pass for a
  // short manifest.
  const Case cases[] = {
      {"", ""},
      {"redirect", ""},
      {"redirect-http", "Cannot download " + base("redirect-http") + "/latest/version.json: "},
      {"truncate", "Cannot download " + base("truncate") + "/latest/version.json: transfer closed with"},
  };
  for (const Case& c : cases) expect_manifest_through(c.word, c.error);
  // With the manifest gone, the same address answers with 404. The status has to appear in the
  // message and the error page must not be parsed as a manifest.
  fs::remove(dir_ / "latest/version.json");
  EXPECT_EQ(error_of([&] { fetch_latest_release(settings({})); }),
            "Cannot download " + base() + "/latest/version.json: the server answered with status 404.");
}

// Waits for libcurl to notice the stalled read (several seconds, however short the timeout).
TEST_F(BucketSlow, fetch_latest_release_EndsAStalledRead) {
  put("latest/version.json", MANIFEST);
  expect_manifest_through("stall", "Cannot download " + base("stall") + "/latest/version.json: Operation too slow.");
}

TEST_F(Bucket, RedirectToHttpIsRefused) {
  put("latest/version.json", MANIFEST);
  UpdateSettings s = settings({});
  s.base = base("redirect-http");
  // Written with try and catch, not with error_of, so that the type of the exception is checked as
  // well. The quoted "http" in the message shows that the protocol was refused, and not that the
  // connection failed for another reason.
  try {
    fetch_latest_release(s);
    ADD_FAILURE() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_THAT(e.what(), HasSubstr("\"http\""));
  }
}

TEST_F(Bucket, download_to_file) {
  TempDir tmp;
  const std::string body(300000, 'x');
  put("a.bin", body);
  put("empty.bin", "");
  // The digest is returned by the download itself. It must equal the one of the file as read back,
  // since the signature is later checked against it.
  const Digest digest = download_to_file(base() + "/a.bin", tmp / "a.bin", http_);
  EXPECT_EQ(read_file(tmp / "a.bin"), body);
  EXPECT_EQ(digest, digest_of(read_file(tmp / "a.bin")));
  // An empty body is a success and still has to create the file. It is fetched through the
  // redirect, so that both are covered by one request.
  download_to_file(base("redirect") + "/empty.bin", tmp / "empty.bin", http_);
  EXPECT_EQ(read_file(tmp / "empty.bin"), "");

  // Refused answers create no file.
  EXPECT_THAT(error_of([&] { download_to_file(base() + "/missing.bin", tmp / "missing.bin", http_); }),
              HasSubstr("the server answered with status 404."));
  EXPECT_FALSE(fs::exists(tmp / "missing.bin"));
  // The limit is 1000 bytes for a body of 300,000. In the message it appears in bytes, while the
  // limit of 1 << 10 in the next check appears as 1 KiB.
  EXPECT_EQ(error_of([&] { download_to_file(base() + "/a.bin", tmp / "big.bin", http_, 1000); }),
            "Cannot download " + base() + "/a.bin: it is larger than 1000 bytes.");
  EXPECT_EQ(error_of([&] { download_bytes(base() + "/a.bin", http_, 1 << 10); }),
            "Cannot download " + base() + "/a.bin: it is larger than 1 KiB.");
}

// A read that stalls ends after the read timeout.
TEST_F(BucketSlow, download_to_file_EndsAStalledRead) {
  TempDir tmp;
  put("a.bin", std::string(300000, 'x'));
  HttpOptions impatient = http_;
  // Shortened from its normal value for this test alone, in a copy of the fixture's options, so
  // that the wait stays short.
  impatient.archive_timeout_seconds = 1;
  EXPECT_THAT(error_of([&] { download_to_file(base("stall") + "/a.bin", tmp / "stalled.bin", impatient); }),
              HasSubstr("Operation too slow."));
}

// However steadily a server drips its bytes (two a second here, faster than the stall timeout
// notices), each request ends by its deadline.
TEST_F(BucketSlow, RequestsEndByTheirDeadline) {
  TempDir tmp;
  put("a.bin", std::string(200, 'x'));
  HttpOptions drip = http_;
  // At two bytes a second the 200 bytes would take about 100 seconds. Both deadlines are set to 2
  // seconds because the two requests below belong to different kinds: one reads into memory like
  // the manifest, the other writes a file like the archive.
  drip.manifest_deadline_seconds = 2;
  drip.archive_deadline_seconds = 2;
  const std::string timed_out = "Cannot download " + base("drip") + "/a.bin: Operation timed out after ";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(error_of([&] { download_bytes(base("drip") + "/a.bin", drip); }), StartsWith(timed_out));
  EXPECT_THAT(error_of([&] { download_to_file(base("drip") + "/a.bin", tmp / "a.bin", drip); }), StartsWith(timed_out));
  // Two deadlines of 2 seconds make about 4 in all. The limit of 30 leaves room for a slow machine
  // and is still far below what one complete transfer would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(Bucket, TheSystemAuthoritiesDoNotKnowTheTestServer) {
  put("latest/version.json", MANIFEST);
  // The call leaves out the options, and with them the authority of the test server. The same
  // address works in the other tests, so the failure shows that certificates are checked against
  // the system's authorities by default.
  EXPECT_THAT(error_of([&] { download_bytes(base() + "/latest/version.json"); }),
              StartsWith("Cannot download " + base() + "/latest/version.json: "));
}

TEST_F(Bucket, download_and_stage) {
  TempDir tmp;
  LogCapture log;
  const ReleaseInfo release = publish();
  // The result is the staging folder inside a new private folder, which also keeps the archive.
  // The checks below follow that layout: the parent of staging holds the archive, byte for byte as
  // published, and its mode is exactly 0700, open to its owner alone.
  const fs::path staging = download_and_stage(release, settings(tmp.path()));
  EXPECT_EQ(folder_listing(staging), (std::vector<std::string>{"icon.png", "tavelo", "tavelo-config"}));
  EXPECT_EQ(read_file(staging / "tavelo"), "new launcher");
  EXPECT_EQ(staging.filename(), "staging");
  EXPECT_EQ(read_file(staging.parent_path() / LINUX_ASSET), read_file(dir_ / "v1.0.7" / LINUX_ASSET));
  EXPECT_EQ(fs::status(staging.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(log.contains("INFO Downloading tavelo-linux.tar.gz from " + release.download_url)) << log.lines().size();
}

TEST_F(Bucket, download_and_stage_RefusesWhatTheSignatureDoesNotCover) {
  struct Case {
    const char* what;
    // Runs in the loop and not while the table is built, because the cases publish to the same
    // folder. Each one calls publish(), which writes the archive and its signature anew and so
    // undoes what the case before had changed or removed.
    std::function<ReleaseInfo()> prepare;
    std::string keys;
    std::string error;
  };
  const std::string key = release_key().key_line();
  const Case cases[] = {
      {"a changed archive",
       [&] {
         const ReleaseInfo r = publish();
         // Appends one byte after the signing. The temporary stream is closed at the end of the
         // statement, so the byte is on disk before the download starts.
         std::ofstream(dir_ / "v1.0.7" / LINUX_ASSET, std::ios::app) << "x";
         return r;
       },
       key, "The signature of tavelo-linux.tar.gz does not match the downloaded archive."},
      {"no signature",
       [&] {
         const ReleaseInfo r = publish();
         fs::remove(dir_ / "v1.0.7" / "tavelo-linux.tar.gz.minisig");
         return r;
       },
       key, "The signature of tavelo-linux.tar.gz could not be downloaded."},
      {"another key", [&] { return publish(); }, other_key().key_line(),
       "The signature of tavelo-linux.tar.gz is from a key this build does not trust."},
      {"an older release's signature", [&] { return publish("tavelo 1.0.6 tavelo-linux.tar.gz"); }, key,
       "The signature of tavelo-linux.tar.gz is for another release: \"tavelo 1.0.6 tavelo-linux.tar.gz\" instead "
       "of \"tavelo 1.0.7 tavelo-linux.tar.gz\"."},
      {"a signed archive without the launcher",
       [&] {
         const ReleaseInfo r = publish();
         // The archive is packed again without the launcher and signed again, so the signature is
         // valid for it. The refusal must come from the extraction, which runs after the
         // verification.
         pack(dir_ / "v1.0.7" / LINUX_ASSET, Packing::tar_gz, {{"tavelo-config", "C"}});
         release_key().sign(dir_ / "v1.0.7" / LINUX_ASSET, "tavelo 1.0.7 tavelo-linux.tar.gz");
         return r;
       },
       key, "Archive missing required files: tavelo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const ReleaseInfo release = c.prepare();
    UpdateSettings s = settings(tmp.path());
    s.public_keys = c.keys;
    EXPECT_EQ(error_of([&] { download_and_stage(release, s); }), c.error);
    // Nothing is left behind: refused downloads must not fill the temporary folder.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
  TempDir tmp;
  UpdateSettings s = settings(tmp.path());
  s.public_keys = "";
  EXPECT_EQ(error_of([&] { download_and_stage(publish(), s); }), "This build cannot verify updates.");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(Bucket, check_for_update) {
  // The running version is 1.0.6, from settings(). An older release and the same one written with
  // a trailing zero both count as up to date.
  const std::pair<const char*, const char*> cases[] = {
      {"1.0.5", "uptodate"}, {"1.0.6", "uptodate"}, {"1.0.6.0", "uptodate"}, {"1.0.7", "available"}};
  for (const auto& [version, outcome] : cases) {
    // The doubled braces are how fmt writes a single one; for 1.0.7 the text becomes {"version":
    // "1.0.7"}.
    put("latest/version.json", fmt::format(R"({{"version": "{}"}})", version));
    const CheckResult result = check_for_update(settings({}));
    EXPECT_EQ(result.outcome, outcome) << version;
    // The release is reported for both outcomes, also when there is nothing to install.
    ASSERT_TRUE(result.release) << version;
    EXPECT_EQ(result.release->version, version);
  }
}

// ---------------------------------------------------------------------------------------------
// The helper scripts.

TEST(linux_helper_script, Text) {
  const HelperScript values{.pid = 4242,
                            .version = "1.0.7",
                            .staging = "/tmp/tavelo-dl-1/staging",
                            .download_dir = "/tmp/tavelo-dl-1",
                            .install = "/opt/tavelo",
                            .config_executable = "/opt/tavelo/tavelo-config",
                            .script = "/tmp/tavelo-update-2/apply_update.sh",
                            .helper_dir = "/tmp/tavelo-update-2",
                            .with_icon = true};
  // The steps in their order; what each does is tested by running the script below.
  const std::string script = linux_helper_script(values);
  // The order is what makes the update survive an interruption. The new files are copied beside
  // their targets and synced, the old ones get a second name, and then the record is written under
  // a temporary name and renamed. From that point the update is to be finished rather than undone,
  // so no target may be replaced before it. The record goes last, once the targets are in place.
  // The locks on the two temporary folders are taken before anything else, so that another start
  // leaves them alone.
  const std::vector<std::string> steps = {
      "#!/usr/bin/env bash\nset -euo pipefail\n",
      "exec 8<\"/tmp/tavelo-dl-1\" && flock -s -n 8",
      "exec 7<\"/tmp/tavelo-update-2\" && flock -s -n 7",
      "if running 4242 || ! flock -n 9; then\n",
      "flock -w 120 9 ||",
      "  while running 4242; do\n",
      "run install -T -m 755 \"/tmp/tavelo-dl-1/staging/tavelo-config\" \"/opt/tavelo/.tavelo-config.new\"\n",
      "run install -T -m 755 \"/tmp/tavelo-dl-1/staging/tavelo\" \"/opt/tavelo/.tavelo.new\"\n",
      "run install -T -m 644 \"/tmp/tavelo-dl-1/staging/icon.png\" \"/opt/tavelo/.icon.png.new\"\n",
      "run sync \"/opt/tavelo/.tavelo-config.new\" \"/opt/tavelo/.tavelo.new\" \"/opt/tavelo/.icon.png.new\"\n",
      "run ln -f -T -P \"/opt/tavelo/tavelo-config\" \"/opt/tavelo/.tavelo-config.old\"; fi\n",
      "run write_record tavelo-config tavelo icon.png\n",
      "run install -T -m 600 \"/tmp/tavelo-update-2/record\" \"/opt/tavelo/.update-pending.tmp\"\n",
      "run mv -T -f \"/opt/tavelo/.update-pending.tmp\" \"/opt/tavelo/.update-pending\"\n",
      "committed=1\n",
      "run mv -T -f \"/opt/tavelo/.tavelo-config.new\" \"/opt/tavelo/tavelo-config\"\n",
      "run mv -T -f \"/opt/tavelo/.icon.png.new\" \"/opt/tavelo/icon.png\"\n",
      "run rm -f \"/opt/tavelo/.update-pending\"\n",
      "log INFO \"Installed $version\"\n",
      "\"/opt/tavelo/tavelo-config\" &\nrm -rf \"/tmp/tavelo-update-2\"\n",
  };
  // The search for a step begins where the one before it ended, so a step that appears too early
  // in the script is not found. Text between two steps is allowed.
  size_t at = 0;
  for (const std::string& step : steps) {
    const size_t found = script.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step;
    at = found + step.size();
  }
  // Nothing may follow the removal of the helper's folder, because the running script lies in it.
  EXPECT_TRUE(script.ends_with("\"/opt/tavelo/tavelo-config\" &\nrm -rf \"/tmp/tavelo-update-2\"\n"));
  HelperScript without_icon = values;
  without_icon.with_icon = false;
  EXPECT_THAT(linux_helper_script(without_icon), ::testing::Not(HasSubstr("icon.png")));
}

TEST(windows_helper_script, Text) {
  // The steps that Wine cannot run (the wait for the config program: tasklist, timeout; chcp 65001)
  // are checked here as text; the rest also runs under Wine (tests/windows).
  const HelperScript values{.pid = 4242,
                            .version = "1.0.7",
                            .staging = "C:\\T\\dl\\staging",
                            .download_dir = "C:\\T\\dl",
                            .install = "C:\\A 100% & (ü)",
                            .config_executable = "C:\\A 100% & (ü)\\tavelo-config.exe",
                            .script = "C:\\T\\h\\apply_update.bat",
                            .helper_dir = "C:\\T\\h",
                            .with_icon = false};
  // Compared as a whole, since the jumps matter as much as the commands. A failure while copying
  // goes to "failed", which removes the new copies and starts the old program. A failure after the
  // old files were moved aside goes to "restore", which moves them back and then runs on into
  // "failed". In the wait loop find supplies the result, because it sets the error level when the
  // number is not listed. The last line leaves the removal of the script's own folder to a
  // separate cmd that tries up to 200 times.
  EXPECT_EQ(
      windows_helper_script(values),
      "@echo off\r\n"
      "chcp 65001 >NUL\r\n"
      ":waitloop\r\n"
      "tasklist /FI \"PID eq 4242\" 2>NUL | find \"4242\" >NUL\r\n"
      "if not errorlevel 1 (\r\n"
      "  timeout /t 1 /nobreak >NUL\r\n"
      "  goto waitloop\r\n"
      ")\r\n"
      // Every new file beside its target first.
      "copy /Y \"C:\\T\\dl\\staging\\tavelo-config.exe\" \"C:\\A 100%% & (ü)\\tavelo-config.exe.new\" >NUL\r\n"
      "if errorlevel 1 goto failed\r\n"
      "if not exist \"C:\\A 100%% & (ü)\\tavelo-config.exe.new\" goto failed\r\n"
      "copy /Y \"C:\\T\\dl\\staging\\tavelo.exe\" \"C:\\A 100%% & (ü)\\tavelo.exe.new\" >NUL\r\n"
      "if errorlevel 1 goto failed\r\n"
      "if not exist \"C:\\A 100%% & (ü)\\tavelo.exe.new\" goto failed\r\n"
      "del /F /Q \"C:\\A 100%% & (ü)\\tavelo-config.exe.old\" 2>NUL\r\n"
      "if exist \"C:\\A 100%% & (ü)\\tavelo-config.exe.old\" goto failed\r\n"
      "del /F /Q \"C:\\A 100%% & (ü)\\tavelo.exe.old\" 2>NUL\r\n"
      "if exist \"C:\\A 100%% & (ü)\\tavelo.exe.old\" goto failed\r\n"
      // The old files set aside, then the new ones moved in.
      "if exist \"C:\\A 100%% & (ü)\\tavelo-config.exe\" move /Y \"C:\\A 100%% & (ü)\\tavelo-config.exe\" "
      "\"C:\\A 100%% & (ü)\\tavelo-config.exe.old\" >NUL\r\n"
      "if exist \"C:\\A 100%% & (ü)\\tavelo-config.exe\" goto restore\r\n"
      "if exist \"C:\\A 100%% & (ü)\\tavelo.exe\" move /Y \"C:\\A 100%% & (ü)\\tavelo.exe\" "
      "\"C:\\A 100%% & (ü)\\tavelo.exe.old\" >NUL\r\n"
      "if exist \"C:\\A 100%% & (ü)\\tavelo.exe\" goto restore\r\n"
      "move /Y \"C:\\A 100%% & (ü)\\tavelo-config.exe.new\" \"C:\\A 100%% & (ü)\\tavelo-config.exe\" >NUL\r\n"
      "if exist \"C:\\A 100%% & (ü)\\tavelo-config.exe.new\" goto restore\r\n"
      "move /Y \"C:\\A 100%% & (ü)\\tavelo.exe.new\" \"C:\\A 100%% & (ü)\\tavelo.exe\" >NUL\r\n"
      "if exist \"C:\\A 100%% & (ü)\\tavelo.exe.new\" goto restore\r\n"
      "del /F /Q \"C:\\A 100%% & (ü)\\tavelo-config.exe.old\" 2>NUL\r\n"
      "del /F /Q \"C:\\A 100%% & (ü)\\tavelo.exe.old\" 2>NUL\r\n"
      "start \"\" \"C:\\A 100%% & (ü)\\tavelo-config.exe\"\r\n"
      "goto end\r\n"
      // The first failure: every old file back, the new copies removed.
      ":restore\r\n"
      "if exist \"C:\\A 100%% & (ü)\\tavelo-config.exe.old\" move /Y \"C:\\A 100%% & (ü)\\tavelo-config.exe.old\" "
      "\"C:\\A 100%% & (ü)\\tavelo-config.exe\" >NUL\r\n"
      "if exist \"C:\\A 100%% & (ü)\\tavelo.exe.old\" move /Y \"C:\\A 100%% & (ü)\\tavelo.exe.old\" "
      "\"C:\\A 100%% & (ü)\\tavelo.exe\" >NUL\r\n"
      ":failed\r\n"
      "del /F /Q \"C:\\A 100%% & (ü)\\tavelo-config.exe.new\" 2>NUL\r\n"
      "del /F /Q \"C:\\A 100%% & (ü)\\tavelo.exe.new\" 2>NUL\r\n"
      "start \"\" \"C:\\A 100%% & (ü)\\tavelo-config.exe\"\r\n"
      ":end\r\n"
      "rmdir /S /Q \"C:\\T\\dl\"\r\n"
      "start \"\" /B cmd /D /C for /L %%i in (1,1,200) do @if exist \"C:\\T\\h\" rmdir /S /Q \"C:\\T\\h\" "
      "2^>NUL\r\n");
  HelperScript with_icon = values;
  with_icon.with_icon = true;
  EXPECT_THAT(windows_helper_script(with_icon),
              HasSubstr("copy /Y \"C:\\T\\dl\\staging\\icon.png\" \"C:\\A 100%% & (ü)\\icon.png.new\" >NUL\r\n"));
  EXPECT_THAT(windows_helper_script(with_icon),
              HasSubstr("move /Y \"C:\\A 100%% & (ü)\\icon.png.new\" \"C:\\A 100%% & (ü)\\icon.png\" >NUL\r\n"));
}

TEST(windows_helper_command_line, QuotesThePathForCmd) {
  // With /s, cmd strips the first and the last quote of what follows /c and takes the rest as it
  // stands. The outer pair is used up that way, and the inner one still protects the spaces, the
  // ampersand and the parentheses of the path.
  EXPECT_EQ(
      windows_helper_command_line("C:\\Windows\\system32\\cmd.exe",
                                  "C:\\Users\\A & B (x)\\AppData\\Local\\Temp\\tavelo-update-1\\apply_update.bat"),
      "\"C:\\Windows\\system32\\cmd.exe\" /s /c "
      "\"\"C:\\Users\\A & B (x)\\AppData\\Local\\Temp\\tavelo-update-1\\apply_update.bat\"\"");
}

// Whether a process whose command line mentions `text` is running.
bool process_running(const std::string& text) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // A process may end while it is read: reading its command line then fails.
    try {
      // Entries that are not processes have no such file and give an empty text, and so does a
      // process that has ended but was not waited for. The arguments are separated by zero bytes,
      // so the text searched for has to lie within a single argument, as the path of the helper
      // script does.
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmdline.find(text) != std::string::npos) return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

// Tests the condition at once and then every 50 ms. A false result means that the limit passed; it
// does not fail the test by itself, so callers wrap it in an EXPECT or ASSERT. The steady clock
// keeps a change of the system time from shortening or stretching the wait.
bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// An install folder with the old files, and a download folder whose staging holds the new ones;
// the new config program notes its working directory in "started-in", the old one what the helper
// handed it in "restarted".
struct Installation {
  // Has to stay the first member: install and staging are built from it, and members are
  // initialised in the order of their declaration.
  TempDir tmp;
  // A folder name full of characters that the shell or a batch file treats specially: both kinds
  // of quote, a variable, a command in backquotes, a backslash and percent signs. If the script
  // left one of them unquoted, the files would go elsewhere and the listings of the tests would
  // differ.
  fs::path install = tmp / "in stall \"q\" 'q' $HOME `id` \\ %PATH% ü";
  // Named like a real download folder, with the prefix and six characters, so that the cleanup
  // after an interrupted update recognises it.
  fs::path staging = tmp / "tavelo-dl-Test01" / "staging";
  // Writes to a relative name, so the file also shows that the program was started with the
  // install folder as its working directory. The bar separates the version from the reason.
  static constexpr const char* OLD_CONFIG =
      "#!/bin/sh\nprintf '%s|%s' \"$TAVELO_UPDATE_FAILED_VERSION\" \"$TAVELO_UPDATE_FAILED_REASON\" > restarted\n";

  Installation() {
    for (const char* name : {"tavelo", "icon.png", "config.json"})
      write_file(install / name, std::string("old ") + name);
    write_file(install / "tavelo-config", OLD_CONFIG);
    fs::permissions(install / "tavelo-config", fs::perms::owner_all);
    // log() lists this folder and would throw if it were not there.
    fs::create_directories(install / "log");
    write_file(staging / "tavelo-config", "#!/bin/sh\npwd > started-in\n");
    write_file(staging / "tavelo", "new launcher");
    write_file(staging / "icon.png", "new icon");
    fs::permissions(staging / "tavelo-config", fs::perms::owner_all);
  }

  // Starts the helper from a stand-in for the config program, which then ends; gives the script.
  // With `fake_bin`, the helper finds the programs there first.
  fs::path start_helper(const fs::path& fake_bin = {}) {
    // Output still in the buffers would be copied into the child by the fork and could be printed
    // twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      int status = 0;
      // An exception must not leave this block: the child is a copy of the test process and would
      // go on running the rest of the tests. It ends with _exit for a similar reason, as a normal
      // exit would run the destructors of static objects that belong to the parent.
      try {
        // Set in the child alone, which passes it on to the helper. The test process keeps its own
        // PATH, so fake_command still finds the real programs.
        if (!fake_bin.empty()) ::setenv("PATH", (fake_bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
        start_install_helper(staging, "1.0.7", {.install_dir = install, .temp_root = tmp.path()});
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    int status = 0;
    // Waiting also reaps the child. The helper waits for that process to end, and the exit status
    // tells whether it was started.
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The name of the helper's folder has a random ending, so the folder is found by its prefix in
    // the temporary root.
    for (const auto& entry : fs::directory_iterator(tmp.path()))
      if (entry.path().filename().string().starts_with("tavelo-update-")) return entry.path() / "apply_update.sh";
    ADD_FAILURE() << "no helper folder";
    return {};
  }

  // A command of that name in the folder "bin", which start_helper can put first on PATH: runs
  // `body` with the command's arguments, then the real command.
  void fake_command(const std::string& name, const std::string& body) const {
    // The real command is looked up when the fake is made and written into it with its full path.
    // The fake can then hand over to it without finding itself again, although its folder comes
    // first on the helper's PATH.
    const std::optional<fs::path> real = process::which(name);
    ASSERT_TRUE(real) << name;
    // The body is placed directly before "exec", so one that is not empty has to end with a line
    // break. A body that exits keeps the real command from running.
    write_file(tmp / "bin" / name, "#!/bin/sh\n" + body + "exec " + real->string() + " \"$@\"\n");
    fs::permissions(tmp / "bin" / name, fs::perms::owner_all);
  }

  std::string log() const {
    std::string all;
    for (const auto& entry : fs::directory_iterator(install / "log")) all += read_file(entry.path());
    return all;
  }
};

TEST(InstallHelperSlow, ReplacesTheFilesOnceTheProgramHasEnded) {
  Installation at;
  const fs::path script = at.start_helper();
  EXPECT_TRUE(wait_for([&] { return !process_running(script.string()); }));
  // The script ends after it has started the new program in the background, so the file may appear
  // a moment later than the end of the script.
  ASSERT_TRUE(wait_for([&] { return fs::exists(at.install / "started-in"); }));
  EXPECT_EQ(read_file(at.install / "started-in"), at.install.string() + "\n");
  EXPECT_EQ(read_file(at.install / "tavelo"), "new launcher");
  EXPECT_EQ(read_file(at.install / "icon.png"), "new icon");
  EXPECT_EQ(read_file(at.install / "config.json"), "old config.json");
  // The staged launcher was written as a plain file without execute bits. The modes 0755 and 0644
  // are therefore given by the helper and not copied from the staging folder.
  EXPECT_EQ(fs::status(at.install / "tavelo").permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(at.install / "icon.png").permissions(), static_cast<fs::perms>(0644));
  // Besides the files of the install there is just what the new program wrote: the record, the new
  // copies and the second names of the old files are gone.
  EXPECT_EQ(folder_listing(at.install),
            (std::vector<std::string>{"config.json", "icon.png", "log", "started-in", "tavelo", "tavelo-config"}));
  // The download folder goes once its files are copied, the helper's own folder with the helper.
  EXPECT_EQ(folder_listing(at.tmp.path()), (std::vector<std::string>{"in stall \"q\" 'q' $HOME `id` \\ %PATH% ü"}));
  EXPECT_THAT(at.log(), HasSubstr("INFO [update] Installing 1.0.7 into " + at.install.string() + "\n"));
  EXPECT_THAT(at.log(), HasSubstr("INFO [update] Installed 1.0.7\n"));
}

// A helper that fails before the replacement has begun leaves every old file, says why in the log
// and starts the old config program again with the reason, which its window shows.
TEST(InstallHelperSlow, AFailureLeavesTheOldFilesAndRestartsTheOldConfigProgram) {
  struct Case {
    const char* what;
    // Runs on a fresh Installation before the helper starts.
    std::function<void(Installation&)> spoil;
    std::string reason;  // its start
  };
  const Case cases[] = {
      {"a staged file missing", [](Installation& at) { fs::remove(at.staging / "tavelo"); }, "install: cannot stat '"},
      // After the record: the config program is already new, and goes back to the old one.
      {"a rename after the record fails",
       [](Installation& at) {
         // The script calls mv with -T, -f, the source and the target, so the fourth argument is
         // the target. The pattern matches the launcher, but neither tavelo-config nor the record.
         // The config program has thus been replaced already when the error comes, and it has to
         // be put back.
         at.fake_command("mv",
                         "case \"$4\" in */tavelo) echo 'mv: cannot move: Operation not permitted' >&2; exit 1 "
                         ";; esac\n");
       },
       "mv: cannot move: Operation not permitted"},
      // As a folder that the user may not write would (the tests run as root): the copy fails.
      {"a folder in the way of a new file",
       [](Installation& at) { fs::create_directories(at.install / ".tavelo.new" / "x"); },
       "install: cannot overwrite directory '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation at;
    c.spoil(at);
    // For the cases that fake nothing the folder "bin" does not exist, and the shell passes over
    // it when it searches the PATH.
    const fs::path script = at.start_helper(at.tmp / "bin");
    ASSERT_TRUE(wait_for([&] { return fs::exists(at.install / "restarted"); }));
    EXPECT_TRUE(wait_for([&] { return !process_running(script.string()); }));
    const std::string restarted = read_file(at.install / "restarted");
    // The version and the reason come through the environment of the restarted program. The log
    // must give the same reason after its own introduction, which is checked below with the text
    // behind the bar.
    EXPECT_THAT(restarted, StartsWith("1.0.7|" + c.reason));
    EXPECT_THAT(restarted, ::testing::Not(::testing::EndsWith(".")));
    EXPECT_THAT(at.log(), HasSubstr("ERROR [update] The update to 1.0.7 could not be installed: " +
                                    restarted.substr(restarted.find('|') + 1) + "\n"));
    for (const char* name : {"tavelo", "icon.png", "config.json"})
      EXPECT_EQ(read_file(at.install / name), std::string("old ") + name);
    EXPECT_EQ(read_file(at.install / "tavelo-config"), Installation::OLD_CONFIG);
    std::vector<std::string> listing = folder_listing(at.install);
    if (fs::is_directory(at.install / ".tavelo.new")) std::erase(listing, ".tavelo.new");  // the test's own
    EXPECT_EQ(listing,
              (std::vector<std::string>{"config.json", "icon.png", "log", "restarted", "tavelo", "tavelo-config"}));
    EXPECT_TRUE(wait_for([&] { return !fs::exists(script.parent_path()); }));
    EXPECT_FALSE(fs::exists(at.tmp / "tavelo-dl-Test01"));
  }
}

// A helper killed (as by a power cut) before any of its steps leaves an install that the next
// start makes whole: wholly old before the replacement is recorded, wholly new after, with nothing
// of the update left in the install folder or the temporary folder.
TEST(InterruptedUpdateSlow, AKillBeforeAnyStepOfTheHelperLeavesAWholeInstall) {
  const std::vector<std::string> whole = {"config.json", "icon.png", "log", "tavelo", "tavelo-config"};
  int old_installs = 0, new_installs = 0;
  // The test does not know how many commands the helper runs. It moves the kill one step further
  // in each round and stops after the first round in which the helper got to its end.
  for (int step = 1;; ++step) {
    SCOPED_TRACE(fmt::format("killed before step {}", step));
    // A bound for the loop: if the helper ended early for another reason in every round, the count
    // would still reach the step and the loop would not stop by itself.
    ASSERT_LT(step, 100) << "the helper never finished";
    Installation at;
    // Every command the helper runs counts as a step; the one numbered `step` kills the helper.
    const std::string counter = (at.tmp / "steps").string();
    // Each fake takes the number of lines in the counter file plus one as its own number, adds a
    // line, and then compares. "kill -9 0" hits the whole process group, which takes the script
    // down together with the command. This relies on the helper running in a group of its own;
    // otherwise the test would be killed too.
    for (const char* name : {"install", "sync", "ln", "mv", "rm", "flock", "sleep"})
      at.fake_command(name, fmt::format("n=$(( $(wc -l <'{0}' 2>/dev/null || echo 0) + 1 )); echo >>'{0}'\n"
                                        "[ \"$n\" = {1} ] && kill -9 0\n",
                                        counter, step));
    const fs::path script = at.start_helper(at.tmp / "bin");
    ASSERT_TRUE(wait_for([&] { return !process_running(script.string()); }, 60s));
    const std::string counted = read_file(counter);
    // The step that kills has already added its line, so a killed run counts exactly "step" lines.
    // If the helper runs 20 commands, round 20 counts 20 and goes on, while round 21 also counts
    // 20, which is less than 21, and is the last.
    const bool finished = std::count(counted.begin(), counted.end(), '\n') < step;
    // What a start finds: the folders left in the temporary folder are not new any more.
    for (const auto& entry : fs::directory_iterator(at.tmp.path()))
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - 1h);

    LogCapture log;
    finish_interrupted_update(at.install, at.tmp.path());
    // The launcher decides which side the install is on, and the three files are then compared
    // with that side as a set. A mixture of old and new fails whichever way the launcher went.
    const bool is_new = read_file(at.install / "tavelo") == "new launcher";
    (is_new ? new_installs : old_installs)++;
    const std::map<std::string, std::string> expected =
        is_new
            ? std::map<std::string, std::string>{{"tavelo", "new launcher"},
                                                 {"icon.png", "new icon"},
                                                 {"tavelo-config", "#!/bin/sh\npwd > started-in\n"}}
            : std::map<std::string, std::string>{
                  {"tavelo", "old tavelo"}, {"icon.png", "old icon.png"}, {"tavelo-config", Installation::OLD_CONFIG}};
    for (const auto& [name, content] : expected) EXPECT_EQ(read_file(at.install / name), content) << name;
    std::vector<std::string> listing = folder_listing(at.install);
    // Present when the new program was started before the kill, and no part of the install.
    std::erase(listing, "started-in");
    EXPECT_EQ(listing, whole);
    std::vector<std::string> temporary = folder_listing(at.tmp.path());
    // The install folder, the faked commands and the counter lie in the same folder that serves as
    // the temporary one. They belong to the test and are not leftovers.
    std::erase_if(temporary, [](const std::string& name) {
      return name.starts_with("in stall") || name == "bin" || name == "steps";
    });
    EXPECT_EQ(temporary, std::vector<std::string>{}) << ::testing::PrintToString(log.lines());
    if (finished) break;
  }
  // Both outcomes have to occur several times. This shows that the kills fell before the record as
  // well as after it, and that neither half of the test was empty.
  EXPECT_GT(old_installs, 3);
  EXPECT_GT(new_installs, 3);
}

// Nothing is written through a link that someone planted where the helper writes its files: the
// link is replaced, and the file it leads to stays as it was.
TEST(InstallHelperSlow, WritesNothingThroughPlantedLinks) {
  // One name for each way in which the helper makes a file there: the record under its temporary
  // name, a new file beside its target, and the second name of an old file.
  for (const char* planted : {".update-pending.tmp", ".tavelo.new", ".tavelo-config.old"}) {
    SCOPED_TRACE(planted);
    Installation at;
    write_file(at.tmp / "victim", "untouched");
    fs::create_symlink(at.tmp / "victim", at.install / planted);
    const fs::path script = at.start_helper();
    ASSERT_TRUE(wait_for([&] { return fs::exists(at.install / "started-in"); }));
    EXPECT_TRUE(wait_for([&] { return !process_running(script.string()); }));
    EXPECT_EQ(read_file(at.tmp / "victim"), "untouched");
    EXPECT_EQ(read_file(at.install / "tavelo"), "new launcher");
    EXPECT_EQ(folder_listing(at.install),
              (std::vector<std::string>{"config.json", "icon.png", "log", "started-in", "tavelo", "tavelo-config"}));
  }
}

// The helper of a config program that has ended but was not waited for (a zombie) goes on at once.
TEST(InstallHelperSlow, AnEndedProgramThatWasNotWaitedForCountsAsEnded) {
  Installation at;
  // The child ends at once and is not waited for until the end of the test, so its number stays in
  // use for as long as the helper looks at it.
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  ASSERT_TRUE(wait_for([&] {
    const std::string stat = read_file(fs::path("/proc") / std::to_string(zombie) / "stat");
    // The state letter follows the program name, which stands in parentheses and may itself hold
    // spaces or parentheses. Searching for the last closing one and skipping the space after it
    // finds the letter in either case.
    return stat.substr(stat.rfind(')') + 2, 1) == "Z";
  }));
  // The folder and the script are made by hand, because the number the helper waits for has to be
  // the one of the ended child and not of the process that starts the helper.
  const fs::path helper_dir = make_private_dir(at.tmp.path(), "tavelo-update-");
  const fs::path script = helper_dir / "apply_update.sh";
  write_file(script, linux_helper_script({.pid = zombie,
                                          .version = "1.0.7",
                                          .staging = at.staging.string(),
                                          .download_dir = at.staging.parent_path().string(),
                                          .install = at.install.string(),
                                          .config_executable = (at.install / "tavelo-config").string(),
                                          .script = script.string(),
                                          .helper_dir = helper_dir.string(),
                                          .with_icon = true}));
  start_helper(script, at.install);
  // Well within the wait for a program that runs (HELPER_WAIT_SECONDS).
  EXPECT_TRUE(wait_for([&] { return fs::exists(at.install / "started-in"); }, 60s));
  ::waitpid(zombie, nullptr, 0);
  EXPECT_THAT(at.log(), ::testing::Not(HasSubstr("did not end")));
}

// After an interruption the next start installs only what this user's update made, and when a new
// file cannot be put in place it puts every old one back: the install is wholly old again.
TEST(finish_interrupted_update, InstallsOnlyWhatThisUsersUpdateMadeAndElseGoesBack) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& install)> spoil;
    std::string logged;
  };
  // A new file is accepted when it is a regular file of this user with the mode the helper gives,
  // 0755 here. The cases break these conditions one at a time: mode 0777, another owner, and a
  // link to a file that would pass. The last one leaves the new file alone and puts a folder with
  // something in it where the launcher belongs, so the rename itself fails after the checks have
  // passed.
  const Case cases[] = {
      {"a new file of another mode", [](const fs::path& in) { fs::permissions(in / ".tavelo.new", fs::perms::all); },
       "ERROR Cannot finish an interrupted update in {install}; the version before it is kept: {install}/.tavelo.new "
       "was not made by this user's update"},
      {"a new file of another user's",
       [](const fs::path& in) { ASSERT_EQ(::chown((in / ".tavelo.new").c_str(), 65534, 65534), 0); },
       "ERROR Cannot finish an interrupted update in {install}; the version before it is kept: {install}/.tavelo.new "
       "was not made by this user's update"},
      {"a new file that is a link",
       [](const fs::path& in) {
         fs::remove(in / ".tavelo.new");
         fs::create_symlink(in / "config.json", in / ".tavelo.new");
       },
       "was not made by this user's update"},
      {"a launcher that cannot be replaced",
       [](const fs::path& in) {
         fs::remove(in / "tavelo");
         fs::create_directories(in / "tavelo" / "x");
       },
       "ERROR Cannot finish an interrupted update in {install}; the version before it is kept: Cannot replace "
       "{install}/tavelo: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path in = tmp / "install";
    // Interrupted after the config program was replaced: its old file is kept under a second name.
    write_file(in / "tavelo-config", "new config");
    write_file(in / ".tavelo-config.old", "old config");
    write_file(in / "tavelo", "old launcher");
    // A hard link, as the helper makes with ln: the launcher has its second name already but has
    // not been replaced yet. The config program above is one step further.
    ASSERT_EQ(::link((in / "tavelo").c_str(), (in / ".tavelo.old").c_str()), 0);
    write_file(in / ".tavelo.new", "new launcher");
    fs::permissions(in / ".tavelo.new", static_cast<fs::perms>(0755));
    write_file(in / "config.json", "{}");
    // The record lists the names that the update replaces, one on each line. Its mode, 0600, is
    // the one the helper gives it.
    write_file(in / ".update-pending", "tavelo-config\ntavelo\n");
    fs::permissions(in / ".update-pending", static_cast<fs::perms>(0600));
    c.spoil(in);

    LogCapture log;
    // Nothing was put in place, so the list of replaced files is empty. A temporary folder that
    // does not exist must not be an error.
    EXPECT_EQ(finish_interrupted_update(in, tmp / "no temporary folder"), std::vector<std::string>{});
    // The config program had been replaced before the interruption and has to go back, although
    // the trouble lies with the launcher. The record has to go as well, or the next start would
    // try again.
    EXPECT_EQ(read_file(in / "tavelo-config"), "old config");
    EXPECT_FALSE(fs::exists(in / ".update-pending"));
    EXPECT_FALSE(fs::exists(in / ".tavelo-config.old"));
    std::string logged = c.logged;
    // The folder is known only at run time and may occur several times in a message, so the
    // placeholder is replaced until none is left; 9 is its length.
    for (size_t at; (at = logged.find("{install}")) != std::string::npos;) logged.replace(at, 9, in.string());
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(logged) != std::string::npos;
    })) << ::testing::PrintToString(lines);
  }
}

TEST(finish_interrupted_update, FinishesARecordedReplacementAndNamesWhatItPutInPlace) {
  TempDir tmp;
  const fs::path in = tmp / "install";
  write_file(in / "tavelo-config", "new config");  // already replaced by the helper
  write_file(in / ".tavelo-config.old", "old config");
  write_file(in / "tavelo", "old launcher");
  write_file(in / ".tavelo.new", "new launcher");
  fs::permissions(in / ".tavelo.new", static_cast<fs::perms>(0755));
  write_file(in / ".update-pending", "tavelo-config\ntavelo\n");
  fs::permissions(in / ".update-pending", static_cast<fs::perms>(0600));
  // Only the launcher is named. For the config program there is no new copy left, which means that
  // the helper had replaced it before it stopped.
  EXPECT_EQ(finish_interrupted_update(in, tmp / "no temporary folder"), std::vector<std::string>{"tavelo"});
  EXPECT_EQ(read_file(in / "tavelo"), "new launcher");
  // The record and the second name of the old config program must be gone once the update is
  // complete.
  EXPECT_EQ(folder_listing(in), (std::vector<std::string>{"tavelo", "tavelo-config"}));
}

// What unfinished updates left in the temporary folder goes at the next start, unless it is still in
// use, new, not this user's own folder, or not an update's.
TEST(finish_interrupted_update, RemovesWhatUnfinishedUpdatesLeft) {
  TempDir tmp;
  const fs::path root = tmp / "tmp";
  // Named as make_private_dir names them, but for "tavelo-update-journey-x1", another program's.
  for (const char* name :
       {"tavelo-dl-left01", "tavelo-update-Left02", "tavelo-dl-inUse3", "tavelo-dl-newer4", "tavelo-update-journey-x1"})
    write_file(root / name / "staging" / "tavelo", "x");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", root / "tavelo-dl-link05");
  // Runs after the files were written, because creating something in a folder makes the folder new
  // again. The one left out keeps its fresh time and stands for an update that has just begun.
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path().filename() != "tavelo-dl-newer4")
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - 1h);
  // Has to live until the cleanup is over, as the mark holds for the lifetime of this object.
  const InstallLock in_use = mark_in_use(root / "tavelo-dl-inUse3");
  ASSERT_TRUE(in_use.held());
  fs::create_directories(tmp / "install");
  finish_interrupted_update(tmp / "install", root);
  // Six entries were made and two go: the ones ending in left01 and Left02, which are old, unused
  // and named like an update's. The others are spared for one reason each: in use, a link, new, or
  // a name that does not have the form.
  EXPECT_EQ(folder_listing(root), (std::vector<std::string>{"tavelo-dl-inUse3", "tavelo-dl-link05", "tavelo-dl-newer4",
                                                            "tavelo-update-journey-x1"}));
  EXPECT_TRUE(fs::exists(tmp / "elsewhere"));
}

TEST(finish_interrupted_update, LeavesARunningUpdateAlone) {
  Installation at;
  // A new file without a record is a leftover of an update that had not reached the replacement.
  // It is to be removed, but not while the lock shows that someone may still be writing it.
  write_file(at.install / ".tavelo.new", "being written");
  InstallLock lock = try_lock_install(at.install);
  ASSERT_TRUE(lock.held());
  finish_interrupted_update(at.install, at.tmp.path());
  EXPECT_EQ(read_file(at.install / ".tavelo.new"), "being written");
  lock.release();
  finish_interrupted_update(at.install, at.tmp.path());
  EXPECT_FALSE(fs::exists(at.install / ".tavelo.new"));
}

// One update of an install at a time, whoever runs it; a crash of the one running releases it.
TEST(apply_update, OneUpdateOfAnInstallAtATime) {
  TempDir tmp;
  const fs::path install = tmp / "install";
  fs::create_directories(install);
  fs::create_directories(tmp / "tmp");
  const UpdateSettings s{.build = BuildKind::packaged,
                         .public_keys = release_key().key_line(),
                         .install_dir = install,
                         .temp_root = tmp / "tmp"};
  // Nothing listens on port 9 of this machine.
  const ReleaseInfo release{"v1.0.7", "1.0.7", "https://127.0.0.1:9/v1.0.7/tavelo-linux.tar.gz", LINUX_ASSET};
  constexpr const char* RUNNING = "An update is already running.";

  // The pipe orders the two processes. The child writes its byte after it has tried for the lock,
  // and the parent waits for that byte, so the call below cannot run before the lock is taken.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t other = ::fork();
  if (other == 0) {  // another config program, downloading
    InstallLock lock = try_lock_install(install);
    const char held = lock.held() ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, 'y');
  // The address would give a download error at once. Getting the other message shows that the lock
  // is tried before any request is made.
  EXPECT_EQ(error_of([&] { apply_update(release, s); }), RUNNING);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  // Taking the lock straight after the other process was killed shows that its death released it.
  // Held by this same process, it must refuse a second update just the same.
  InstallLock mine = try_lock_install(install);
  EXPECT_TRUE(mine.held());
  EXPECT_EQ(error_of([&] { apply_update(release, s); }), RUNNING);
  mine.release();
  // A failed update leaves nothing behind and releases the lock.
  EXPECT_EQ(error_of([&] { apply_update(release, s); }),
            "The signature of tavelo-linux.tar.gz could not be downloaded.");
  EXPECT_TRUE(fs::is_empty(tmp / "tmp"));
  // The lock itself must not leave a file in the install folder either.
  EXPECT_TRUE(fs::is_empty(install));
  EXPECT_TRUE(try_lock_install(install).held());
}

// An install folder that cannot take the new files is refused before anything is downloaded.
TEST(apply_update, RefusesAnInstallThatCannotBeReplaced) {
  struct Case {
    const char* what;
    const char* in_the_way;  // a folder of that name; empty: none
    // Runs the update in a child that has given up its rights, since the tests run as root, whom
    // file permissions do not stop.
    bool unprivileged;
    std::string error;
  };
  const Case cases[] = {
      {"a folder in place of the launcher", "tavelo", false, "Cannot write {install}/tavelo: Is a directory."},
      {"a folder in place of a new file", ".icon.png.new", false,
       "Cannot write {install}/.icon.png.new: Is a directory."},
      {"a folder that the user may not write", "", true, "Cannot write {install}: Permission denied."},
      // A shared folder where only a file's owner may rename it, and the files are another user's.
      {"another user's files in a sticky folder", "", true,
       "Cannot write {install}/tavelo-config: Operation not permitted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path install = tmp / "install";
    fs::create_directories(install);
    fs::create_directories(tmp / "tmp");
    // The unprivileged user has to be able to pass through this folder to reach the install, and
    // to write in the temporary folder below. Without these two modes the update would fail
    // earlier and for the wrong reason.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(tmp / "tmp", fs::perms::all);
    write_file(install / "tavelo-config", "old");
    // The folder gets something inside it, so it cannot be removed as an empty one.
    if (*c.in_the_way) fs::create_directories(install / c.in_the_way / "x");
    // The case is recognised by the beginning of its description, so rewording that text changes
    // what is tested. The folder is then open to everybody, but the sticky bit lets just the owner
    // of a file, or of the folder, rename it.
    if (std::string(c.what).starts_with("another user's"))
      fs::permissions(install, fs::perms::all | fs::perms::sticky_bit);
    const UpdateSettings s{.build = BuildKind::packaged,
                           .public_keys = release_key().key_line(),
                           .install_dir = install,
                           .temp_root = tmp / "tmp"};
    std::string error;
    if (!c.unprivileged) {
      error = error_of([&] { apply_update(RELEASE, s); });
    } else {  // as a user other than the folder's owner
      int out[2];
      ASSERT_EQ(::pipe(out), 0);
      std::fflush(nullptr);
      const pid_t child = ::fork();
      if (child == 0) {
        // The group is changed first: once the user is no longer root, the call for the group
        // would be refused. If either call fails, the text sent back does not match the message
        // expected, so the test cannot pass by accident with root's rights.
        std::string text = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? error_of([&] { apply_update(RELEASE, s); })
                                                                        : std::string("cannot become nobody");
        ::_exit(::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
      }
      ::close(out[1]);
      // Read until the end of the stream, which arrives when the child ends. For that the parent
      // has to close its own writing end first, or the read would wait forever.
      char buffer[512];
      for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) error.append(buffer, static_cast<size_t>(n));
      ::close(out[0]);
      ::waitpid(child, nullptr, 0);
    }
    std::string expected = c.error;
    // The message of each case contains the placeholder once. One without it would make replace
    // throw, because find would then give a position beyond the text.
    expected.replace(expected.find("{install}"), 9, install.string());
    EXPECT_EQ(error, expected);
    EXPECT_TRUE(fs::is_empty(tmp / "tmp"));
  }
}

// ---------------------------------------------------------------------------------------------
// Check, installation and the worker.

struct Report {
  // The status texts in the order in which they arrived, so a test can also see that none was
  // sent.
  std::vector<std::string> statuses;
  bool ok = false;
  std::string message;
  std::optional<ReleaseInfo> release;
};

// Runs one worker to its end and gives back what its callbacks received. The report and the
// promise are shared with the callbacks, so they stay valid if the wait below runs out while the
// worker is still busy.
Report run_worker(Mode mode, std::optional<ReleaseInfo> release, UpdateSettings settings) {
  auto report = std::make_shared<Report>();
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  run_update_in_background([report](const std::string& text) { report->statuses.push_back(text); },
                           [report, done](bool ok, const std::string& message, const std::optional<ReleaseInfo>& r) {
                             // The promise is fulfilled last. What the worker wrote before that is
                             // visible to the waiting thread once the future is ready, so the
                             // report needs no lock of its own.
                             report->ok = ok;
                             report->message = message;
                             report->release = r;
                             done->set_value();
                           },
                           mode, std::move(release), std::move(settings));
  EXPECT_EQ(finished.wait_for(60s), std::future_status::ready);
  return *report;
}

TEST(run_update_in_background, ChecksAndAppliesInADevelopmentRun) {
  LogCapture log;
  // A development run ends the check without a download: it succeeds with the message "dev" and no
  // release, after the usual status text.
  Report check = run_worker(Mode::check, std::nullopt, {.build = BuildKind::development, .base = ""});
  EXPECT_EQ(check.statuses, std::vector<std::string>{"Checking for updates…"});
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(check.message, "dev");
  EXPECT_EQ(check.release, std::nullopt);

  // The status is sent before the refusal, so the user sees both. Without a release, as in the
  // next call, the worker fails before any status is sent.
  Report apply = run_worker(Mode::install, RELEASE, {.build = BuildKind::development});
  EXPECT_EQ(apply.statuses, std::vector<std::string>{"Downloading 1.0.7…"});
  EXPECT_FALSE(apply.ok);
  EXPECT_EQ(apply.message, "Updates only apply to packaged installs");

  Report nothing = run_worker(Mode::install, std::nullopt, {.build = BuildKind::packaged});
  EXPECT_TRUE(nothing.statuses.empty());
  EXPECT_FALSE(nothing.ok);
  EXPECT_EQ(nothing.message, "No release to apply");
  EXPECT_EQ(nothing.release, std::nullopt);
  EXPECT_TRUE(log.contains("ERROR Update failed: No release to apply"));
}

TEST(run_update_in_background, AConnectionFailureIsRecordedTwice) {
  LogCapture log;
  // Nothing listens on port 9 of this machine.
  Report check = run_worker(Mode::check, std::nullopt, {.build = BuildKind::packaged, .base = "https://127.0.0.1:9"});
  EXPECT_FALSE(check.ok);
  EXPECT_THAT(check.message, StartsWith("Cannot download https://127.0.0.1:9/latest/version.json: "));
  // A failed connection is logged by the check and again by the worker that ran it, with the same
  // message behind different introductions.
  EXPECT_TRUE(log.contains("ERROR Update check failed: " + check.message));
  EXPECT_TRUE(log.contains("ERROR Update failed: " + check.message));
}

TEST_F(Bucket, AManifestErrorIsRecordedOnce) {
  LogCapture log;
  // The text is valid JSON and arrives without trouble, so the failure comes from reading the
  // manifest. That is logged by the worker alone, which the loop at the end confirms line by line.
  put("latest/version.json", "[]");
  Report check = run_worker(Mode::check, std::nullopt, settings({}));
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.message, "version.json must be a JSON object");
  EXPECT_TRUE(log.contains("ERROR Update failed: version.json must be a JSON object"));
  for (const std::string& line : log.lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("Update check failed")));
}

TEST_F(BucketSlow, TheProgramEndsAtOnceWithItsExitCodeWhileAWorkerDownloads) {
  // In this style the child of the death test starts the test program anew and runs this test from
  // its beginning, so it does not inherit threads in an unknown state from a fork. The child
  // therefore publishes a release of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir tmp;
  ReleaseInfo release = publish();
  release.download_url = base("stall") + "/v1.0.7/tavelo-linux.tar.gz";  // the signature stalls too
  const UpdateSettings s = settings(tmp.path());
  // The status callback reports that the download has begun, and the short sleep lets the worker
  // get into the stalled transfer. The exit must then end the process with 3 without waiting for
  // the worker. If the worker finished first, its callback would end the process with 9 and the
  // expectation would fail.
  EXPECT_EXIT(
      {
        auto downloading = std::make_shared<std::promise<void>>();
        run_update_in_background([downloading](const std::string&) { downloading->set_value(); },
                                 [](bool, const std::string&, const std::optional<ReleaseInfo>&) { std::_Exit(9); },
                                 Mode::install, release, s);
        downloading->get_future().wait();
        std::this_thread::sleep_for(300ms);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace tavelo::updater
