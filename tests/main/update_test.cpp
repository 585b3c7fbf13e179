// The self-update against the fake service: a bundle tree in a temporary folder, archives made
// with tar and signed with the minisign tool under the tests' key (which only test programs
// trust); and the restart that follows an installed update.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "account/account_fixture.h"
#include "main/restart.h"
#include "main/shell_commands.h"
#include "main/updater.h"
#include "main/worker.h"
#include "platform/process.h"
#include "platform/safe_files.h"
#include "support/archive_kit.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

// The name holds a space and non-ASCII characters, so the update paths built from it are tested
// with both.
const std::string kBundleName = "Brastonvik 小助手.app";

// ASSERT leaves only this helper: the caller goes on after a failure, with the test already marked
// as failed. argv needs at least two entries, because the failure message prints argv[1].
void run_ok(const std::vector<std::string>& argv) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.capture_stderr = true;
  spec.timeout = std::chrono::seconds(60);
  ProcessResult r = run_process(spec);
  ASSERT_TRUE(r.success()) << argv[0] << " " << argv[1] << ": " << r.start_error << r.err;
}

// The executable is a script that prints its version, so running a bundle tells which version is
// in place. It needs the execute permission both to run and to be accepted from an archive.
void make_tree(const fs::path& bundle, const std::string& version) {
  test::write_file(bundle / "Contents/MacOS/bv-helper", "#!/bin/sh\necho " + version + "\n");
  fs::permissions(bundle / "Contents/MacOS/bv-helper", fs::perms(0755));
  test::write_file(bundle / "Contents/Resources/version.txt", version);
}

// Gives a test an installed bundle at 0.4.2, a tree at 0.4.3 and an archive of that tree. The
// usual path is sign, then serve to publish the offer, then cycle to let the worker find and
// install it; the outcome, the bundle folder and the shell's records are then compared.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy named in the environment could otherwise take the requests meant for the local
    // service.
    test::clear_proxy_env();
    ASSERT_GT(service.start(), 0);
    Settings s = test::settings_for(root.path() / "home");
    s.website_origin = service.origin();
    s.api_base = service.api_base();
    app = std::make_unique<App>(shell, s);
    apps = root.path() / "Apps";
    bundle = apps / kBundleName;
    exe = bundle / "Contents/MacOS/bv-helper";
    make_tree(bundle, "0.4.2");
    make_tree(root.path() / "new", "0.4.3");
    archive = root.path() / "new.tar.gz";
    // Packing "." from inside the tree puts Contents at the top of the archive, without the
    // bundle's own name above it.
    run_ok({"tar", "-C", (root.path() / "new").string(), "-czf", archive.string(), "."});
  }
  void TearDown() override {
    drop_shared_agent();
    service.stop();
  }

  // The minisign signature text of a file, by the tests' key unless another is given, with
  // a trusted comment that names the version and the file the fake service offers unless another
  // is given.
  std::string sign(const fs::path& file, bool legacy = false, fs::path key = {},
                   const std::string& comment = "bv-helper 0.4.3 file:bv-helper-0.4.3.tar.gz") {
    if (key.empty()) key = fs::path(DURE_FIXTURES) / "update-key/test.key";
    fs::path sig = file.string() + ".minisig";
    // A failed run_ok does not leave this function, so an old signature of the same file could
    // otherwise be read back as if it were new.
    fs::remove(sig);
    std::vector<std::string> argv{"minisign",    "-S", "-s",         key.string(), "-m",
                                  file.string(), "-x", sig.string(), "-t",         comment};
    // With -l minisign signs the file's bytes themselves; without it, a hash of them.
    if (legacy) argv.push_back("-l");
    run_ok(argv);
    return test::read_file(sig);
  }

  void serve(const std::string& version, const fs::path& file, const std::string& minisig) {
    service.set_update(version, test::read_file(file), minisig);
  }

  // One worker cycle that only checks for the update, as the worker makes it.
  UpdateOutcome cycle(const fs::path& executable) {
    WorkerDuties duties;
    duties.fetch_balance = [](App&) { return Result<Balance>::fail(std::string(EXPIRED)); };
    duties.running_clients = [](App&) { return std::vector<std::string>{}; };
    duties.translocated = [](App&) { return std::optional<fs::path>(); };
    UpdateOutcome seen;
    duties.update = [&](App& a) { return seen = update_task(a, executable); };
    WorkerSchedule schedule;
    run_worker_cycle(*app, schedule, duties);
    return seen;
  }

  // Members are destroyed in reverse order: app goes before the shell and the service it was set
  // up with, and the temporary folder goes last.
  test::TempDir root;
  fake::FakeService service;
  HeadlessShell shell;
  std::unique_ptr<App> app;
  fs::path apps, bundle, exe, archive;
};

