/* The baseline of bench/http_hello.sh: civetweb's own minimal server,
 * answering GET /hello with the same bytes as the quib program (status 200,
 * text/plain, "hello"), with the same options.
 *   hello_civetweb [PORT] [THREADS] */
#include <civetweb.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Every request goes through here (as in the quib runtime), so the server
 * answers nothing before it knows its route. */
static int hello(struct mg_connection *conn) {
  if (strcmp(mg_get_request_info(conn)->local_uri, "/hello")) {
    mg_send_http_error(conn, 404, "%s", "not found");
    return 404;
  }
  mg_response_header_start(conn, 200);
  mg_response_header_add(conn, "Content-Type", "text/plain", -1);
  mg_response_header_add(conn, "Content-Length", "5", -1);
  mg_response_header_send(conn);
  mg_write(conn, "hello", 5);
  return 200;
}

int main(int argc, char **argv) {
  char ports[32];
  snprintf(ports, sizeof ports, "127.0.0.1:%s", argc > 1 ? argv[1] : "8081");
  const char *options[] = {"listening_ports", ports, "num_threads", argc > 2 ? argv[2] : "64", "connection_queue", "512",
                           "listen_backlog", "512", "max_request_size", "16384", "request_timeout_ms", "10000",
                           "enable_keep_alive", "yes", "keep_alive_timeout_ms", "5000", "tcp_nodelay", "1", NULL};
  struct mg_callbacks cb;
  memset(&cb, 0, sizeof cb);
  cb.begin_request = hello;
  mg_init_library(0);
  struct mg_context *ctx = mg_start(&cb, NULL, options);
  if (!ctx) return 1;
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  sigprocmask(SIG_BLOCK, &s, NULL);
  int sig;
  sigwait(&s, &sig);
  mg_stop(ctx);
  return 0;
}
