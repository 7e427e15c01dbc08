-- A 10-million-step counting loop inside a function.
local function count(n)
  local i = 0
  while i < n do
    i = i + 1
  end
  return i
end
print(count(10000000))
