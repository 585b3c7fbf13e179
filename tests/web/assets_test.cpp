/*
 * Checks how pages are looked up and served, the table of pages built into the program, and the
 * generator that writes such tables. The Assets tests serve from the small arrays below, or call
 * complete_policy directly. The BuiltPages tests compare the built-in table with the web folder on
 * disk, then run embed-web on temporary folders and read what it wrote. Two helpers carry the
 * policy checks: directives splits a policy into lists, and sha256_expression computes a script's
 * hash without help from the generator.
 */
#include "core/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <regex>
#include <set>

#include "core/app_config.h"
#include "platform/process.h"
#include "support/test_env.h"

namespace dure {
namespace {

namespace fs = std::filesystem;

// It names neither script-src nor style-src, so whatever the tests find under those two was added
// while serving.
const std::string kPolicy = "default-src 'self'; img-src 'self' data: http://127.0.0.1:5000";

// A small table like the built one: an HTML page with an inline style, a style sheet, a script.
const web::EmbeddedFile kFiles[] = {
    {"/index.html",
     "<html><link rel=stylesheet href=style.css><script src=app.js></script></html>"},
    {"/pet.html",
     "<style nonce=\"dure-style-nonce-7c1f4a\">a{}</style><p>x</p>"
     "<style nonce=\"dure-style-nonce-7c1f4a\">b{}</style>"},
    {"/style.css", "body{}"},
    {"/app.js", "1"},
    {"/docs/index.html", "<p>docs</p>"},
};
// Hashes for all pages, and below them one for a single page. They are plain markers rather than
// real digests, since the tests look only at which ones appear and in what order.
const std::string_view kEvery[] = {"'sha256-A'", "'sha256-B'"};
const web::PageHash kPerPage[] = {{"/pet.html", web::HashKind::Script, "'sha256-P'"}};

Assets fixture_assets() { return Assets({kFiles, kEvery, kPerPage}, kPolicy); }

// The policy as directive -> sources.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  // The map forgets the order of the directives, but each list keeps its sources in the order
  // written, and the tests compare that order.
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream parts(policy);
  for (std::string part; std::getline(parts, part, ';');) {
    std::istringstream words(part);
    std::string name;
    // An empty part, such as the one between two semicolons, holds no name and is skipped.
    if (!(words >> name)) continue;
    // Browsers ignore a second directive of the same name, so its sources would be lost without a
    // sign; here it fails the test.
    EXPECT_FALSE(out.count(name)) << "directive twice: " << name;
    auto& sources = out[name];
    for (std::string w; words >> w;) sources.push_back(w);
  }
  return out;
}

TEST(Assets, LooksUpRequestPathsWithTheFallbacks) {
  Assets assets = fixture_assets();
  // The query and the fragment are cut before the lookup. An unknown path gets the main page even
  // when it ends in ".js", so a missing script is answered with HTML and `found` stays true.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"/index", "/index.html"},
      {"/index.html", "/index.html"},
      {"/nothing-here", "/index.html"},
      {"/deep/nothing/here.js", "/index.html"},
      {"/style.css?v=2", "/style.css"},
      {"/style.css#x", "/style.css"},
      {"/style.css?v=2#x", "/style.css"},
      {"/pet", "/pet.html"},
      {"/docs", "/docs/index.html"},
      {"", "/index.html"},
  };
  for (const auto& [request, served] : cases) {
    AssetResponse r = assets.serve(request);
    EXPECT_TRUE(r.found) << request;
    EXPECT_EQ(r.path, served) << request;
    // A served page can differ from its stored text because nonces are put in, so "/pet.html" is
    // left out. The main page has a policy too, but no placeholder, and must come out unchanged.
    if (!r.policy || r.path == "/index.html") {
      EXPECT_EQ(r.body, *assets.get(served)) << request;
    }
  }
}

