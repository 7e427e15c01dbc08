/* A module shaped like a browser build's unit, driven by boot_test.cjs:
 * main prints and calls the page bridge; the exports answer page events. */
#define QUIB_BROWSER 1
#include "quib_rt.h"

static QuibRxGraph _quib_rx_storage;
static QuibRxId a_cell, b_cell;

/* Writes "a=<a> b=<b>" into the element "cells". */
static void show_cells(void) {
  char buf[64];
  snprintf(buf, sizeof buf, "a=%g b=%g", quib_rx_read_num(_quib_rx, a_cell), quib_rx_read_num(_quib_rx, b_cell));
  quib_js_set_text(quib_text("cells"), quib_text(buf));
}

__attribute__((export_name("quib_when_0"))) void quib_when_0(void) {
  QuibText v = quib_js_get_value(quib_page_arena, quib_text("name"));
  printf("clicked with %.*s\n", (int)v.len, v.ptr);
  quib_js_route_go(quib_text("about"));
}

__attribute__((export_name("quib_when_1"))) void quib_when_1(void) {
  QuibText body = quib_js_fetch_body(quib_page_arena, quib_text("job"));
  printf("fetched %g %d %.*s\n", quib_js_fetch_status(quib_text("job")), quib_js_fetch_ready(quib_text("job")),
         (int)body.len, body.ptr);
}

__attribute__((export_name("quib_when_2"))) void quib_when_2(void) { show_cells(); }

/* An import this boot script does not offer, as a newer module may have:
 * the module still loads, and the import answers 0. */
__attribute__((import_module("quib"), import_name("from_a_newer_boot"))) int quib__js_newer(void);
__attribute__((export_name("quib_newer"))) int quib_newer(void) { return quib__js_newer(); }

int main(void) {
  static QuibArena arena_storage; /* the handlers use it after main */
  quib_arena_init(&arena_storage, 1u << 16);
  quib_page_arena = &arena_storage;
  quib_rx_graph_init(&_quib_rx_storage, &arena_storage);
  _quib_rx = &_quib_rx_storage;
  a_cell = quib_rx_cell(_quib_rx, 0);
  b_cell = quib_rx_cell(_quib_rx, 0);
  quib_rx_timeline_register(_quib_rx, quib_text("a"), a_cell, 0, 10);
  quib_rx_timeline_register(_quib_rx, quib_text("b"), b_cell, 100, 200);
  printf("hello page\n");
  quib_js_set_title(quib_text("Boot <test>"));
  quib_js_add_style(quib_text("body{color:red}"));
  quib_js_set_html(quib_text("root"), quib_html_escape(quib_page_arena, quib_text("<b>&'\"")));
  quib_js_fetch_start(quib_text("job"), quib_text("POST"), quib_text("/echo"), quib_text("payload"));
  quib_js_timeline_start(quib_text("a"), 100);
  quib_js_timeline_start(quib_text("b"), 50);
  return 0;
}