TEST_F(UpdateTest, InstallsASignedNewerVersionInPlace) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    remove_tree(bundle);
    make_tree(bundle, "0.4.2");
    // A version recorded here is not installed again, so the second round would otherwise end with
    // nothing to do.
    app->updated.set(std::nullopt);
    shell.clear_records();
    serve("0.4.3", archive, sign(archive, legacy));

    UpdateOutcome out = cycle(exe);
    ASSERT_TRUE(out.installed()) << out.reason;
    EXPECT_EQ(out.version, "0.4.3");
    EXPECT_EQ(test::read_file(exe), "#!/bin/sh\necho 0.4.3\n");
    EXPECT_EQ(test::tree_listing(bundle), test::tree_listing(root.path() / "new"));
    // The archive and the staged tree are kept beside the bundle while the update runs; none of
    // that may remain.
    EXPECT_EQ(test::names_in(apps), std::set<std::string>{kBundleName});
    ASSERT_EQ(shell.emitted().size(), 1u);
    EXPECT_EQ(shell.emitted()[0].event, "updated");
    EXPECT_EQ(shell.emitted()[0].payload, Json("0.4.3"));

    Dispatcher d(*app);
    install_shell_commands(d);
    // The version can still be asked for after the event has gone out, so a page that was not
    // listening can learn of it.
    auto answer = d.invoke_and_wait("main", "updated", Json::object(), std::chrono::seconds(5));
    ASSERT_TRUE(answer.reply);
    EXPECT_EQ(answer.reply->value, Json("0.4.3"));
  }
}

