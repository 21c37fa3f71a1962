// Thread, mutex, time, folder and socket helpers of the player runtime.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/clock.h"
#include "player/base/player_runtime.h"

namespace {

// Every attribute call ORs its result into rc, so any failure makes rc non-zero. In that case the
// thread is not created, the attributes are still destroyed and the result is -1.
int thr_create(QDRP_THREAD_FUNC fn, void* arg, uint32_t flags, int32_t priority, pthread_t* handle) {
  if (!fn) return -1;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return -1;
  int rc = 0;
  if (flags & QDRP_THR_DETACHED) rc |= pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // When both detach flags are set, JOINABLE is applied last and wins.
  if (flags & QDRP_THR_JOINABLE) rc |= pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  int policy = -1;
  // When several policy flags are set, the first in the order FIFO, RR, OTHER is chosen.
  if (flags & QDRP_THR_SCHED_FIFO)
    policy = SCHED_FIFO;
  else if (flags & QDRP_THR_SCHED_RR)
    policy = SCHED_RR;
  else if (flags & QDRP_THR_SCHED_OTHER)
    policy = SCHED_OTHER;
  if (policy != -1) {
    // Explicit scheduling makes the thread use the policy set on the attributes instead of
    // inheriting the creator's.
    rc |= pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    rc |= pthread_attr_setschedpolicy(&attr, policy);
  }
  int in_force = SCHED_OTHER;
  // The priority range is taken from the policy now in force on the attributes, which is the
  // chosen one or the default.
  rc |= pthread_attr_getschedpolicy(&attr, &in_force);
  const int lo = sched_get_priority_min(in_force);
  const int hi = sched_get_priority_max(in_force);
  if (lo < 0 || hi < 0) rc = -1;
  if (rc == 0) {
    struct sched_param sp;
    std::memset(&sp, 0, sizeof sp);
    // The priority is clamped into that range: with SCHED_FIFO on Linux (1 to 99), 150 becomes 99;
    // where the range is 0 to 0, any priority becomes 0.
    sp.sched_priority = priority < lo ? lo : (priority > hi ? hi : priority);
    rc |= pthread_attr_setschedparam(&attr, &sp);
  }
  pthread_t tid;
  if (rc == 0 && pthread_create(&tid, &attr, fn, arg) != 0) rc = -1;
  pthread_attr_destroy(&attr);
  if (rc != 0) return -1;
  // The handle is written only on success.
  if (handle) *handle = tid;
  return 0;
}

bool parse_ipv4(const char* ip, in_addr* out) { return ip && inet_pton(AF_INET, ip, out) == 1; }

// The interface address of a membership request: the local IP when it is
// given and not 0.0.0.0, else any.
in_addr membership_iface(const char* local_ip) {
  in_addr a;
  a.s_addr = htonl(INADDR_ANY);
  if (local_ip && local_ip[0] && std::strcmp(local_ip, "0.0.0.0") != 0) parse_ipv4(local_ip, &a);
  return a;
}

}  // namespace

extern "C" {

int QDRP_SDK_thr_create(QDRP_THREAD_FUNC fn, void* arg, uint32_t flags, int32_t priority, uint32_t stack_size,
                        pthread_t* handle) {
  return thr_create(fn, arg, flags, priority, handle);
}

int RM_thr_create(QDRP_THREAD_FUNC fn, void* arg, uint32_t flags, int32_t priority, uint32_t stack_size,
                  pthread_t* handle) {
  return thr_create(fn, arg, flags, priority, handle);
}

int QDRP_SDK_thr_join(pthread_t handle) {
  // A thread that joins itself is not joined: its caller must know, as the
  // thread then still needs an owner to join it. Answered here, before
  // pthread_join, which some thread checkers take as a join done.
  const int rc = pthread_equal(handle, pthread_self()) ? EDEADLK : pthread_join(handle, nullptr);
  // Self-join (EDEADLK) and any pthread_join error are logged and returned unchanged.
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "thread join failed, error(%d)", rc);
  return rc;
}

// A null mutex gives -1 for init and lock but 0 for unlock and destroy.
int QDRP_SDK_mutex_init(pthread_mutex_t* m) { return m ? pthread_mutex_init(m, nullptr) : -1; }
int QDRP_SDK_mutex_lock(pthread_mutex_t* m) { return m ? pthread_mutex_lock(m) : -1; }
int QDRP_SDK_mutex_unlock(pthread_mutex_t* m) { return m ? pthread_mutex_unlock(m) : 0; }
int QDRP_SDK_mutex_destroy(pthread_mutex_t* m) { return m ? pthread_mutex_destroy(m) : 0; }

