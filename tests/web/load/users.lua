-- wrk script: signs in 50 users on its connections, then sends requests as
-- each of them in turn, to /me and to /who; every answer must be 200 and carry the user the
-- request was sent as. Stops after `total` answers (QUIB_LOAD_MARK names a
-- file it then creates).
local users, total = 50, 10000
local cookies, next_login, turn = {}, 1, 0
-- globals: done() reads them from the thread
known, answers, errors, mixed, refused, finished = 0, 0, 0, 0, 0, false
local threads = {}

setup = function(thread)
  table.insert(threads, thread)
end

request = function()
  if known < users then
    local n = next_login
    next_login = next_login % users + 1
    return wrk.format("GET", "/login/" .. n)
  end
  -- each user in turn, through the locked handler and the lock-free one
  turn = turn % (2 * users) + 1
  local u = (turn - 1) % users + 1
  local path = turn > users and "/who?u=" or "/me?u="
  return wrk.format("GET", path .. u, { ["Cookie"] = cookies[u] })
end

response = function(status, headers, body)
  -- a third login of one user while two still run is refused with 503 and
  -- Retry-After; the request loop sends that login again
  if status == 503 and known < users then
    refused = refused + 1
    return
  end
  answers = answers + 1
  if status ~= 200 then errors = errors + 1 end
  local n, uid = body:match("^login (%d+) (%d+)$")
  if n then
    local c = headers["Set-Cookie"] or ""
    local token = c:match("quib_session=([0-9a-f]+)")
    n = tonumber(n)
    if token and not cookies[n] then
      cookies[n] = "quib_session=" .. token
      known = known + 1
    end
  else
    local u, me = body:match("^u=(%d+) me=(%d+)$")
    if not u or u ~= me then mixed = mixed + 1 end
  end
  if answers >= total and not finished then
    -- wrk runs for its whole duration: the driver interrupts it on this mark
    finished = true
    local mark = os.getenv("QUIB_LOAD_MARK")
    if mark then io.open(mark, "w"):close() end
    wrk.thread:stop()
  end
end

done = function(summary, latency, requests)
  local a, e, m, r = 0, 0, 0, 0
  for _, t in ipairs(threads) do
    a, e, m, r = a + t:get("answers"), e + t:get("errors"), m + t:get("mixed"), r + t:get("refused")
  end
  io.write(string.format("answers %d errors %d mixed %d socket_errors %d\n", a, e, m,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout +
    summary.errors.status - r))
end
