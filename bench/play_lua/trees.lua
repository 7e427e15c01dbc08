-- Binary trees of depth 16: allocation churn. A node is a two-item list;
-- a check walks a tree of known depth and counts its nodes.
local function make(d)
  if d == 0 then return {0, 0} end
  local left = make(d - 1)
  local right = make(d - 1)
  return {left, right}
end
local function check(t, d)
  if d == 0 then return 1 end
  local l = check(t[1], d - 1)
  local r = check(t[2], d - 1)
  return l + r + 1
end
local function main(maxDepth)
  local stretch = maxDepth + 1
  print(check(make(stretch), stretch))
  local long = make(maxDepth)
  local iterations = 1
  local k = 0
  while k < maxDepth do
    iterations = iterations * 2
    k = k + 1
  end
  local d = 4
  local total = 0
  local i = 0
  while d < maxDepth + 1 do
    total = 0
    i = 0
    while i < iterations do
      total = total + check(make(d), d)
      i = i + 1
    end
    print(total)
    iterations = iterations / 4
    d = d + 2
  end
  print(check(long, maxDepth))
end
main(16)