QDRP_SDK_TIME_S QDRP_SDK_GetLocalTime(void) {
  // Time comes from pelora::clock(), so a clock driven in tests also drives these timestamps.
  const int64_t wall = pelora::clock().wall_ms();
  const time_t secs = static_cast<time_t>(wall / 1000);
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  localtime_r(&secs, &tm);
  QDRP_SDK_TIME_S t;
  // The milliseconds are the remainder of the wall time: 1500 ms gives second part 1 and
  // millisecond 500.
  t.millisecond = wall % 1000;
  t.second = tm.tm_sec;
  t.minute = tm.tm_min;
  t.hour = tm.tm_hour;
  t.day = tm.tm_mday;
  // tm counts months from 0 and years from 1900; the result holds month 1 to 12 and the full year.
  t.month = tm.tm_mon + 1;
  t.year = tm.tm_year + 1900;
  t.weekday = tm.tm_wday;
  t.yearday = tm.tm_yday;
  t.isdst = tm.tm_isdst;
  t.spare = 0;
  return t;
}

int QDRP_SDK_mkdir(const char* path, uint16_t mode) {
  if (!path) return -1;
  return mkdir(path, mode) == 0 ? 0 : -1;
}

int WQP_GetTimeOfDay(struct timeval* tv, void* tz) {
  if (!tv) {
    QDRP_SDK_WriteLog(PLAYER_LOG_ERROR, __FILE__, __LINE__, "In param is null");
    // A null output gives 2 after logging. Success gives 0.
    return 2;
  }
  const int64_t wall = pelora::clock().wall_ms();
  tv->tv_sec = static_cast<time_t>(wall / 1000);
  tv->tv_usec = static_cast<suseconds_t>(wall % 1000);
  return 0;
}

// The tv_usec difference is added without scaling, as WQP_GetTimeOfDay stores milliseconds there:
// a = {2, 300} and b = {1, 900} give 1000 - 600 = 400.
int64_t WQP_TimeDiffMs(const struct timeval* a, const struct timeval* b) {
  return (static_cast<int64_t>(a->tv_sec) - b->tv_sec) * 1000 + (static_cast<int64_t>(a->tv_usec) - b->tv_usec);
}

struct tm* WQP_GetLocalTime(struct tm* tm) {
  if (!tm) return nullptr;
  const time_t secs = static_cast<time_t>(pelora::clock().wall_ms() / 1000);
  localtime_r(&secs, tm);
  tm->tm_year += 1900;
  return tm;
}

int WQP_Socket(int family, int type, int protocol) { return socket(family, type, protocol); }

// Negative descriptors are skipped; the result is 0 in every case.
int WQP_CloseSocket(int sock) {
  if (sock >= 0) close(sock);
  return 0;
}

int WQP_IsMulticastIP(const char* ip) {
  in_addr a;
  if (!parse_ipv4(ip, &a)) return 0;
  return (ntohl(a.s_addr) >> 28) == 0xE ? 1 : 0;
}

int WQP_AddMulticast(int sock, const char* local_ip, uint16_t local_port, const char* group_ip,
                     uint16_t group_port) {
  in_addr group;
  // Fails with -1 for a negative socket, or for a group that is not a valid IPv4 multicast
  // address.
  if (sock < 0 || !parse_ipv4(group_ip, &group) || !WQP_IsMulticastIP(group_ip)) return -1;
  // The local port is what every receive socket binds; a caller that knows
  // only the group's port passes local port 0.
  const uint16_t port = local_port ? local_port : group_port;
  // Several receivers of one group on one host share the port.
  const int on = 1;
  // The result of SO_REUSEADDR is not checked; a bind that fails after it still returns -1.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr = group;  // only the group's datagrams reach this socket
  if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  ip_mreq mreq;
  std::memset(&mreq, 0, sizeof mreq);
  mreq.imr_multiaddr = group;
  mreq.imr_interface = membership_iface(local_ip);
  // On a bind or membership failure the socket stays open and stays the caller's to close.
  if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) return -1;
  return 0;
}

void WQP_DropMulticast(int sock, const char* local_ip, uint16_t local_port, const char* group_ip,
                       uint16_t group_port) {
  in_addr group;
  if (sock < 0 || !parse_ipv4(group_ip, &group)) return;
  ip_mreq mreq;
  std::memset(&mreq, 0, sizeof mreq);
  mreq.imr_multiaddr = group;
  mreq.imr_interface = membership_iface(local_ip);
  // Leaving the group is best effort: the setsockopt result is ignored and nothing is returned.
  setsockopt(sock, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq, sizeof mreq);
}

uint32_t RM_SemWait(sem_t* sem, uint64_t ms, uint32_t short_wait) {
  // Each attempt sleeps 100 ms before trying: a short wait allows 30 attempts (about 3 s), and
  // otherwise ms is cut to whole tenths, so 250 ms gives 2 attempts. Under 100 ms there are no
  // attempts.
  const uint64_t attempts = short_wait ? 30 : ms / 100;
  for (uint64_t i = 0; i < attempts; ++i) {
    pelora::clock().sleep_ms(100);
    if (sem && sem_trywait(sem) == 0) return 0;
  }
  // 3 means the semaphore was not taken within the attempts; 0 means it was.
  return 3;
}

uint32_t Audio_GetMicVolume(uint32_t* volume) { return 7; }
uint32_t Audio_SetMicVolume(uint32_t volume) { return 7; }

}  // extern "C"
