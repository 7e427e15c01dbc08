#!/usr/bin/env python3
"""Checks that the standard-library modules and the runtime headers agree.

For every `fn` of stdlib/*.qb: the header is one line in the shape the v2
module scan reads (`fn name(params) -> type {`), the body is one
`return __helper(args)`, the helper is in the Build compiler's native helper
table with the module's result type, and the call compiles against the
runtime headers exactly as the compiler would emit it (arena first where the
table says so), with -Werror.

  check_stdlib.py --stdlib DIR --runtime DIR --work DIR
"""
import argparse
import os
import re
import subprocess
import sys

# helper -> (C text, arena first, result type word), as the compiler's table has them
HELPERS = {
    "__quib_read_file": ("quib_read_file", True, "str"),
    "__quib_write_file": ("quib_write_file", False, "bool"),
    "__quib_file_exists": ("quib_file_exists", False, "bool"),
    "__quib_json_string": ("quib_json_string", True, "str"),
    "__quib_json_parse": ("quib_json_parse", True, "json"),
    "__quib_json_get": ("quib_json_get", False, "json"),
    "__quib_json_index": ("quib_json_index", False, "json"),
    "__quib_json_len": ("quib_json_len", False, "float"),
    "__quib_json_has": ("quib_json_has", False, "bool"),
    "__quib_json_as_text": ("quib_json_as_text", True, "str"),
    "__quib_json_as_number": ("quib_json_as_number", False, "float"),
    "__quib_json_as_integer": ("quib_json_as_integer", False, "int"),
    "__quib_json_as_flag": ("quib_json_as_flag", False, "bool"),
    "__quib_json_stringify": ("quib_json_stringify", True, "str"),
    "__quib_json_is_null": ("quib_json_is_null", False, "bool"),
    "__quib_arg_count": ("((double)quib_arg_count())", None, "float"),
    "__quib_get_arg": ("quib_get_arg", True, "str"),
    "__quib_get_env": ("quib_get_env", True, "str"),
    "__quib_set_env": ("quib_set_env", False, "bool"),
    "__quib_cwd": ("quib_cwd", True, "str"),
    "__quib_path_join": ("quib_path_join", True, "str"),
    "__quib_path_basename": ("quib_path_basename", True, "str"),
    "__quib_path_dirname": ("quib_path_dirname", True, "str"),
    "__quib_shell": ("quib_shell", True, "str"),
    "__quib_exit": ("quib_exit_code", False, "float"),
    "__quib_http_listen": ("quib_http_listen", True, "Server"),
    "__quib_http_accept": ("quib_http_accept", True, "Request"),
    "__quib_http_get": ("quib_http_get", True, "str"),
    "__quib_http_reply": ("quib_http_reply", False, "bool"),
    "__quib_http_method": ("quib_http_method", False, "str"),
    "__quib_http_path": ("quib_http_path", False, "str"),
    "__quib_http_query": ("quib_http_query", False, "str"),
    "__quib_http_body": ("quib_http_body", False, "str"),
    "__quib_http_query_map": ("quib_http_query_map", True, "map"),
    "__quib_http_form_map": ("quib_http_form_map", True, "map"),
    "__quib_http_header": ("quib_http_header", True, "str"),
    "__quib_http_cookie": ("quib_http_cookie", True, "str"),
    "__quib_http_set_cookie": ("quib_http_set_cookie", True, "bool"),
    "__quib_http_client_ip": ("quib_http_client_ip", True, "str"),
    "__quib_http_chunk_open": ("quib_http_chunk_open", False, "bool"),
    "__quib_http_chunk": ("quib_http_chunk", False, "bool"),
    "__quib_http_chunk_end": ("quib_http_chunk_end", False, "bool"),
    "__quib_http_param": ("quib_http_param", True, "str"),
    "__quib_auth_init": ("quib_auth_init", False, "bool"),
    "__quib_auth_create_account": ("quib_auth_create_account", True, "str"),
    "__quib_auth_login": ("quib_auth_login", True, "str"),
    "__quib_auth_logout": ("quib_auth_logout", True, "bool"),
    "__quib_auth_require": ("quib_auth_require", True, "bool"),
    "__quib_auth_csrf": ("quib_auth_csrf", True, "str"),
    "__quib_auth_check_csrf": ("quib_auth_check_csrf", True, "bool"),
    "__quib_auth_attempts_left": ("quib_auth_attempts_left", True, "str"),
    "__quib_auth_flow_code": ("quib_auth_flow_code", True, "str"),
    "__quib_auth_flow_verify": ("quib_auth_flow_verify", True, "bool"),
    "__quib_auth_grant": ("quib_auth_grant", True, "bool"),
    "__quib_auth_assume": ("quib_auth_assume", False, "bool"),
    "__quib_auth_saw_verify": ("((double)quib_auth_saw_verify())", None, "float"),
    "__quib_db_open": ("quib_db_open", True, "Db"),
    "__quib_db_exec": ("quib_db_exec", False, "bool"),
    "__quib_db_exec_bind": ("quib_db_exec_bind", False, "bool"),
    "__quib_db_query": ("quib_db_query_text", True, "str"),
    "__quib_db_query_bind": ("quib_db_query_bind_text", True, "str"),
    "__quib_db_close": ("quib_db_close", False, "bool"),
    "__quib_pg_open": ("quib_pg_open", True, "Pg"),
    "__quib_pg_exec_bind": ("quib_pg_exec_bind", False, "bool"),
    "__quib_pg_query_bind": ("quib_pg_query_bind", True, "str"),
    "__quib_pg_rows_bind": ("quib_pg_rows_bind", True, "str"),
    "__quib_pg_close": ("quib_pg_close", False, "bool"),
    "__quib_pg_checkout": ("quib_pg_checkout", False, "bool"),
    "__quib_pg_checkin": ("quib_pg_checkin", False, "bool"),
    "__quib_js_set_text": ("quib_js_set_text", False, "bool"),
    "__quib_js_get_value": ("quib_js_get_value", True, "str"),
    "__quib_js_set_title": ("quib_js_set_title", False, "bool"),
    "__quib_js_add_style": ("quib_js_add_style", False, "bool"),
    "__quib_js_load_font": ("quib_js_load_font", False, "bool"),
    "__quib_js_route_go": ("quib_js_route_go", False, "bool"),
    "__quib_js_fetch_start": ("quib_js_fetch_start", False, "bool"),
    "__quib_js_fetch_body": ("quib_js_fetch_body", True, "str"),
    "__quib_js_fetch_status": ("quib_js_fetch_status", False, "float"),
    "__quib_js_fetch_ready": ("quib_js_fetch_ready", False, "bool"),
}
C_TYPES = {"str": "QuibText", "bool": "int", "float": "double", "int": "int64_t", "json": "QuibJson *",
           "list": "QuibList *", "map": "QuibMap *", "Server": "QuibHttpServer *", "Request": "QuibHttpRequest *",
           "Db": "QuibDb *", "Pg": "QuibPg *"}