// All cases share one bundle, so a case that changed it or left something beside it would also
// show up in the cases after it. The last step installs a good archive on what they leave behind.
TEST_F(UpdateTest, AnyFailureLeavesTheBundleAsItWas) {
  test::TempDir other;
  // -W makes a key without a password, so minisign does not stop to ask for one.
  run_ok({"minisign", "-G", "-W", "-p", (other.path() / "k.pub").string(), "-s",
          (other.path() / "k.key").string()});
  fs::path other_key = other.path() / "k.key";

  std::string flipped_bytes = test::read_file(archive);
  // Flips the lowest bit of the middle byte. The size stays the same, and the case pairs these
  // bytes with the signature of the unflipped archive.
  flipped_bytes[flipped_bytes.size() / 2] ^= 0x01;
  fs::path flipped = root.path() / "flipped.tar.gz";
  test::write_file(flipped, flipped_bytes);

  std::string comment_changed = sign(archive);
  // The text sought is 18 characters long, so the x lands on the first character of the comment.
  // The leading newline matters: the first line of a signature reads "untrusted comment: ", which
  // contains the same words.
  auto at = comment_changed.find("\ntrusted comment: ") + 18;
  comment_changed.insert(at, "x");

  auto hostile = [&](const char* name, std::vector<TarEntry> entries) {
    fs::path p = root.path() / name;
    test::write_file(p, test::tar_gz(entries));
    return p;
  };
  // Apart from no_exe, each of these archives starts with a good executable, so the refusal has to
  // come from the bad entry and not from a missing program.
  fs::path climbing = hostile(
      "climbing.tar.gz", {{"Contents/MacOS/bv-helper", '0', "x", "", 0755}, {"../x", '0', "x"}});
  fs::path absolute = hostile("absolute.tar.gz", {{"Contents/MacOS/bv-helper", '0', "x", "", 0755},
                                                  {(root.path() / "x").string(), '0', "x"}});
  // The file is there, but mode 0644 has no execute bit, and that alone makes it count as no
  // executable.
  fs::path no_exe = hostile("noexe.tar.gz", {{"Contents/MacOS/bv-helper", '0', "x", "", 0644}});
  std::string deep_name;
  // The name becomes 601 characters, 300 times "d/" and an f, too long for a plain tar header. It
  // therefore travels in a pax record, which renames the next entry, the placeholder. The device
  // comes last, so the refusal can fall after a very deep tree was unpacked, and that tree must be
  // removed too.
  for (int i = 0; i < 300; ++i) deep_name += "d/";
  fs::path deep_then_refused =
      hostile("deep.tar.gz", {{"Contents/MacOS/bv-helper", '0', "x", "", 0755},
                              {"PaxHeader", 'x', test::pax_record("path", deep_name + "f")},
                              {"placeholder", '0', "x"},
                              {"Contents/dev", '3'}});
  // The record gives the next entry a size 4096 short of 2^64. Added to an unsigned 64-bit offset
  // it moves backwards: 5000 would become 904, which passes a plain check against the end of the
  // data.
  fs::path wrapping_size =
      hostile("wrap.tar.gz", {{"Contents/MacOS/bv-helper", '0', "x", "", 0755},
                              {"PaxHeader", 'x', test::pax_record("size", "18446744073709547520")},
                              {"Contents/big", '0', "x"}});
  // Seen from Contents, ../.. is the folder that holds the unpacked tree, so a later entry written
  // through the link would land outside it.
  fs::path with_link = hostile("link.tar.gz", {{"Contents/MacOS/bv-helper", '0', "x", "", 0755},
                                               {"Contents/up", '2', "", "../.."}});
  // Signed with the right key, so the signature itself holds; what fails is the match between this
  // comment and the version on offer.
  const std::string older_comment = "bv-helper 0.4.1 file:bv-helper-0.4.1.tar.gz";

  // This path lacks the Contents/MacOS folders above the program, so no bundle to replace can be
  // worked out from it.
  fs::path loose = root.path() / "loose/bv-helper";
  test::write_file(loose, "#!/bin/sh\n");

  struct Case {
    const char* what;
    std::string version;
    fs::path file;
    std::string minisig;
    fs::path executable;
    // Cases that leave this out expect Failed; Nothing is for offers that are no newer than the
    // running version.
    UpdateOutcome::Kind kind = UpdateOutcome::Kind::Failed;
  };
  // The two Nothing cases carry a comment that names 0.4.3, which would be a failure for 0.4.2 or
  // 0.4.1, so the versions must be compared before the comment is judged. Signing one file
  // repeatedly overwrites its .minisig, which does no harm because a case holds the text and not
  // the path.
  const Case cases[] = {
      {"one flipped byte", "0.4.3", flipped, sign(archive), exe},
      {"another key", "0.4.3", archive, sign(archive, false, other_key), exe},
      {"changed trusted comment", "0.4.3", archive, comment_changed, exe},
      {"the running version", "0.4.2", archive, sign(archive), exe, UpdateOutcome::Kind::Nothing},
      {"an older version", "0.4.1", archive, sign(archive), exe, UpdateOutcome::Kind::Nothing},
      {"an unreadable version", "0.4.x", archive, sign(archive), exe},
      {"an entry with ../", "0.4.3", climbing, sign(climbing), exe},
      {"an absolute entry", "0.4.3", absolute, sign(absolute), exe},
      {"no executable in the archive", "0.4.3", no_exe, sign(no_exe), exe},
      {"300 folders deep, then a device", "0.4.3", deep_then_refused, sign(deep_then_refused), exe},
      {"a size of 2^64-4096", "0.4.3", wrapping_size, sign(wrapping_size), exe},
      {"a link", "0.4.3", with_link, sign(with_link), exe},
      {"signed as 0.4.1, offered as 9.9.9", "9.9.9", archive,
       sign(archive, false, {}, older_comment), exe},
      {"signed as 0.4.1, offered as 0.4.3", "0.4.3", archive,
       sign(archive, false, {}, older_comment), exe},
      {"signed for another file", "0.4.3", archive,
       sign(archive, false, {}, "bv-helper 0.4.3 file:other.tar.gz"), exe},
      {"signed naming no file", "0.4.3", archive, sign(archive, false, {}, "bv-helper 0.4.3"), exe},
      {"the version only inside a word", "0.4.3", archive,
       sign(archive, false, {}, "bv-helper-0.4.3 file:bv-helper-0.4.3.tar.gz"), exe},
      {"not in a bundle layout", "0.4.3", archive, sign(archive), loose},
  };
  const std::string before = test::tree_listing(bundle);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell.clear_records();
    serve(c.version, c.file, c.minisig);
    UpdateOutcome out = cycle(c.executable);
    EXPECT_EQ(out.kind, c.kind) << out.reason;
    EXPECT_EQ(test::tree_listing(bundle), before);
    EXPECT_EQ(test::names_in(apps), std::set<std::string>{kBundleName});
    // The place the absolute entry names; the folder listing above would not show it.
    EXPECT_FALSE(fs::exists(root.path() / "x"));
    EXPECT_FALSE(app->updated.get());
    EXPECT_TRUE(shell.emitted().empty());
  }
  // Nothing a refused archive left stands in the way of the next update.
  serve("0.4.3", archive, sign(archive));
  UpdateOutcome out = cycle(exe);
  EXPECT_TRUE(out.installed()) << out.reason;
  EXPECT_EQ(test::tree_listing(bundle), test::tree_listing(root.path() / "new"));
}

