#!/usr/bin/env python3
"""didChange -> publishDiagnostics of `quib LSP` on a 5,000-line document,
beside `quib IR` on the same file in the same run (target: at most 1.2x).

  bench/lsp_diagnostics.py <quib> [lines] [rounds]

Each syntax gets its own document. IR is timed as a whole process run (wall
time, and CPU time beside it, since a loaded machine stretches process
start-up); the server is started once and each round sends one full-text didChange (the
document with one number changed) and waits for its diagnostics."""
import json, os, resource, statistics, subprocess, sys, tempfile, time


def conversational(lines):
    out, i = [], 0
    while len(out) < lines:
        i += 1
        out += [f"MY NAME IS v{i} SET TO {i}",
                f"THIS IS FUNCTION f{i} WITH n AS NUMBER GIVES BACK NUMBER DO",
                f"  GIVE BACK n ADD {i}",
                "END FUNCTION",
                f"MY NAME IS r{i} SET TO ASK f{i} WITH v{i}",
                f"SAY r{i}"]
    return "\n".join(out[:lines - lines % 6 or lines]) + "\n"


def v2(lines):
    out, i = [], 0
    while len(out) < lines:
        i += 1
        out += [f"fn f{i}(n: int) -> int {{", f"  return n + {i}", "}",
                f"let v{i}: int = f{i}({i})", f"print(v{i})"]
    return "\n".join(out[:lines - lines % 5 or lines]) + "\n"


class Server:
    def __init__(self, quib, cwd):
        self.p = subprocess.Popen([quib, "LSP"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=cwd)

    def send(self, msg):
        body = json.dumps(msg).encode()
        self.p.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.p.stdin.flush()

    def read(self):
        length = None
        while True:
            line = self.p.stdout.readline()
            if line in (b"\r\n", b"\n", b""):
                break
            if line.startswith(b"Content-Length:"):
                length = int(line.split(b":")[1])
        return json.loads(self.p.stdout.read(length))

    def until(self, method):
        while True:
            m = self.read()
            if m.get("method") == method:
                return m

    def cpu(self):
        """User and system time of the server so far, in seconds."""
        with open(f"/proc/{self.p.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def close(self):
        self.send({"jsonrpc": "2.0", "id": 99, "method": "shutdown"})
        self.read()
        self.send({"jsonrpc": "2.0", "method": "exit"})
        self.p.wait(10)


def measure(quib, name, text, syntax_args, rounds, tmp):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(text)
    ir = []
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    for _ in range(rounds):
        t = time.perf_counter()
        r = subprocess.run([quib, *syntax_args, "IR", path], cwd=tmp, capture_output=True)
        ir.append(time.perf_counter() - t)
        if r.returncode != 0:
            sys.exit(f"quib IR failed on {name}: {r.stderr.decode()[:300]}")
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    ir_cpu = (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) / rounds
    s = Server(quib, tmp)
    s.send({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}})
    s.read()
    uri = "file://" + path
    s.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
            "params": {"textDocument": {"uri": uri, "version": 1, "text": text}}})
    first = s.until("textDocument/publishDiagnostics")
    if first["params"]["diagnostics"]:
        sys.exit(f"the server reports {first['params']['diagnostics']} on {name}")
    lsp = []
    cpu0 = s.cpu()
    for k in range(rounds):
        changed = text.replace("1", str(k % 9 + 1), 1)
        t = time.perf_counter()
        s.send({"jsonrpc": "2.0", "method": "textDocument/didChange",
                "params": {"textDocument": {"uri": uri, "version": k + 2}, "contentChanges": [{"text": changed}]}})
        s.until("textDocument/publishDiagnostics")
        lsp.append(time.perf_counter() - t)
    lsp_cpu = (s.cpu() - cpu0) / rounds
    s.close()
    a, b = statistics.median(lsp), statistics.median(ir)
    print(f"{name:<22} {text.count(chr(10)):>6} lines   didChange->diagnostics {a * 1000:8.1f} ms   "
          f"quib IR {b * 1000:8.1f} ms   ratio {a / b:5.2f}  (target <= 1.2)")
    print(f"{'':<22} {'':>6}         CPU time per round     {lsp_cpu * 1000:8.1f} ms   "
          f"quib IR {ir_cpu * 1000:8.1f} ms   ratio {lsp_cpu / ir_cpu:5.2f}")
    return a / b <= 1.2


def main():
    quib = os.path.abspath(sys.argv[1])
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    with tempfile.TemporaryDirectory() as tmp:
        met = [measure(quib, "bench.quib", conversational(lines), ["--syntax=1"], rounds, tmp),
               measure(quib, "bench.qb", v2(lines), [], rounds, tmp)]
    if not all(met):
        sys.exit("lsp_diagnostics: missed the target")


if __name__ == "__main__":
    main()
