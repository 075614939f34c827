// The response cache of the WinInet-shaped layer: what is stored, a cache that cannot be
// written, and its quota.
#include "inet_test_env.h"

namespace tessaro::inet_test {
namespace {

// ---- The response cache ----

std::vector<fs::path> CacheFiles() {
  tessaro::inet::detail::FlushCacheWrites();
  std::vector<fs::path> files;
  fs::path root = tessaro::platform::InternetCacheFolder() + "Content.IE5";
  if (!fs::exists(root)) return files;
  for (const auto& sub : fs::directory_iterator(root)) {
    if (!sub.is_directory()) continue;
    for (const auto& f : fs::directory_iterator(sub.path())) files.push_back(f.path());
  }
  return files;
}

TEST(InetCache, BodiesAreStoredUnlessTheFlagSaysNo) {
  auto before = CacheFiles();
  Response r = OpenUrl(TestServer::Url("/files/report.bin?n=3000"), 0);
  ASSERT_EQ(r.body.size(), 3000u);
  auto after = CacheFiles();
  ASSERT_EQ(after.size(), before.size() + 1);
  fs::path added;
  for (const auto& f : after) {
    if (std::find(before.begin(), before.end(), f) == before.end()) added = f;
  }
  EXPECT_EQ(added.filename().string().substr(0, 7), "report[");
  EXPECT_EQ(added.extension(), ".bin");
  EXPECT_EQ(added.parent_path().filename().string().size(), 8u);
  EXPECT_EQ(added.parent_path().parent_path().filename(), "Content.IE5");
  gchar* text = nullptr;
  gsize len = 0;
  ASSERT_TRUE(g_file_get_contents(added.c_str(), &text, &len, nullptr));
  EXPECT_EQ(std::string(text, len), r.body);
  g_free(text);
  // The same name again gets the next counter, in whichever subfolder.
  OpenUrl(TestServer::Url("/files/report.bin?n=10"), 0);
  EXPECT_EQ(CacheFiles().size(), before.size() + 2);
  OpenUrl(TestServer::Url("/files/report.bin?n=10"), inet::kFlagNoCacheWrite);
  Exchange(TestServer::Port(), "GET", "/files/other.bin", nullptr, {},
           inet::kFlagReload | inet::kFlagNoCacheWrite);
  EXPECT_EQ(CacheFiles().size(), before.size() + 2);
  // A large body streams to its file as it is read, and is complete there.
  Response big = OpenUrl(TestServer::Url("/files/big.bin?n=3000000"), 0);
  ASSERT_EQ(big.body.size(), 3000000u);
  EXPECT_EQ(CacheFiles().size(), before.size() + 3);
  // A body cut short leaves no file behind.
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  inet::Handle req = inet::InternetOpenUrlA(net, TestServer::Url("/files/cut.bin?n=5000").c_str(),
                                            nullptr, 0, 0, 0);
  char buf[100];
  std::uint32_t got = 0;
  inet::InternetReadFile(req, buf, sizeof buf, &got);
  inet::InternetCloseHandle(net);
  EXPECT_EQ(CacheFiles().size(), before.size() + 3);
  inet::Handle net2 = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  inet::Handle bigCut = inet::InternetOpenUrlA(
      net2, TestServer::Url("/files/bigcut.bin?n=3000000").c_str(), nullptr, 0, 0, 0);
  std::vector<char> chunk(1 << 20);
  for (int i = 0; i < 2; ++i) inet::InternetReadFile(bigCut, chunk.data(), 1 << 20, &got);
  inet::InternetCloseHandle(net2);
  EXPECT_EQ(CacheFiles().size(), before.size() + 3);
}

TEST(InetCache, ACacheThatCannotBeWrittenNeverFailsTheRequest) {
  std::string root = tessaro::platform::InternetCacheFolder() + "Content.IE5";
  fs::create_directories(root);
  fs::rename(root, root + ".away");
  {
    std::FILE* f = std::fopen(root.c_str(), "w");
    std::fclose(f);
  }
  Response r = OpenUrl(TestServer::Url("/files/blocked.bin?n=700"), 0);
  tessaro::inet::detail::FlushCacheWrites();  // the store was tried while blocked
  fs::remove(root);
  fs::rename(root + ".away", root);
  EXPECT_TRUE(r.sent);
  EXPECT_EQ(r.body.size(), 700u);
  // A cache emptied while the process runs (its files and folders deleted) fills again.
  fs::remove_all(root);
  OpenUrl(TestServer::Url("/files/again.bin?n=20"), 0);
  EXPECT_EQ(CacheFiles().size(), 1u);
}

TEST(InetCache, KeepsToItsQuotaOldestFirstAndStoresNothingPrivate) {
  namespace detail = tessaro::inet::detail;
  const fs::path root = tessaro::platform::InternetCacheFolder() + "Content.IE5";
  auto names = [] {
    std::set<std::string> n;
    for (const auto& f : CacheFiles()) n.insert(f.filename().string());
    return n;
  };
  auto range = [](const char* stem, const char* ext, int from, int to) {
    std::set<std::string> n;
    for (int i = from; i <= to; ++i) n.insert(stem + std::to_string(i) + "[1]" + ext);
    return n;
  };
  // What an earlier process left, over the quota: cut down to it, oldest first.
  fs::remove_all(root);
  fs::create_directories(root / "OLDFILES");
  for (int i = 0; i < 30; ++i) {
    const fs::path f = root / "OLDFILES" / ("old" + std::to_string(i) + "[1].bin");
    std::ofstream(f) << "x";
    fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
  }
  detail::SetCacheQuota({8000, 20});
  OpenUrl(TestServer::Url("/files/new.bin?n=10"), 0);
  auto kept = range("old", ".bin", 11, 29);
  kept.insert("new[1].bin");
  EXPECT_EQ(names(), kept);

  // By size: eight bodies of 1000 bytes fit in 8000.
  for (int i = 1; i <= 12; ++i)
    OpenUrl(TestServer::Url("/files/b" + std::to_string(i) + ".bin?n=1000"), 0);
  EXPECT_EQ(names(), range("b", ".bin", 5, 12));
  // By number: twenty entries.
  for (int i = 1; i <= 25; ++i)
    OpenUrl(TestServer::Url("/files/e" + std::to_string(i) + ".txt?n=10"), 0);
  EXPECT_EQ(names(), range("e", ".txt", 6, 25));

  // Never kept: a body above an eighth of the quota, answers that forbid it or set a cookie.
  for (const char* url :
       {"/files/large.bin?n=1001", "/files/ns.bin?n=10&cc=no-store",
        "/files/ns2.bin?n=10&cc=private,%20No-Store", "/files/sc.bin?n=10&cookie=1"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(OpenUrl(TestServer::Url(url), 0).body.size(),
              std::string_view(url).find("1001") != std::string_view::npos ? 1001u : 10u);
  }
  EXPECT_EQ(names(), range("e", ".txt", 6, 25));
  // A large body that streams to its file is dropped once it passes that size.
  detail::SetCacheQuota({std::uint64_t{16} << 20, 20});
  EXPECT_EQ(OpenUrl(TestServer::Url("/files/huge.bin?n=3000000"), 0).body.size(), 3000000u);
  EXPECT_EQ(names(), range("e", ".txt", 6, 25));
  detail::SetCacheQuota(detail::kCacheQuota);
}

}  // namespace
}  // namespace tessaro::inet_test
