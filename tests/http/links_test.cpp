// GetPageLinks over pages served by the event-server, and the scanner's searches checked
// against the text operations on random pages.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "http/http_class.h"
#include "support/event_server_env.h"
#include "support/test_env.h"

namespace tessaro {

// Lets gtest print a LinkRecord in failure messages as its three fields, text, href and imageSrc,
// each quoted, instead of as raw bytes.
void PrintTo(const LinkRecord& r, std::ostream* os) {
  *os << "{text \"" << r.text << "\", href \"" << r.href << "\", imageSrc \"" << r.imageSrc
      << "\"}";
}

namespace {

// One page and the records expected from it. The name is both the SCOPED_TRACE label and the key
// SamplePageInPageOrder looks cases up by, and find_if takes the first match, so names must stay
// unique.
struct PageCase {
  const char* name;
  std::string page;
  // Written for a page at http://srv/dir/page.htm.
  std::vector<LinkRecord> links;
};

const std::vector<PageCase>& Cases() {
  static const std::vector<PageCase> cases = {
      {"quoted", R"(<a href="x.htm">Next</a>)", {{"Next", "http://srv/dir/x.htm", ""}}},
      {"upper case, root-relative",
       R"(<A HREF="/top/y.htm">Up</A>)",
       {{"Up", "http://srv/top/y.htm", ""}}},
      {"unquoted", "<a href=z.htm>Go</a>", {{"Go", "http://srv/dir/z.htm", ""}}},
      // The blank in the text ends the unquoted value after the tag's ">".
      {"unquoted, blank in text", "<a href=z.htm>Go on</a>", {}},
      {"mailto", R"(<a href="mailto:me">Mail</a>)", {{"Mail", "mailto:me", ""}}},
      {"absolute", R"(<a href="http://other/p">P</a>)", {{"P", "http://other/p", ""}}},
      {"upper-case scheme is joined",
       R"(<a href="HTTP://other/p">P</a>)",
       {{"P", "http://srv/dir/HTTP://other/p", ""}}},
      {"later attribute",
       R"(<a href="x.htm" target=_blank>X</a>)",
       {{"X", "http://srv/dir/x.htm", ""}}},
      {"first attribute wins",
       R"(<a class="nav" href="x.htm">X</a>)",
       {{"X", "http://srv/dir/nav", ""}}},
      {"text after nested tag",
       R"(<a href="x.htm"><b>Bold</b> tail</a>)",
       {{"Bold", "http://srv/dir/x.htm", ""}}},
      {"image, quoted",
       R"(<a href="x.htm"><img src="/i/a.gif"></a>)",
       {{"", "http://srv/dir/x.htm", "http://srv/i/a.gif"}}},
      {"image, unquoted",
       R"(<a href="x.htm"><img border=0 src=b.gif></a>)",
       {{"", "http://srv/dir/x.htm", "http://srv/dir/b.gif"}}},
      {"image in upper case",
       R"(<a href="x.htm"><IMG SRC="http://cdn/c.gif"></a>)",
       {{"", "http://srv/dir/x.htm", "http://cdn/c.gif"}}},
      {"image without src",
       R"(<a href="x.htm"><img alt="pic"></a>)",
       {{"", "http://srv/dir/x.htm", ""}}},
      // An unquoted source cut by a blank after the image tag's ">" is not read.
      {"image source cut by later blank",
       R"(<a href="x.htm"><img src=c.gif> big</a>)",
       {{" big", "http://srv/dir/x.htm", ""}}},
      {"empty target", R"(<a href="">Here</a>)", {{"Here", "http://srv/dir/", ""}}},
      {"name only", R"(<a name="top"></a>)", {{"", "http://srv/dir/top", ""}}},
      {"no equals sign", "<a>plain</a>", {}},
      {"single quotes kept", "<a href='x.htm'>X</a>", {{"X", "http://srv/dir/'x.htm'", ""}}},
      {"joined, not resolved",
       R"(<a href="../x.htm">1</a><a href="?p=2">2</a><a href="#top">3</a><a href="//cdn/x">4</a>)",
       {{"1", "http://srv/dir/../x.htm", ""},
        {"2", "http://srv/dir/?p=2", ""},
        {"3", "http://srv/dir/#top", ""},
        {"4", "http://srv//cdn/x", ""}}},
      // A tag starting with "a" opens a piece that runs to the next "</a>".
      {"abbr swallows the anchor",
       R"(<abbr title="t">T</abbr> <a href="q.htm">Q</a>)",
       {{"T", "http://srv/dir/t", ""}}},
      {"open anchor runs into the next",
       R"(<a href="a.htm">A <a href="b.htm">B</a>)",
       {{"A ", "http://srv/dir/a.htm", ""}}},
      {"skipped anchors do not stop the scan",
       R"(<a>plain</a><p><a href="1.htm">1</a> <a href=z.htm>Go on</a> <a href="2.htm">2</a>)",
       {{"1", "http://srv/dir/1.htm", ""}, {"2", "http://srv/dir/2.htm", ""}}},
      {"missing close ends the scan",
       R"(<a href="1.htm">1</a> <a href="2.htm">2 <a href="3.htm">3)",
       {{"1", "http://srv/dir/1.htm", ""}}},
      {"no anchors", "<html><body><p>nothing</p></body></html>", {}},
      // GBK text passes byte for byte.
      {"GBK text",
       "<a href=\"n.htm\">\xCF\xC2\xD2\xBB\xD2\xB3</a>",
       {{"\xCF\xC2\xD2\xBB\xD2\xB3", "http://srv/dir/n.htm", ""}}},
      // After a lone lead byte the "<" is its second byte, so no anchor starts there.
      {"lead byte hides the anchor", "\xB0<a href=\"x.htm\">X</a>", {}},
      {"two lead bytes form a character",
       "\xB0\xB0<a href=\"x.htm\">X</a>",
       {{"X", "http://srv/dir/x.htm", ""}}},
  };
  // A reference to the static stays valid for the rest of the run.
  return cases;
}

// The expectation for a page at url: http://srv stands for the root and http://srv/dir/
// for the directory.
std::string ForPage(const std::string& v, const std::string& root, const std::string& dir) {
  const std::string srvDir = "http://srv/dir/", srv = "http://srv";
  if (v.compare(0, srvDir.size(), srvDir) == 0) return dir + v.substr(srvDir.size());
  if (v.compare(0, srv.size(), srv) == 0) return root + v.substr(srv.size());
  return v;
}

// Percent-encodes every byte outside the unreserved set, quotes and high bytes included, so the
// whole page survives as the html= query value. The glib buffer is copied before it is freed.
std::string Escaped(const std::string& bytes) {
  gchar* e = g_uri_escape_string(bytes.c_str(), nullptr, FALSE);
  std::string out(e);
  g_free(e);
  return out;
}

// Fetched pages land in the response cache and cookies in the Cookies folder: keep both in
// a temporary folder instead of the user's.
class TemporaryUserFolders : public ::testing::Environment {
 public:
  // Runs once before any test, so every fetch in the process writes its cache and cookies under
  // this temporary folder.
  void SetUp() override {
    top_ = test::MakeTempDir("tessaro-links-");
    ASSERT_FALSE(top_.empty());
    test::SetXdgFolders(top_);
  }
  void TearDown() override { test::RemoveTree(top_); }

 private:
  std::string top_;
};

// The variable exists only to make the registration happen during static initialization. gtest
// owns and deletes the environment.
const auto* const kTemporaryUserFolders =
    ::testing::AddGlobalTestEnvironment(new TemporaryUserFolders);

class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Running()) << server_.Error(); }
  // A reference, so every test in the process talks to the one shared server.
  test::EventServer& server_ = test::SharedEventServer();
};

