-- A text grown by 1,000,000 joins, each a number's digits and a comma,
-- then a second text grown from a copy of the first: the first keeps what
-- it held. Both are printed. The pieces go into a table joined once at the
-- end (table.concat), as texts grown piece by piece are built in Lua.
local function build(n)
  local parts = {}
  local i = 0
  while i < n do
    parts[#parts + 1] = i .. ","
    i = i + 1
  end
  return table.concat(parts)
end
local t = build(1000000)
local u = t
u = u .. "end"
print(t)
print(u)