FN = re.compile(r"^fn ([A-Za-z_][A-Za-z0-9_]*)\(([^)]*)\) -> ([A-Za-z]+) \{$")
RET = re.compile(r"^  return (__[a-z_]+)\(([^)]*)\)$")


def check_module(path, errors):
    lines = open(path, encoding="utf-8").read().split("\n")
    out = []
    for i, line in enumerate(lines):
        if not line.startswith("fn "):
            if "fn " in line and not line.lstrip().startswith("//"):
                errors.append("%s:%d: fn header must start the line" % (path, i + 1))
            continue
        m = FN.match(line)
        if not m:
            errors.append("%s:%d: header not in the one-line form: %s" % (path, i + 1, line))
            continue
        name, params, result = m.groups()
        r = RET.match(lines[i + 1]) if i + 1 < len(lines) else None
        if not r or lines[i + 2] != "}":
            errors.append("%s:%d: body must be one `return __helper(args)` line" % (path, i + 2))
            continue
        helper, args = r.groups()
        if helper not in HELPERS:
            errors.append("%s:%d: unknown native helper %s" % (path, i + 2, helper))
            continue
        cfun, arena, hres = HELPERS[helper]
        if hres != result:
            errors.append("%s:%d: %s gives %s but %s says %s" % (path, i + 1, helper, hres, name, result))
        plist = [p.strip().split(":") for p in params.split(",") if p.strip()]
        cparams = ", ".join("%s %s" % (C_TYPES[t.strip()], n.strip()) for n, t in plist)
        cargs = [a.strip() for a in args.split(",") if a.strip()]
        if arena is None:
            call = cfun
        else:
            call = "%s(%s)" % (cfun, ", ".join((["arena"] if arena else []) + cargs))
        out.append("static %s %s(QuibArena *arena%s) {\n  (void)arena;\n  return %s;\n}\n"
                   % (C_TYPES[result], name, ", " + cparams if cparams else "", call))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--stdlib", required=True)
    p.add_argument("--runtime", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    errors, funcs = [], []
    modules = sorted(f for f in os.listdir(a.stdlib) if f.endswith(".qb"))
    if "files.qb" not in modules:
        errors.append("stdlib/files.qb is missing (the driver finds the directory by it)")
    for mod in modules:
        funcs += check_module(os.path.join(a.stdlib, mod), errors)
    names = re.findall(r"^static [^(]*?(\w+)\(", "".join(funcs), re.M)
    unit = ('#include "quib_rt.h"\n#include "quib_std.h"\n#include "ruvel.h"\n#include "tolvo.h"\n'
            + "".join(funcs) + "int main(void) {\n" + "".join("  (void)%s;\n" % n for n in names)
            + "  return 0;\n}\n")
    os.makedirs(a.work, exist_ok=True)
    c = os.path.join(a.work, "stdlib_calls.c")
    open(c, "w").write(unit)
    # without the optional libraries, and with them as IMPORT std/sqlite, std/pg and std/http (httpGet's
    # libcurl) turn them on
    for defines in ([], ["-DQUIB_HAVE_SQLITE=1", "-DQUIB_HAVE_PG=1", "-DQUIB_HAVE_HTTP=1", "-DQUIB_HAVE_CURL=1"]):
        r = subprocess.run(["cc", "-std=gnu11", "-Wall", "-Wextra", "-Werror", "-I" + a.runtime] + defines +
                           ["-c", "-o", c + ".o", c], capture_output=True, text=True)
        if r.returncode != 0:
            errors.append("the module calls do not compile against the runtime %s:\n%s" % (defines, r.stderr))
    for e in errors:
        print("FAIL: " + e)
    if not errors:
        print("ok: %d functions in %d modules" % (len(names), len(modules)))
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
