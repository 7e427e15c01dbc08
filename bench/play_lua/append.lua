-- 30,000 text appends: each makes a new text one word longer.
local function build(n)
  local s = ""
  local i = 0
  while i < n do
    s = s .. "word "
    i = i + 1
  end
  return s
end
print(build(30000))