TEST(Assets, FailsOnlyWhenEvenTheMainPageIsMissing) {
  // Without an "/index.html" the last fallback has nothing to give, which is what it takes to
  // reach the error.
  const web::EmbeddedFile files[] = {{"/style.css", "body{}"}};
  Assets assets({files, {}, {}}, kPolicy);
  EXPECT_TRUE(assets.serve("/style.css").found);
  AssetResponse r = assets.serve("/nothing-here?x=1");
  EXPECT_FALSE(r.found);
  // The message repeats the request whole, query included, not the shortened path used for the
  // lookup.
  EXPECT_EQ(r.error, "asset not found: /nothing-here?x=1");
}

TEST(Assets, ContentTypesAndPolicyOnlyForPages) {
  Assets assets = fixture_assets();
  EXPECT_EQ(assets.serve("/index.html").content_type, "text/html");
  EXPECT_EQ(assets.serve("/app.js").content_type, "text/javascript");
  EXPECT_EQ(assets.serve("/style.css").content_type, "text/css");
  // The type comes from the name alone: the table has no such picture.
  EXPECT_EQ(content_type_for("/icons/pi.png"), "image/png");
  EXPECT_FALSE(assets.serve("/app.js").policy);
  EXPECT_FALSE(assets.serve("/style.css").policy);
  // The policy follows the file served, not the path asked for: this request ends at the main
  // page.
  EXPECT_TRUE(assets.serve("/nothing-here").policy);
}

TEST(Assets, EveryResponseGetsItsOwnNoncesAndTheHeaderNamesThem) {
  Assets assets = fixture_assets();
  // Kept across both loads, so an insert fails when a nonce comes back either within one page or
  // in the next response.
  std::set<std::string> seen;
  for (int load = 0; load < 2; ++load) {
    AssetResponse r = assets.serve("/pet.html");
    ASSERT_TRUE(r.policy);
    // A placeholder left in the page would match no nonce in the header, and the browser would
    // refuse that style.
    EXPECT_EQ(r.body.find(web::kStyleNoncePlaceholder), std::string::npos);
    std::vector<std::string> in_page;
    // Only nonces made of digits match. One of another form lowers the count, and the ASSERT below
    // stops the test before in_page[1] is read.
    std::regex attr("nonce=\"([0-9]+)\"");
    for (std::sregex_iterator it(r.body.begin(), r.body.end(), attr), end; it != end; ++it)
      in_page.push_back((*it)[1]);
    ASSERT_EQ(in_page.size(), 2u);
    EXPECT_NE(in_page[0], in_page[1]);
    auto d = directives(*r.policy);
    // Created from nothing, the directive starts with 'self' and then names the nonces in the
    // order of the page.
    std::vector<std::string> style = {"'self'", "'nonce-" + in_page[0] + "'",
                                      "'nonce-" + in_page[1] + "'"};
    EXPECT_EQ(d["style-src"], style);
    // The hashes for all pages come first, then the page's own. There is no nonce among them,
    // since this page has no script placeholder.
    EXPECT_EQ(d["script-src"],
              (std::vector<std::string>{"'self'", "'sha256-A'", "'sha256-B'", "'sha256-P'"}));
    for (const auto& n : in_page) EXPECT_TRUE(seen.insert(n).second) << "nonce reused: " << n;
  }
}

TEST(Assets, CompletesAnExistingDirectiveWithoutRepeatingSelf) {
  std::string body = "<script nonce=\"dure-script-nonce-7c1f4a\">x</script>";
  std::string policy = complete_policy("script-src 'self' https://a.example; default-src 'none'",
                                       {{web::HashKind::Script, "'sha256-X'"}}, body);
  auto d = directives(policy);
  // 'self', the given host, one nonce and one hash make four; a repeated 'self' would make five.
  // It is an ASSERT because the lines below index into the list.
  ASSERT_EQ(d["script-src"].size(), 4u);
  EXPECT_EQ(d["script-src"][0], "'self'");
  EXPECT_EQ(d["script-src"][1], "https://a.example");
  EXPECT_TRUE(d["script-src"][2].starts_with("'nonce-"));
  EXPECT_EQ(d["script-src"][3], "'sha256-X'");
  EXPECT_EQ(d["default-src"], std::vector<std::string>{"'none'"});
  // The body has no style placeholder, so no directive for styles is added.
  EXPECT_FALSE(d.count("style-src"));
}