// Prefilled records that GetPageLinks must discard. A case expecting fewer than two records
// therefore also checks that the old contents are gone.
const LinkRecord kStale{"stale", "http://stale/", "http://stale/i.gif"};

// A case's records for a page at the event-server's /pages/dir/.
std::vector<LinkRecord> ExpectedOnServer(const PageCase& c, const std::string& root,
                                         const std::string& dir) {
  std::vector<LinkRecord> expected;
  for (const LinkRecord& r : c.links)
    expected.push_back({r.text, ForPage(r.href, root, dir), ForPage(r.imageSrc, root, dir)});
  return expected;
}

TEST_F(LinksTest, AnchorsOfServedPages) {
  // The root carries no path and the directory ends in "/", which is how ForPage splices the rest
  // on.
  const std::string root = server_.Url("");
  const std::string dir = server_.Url("/pages/dir/");
  HTTP类 http;
  for (const PageCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<LinkRecord> expected = ExpectedOnServer(c, root, dir);
    ValueArray<LinkRecord> links{kStale, kStale};
    const std::int32_t n =
        http.GetPageLinks(server_.Url("/pages/dir/page.htm?html=" + Escaped(c.page)), links);
    EXPECT_EQ(n, static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(links.items(), expected);
  }
}

// The sample page holds the documented anchors one after another, those of the cases below
// in this order; the records come in page order and the skipped anchors leave no gap.
TEST_F(LinksTest, SamplePageInPageOrder) {
  const std::string root = server_.Url("");
  const std::string dir = server_.Url("/pages/dir/");
  // These must follow the order of the anchors on the default sample page. Each must yield exactly
  // one record, which the loop asserts.
  const char* const kInPageOrder[] = {
      "quoted",
      "upper case, root-relative",
      "unquoted",
      "mailto",
      "absolute",
      "upper-case scheme is joined",
      "later attribute",
      "first attribute wins",
      "text after nested tag",
      "image, quoted",
      "image, unquoted",
      "image without src",
      "empty target",
      "name only",
      "single quotes kept",
  };
  std::vector<LinkRecord> expected;
  for (const char* name : kInPageOrder) {
    const auto c = std::find_if(Cases().begin(), Cases().end(),
                                [&](const PageCase& k) { return std::string(k.name) == name; });
    ASSERT_NE(c, Cases().end()) << name;
    ASSERT_EQ(c->links.size(), 1u) << name;
    const std::vector<LinkRecord> records = ExpectedOnServer(*c, root, dir);
    expected.insert(expected.end(), records.begin(), records.end());
  }
  HTTP类 http;
  ValueArray<LinkRecord> links;
  // Without the html= parameter the server returns its sample page.
  EXPECT_EQ(http.GetPageLinks(server_.Url("/pages/dir/page.htm"), links),
            static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(links.items(), expected);
}

// Both addresses must give a count of 0 and an empty list, even though the list begins with a
// stale record.
TEST_F(LinksTest, PageThatCannotBeFetchedGivesNothingAndReleasesTheOldList) {
  HTTP类 http;
  for (const std::string& url : {server_.Url("/pages/dir/page.htm?drop=1"),
                                 std::string("http://127.0.0.1:1/dir/page.htm")}) {
    SCOPED_TRACE(url);
    ValueArray<LinkRecord> links{kStale};
    EXPECT_EQ(http.GetPageLinks(url, links), 0);
    EXPECT_EQ(links.Count(), 0);
  }
}

// ---- The scanner against the text operations ----

// The extraction written with FindText and TextMid, search for search, for comparison.
ValueArray<LinkRecord> ByTextOperations(const std::string& page, const std::string& root,
                                        const std::string& dir) {
  auto absolute = [&](const std::string& v, bool mailto) -> std::string {
    if (TextLeft(v, 1) == "/") return root + v;
    if (mailto && TextLeft(v, 7) == "mailto:") return v;
    if (TextLeft(v, 7) != "http://") return dir + v;
    return v;
  };
  // Returns the earlier of two found positions, with -1 meaning not found. For example, blank 7
  // and quote 4 give 4, and blank -1 gives the quote, which may itself be -1.
  auto nearer = [](std::int32_t blank, std::int32_t quote) {
    if (blank == -1) return quote;
    return quote != -1 && quote < blank ? quote : blank;
  };
  ValueArray<LinkRecord> out;
  // Searches start at close + 1, so each round begins past the previous "</a>". A skipped anchor
  // still moves the scan on. A missing "</a>" ends the scan, as in "missing close ends the scan".
  std::int32_t close = 0;
  for (;;) {
    const std::int32_t start = FindText(page, "<a", close + 1, true);
    if (start == -1) break;
    close = FindText(page, "</a>", start, true);
    if (close == -1) break;
    // The length close - start + 4 keeps the four characters of "</a>" inside the piece.
    const std::string piece = TextMid(page, start, close - start + 4);
    std::int32_t eq = FindText(piece, "=", 1);
    if (eq == -1) continue;
    // Only a double quote is stepped over, so the value begins after it. A single quote stays part
    // of the value.
    if (TextMid(piece, eq + 1, 1) == "\"") ++eq;
    std::int32_t stop = nearer(FindText(piece, " ", eq + 1), FindText(piece, "\"", eq + 1));
    if (stop == -1) {
      // An unquoted value with no blank ends at ">", unless a "<" comes first. A "<" that is never
      // found gives -1, which also counts as first.
      stop = FindText(piece, ">", eq + 1);
      if (FindText(piece, "<", eq + 1) < stop) continue;
    }
    // If the tag's own ">" comes before the stop, the value ran past the tag and the anchor is
    // skipped. For example, in "<a href=z.htm>Go on</a>" the blank inside "Go on" lies after the
    // ">".
    if (stop == -1 || FindText(piece, ">", 1) < stop) continue;
    LinkRecord rec;
    rec.href = absolute(TextMid(piece, eq + 1, stop - eq - 1), true);
    // Walks the ">" characters from the value onward. The first one not directly followed by "<"
    // starts the text, which runs to the next "<". So "<b>Bold</b> tail" gives "Bold".
    for (std::int32_t p = eq;;) {
      p = FindText(piece, ">", p + 1);
      if (TextMid(piece, p + 1, 1) != "<") {
        const std::int32_t lt = FindText(piece, "<", p);
        rec.text = lt == -1 ? "" : TextMid(piece, p + 1, lt - p - 1);
        break;
      }
    }
    const std::int32_t img = FindText(piece, "<img", 1, true);
    const std::int32_t s = img == -1 ? -1 : FindText(piece, "src=", img, true);
    if (s != -1) {
      // q is the character just before the source: the quote if there is one, otherwise the "=" of
      // "src=".
      const std::int32_t q = TextMid(piece, s + 4, 1) == "\"" ? s + 4 : s + 3;
      std::int32_t st = nearer(FindText(piece, " ", q + 1), FindText(piece, "\"", q + 1));
      bool ok = true;
      if (st == -1) {
        st = FindText(piece, ">", q + 1);
        ok = !(FindText(piece, "<", q + 1) < st);
      }
      // The same rule as for the href applies: a stop beyond the image tag's ">" leaves imageSrc
      // empty, as in "image source cut by later blank".
      if (ok && st != -1 && !(FindText(piece, ">", q) < st))
        rec.imageSrc = absolute(TextMid(piece, q + 1, st - q - 1), false);
    }
    // A record is kept even when its text and image are both empty.
    out.Append(rec);
  }
  return out;
}

// A global because MemoryPage goes into the table as a plain function, which cannot capture state.
std::string gMemoryPage;

// Ignores the url, so the scanner runs on the generated page without any network access.
TextValue MemoryPage(HTTP类&, const TextValue&) {
  return gMemoryPage;
}

// Random pages of the scanner's own tokens, lead bytes among them, must give exactly what
// the plain searches give.
TEST(LinksScannerTest, AgreesWithTheTextOperationsOnRandomPages) {
  // Copies the default table and replaces only GetPageText, so everything else GetPageLinks does
  // runs unchanged.
  HttpMethodTable table = kHttpMethodTable;
  table.GetPageText = MemoryPage;
  HTTP类 http(&table);
  const std::string url = "http://srv/dir/page.htm";
  static const char* const kTokens[] = {
      "<a",      "<A",      "</a>", "</A>",     "<a href=", "=",      "\"", " ",
      ">",       "<",       "<img", "<IMG ",    "src=",     "SRC=\"", "x",  "/",
      "http://", "mailto:", "\xB0", "\xB0\xA1", "\x81<",    "<b>"};
  // A fixed seed makes every round repeat exactly, and the failing page is printed with the
  // assertion.
  std::mt19937 rng(20240424);
  std::uniform_int_distribution<std::size_t> token(0, std::size(kTokens) - 1);
  // Lengths run from 0 to 60 tokens, so empty pages are among those tested.
  std::uniform_int_distribution<int> length(0, 60);
  for (int round = 0; round < 20000; ++round) {
    gMemoryPage.clear();
    for (int i = length(rng); i > 0; --i) gMemoryPage += kTokens[token(rng)];
    ValueArray<LinkRecord> links;
    http.GetPageLinks(url, links);
    const auto expected = ByTextOperations(gMemoryPage, "http://srv", "http://srv/dir/");
    ASSERT_EQ(links.items(), expected.items()) << "page: " << gMemoryPage;
  }
}

}  // namespace
}  // namespace tessaro
