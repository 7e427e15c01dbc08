#!/usr/bin/env python3
"""Completion latency of `quib LSP` after ten quick changes to a 5,000-line
syntax v2 document, as a ratio to one analysis (one didChange answered by its
diagnostics). An editor sends a change per keystroke; when several wait, the
server is to analyse only the newest text.

  bench/lsp_typing.py <quib> [lines] [rounds]

One analysis: a full-text didChange, timed until its publishDiagnostics.
Typing: ten full-text didChange notifications and a completion request,
written at once, timed until the completion answer."""
import json, os, statistics, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_diagnostics import Server, v2  # noqa: E402


def frame(msg):
    body = json.dumps(msg).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def change(uri, version, text):
    return frame({"jsonrpc": "2.0", "method": "textDocument/didChange",
                  "params": {"textDocument": {"uri": uri, "version": version},
                             "contentChanges": [{"text": text}]}})


def main():
    quib = os.path.abspath(sys.argv[1])
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    text = v2(lines)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "typing.qb")
        uri = "file://" + path
        s = Server(quib, tmp)
        s.send({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}})
        s.read()
        s.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                "params": {"textDocument": {"uri": uri, "version": 1, "text": text}}})
        s.until("textDocument/publishDiagnostics")
        version = 1
        one, typing, published = [], [], []
        for r in range(rounds):
            version += 1
            t = time.perf_counter()
            s.p.stdin.write(change(uri, version, text + f"print({r})\n"))
            s.p.stdin.flush()
            s.until("textDocument/publishDiagnostics")
            one.append(time.perf_counter() - t)

            # Ten keystrokes on a new last line, then a completion there.
            burst, typed = b"", "let z: int = v"
            for k in range(10):
                version += 1
                burst += change(uri, version, text + typed + "1" * (k + 1) + "\n")
            last = text.count("\n")
            burst += frame({"jsonrpc": "2.0", "id": 100 + r, "method": "textDocument/completion",
                            "params": {"textDocument": {"uri": uri},
                                       "position": {"line": last, "character": len(typed) + 1}}})
            t = time.perf_counter()
            s.p.stdin.write(burst)
            s.p.stdin.flush()
            count = 0
            while True:
                m = s.read()
                if m.get("method") == "textDocument/publishDiagnostics":
                    count += 1
                if m.get("id") == 100 + r:
                    break
            typing.append(time.perf_counter() - t)
            published.append(count)
        s.close()
    a, b = statistics.median(one), statistics.median(typing)
    print(f"{lines} lines: one analysis {a * 1000:.1f} ms; completion after 10 quick changes "
          f"{b * 1000:.1f} ms; ratio {b / a:.2f} (diagnostics published per burst: "
          f"{statistics.median(published):g})")


main()