TEST_F(UpdateTest, AnArchiveSignedForAnotherVersionIsNotEvenDownloaded) {
  serve("9.9.9", archive, sign(archive, false, {}, "bv-helper 0.4.1 file:bv-helper-0.4.1.tar.gz"));
  service.clear_log();
  UpdateOutcome out = cycle(exe);
  EXPECT_EQ(out.kind, UpdateOutcome::Kind::Failed);
  EXPECT_EQ(out.reason,
            "signature: the trusted comment \"bv-helper 0.4.1 file:bv-helper-0.4.1.tar.gz\" does "
            "not name 9.9.9 and file:bv-helper-9.9.9.tar.gz");
  // The comment is judged before the archive is fetched, so the mismatch costs no download.
  EXPECT_TRUE(service.requests_to(fake::FakeService::update_archive_path("9.9.9")).empty());

  // minisign's own comment with the version added is as good as ours.
  serve("0.4.3", archive,
        sign(archive, false, {}, "timestamp:1700000000\tfile:bv-helper-0.4.3.tar.gz\t0.4.3"));
  // Tabs separate the words here and the version comes last, so neither the separator nor the
  // order is fixed. The version must still be a word of its own: bv-helper-0.4.3 alone is refused
  // above.
  out = cycle(exe);
  EXPECT_TRUE(out.installed()) << out.reason;
}

// A bundle that fails to run yields a text that no version line can equal, so the comparison fails
// and shows the start error.
std::string run_bundle(const fs::path& executable) {
  ProcessSpec spec;
  spec.argv = {executable.string()};
  spec.timeout = std::chrono::seconds(30);
  ProcessResult r = run_process(spec);
  return r.success() ? r.out : "(did not start: " + r.start_error + ")";
}

