// t2u: TCP connections carried over one connected UDP socket per peer.
//
// A context wraps a UDP socket that is already connected to the peer. Rules
// of mode 0 listen on a local TCP port and carry each accepted connection to
// the peer's service of the same name; rules of any other mode serve a name by
// connecting to a local TCP address when the peer asks for it. All tunnel work
// runs on one process-wide event-loop thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct T2uContext T2uContext;
typedef struct T2uRule T2uRule;

// Log sink: level 0 detail, 1 information, 2 unexpected events, 3 failures.
typedef void (*t2u_log_callback)(int level, const char *text);

// Context options (values outside the range are clamped).
enum {
  T2U_OPT_TIMEOUT_MS = 1,        // connect and resend interval, 10..30000, default 500
  T2U_OPT_CONNECT_ATTEMPTS = 2,  // connect timer expiries before giving up, 1..20, default 3
  T2U_OPT_WINDOW = 3,            // unacknowledged / reordered datagrams per session, 1..64, default 16
  T2U_OPT_IDLE_TIMEOUT_S = 4     // idle seconds before a session is ended, 10..86400, default 900
};

// Statistic counters of get_context_stat.
enum {
  T2U_STAT_SENT_BYTES = 1,     // stream bytes read from local connections and sent to the peer
  T2U_STAT_RECEIVED_BYTES = 2  // stream bytes received from the peer and written to local connections
};

// Installs the log sink (null silences the tunnel).
void t2u_set_log_callback(t2u_log_callback cb);

// A new context on a UDP socket connected to the peer; the caller keeps
// owning the socket. Null when the runner or the context cannot be set up.
T2uContext *create_forward(int sock);

// Sets option 1..4; unknown options are ignored.
void set_context_option(T2uContext *ctx, int option, uint64_t value);

// Mode 0: listen on addr:port (addr defaults to "127.0.0.1"). Other modes:
// serve `service` by connecting to addr:port (default "127.0.0.1").
// Null when the rule cannot be made (socket, bind, listen, bad address,
// a rule of the same name exists already).
T2uRule *add_forward_rule(T2uContext *ctx, uint32_t mode, const char *service, const char *addr,
                          uint16_t port);

// Counter of kind 1 or 2; -1 for any other kind.
int64_t get_context_stat(T2uContext *ctx, int kind);

// Ends every session and rule of the context and frees it. The runner thread
// stops with the last context.
void free_forward(T2uContext *ctx);

#ifdef __cplusplus
}
#endif