// The form a policy uses for a hash: the base64 of the digest with its prefix, inside single
// quotes.
std::string sha256_expression(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  // 32 bytes become 44 characters and a closing zero, which fit in 64. The count returned leaves
  // the zero out.
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

// The table built into the program holds every file under web/ but the sources under web/src, byte
// for byte (pages with the style placeholder added), and the scripts joined from web/src/<name>/
// as the build wrote them out; the main page's policy admits exactly the script files.
TEST(BuiltPages, HoldEveryFileAndTheMainPagePolicyAdmitsTheScriptFiles) {
  Settings settings;
  // This origin must come back in img-src at the end of the test.
  settings.website_origin = "http://127.0.0.1:5000";
  AppContext ctx = generated_context(settings);
  fs::path web = fs::path(DURE_SOURCE_DIR) / "web";
  std::set<std::string> scripts;
  size_t files = 0;
  // Read before the pages, because each joined script is searched for every one of these texts.
  std::vector<std::string> shared;
  for (const auto& e : fs::directory_iterator(web / "src" / "shared"))
    shared.push_back(test::read_file(e.path()));
  for (const auto& e : fs::directory_iterator(web / "src")) {
    if (e.path().filename() == "shared") continue;
    // The folder's name gives the script's: web/src/app becomes "/app.js".
    std::string path = "/" + e.path().filename().string() + ".js";
    EXPECT_FALSE(fs::exists(web / path.substr(1))) << path << " is built, not checked in";
    ++files;
    // Compared with what the build wrote out rather than joined again here, so this test does not
    // depend on the layout of the headings.
    std::string bytes = test::read_file(fs::path(DURE_BUILT_WEB) / path.substr(1));
    EXPECT_TRUE(bytes.starts_with("// Joined by embed-web from web/src")) << path;
    // Every page talks to the core through the same bridge source.
    for (const auto& source : shared) EXPECT_NE(bytes.find(source), std::string::npos) << path;
    auto stored = ctx.assets.get(path);
    ASSERT_TRUE(stored) << path;
    EXPECT_EQ(*stored, bytes) << path;
    scripts.insert(sha256_expression(bytes));
  }
  // The loop above passes over a source folder that has gone, so the scripts that must exist are
  // named here.
  for (const char* page : {"/app.js", "/pet.js", "/bubble.js"}) EXPECT_TRUE(ctx.assets.get(page));
  EXPECT_FALSE(ctx.assets.get("/shared.js"));
  // With no shared sources the search inside the loop would have checked nothing.
  EXPECT_FALSE(shared.empty());
  for (const auto& e : fs::recursive_directory_iterator(web)) {
    if (!e.is_regular_file()) continue;
    std::string path = "/" + fs::relative(e.path(), web).generic_string();
    if (path.starts_with("/src/")) {
      EXPECT_FALSE(ctx.assets.get(path)) << path;
      continue;
    }
    ++files;
    std::string bytes = test::read_file(e.path());
    auto stored = ctx.assets.get(path);
    ASSERT_TRUE(stored) << path;
    if (path.ends_with(".html")) {
      // A plain replacement gives the expected text: each lower-case "<style" in the page gains
      // the attribute, and every other byte must be as on disk.
      std::string expected =
          std::regex_replace(bytes, std::regex("<style"),
                             std::string("<style nonce=\"") + web::kStyleNoncePlaceholder + "\"");
      EXPECT_EQ(*stored, expected) << path;
    } else {
      EXPECT_EQ(*stored, bytes) << path;
    }
    if (path.ends_with(".js")) scripts.insert(sha256_expression(bytes));
  }
  // The lookups find only files that are missing or changed; the count also finds an entry in the
  // table that has no file behind it.
  EXPECT_EQ(web::embedded_table().files.size(), files);

  AssetResponse r = ctx.assets.serve("/index.html");
  ASSERT_TRUE(r.policy);
  auto d = directives(*r.policy);
  EXPECT_EQ(d["default-src"], std::vector<std::string>{"'self'"});
  EXPECT_EQ(d["img-src"], (std::vector<std::string>{"'self'", "data:", "http://127.0.0.1:5000"}));
  ASSERT_FALSE(d["script-src"].empty());
  EXPECT_EQ(d["script-src"][0], "'self'");
  // Everything after 'self' goes into a set, so the order of the hashes is free. Equality works
  // both ways: a script file without a hash fails, and so does a hash that belongs to no script
  // file.
  std::set<std::string> listed(d["script-src"].begin() + 1, d["script-src"].end());
  EXPECT_EQ(listed, scripts);
  // The set hides repeats; the length shows them.
  EXPECT_EQ(d["script-src"].size(), scripts.size() + 1);
  // Styles on the main page therefore fall under default-src 'self', which admits style sheets
  // from the app but no inline style.
  EXPECT_FALSE(d.count("style-src"));
}

// The build step itself, on a page folder of its own: nonces on inline styles (not inside
// comments), hashes of inline scripts as written, none for script files referenced by src.
TEST(BuiltPages, GeneratorMarksInlineStylesAndHashesInlineScripts) {
  // The tool is looked for one folder above the one that holds dure-cli, so moving either program
  // in the build breaks this path.
  fs::path tool = fs::path(DURE_CLI).parent_path().parent_path() / "embed-web";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  test::TempDir dir;
  // The line feeds and spaces at both ends belong to the hash, because a browser hashes the exact
  // text between the tags.
  const std::string inline_script = "\n  window.x = 1;\n";
  test::write_file(dir.path() / "web" / "bubble.html",
                   "<!-- <style>not this</style> --><STYLE>a{}</STYLE><script src=\"a.js\">"
                   "</script><script>" +
                       inline_script + "</script>");
  test::write_file(dir.path() / "web" / "sub" / "a.js", "let a;");
  test::write_file(dir.path() / "web" / ".hidden", "skip");
  // Sources of a joined script, in name order whatever order they were made in; the one without a
  // final line feed gets one; files that are not scripts stay out.
  test::write_file(dir.path() / "web" / "src" / "pet" / "20-b.js", "b();\n");
  test::write_file(dir.path() / "web" / "src" / "pet" / "10-a.js", "a()");
  test::write_file(dir.path() / "web" / "src" / "pet" / "notes.txt", "no");
  fs::path out = dir.path() / "out.cpp";
  fs::path built = dir.path() / "built";
  // Left as if by an earlier run; the generator must clear it away.
  test::write_file(built / "gone.js", "stale");
  // A function, so that the same command can run again once the folder has changed. The arguments
  // are the page folder, the C++ file to write and the folder for the served files.
  auto embed = [&] {
    ProcessSpec spec;
    spec.argv = {tool.string(), (dir.path() / "web").string(), out.string(), built.string()};
    spec.capture_stderr = true;
    return run_process(spec);
  };
  ProcessResult result = embed();
  ASSERT_TRUE(result.success()) << result.err;
  std::string text = test::read_file(out);
  EXPECT_NE(text.find("\"/bubble.html\""), std::string::npos);
  EXPECT_NE(text.find("\"/sub/a.js\""), std::string::npos);
  EXPECT_EQ(text.find(".hidden"), std::string::npos);
  // The row is searched from its start, so the hash must stand under this page and as a script's,
  // not just somewhere in the text.
  EXPECT_NE(text.find("{\"/bubble.html\", HashKind::Script, \"" + sha256_expression(inline_script)),
            std::string::npos);
  EXPECT_NE(text.find(sha256_expression("let a;")), std::string::npos);

  // Must match to the byte, since its hash is searched for below. "a()" ends with the added line
  // feed, and the empty line after it comes from the next heading.
  const std::string joined =
      "// Joined by embed-web from web/src/pet/*.js at build time: edit those, not this file.\n"
      "\n// ---- 10-a.js\na()\n"
      "\n// ---- 20-b.js\nb();\n";
  EXPECT_NE(text.find("\"/pet.js\""), std::string::npos);
  // The joined script's first line contains this text as well, so the check holds only while the
  // generator does not write contents as readable text.
  EXPECT_EQ(text.find("/src/"), std::string::npos);
  EXPECT_NE(text.find(sha256_expression(joined)), std::string::npos);
  // The folder of served files: the joined script, the pages as written, nothing stale.
  EXPECT_EQ(test::read_file(built / "pet.js"), joined);
  EXPECT_EQ(test::read_file(built / "sub" / "a.js"), "let a;");
  EXPECT_TRUE(fs::exists(built / "bubble.html"));
  EXPECT_FALSE(fs::exists(built / "gone.js"));
  EXPECT_FALSE(fs::exists(built / "src"));

  // A checked-in file where a joined one goes is refused.
  test::write_file(dir.path() / "web" / "pet.js", "old");
  result = embed();
  EXPECT_FALSE(result.success());
  EXPECT_NE(result.err.find("pet.js is built from src/pet/*.js"), std::string::npos) << result.err;
}

// The sources under web/src/shared join every page's script, in name order among the page's own,
// and are served with it only; a page source named like a shared one is refused.
TEST(BuiltPages, GeneratorJoinsTheSharedSourcesIntoEveryPage) {
  fs::path tool = fs::path(DURE_CLI).parent_path().parent_path() / "embed-web";
  test::TempDir dir;
  fs::path src = dir.path() / "web" / "src";
  // Number 20 falls between the sources of one page and before the only source of the other, so
  // each page needs its own merge.
  test::write_file(src / "shared" / "20-bridge.js", "bridge();\n");
  test::write_file(src / "app" / "10-base.js", "base();\n");
  test::write_file(src / "app" / "30-views.js", "views();\n");
  test::write_file(src / "pet" / "50-pet.js", "pet();\n");
  fs::path built = dir.path() / "built";
  auto embed = [&] {
    ProcessSpec spec;
    spec.argv = {tool.string(), (dir.path() / "web").string(), (dir.path() / "out.cpp").string(),
                 built.string()};
    spec.capture_stderr = true;
    return run_process(spec);
  };
  ProcessResult result = embed();
  ASSERT_TRUE(result.success()) << result.err;
  // With shared sources the first line names both folders; in the test above, without them, it
  // names one.
  const std::string header = " and web/src/shared/*.js at build time: edit those, not this file.\n";
  // The shared file is placed by its bare name, between 10 and 30. Sorted with its "shared/"
  // prefix it would come last, as letters sort after digits.
  EXPECT_EQ(test::read_file(built / "app.js"), "// Joined by embed-web from web/src/app/*.js" +
                                                   header +
                                                   "\n// ---- 10-base.js\nbase();\n"
                                                   "\n// ---- shared/20-bridge.js\nbridge();\n"
                                                   "\n// ---- 30-views.js\nviews();\n");
  EXPECT_EQ(test::read_file(built / "pet.js"), "// Joined by embed-web from web/src/pet/*.js" +
                                                   header +
                                                   "\n// ---- shared/20-bridge.js\nbridge();\n"
                                                   "\n// ---- 50-pet.js\npet();\n");
  EXPECT_FALSE(fs::exists(built / "shared.js"));
  EXPECT_EQ(test::read_file(dir.path() / "out.cpp").find("\"/shared.js\""), std::string::npos);

  // Two files of one name have no order between them by name. The clash is in one page only, yet
  // the whole run must fail and name both files.
  test::write_file(src / "pet" / "20-bridge.js", "own();\n");
  result = embed();
  EXPECT_FALSE(result.success());
  EXPECT_NE(result.err.find("src/pet/20-bridge.js has the name of src/shared/20-bridge.js"),
            std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace dure