// The process killed at each point of the swap, on a file system that exchanges two names in one
// step and on one that refuses to (where the update is not installed rather than swapped in two
// renames): what is left at the bundle's name always starts, without any mending first, and the
// next check clears what was left beside it and installs.
TEST_F(UpdateTest, AKillAtAnyPointOfTheSwapLeavesABundleThatStarts) {
  const std::string old_tree = test::tree_listing(bundle);
  const std::string new_tree = test::tree_listing(root.path() / "new");
  serve("0.4.3", archive, sign(archive));
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchanged in one step" : "no exchange");
    remove_tree(bundle);
    make_tree(bundle, "0.4.2");
    // The first pass runs to its end and notes the steps it reports; the loop below then replays
    // the swap and kills it at each of them.
    std::vector<SwapStep> heard;
    SwapOptions listen;
    listen.exchange = exchange;
    listen.observe = [&](SwapStep step) { heard.push_back(step); };
    Status swapped = install_bundle_archive(bundle, archive, listen);
    if (exchange) {
      ASSERT_TRUE(swapped) << swapped.error();
      EXPECT_EQ(heard, (std::vector<SwapStep>{SwapStep::staged, SwapStep::swapped}));
    } else {
      EXPECT_EQ(swapped.error(), kNoOneStepSwap);
      EXPECT_EQ(heard, std::vector<SwapStep>{SwapStep::staged});
      EXPECT_EQ(test::tree_listing(bundle), old_tree);
      EXPECT_EQ(test::names_in(apps), std::set<std::string>{kBundleName});
    }
    for (SwapStep stop : heard) {
      SCOPED_TRACE("killed at step " + std::to_string(static_cast<int>(stop)));
      remove_tree(bundle);
      make_tree(bundle, "0.4.2");
      app->updated.set(std::nullopt);
      // The swap runs in a child, so that its sudden end leaves the test running and the files as
      // they were at that moment.
      const int status = test::in_child([&] {
        SwapOptions options;
        options.exchange = exchange;
        options.observe = [&](SwapStep step) {
          // _exit runs no destructors or exit handlers, so the swap gets no chance to tidy up,
          // just as with a kill.
          if (step == stop) ::_exit(0);
        };
        (void)install_bundle_archive(bundle, archive, options);
      });
      ASSERT_EQ(status, 0) << "the swap did not reach the step";

      const std::string tree = test::tree_listing(bundle);
      EXPECT_TRUE(tree == old_tree || tree == new_tree) << tree;
      EXPECT_EQ(run_bundle(exe), tree == old_tree ? "0.4.2\n" : "0.4.3\n");

      // The app still counts itself as 0.4.2 and its record was reset, so 0.4.3 installs even
      // where the kill came after the exchange had put it in place.
      UpdateOutcome out = cycle(exe);
      ASSERT_TRUE(out.installed()) << out.reason;
      EXPECT_EQ(test::names_in(apps), std::set<std::string>{kBundleName});
      EXPECT_EQ(run_bundle(exe), "0.4.3\n");
    }
  }
}

TEST_F(UpdateTest, TheNextCheckClearsLeftoversEvenWithNothingOffered) {
  // The leftover names are a dot, the bundle's name and a suffix. They must go although the check
  // fails, so the clearing cannot depend on an offer.
  for (const char* suffix : {".download", ".update", ".old-update"})
    test::write_file(apps / ("." + kBundleName + suffix) / "Contents/x", "left");
  UpdateOutcome out = cycle(exe);  // the fake service offers nothing
  EXPECT_EQ(out.kind, UpdateOutcome::Kind::Failed);
  EXPECT_EQ(test::names_in(apps), std::set<std::string>{kBundleName});
}

