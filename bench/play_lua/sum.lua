-- A 30-million-step counting loop that also accumulates a sum.
local function sum(n)
  local total = 0
  local i = 0
  while i < n do
    total = total + i
    i = i + 1
  end
  return total
end
print(sum(30000000))
