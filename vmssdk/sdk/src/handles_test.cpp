#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vmssdk/sdk/src/sdk_manager.h"

namespace ns_NetSDK {
namespace {

std::atomic<int> g_media_alive{0};
std::atomic<int> g_queries_alive{0};

class CountedMedia : public CNetMedia {
 public:
  CountedMedia() { ++g_media_alive; }
  ~CountedMedia() override { --g_media_alive; }
};

class CountedQuery : public CBaseQuery {
 public:
  CountedQuery() { ++g_queries_alive; }
  ~CountedQuery() override { --g_queries_alive; }
};

uintptr_t handle(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(RefObject, CountSteps) {
  // Each step: operation, count afterwards (0: deleted).
  g_media_alive = 0;
  auto* m = new CountedMedia;
  EXPECT_EQ(m->RefCount(), 1);
  const struct {
    bool add;
    int32_t count;
  } steps[] = {{true, 2}, {true, 3}, {false, 2}, {false, 1}};
  for (const auto& s : steps) {
    s.add ? m->AddRef() : m->Release();
    EXPECT_EQ(m->RefCount(), s.count);
  }
  m->Release();
  EXPECT_EQ(g_media_alive.load(), 0);
}

TEST(RefObject, ConcurrentReleasesDeleteOnce) {
  for (int round = 0; round < 50; ++round) {
    g_media_alive = 0;
    auto* m = new CountedMedia;
    constexpr int kThreads = 4;
    for (int i = 1; i < kThreads; ++i) m->AddRef();
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; ++i) ts.emplace_back([m] { m->Release(); });
    for (auto& t : ts) t.join();
    ASSERT_EQ(g_media_alive.load(), 0);  // ASan reports a second delete
  }
}

TEST(SdkManager, StopWhileAnotherCallHoldsTheStream) {
  g_media_alive = 0;
  CSDKManager mgr;
  auto* m = new CountedMedia;
  mgr.AddMedia(m);
  const uintptr_t h = handle(m);

  CNetMedia* held = mgr.GetMedia(h);
  ASSERT_EQ(held, m);
  EXPECT_EQ(m->RefCount(), 2);
  // The stop erases the handle and drops the map's reference...
  CNetMedia* erased = mgr.RemoveMedia(h);
  ASSERT_EQ(erased, m);
  erased->Release();
  // ...further look-ups fail, but the holder's object lives on.
  EXPECT_EQ(mgr.GetMedia(h), nullptr);
  EXPECT_EQ(mgr.RemoveMedia(h), nullptr);
  EXPECT_EQ(g_media_alive.load(), 1);
  mgr.ReleaseMedia(held);
  EXPECT_EQ(g_media_alive.load(), 0);
  mgr.ReleaseMedia(nullptr);
  mgr.ReleaseSession(nullptr);
}

TEST(SdkManager, StreamBySessionNumber) {
  CSDKManager mgr;
  auto* a = new CNetMedia;
  auto* b = new CNetMedia;
  a->SetSessionID(7);
  b->SetSessionID(9);
  mgr.AddMedia(a);
  mgr.AddMedia(b);
  CNetMedia* found = mgr.GetMediaBySessionID(9);
  EXPECT_EQ(found, b);
  EXPECT_EQ(b->RefCount(), 2);
  mgr.ReleaseMedia(found);
  EXPECT_EQ(mgr.GetMediaBySessionID(8), nullptr);
}

// The list the manager finds behind a handle, or null.
CBaseQuery* Found(CSDKManager& mgr, uintptr_t h) {
  CBaseQuery* seen = nullptr;
  mgr.UseQuery(h, [&](CBaseQuery* q) {
    seen = q;
    return false;
  });
  return seen;
}

TEST(SdkManager, FindHandlesAcrossSessions) {
  g_queries_alive = 0;
  CSDKManager mgr;
  auto* s1 = new CNetYAPI;
  auto* s2 = new CNetYAPI;
  mgr.AddSession(s1);
  mgr.AddSession(s2);
  auto* q1 = new CountedQuery;
  auto* q2 = new CountedQuery;
  auto* q3 = new CountedQuery;
  s1->AddQuery(q1);
  s2->AddQuery(q2);
  s2->AddQuery(q3);

  EXPECT_EQ(Found(mgr, handle(q1)), q1);
  EXPECT_EQ(Found(mgr, handle(q3)), q3);
  EXPECT_EQ(Found(mgr, handle(&mgr)), nullptr);

  // A closed list is gone.
  EXPECT_TRUE(s2->CloseQuery(handle(q2)));
  EXPECT_FALSE(s2->CloseQuery(handle(q2)));
  EXPECT_EQ(Found(mgr, handle(q2)), nullptr);
  EXPECT_EQ(g_queries_alive.load(), 2);

  // A session that leaves takes its lists with it.
  CNetYAPI* out = mgr.RemoveSession(handle(s2));
  ASSERT_EQ(out, s2);
  EXPECT_EQ(Found(mgr, handle(q3)), nullptr);
  out->Release();
  EXPECT_EQ(g_queries_alive.load(), 1);
}

TEST(SdkManager, NewSessionDefaults) {
  auto* s = new CNetYAPI;
  EXPECT_EQ(s->RefCount(), 1);
  EXPECT_EQ(s->GetLoginPort(), 82);
  EXPECT_TRUE(s->GetDevAddr().empty());
  EXPECT_EQ(s->keepalive_failures, 0);
  s->Release();
  CNetMedia media;
  EXPECT_EQ(media.GetSpeedCode(), 9u);
  EXPECT_EQ(media.GetUserHandle(), 0u);
}

}  // namespace
}  // namespace ns_NetSDK