TEST_F(UpdateTest, ABuildWithoutItsOwnKeyRefusesEveryUpdate) {
  // What a build made without DURE_UPDATE_PUBKEY carries.
  app->settings.update_pubkey = "";
  // The same offer installs in other tests, so the changed setting alone accounts for the refusal.
  serve("0.4.3", archive, sign(archive));
  const std::string before = test::tree_listing(bundle);
  service.clear_log();
  UpdateOutcome out = cycle(exe);
  EXPECT_EQ(out.kind, UpdateOutcome::Kind::Failed) << out.reason;
  EXPECT_EQ(test::tree_listing(bundle), before);
  EXPECT_TRUE(service.requests().empty());  // not even the manifest is asked for
  EXPECT_TRUE(shell.emitted().empty());
}

TEST_F(UpdateTest, AnInstalledVersionIsNotDownloadedAgain) {
  serve("0.4.3", archive, sign(archive));
  // The bundle on disk is still 0.4.2; it is this record that stops the download. The manifest is
  // asked for all the same, once.
  app->updated.set("0.4.3");
  service.clear_log();
  UpdateOutcome out = cycle(exe);
  EXPECT_EQ(out.kind, UpdateOutcome::Kind::Nothing);
  EXPECT_EQ(service.requests_to("/_s/helper/latest-linux.json").size(), 1u);
  EXPECT_TRUE(service.requests_to(fake::FakeService::update_archive_path("0.4.3")).empty());
  EXPECT_TRUE(shell.emitted().empty());
}

TEST(CompareVersions, FollowsSemanticVersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> sign;
  };
  // Numbers compare as numbers, so 0.4.10 beats 0.4.9 and rc.10 beats rc.2, where a text
  // comparison would say the reverse. Text after a plus does not count. No value means that one
  // side cannot be read as a version.
  const Case cases[] = {
      {"0.4.3", "0.4.2", 1},
      {"0.4.2", "0.4.2", 0},
      {"0.4.10", "0.4.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-rc.2", "1.0.0-rc.10", -1},
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0+build.5", "1.0.0", 0},
      {"0.4", "0.4.2", std::nullopt},
      {"v0.4.3", "0.4.2", std::nullopt},
      {"00.4.3", "0.4.2", std::nullopt},
      {"0.4.3-", "0.4.2", std::nullopt},
      {"", "0.4.2", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = compare_versions(c.a, c.b);
    // Folds the result to -1, 0 or 1, so a case tests the direction and not the size; an absent
    // result stays absent.
    if (got) *got = *got < 0 ? -1 : *got > 0 ? 1 : 0;
    EXPECT_EQ(got, c.sign) << c.a << " vs " << c.b;
  }
}

// The new process must become the running instance: the hand-over socket is released before it
// starts, and taken back when it cannot start.
TEST(Restart, StartsTheSavedExecutableWithoutArgumentsThenExits) {
  test::TempDir dir;
  fs::path record = dir.path() / "started";
  fs::path exe = dir.path() / "bv-helper";
  // Writes the argument count, then the arguments, each followed by a bar: no arguments give "0|",
  // a single a would give "1|a|".
  test::write_file(exe, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record.string() + "'\n");
  fs::permissions(exe, fs::perms(0755));
  HeadlessShell shell;
  App app(shell, test::settings_for(dir.path()));
  try {
    // Returns only when the new process could not start; success ends in ProcessExit.
    restart_app(app, exe);
    ADD_FAILURE() << "the process did not end";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  auto calls = shell.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["op"], "release_instance");
  EXPECT_EQ(calls[1]["op"], "exit");
  // The new process runs on its own and may write its record after the old one has ended, hence
  // the wait.
  EXPECT_TRUE(test::wait_until([&] { return !test::read_file(record).empty(); }));
  EXPECT_EQ(test::read_file(record), "0|");

  shell.clear_records();
  fs::remove(exe);
  EXPECT_EQ(restart_app(app, exe).error(), "新版本打不开：No such file or directory");
  calls = shell.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["op"], "release_instance");
  EXPECT_EQ(calls[1]["op"], "reclaim_instance");
}

}  // namespace
}  // namespace dure
